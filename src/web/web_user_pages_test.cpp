// User settings pages: the entry page's memory, the General, Date and time and Regional fields at their
// edges, the time parse cases, and the kept regional choices.
#include "web/web_user_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "web/page_data.h"
#include "web/web_session_test_env.h"
#include "web/web_sources.h"

namespace {

class UserSources : public WebSources {
public:
    int utcOffsetMinutes() override { return offset; }
    bool isTimeSet() override { return timeSet; }
    time_t now() override { return 1230768000 + 9 * 3600 + 5 * 60 + 7; }  // 2009-01-01 09:05:07 UTC
    void setContrast(int step) override { contrast.push_back(step); }
    bool isUserTimeAllowed() override { return userTime; }
    void setUserTime(time_t t) override { setTimes.push_back(t); }
    void setTimezoneOffset(int minutes) override
    {
        zones.push_back(minutes);
        offset = minutes;
    }
    int offset = 0;
    bool timeSet = true;
    bool userTime = true;
    std::vector<int> contrast, zones;
    std::vector<time_t> setTimes;
};

class UserPages : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        saved_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
        setenv("TZ", "UTC0", 1);
        tzset();
        resetPageMemories();
        resetRegionPageData();
        webInstallSources(&src_);
        login();
        output();
    }
    void TearDown() override
    {
        webInstallSources(nullptr);
        resetRegionPageData();
        resetPageMemories();
        if (saved_tz_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_tz_.c_str(), 1);
        tzset();
        WebSessionTest::TearDown();
    }
    // The section as stored (the test's own thread is the only writer).
    const general_info& gi() { return m_->general_info(); }
    UserSources src_;
    std::string saved_tz_;
};

TEST_F(UserPages, EntryPageMemory)
{
    EXPECT_TRUE(has(page("UserSettings"), "id=\"USettings_General\""));
    page("USettings_Regional");
    EXPECT_TRUE(has(page("UserSettings"), "id=\"USettings_Regional\""));
    page("USettings_DateTime");
    page("USettings_Regional_0");  // shows the kept page but leaves the memory
    EXPECT_TRUE(has(page("UserSettings"), "id=\"USettings_DateTime\""));
    page("USettings_Restart");
    EXPECT_TRUE(has(page("UserSettings"), "id=\"USettings_Restart\""));
    pageMemories().userSettings = 9;
    EXPECT_TRUE(has(page("UserSettings"), "id=\"USettings_General\""));
}

TEST_F(UserPages, GeneralPageShowsTheStoredValues)
{
    {
        hw_config_WA h;
        general_info_WA g;
        m_->hw_config().lcd_contrast = 7;
        m_->general_info().greeting_message = "it's <me>";
        m_->general_info().display_events = 2500;
        m_->general_info().digits_timeout = 30000;
        m_->general_info().clear_settings = 2;
    }
    WebAnswer a = page("USettings_General");
    EXPECT_TRUE(has(a, "<option value='6' SELECTED>7</option>"));
    EXPECT_TRUE(has(a, "value='it&#39;s &lt;me&gt;'"));
    EXPECT_TRUE(has(a, "<option value='2' SELECTED>2</option>"));
    EXPECT_FALSE(has(a,
        "<option value='1'>1</option>\r\n<option value='2' SELECTED>2</option>\r\n<option "
        "value='3'>3</option>\r\n<option value='4'>4</option>\r\n<option value='5'>5</option>\r\n<option "
        "value='6'>6</option>\r\n<option value='7'>7</option>\r\n<option value='8'>8</option>\r\n<option "
        "value='9'>9</option>\r\n<option value='10'>10</option>\r\n</select>"));
    EXPECT_TRUE(has(a, "<option value='30' SELECTED>30</option>"));
    EXPECT_TRUE(has(a, "<option value='2' SELECTED>On each power on</option>"));
    {
        general_info_WA g;
        m_->general_info().display_events = 45000;
    }
    a = page("USettings_General");
    const size_t list = a.out.find("name='display_events'");
    EXPECT_EQ(a.out.substr(list, a.out.find("</select>", list) - list).find("SELECTED"), std::string::npos);
}

