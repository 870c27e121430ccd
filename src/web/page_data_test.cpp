// Tests of the web forms' door to the settings: every setting at the last value its rule takes and
// the first one it refuses, posted as text and as a number field, gets the rule's verdict.
#include "web/page_data.h"

#include <gtest/gtest.h>

#include <string>

#include "config/setting_edge_cases.h"
#include "web/web_session_test_env.h"
#include "web/web_test_support.h"

namespace {

class PostedSettingsTest : public WebSessionTest { };

TEST_F(PostedSettingsTest, EveryFieldGetsItsRulesVerdict)
{
    for (const setting_edge& e : setting_edges()) {
        const std::string what = std::string(e.section) + " " + e.key;
        for (const bool valid : {true, false}) {
            RecordingHTTP http;
            http.vars["field"] = valid ? e.last_valid : e.first_invalid;
            PostedSettings posted(&http, e.section);
            KX::String stored("kept");
            EXPECT_EQ(posted.text("field", e.key, stored), valid) << what;
            EXPECT_STREQ(stored.c_str(), valid ? e.last_valid.c_str() : "kept") << what;
            const std::string refusal = valid ? "" : std::string(e.refusal) + "; it was kept. ";
            EXPECT_STREQ(posted.refusals().c_str(), refusal.c_str()) << what;
        }
    }
}

// A number field is checked as it was typed: "12abc" is not 12 and an empty field is not the default;
// only a field the page does not post takes the default.
TEST_F(PostedSettingsTest, NumberFieldsAreCheckedAsTyped)
{
    const struct {
        const char* posted;  // null: not posted
        bool taken;
        long stored;
    } rows[] = {
        {"65535", true, 65535},
        {"1", true, 1},
        {"0", false, 7},
        {"65536", false, 7},
        {"12abc", false, 7},
        {"", false, 7},
        {" 12", false, 7},
        {nullptr, true, 5060},
    };
    for (const auto& r : rows) {
        RecordingHTTP http;
        if (r.posted)
            http.vars["port"] = r.posted;
        PostedSettings posted(&http, "SIP_CONFIG");
        long port = 7;
        EXPECT_EQ(posted.number("port", "PHONE_SIP_PORT", 5060, port), r.taken) << (r.posted ? r.posted : "absent");
        EXPECT_EQ(port, r.stored) << (r.posted ? r.posted : "absent");
    }
    // A page in seconds is checked in seconds, then stored in milliseconds.
    RecordingHTTP http;
    http.vars["t"] = "10";
    PostedSettings posted(&http, "GENERAL_INFO");
    int ms = 0;
    EXPECT_TRUE(posted.number("t", "DISPLAY_EVENTS", 2, ms, 1000));
    EXPECT_EQ(ms, 10000);
    http.vars["t"] = "11";
    EXPECT_FALSE(posted.number("t", "DISPLAY_EVENTS", 2, ms, 1000));
    EXPECT_EQ(ms, 10000);
}

}  // namespace
