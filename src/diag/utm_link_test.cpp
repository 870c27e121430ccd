// The manager's log control: save, restore and bulk operations, listed codes, bounds of the code list.
#include <gtest/gtest.h>

#include <initializer_list>

#include "app/program_options.h"
#include "diag/utm_link.h"
#include "runtime/runtime_test_library.h"

namespace {

using VF_Srpc::UtmLogControlRec;

class UtmLogControl : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        static char name[] = "kx7";
        static char* argv[] = {name};
        save_arguments(1, argv);
        parseUtOptions();
    }
    void TearDown() override
    {
        utm_reset_for_test();
        Runtime_Test::TearDown();
    }
    static void control(int operation, int action, std::initializer_list<int> codes)
    {
        UtmLogControlRec rec;
        rec.operation.set(static_cast<uint8_t>(operation));
        rec.action.set(static_cast<uint8_t>(action));
        int i = 0;
        for (int code : codes)
            rec.codes[i++].set(static_cast<uint16_t>(code));
        EXPECT_EQ(srv_Ulctrl(nullptr, &rec), 0);
    }
    static int enabled_count()
    {
        int n = 0;
        for (unsigned code = 0; code < 90; ++code)
            n += utm_report_enabled(code);
        return n;
    }
};

TEST_F(UtmLogControl, DefaultsAndOperations)
{
    // After the options: only 56 and 57.
    EXPECT_EQ(enabled_count(), 2);
    EXPECT_TRUE(utm_report_enabled(56));
    EXPECT_TRUE(utm_report_enabled(57));

    control(4, 0, {});  // save, all on
    EXPECT_EQ(enabled_count(), 82);
    EXPECT_FALSE(utm_report_enabled(0));
    control(2, 0, {});  // restore
    EXPECT_EQ(enabled_count(), 2);

    control(3, 0, {});  // save, all off
    EXPECT_EQ(enabled_count(), 0);
    control(2, 0, {});
    EXPECT_TRUE(utm_report_enabled(56));
    EXPECT_EQ(enabled_count(), 2);

    control(6, 0, {});
    EXPECT_EQ(enabled_count(), 82);
    control(5, 0, {});
    EXPECT_EQ(enabled_count(), 0);
    control(7, 0, {});  // unknown operation: nothing
    EXPECT_EQ(enabled_count(), 0);
}

TEST_F(UtmLogControl, ListedCodesWithinOneToEightyTwo)
{
    control(0, 2, {0, 56, 90, 82, 1, 83});
    EXPECT_TRUE(utm_report_enabled(1));
    EXPECT_TRUE(utm_report_enabled(82));
    EXPECT_FALSE(utm_report_enabled(0));
    EXPECT_FALSE(utm_report_enabled(83));
    control(0, 1, {56, 1});
    EXPECT_FALSE(utm_report_enabled(56));
    EXPECT_FALSE(utm_report_enabled(1));
    EXPECT_TRUE(utm_report_enabled(57));
    control(0, 7, {57});  // another action leaves the list alone
    EXPECT_TRUE(utm_report_enabled(57));
    // A code after the first empty slot still counts: every slot is read.
    control(0, 2, {0, 0, 30});
    EXPECT_TRUE(utm_report_enabled(30));
}

}  // namespace