TEST_F(UserPages, GeneralFormStoresAndSetsTheDisplay)
{
    EXPECT_TRUE(goesTo(
        post({{"form", "USettings_General"}, {"Save", "Update"}, {"lcd_contrast", "6"}, {"greeting_message", "it's"},
            {"display_events", "10"}, {"digits_timeout", "1"}, {"clear_settings", "1"}}),
        "USettings_General"));
    EXPECT_EQ(src_.contrast, std::vector<int> {6});
    {
        hw_config_RA h;
        EXPECT_EQ(m_->hw_config().lcd_contrast, 7);
    }
    const general_info& g = gi();
    EXPECT_STREQ(g.greeting_message.c_str(), "it's");
    EXPECT_EQ(g.display_events, 10000);
    EXPECT_EQ(g.digits_timeout, 1000);
    EXPECT_EQ(g.clear_settings, 1);
    // Times the phone does not keep (it reads 2 to 10 s and 1 to 30 s) are refused, the stored ones kept.
    post({{"form", "USettings_General"}, {"Save", "Update"}, {"display_events", "11"}, {"digits_timeout", "0"}});
    EXPECT_EQ(g.display_events, 10000);
    EXPECT_EQ(g.digits_timeout, 1000);
    post({{"form", "USettings_General"}, {"Save", "Update"}, {"display_events", "2"}, {"digits_timeout", "30"}});
    EXPECT_EQ(g.display_events, 2000);
    EXPECT_EQ(g.digits_timeout, 30000);
    // Absent fields: contrast 1 (driver 0), greeting empty; the timers' default 0 is no time the
    // phone keeps, so they stay.
    post({{"form", "USettings_General"}, {"Save", "Update"}});
    EXPECT_EQ(src_.contrast.back(), 0);
    EXPECT_EQ(g.display_events, 2000);
    EXPECT_EQ(g.digits_timeout, 30000);
    EXPECT_STREQ(g.greeting_message.c_str(), "");
    // Without Save=Update nothing is stored.
    post({{"form", "USettings_General"}, {"Save", "update"}, {"greeting_message", "x"}, {"lcd_contrast", "3"}});
    EXPECT_STREQ(gi().greeting_message.c_str(), "");
    EXPECT_EQ(src_.contrast.size(), 4u);  // one for each of the four saves
}

