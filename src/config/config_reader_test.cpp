// Tests of the value readers: conversions, defaults, lookups, entries and their log lines.
#include <climits>
#include <memory>
#include <cstring>
#include <string>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_section.h"
#include "config/config_test_env.h"
#include "config/config_text.h"
#include "config/kx_config_manager.h"
#include "config/party_record.h"

namespace {

class ConfigReaderTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        KXConfigManager::instance();
        HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 5;
        output();
    }
    void TearDown() override
    {
        reader_.reset();
        ConfigTest::TearDown();
    }
    // A reader over the text with the section selected.
    config_reader& over(const std::string& text, const char* section = "S")
    {
        text_ = text;
        reader_.reset(new config_reader(text_.c_str(), static_cast<int32_t>(text_.size())));
        reader_->select_section(section);
        return *reader_;
    }
    std::string text_;
    std::unique_ptr<config_reader> reader_;
};

TEST_F(ConfigReaderTest, NumbersAndBooleans)
{
    struct {
        const char* value;
        long number;
        bool boolean;
    } cases[] = {
        {"12abc", 12, false},
        {"abc", 0, false},
        {"-3", -3, false},
        {"  7", 7, false},
        {"Yes", 0, true},
        {"YES", 0, true},
        {"yes", 0, true},
        {"yesterday", 0, true},
        {"1", 1, false},
        {"true", 0, false},
        {"on", 0, false},
        {"ye", 0, false},
        {"", 0, false},
        {"99999999999999999999", LONG_MAX, false},
    };
    for (const auto& c : cases) {
        config_reader& r = over(std::string("\n[S]\nK=") + c.value + "\n");
        EXPECT_EQ(r.get_long("K", 42), c.number) << c.value;
        EXPECT_EQ(r.get_bool("K", !c.boolean), c.boolean) << c.value;
    }
    config_reader& r = over("\n[S]\nOTHER=1\n");
    EXPECT_EQ(r.get_long("K", 42), 42);
    EXPECT_TRUE(r.get_bool("K", true));
    const std::string log = output();
    EXPECT_NE(log.find("[DEBG] got K=12abc"), std::string::npos) << log;
    EXPECT_NE(log.find("[DEBG] n/a K=42 (def.val.)"), std::string::npos) << log;
    EXPECT_NE(log.find("[DEBG] n/a K=Yes (def.val.)"), std::string::npos) << log;
}

TEST_F(ConfigReaderTest, KeyLookup)
{
    config_reader& r = over("\n[s]\nring_volume=5\nRING_VOLUME=6\n  SPACED = yes \nnoequals\n=3\n");
    EXPECT_EQ(r.find_key("RING_VOLUME"), 0);  // any case, first occurrence
    EXPECT_EQ(r.get_long("RING_VOLUME", 0), 5);
    EXPECT_TRUE(r.get_bool("SPACED", false));  // blanks around the sign are dropped
    EXPECT_EQ(r.find_key("noequals"), -1);
    EXPECT_EQ(r.find_key(""), -1);
    KX::String value("kept");
    r.get_string(value, "SPACED");
    EXPECT_STREQ(value.c_str(), "yes ");  // trailing blanks belong to the value
}

TEST_F(ConfigReaderTest, TextsWithAndWithoutDefault)
{
    config_reader& r = over("\n[S]\nNAME=Desk=1\nEMPTY=\n");
    KX::String t("before");
    r.get_string(t, "MISSING");
    EXPECT_STREQ(t.c_str(), "before");
    r.get_string(t, "MISSING", "def");
    EXPECT_STREQ(t.c_str(), "def");
    r.get_string(t, "NAME");
    EXPECT_STREQ(t.c_str(), "Desk=1");
    r.get_string(t, "EMPTY", "def");
    EXPECT_STREQ(t.c_str(), "");
    const std::string log = output();
    EXPECT_NE(log.find("n/a MISSING (unchanged)"), std::string::npos) << log;
    EXPECT_NE(log.find("n/a MISSING=def (def.val.)"), std::string::npos) << log;
}

