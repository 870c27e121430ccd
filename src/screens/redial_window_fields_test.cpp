// The call list's fields on the display: the party's name (or number) is cut at the end of its row, and
// the call time below it stays whole, whatever the length of what the caller sent.
#include <gtest/gtest.h>

#include <string>

#include "screens/dialing_test_support.h"
#include "screens/redial_window.h"

namespace {

class RedialFieldsTest : public DialingTest {
protected:
    void TearDown() override
    {
        {
            recved_numbers_WA guard;
            KXConfigManager::instance()->recved_numbers().calls.clear();
        }
        DialingTest::TearDown();
    }
};

// Names of 15, 16, 17 and 40 characters, in ASCII and in the display's Latin-1, and a long number with
// no name: row 1 holds the first 16 characters, row 2 the date and the time, in either order, and
// nothing else.
TEST_F(RedialFieldsTest, ANameLongerThanItsRowIsCutAndTheCallTimeStaysWhole)
{
    const std::string digits = "0123456789";
    // 32 characters of Latin-1, one byte (one column) each.
    const std::string latin1 = "Zo\xEB M\xFCller \xC5ngstr\xF6m-L\xFC"
                               "denscheid\xE9";
    ASSERT_EQ(latin1.size(), 32u);
    const struct {
        std::string name, number, shown;
    } cases[] = {
        {"Ann Lee-Fischer", "201", "Ann Lee-Fischer "},  // 15
        {"Ann Lee-Fischers", "201", "Ann Lee-Fischers"},  // 16
        {"Ann Lee-Fischerxn", "201", "Ann Lee-Fischerx"},  // 17
        {"Bartholomew Montgomery-Smithers nXYZabcd", "201", "Bartholomew Mont"},  // 40
        {latin1.substr(0, 15), "201", latin1.substr(0, 15) + " "},  // 15
        {latin1.substr(0, 16), "201", latin1.substr(0, 16)},  // 16
        {latin1.substr(0, 17), "201", latin1.substr(0, 16)},  // 17
        {latin1 + latin1.substr(0, 8), "201", latin1.substr(0, 16)},  // 40
        {"", digits + digits + digits + digits, digits + digits.substr(0, 6)},  // no name: the number
    };
    // 2026-12-25 15:06 UTC, in the regional formats of the date and the time.
    KX::String date, time;
    ui->GetDateTime(date, time, 1798211160);
    ASSERT_LE(date.length() + time.length(), 15u) << date.c_str() << " " << time.c_str();
    for (int order : {1, 0}) {
        {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().set_date_time_order(order);
        }
        const std::string first = order == 0 ? time.c_str() : date.c_str();
        const std::string second = order == 0 ? date.c_str() : time.c_str();
        const std::string when = first + std::string(16 - first.size() - second.size(), ' ') + second;
        for (const auto& r : cases) {
            SCOPED_TRACE("order " + std::to_string(order) + ", a name of " + std::to_string(r.name.size()) +
                " bytes, a number of " + std::to_string(r.number.size()));
            {
                recved_numbers_WA guard;
                KXConfigManager::instance()->recved_numbers().calls.clear();
                timeval t {1798211160, 0};
                KXConfigManager::instance()->recved_numbers().add(
                    PartyRecord(&t, r.number.c_str(), PartyRecord::CT_MISSED, r.name.c_str()));
            }
            auto* w = new KX::RedialWindow(screen);
            w->push();
            pump();
            EXPECT_EQ(rows(), "In 01 (missed): |" + r.shown + "|" + when);
            w->close();
            pump();
        }
    }
}

}  // namespace