TEST_F(UserPages, DateTimePage)
{
    src_.offset = 330;
    WebAnswer a = page("USettings_DateTime");
    EXPECT_TRUE(has(a, "id='user_time' value='09:05:07'"));
    EXPECT_TRUE(has(a, "id='user_date' value='01/01/2009'"));
    EXPECT_TRUE(has(a, "<option value='13' SELECTED>GMT+05:30</option>"));
    EXPECT_TRUE(has(a, "<option value='0'>GMT+14:00</option>"));
    EXPECT_TRUE(has(a, "<option value='36'>GMT-12:00</option>"));
    EXPECT_FALSE(has(a, "disabled"));
    src_.offset = 345;  // +05:45: not in the table
    EXPECT_TRUE(has(page("USettings_DateTime"), "<option value='21' SELECTED>GMT+00:00</option>"));
    src_.timeSet = false;
    src_.userTime = false;
    a = page("USettings_DateTime");
    EXPECT_TRUE(has(a, "id='user_time' disabled maxlength"));
    EXPECT_FALSE(has(a, "09:05:07"));
    const size_t input = a.out.find("name='user_date'");
    const std::string tag = a.out.substr(input, a.out.find('>', input) - input);
    EXPECT_NE(tag.find("disabled"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("value"), std::string::npos) << tag;
}

TEST_F(UserPages, DateTimeFormZoneAndParseCases)
{
    // Zone: an equal offset stores nothing; 27 is five hours west; outside 0..36 skips the step.
    post({{"form", "USettings_DateTime"}, {"Save", "Update"}, {"tz_shift", "21"}});
    EXPECT_TRUE(src_.zones.empty());
    post({{"form", "USettings_DateTime"}, {"Save", "Update"}, {"tz_shift", "27"}});
    EXPECT_EQ(src_.zones, std::vector<int> {-300});
    EXPECT_STREQ(gi().timezone.c_str(), "-300");
    for (const char* bad : {"37", "-1"})
        post({{"form", "USettings_DateTime"}, {"Save", "Update"}, {"tz_shift", bad}});
    EXPECT_EQ(src_.zones.size(), 1u);
    post({{"form", "USettings_DateTime"}, {"Save", "Update"}});  // no field: index 0, +14:00
    EXPECT_EQ(src_.zones.back(), 840);
    setenv("TZ", "UTC0", 1);
    tzset();

    const struct {
        std::string time;
        std::string date;
        time_t set;  // 0: nothing set
        const char* error;
    } rows[] = {
        {"9:05", "12/31/2008", 1230714300, nullptr},
        {"09:05:30", "12/31/2008", 1230714330, nullptr},
        {"09:05:", "12/31/2008", 0, "Time parse error: 09:05:\n"},
        {"09h05", "12/31/2008", 0, "Time parse error: 09h05\n"},
        {"09:05:30 ", "12/31/2008", 0, "Time parse error: 09:05:30 \n"},
        {"09:05", "31.12.2008", 0, "Date parse error: 31.12.2008"},
        // A NUL is no end of either field: what follows it is part of the text, which no time or date is.
        {std::string("09:05\0:30", 9), "12/31/2008", 0, "Time parse error: 09:05\n"},
        {"09:05", std::string("12/31/2008\0", 11), 0, "Date parse error: 12/31/2008"},
        {"", "12/31/2008", 0, nullptr},
        {"09:05", "", 0, nullptr},
    };
    for (const auto& r : rows) {
        src_.setTimes.clear();
        output();
        post({{"form", "USettings_DateTime"}, {"Save", "Update"}, {"tz_shift", "21"}, {"user_time", r.time},
            {"user_date", r.date}});
        const std::string log = output();
        EXPECT_EQ(src_.setTimes, r.set ? std::vector<time_t> {r.set} : std::vector<time_t> {})
            << r.time << " " << r.date;
        if (r.error) {
            EXPECT_NE(log.find(r.error), std::string::npos) << log;
        }
    }
    // While NTP keeps the time, posted values are ignored.
    src_.userTime = false;
    src_.setTimes.clear();
    post({{"form", "USettings_DateTime"}, {"Save", "Update"}, {"tz_shift", "21"}, {"user_time", "9:05"},
        {"user_date", "12/31/2008"}});
    EXPECT_TRUE(src_.setTimes.empty());
}

TEST_F(UserPages, RegionalKeptChoicesAndSave)
{
    {
        general_info_WA g;
        m_->general_info().set_time_fmt("%H:%M");
        m_->general_info().set_date_fmt("%m/%-d/%Y");
    }
    // Before any visit the kept page redirects to the page that builds it, and so does the form.
    EXPECT_TRUE(goesTo(page("USettings_Regional_0"), "USettings_Regional"));
    EXPECT_TRUE(goesTo(
        post({{"form", "USettings_Regional"}, {"Save", "Update"}, {"time_fmt", "%l:%M%f"}}), "USettings_Regional"));
    EXPECT_STREQ(gi().time_fmt().c_str(), "%H:%M");

    WebAnswer a = page("USettings_Regional");
    EXPECT_TRUE(has(a, "<option value='%H:%M' SELECTED>24 hour</option>"));
    EXPECT_TRUE(has(a, "<option value='%m/%-d/%Y' SELECTED>01/1/2009</option>"));
    EXPECT_TRUE(has(a, "<option value='%Y-%m-%d'>2009-01-01</option>"));
    EXPECT_TRUE(has(a, "<option value='en_US.iso88591' SELECTED>English</option>"));
    // Without Save: the kept object changes, the configuration does not.
    a = post({{"form", "USettings_Regional"}, {"nextAction", "main"}, {"country", "USA"},
        {"language", "en_US.iso88591"}, {"time_fmt", "%l:%M%f"}, {"date_fmt", "%m/%-d/%Y"}});
    EXPECT_TRUE(goesTo(a, "USettings_Regional_0"));
    EXPECT_TRUE(has(page("USettings_Regional_0"), "<option value='%l:%M%f' SELECTED>12 hour</option>"));
    EXPECT_STREQ(gi().time_fmt().c_str(), "%H:%M");
    EXPECT_TRUE(has(page("USettings_Regional"), "<option value='%H:%M' SELECTED>24 hour</option>"));
    // %H:%M:%S is offered eleven layouts and isn't stored; a country outside the table isn't either.
    post({{"form", "USettings_Regional"}, {"Save", "Update"}, {"country", "Atlantis"}, {"language", "de_DE.iso88591"},
        {"date_time_order", "1"}, {"time_fmt", "%H:%M:%S"}, {"date_fmt", "%a %d %b"}});
    a = page("USettings_Regional_0");
    EXPECT_TRUE(has(a, "<option value='%b %d %a'>Jan 01 Thu</option>"));
    const general_info& g = gi();
    EXPECT_STREQ(g.time_fmt().c_str(), "%H:%M");
    EXPECT_STREQ(g.date_fmt().c_str(), "%m/%-d/%Y");
    EXPECT_STRNE(g.country().c_str(), "Atlantis");
    EXPECT_STREQ(g.language().c_str(), "de_DE.iso88591");
    EXPECT_EQ(g.date_time_order(), 1);
    post({{"form", "USettings_Regional"}, {"Save", "Update"}, {"country", "Germany"}, {"language", "de_DE.iso88591"},
        {"date_time_order", "0"}, {"time_fmt", "%l:%M%f"}, {"date_fmt", "%Y-%m-%d"}});
    EXPECT_STREQ(g.country().c_str(), "Germany");
    EXPECT_STREQ(g.time_fmt().c_str(), "%l:%M%f");
    EXPECT_STREQ(g.date_fmt().c_str(), "%Y-%m-%d");
    EXPECT_TRUE(has(page("USettings_Regional"), "<option value='de_DE.iso88591' SELECTED>German</option>"));
    // A NUL in a field is a control character, never its end: each field is refused and keeps its value.
    const std::string nul("\0x", 2);
    post({{"form", "USettings_Regional"}, {"Save", "Update"}, {"country", "USA" + nul},
        {"language", "en_US.iso88591" + nul}, {"date_time_order", "0"}, {"time_fmt", "%H:%M" + nul},
        {"date_fmt", "%m/%-d/%Y" + nul}});
    EXPECT_STREQ(g.country().c_str(), "Germany");
    EXPECT_STREQ(g.language().c_str(), "de_DE.iso88591");
    EXPECT_STREQ(g.time_fmt().c_str(), "%l:%M%f");
    EXPECT_STREQ(g.date_fmt().c_str(), "%Y-%m-%d");
    a = page("USettings_Regional_0");
    for (const char* key : {"COUNTRY", "LANGUAGE", "TIME_FMT", "DATE_FMT"})
        EXPECT_TRUE(has(a, std::string(key) + " holds a control character; it was kept.")) << key;
}

}  // namespace