TEST_F(ConfigReaderTest, PasswordsAreNeverLogged)
{
    config_reader& r = over("\n[S]\nPASSWORD=s3cret\nauth_password=hunter2\n");
    KX::String t;
    r.get_string(t, "PASSWORD", "573920");
    r.get_string(t, "AUTH_PASSWORD");
    over("\n[S]\nX=1\n").get_string(t, "PASSWORD", "573920");
    const std::string log = output();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("573920"), std::string::npos) << log;
    EXPECT_NE(log.find("got PASSWORD="), std::string::npos) << log;
}

TEST_F(ConfigReaderTest, AddressBookEntries)
{
    config_reader& r = over("\n[S]\nNAME05=Bob\nOTHER=1\n");
    PartyRecord voice_mail(nullptr, "", 0, "");
    r.get_book_entry(voice_mail, 0);
    EXPECT_STREQ(voice_mail.name_.c_str(), "Voice mail");
    EXPECT_STREQ(voice_mail.number().c_str(), "*86");
    EXPECT_STREQ(voice_mail.digits().c_str(), "");  // "*" is no dialable digit

    PartyRecord five(nullptr, "123", 0, "Old");
    r.get_book_entry(five, 5);
    EXPECT_STREQ(five.name_.c_str(), "Bob");
    EXPECT_STREQ(five.number().c_str(), "123");  // no NUMBER05: kept

    PartyRecord six(nullptr, "77", 0, "Kept");
    r.get_book_entry(six, 6);
    EXPECT_STREQ(six.name_.c_str(), "Kept");
    EXPECT_STREQ(six.number().c_str(), "77");
}

TEST_F(ConfigReaderTest, CallEntriesAndTheirTimes)
{
    FixedClock clock(1000, 5);
    config_ports::install(&clock);
    config_reader& r = over("\n[S]\nNUMBER01=sip:22@pbx\nNAME01=Ann\nCTYPE01=0\nCALL_TIME01=0\n"
                            "NUMBER02=33\nCALL_TIME02=\nNUMBER100=44\nCALL_TIME100=77\n");
    PartyRecord e;
    EXPECT_TRUE(r.get_call_entry(e, 1, 2));
    EXPECT_STREQ(e.number().c_str(), "sip:22@pbx");
    EXPECT_STREQ(e.digits().c_str(), "22");
    EXPECT_STREQ(e.name_.c_str(), "Ann");
    EXPECT_EQ(e.call_type_, 0);
    EXPECT_EQ(e.call_time_.tv_sec, 0);  // a stored 0 is 1 January 1970, not now

    r.get_call_entry(e, 2, 1);
    EXPECT_STREQ(e.name_.c_str(), "");
    EXPECT_EQ(e.call_type_, 1);
    EXPECT_EQ(e.call_time_.tv_sec, 1000);  // empty value: now
    EXPECT_EQ(e.call_time_.tv_usec, 5);

    r.get_call_entry(e, 100, 2);  // three digits past 99
    EXPECT_STREQ(e.number().c_str(), "44");
    EXPECT_EQ(e.call_time_.tv_sec, 77);
    EXPECT_EQ(e.call_time_.tv_usec, 0);
}

TEST_F(ConfigReaderTest, DiscardedReaderAndFreeSections)
{
    config_reader& r = over("\n[DSP]\n0.vol = 3 \nbad\na=b=c\n\n[S]\nK=1\n", "DSP");
    dsp_cfg dsp;
    r.load_section(dsp);
    EXPECT_STREQ(dsp.get_value("0.vol", "").c_str(), "3");
    EXPECT_EQ(dsp.values().size(), 1u);

    r.discard();
    EXPECT_EQ(r.select_section("S"), 0);
    EXPECT_EQ(r.get_long("K", 9), 9);
    const std::string log = output();
    EXPECT_NE(log.find("got [DSP]"), std::string::npos) << log;
}

}  // namespace
