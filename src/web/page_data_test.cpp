// Tests of the web forms' door to the settings: every setting at the last value its rule takes and
// the first one it refuses, posted as text and as a number field, gets the rule's verdict.
#include "web/page_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/setting_edge_cases.h"
#include "web/web_session_test_env.h"
#include "web/web_test_support.h"

namespace {

class PostedSettingsTest : public WebSessionTest {
protected:
    FormMessage shown_;
};

TEST_F(PostedSettingsTest, EveryFieldGetsItsRulesVerdict)
{
    for (const setting_edge& e : setting_edges()) {
        const std::string what = std::string(e.section) + " " + e.key;
        for (const bool valid : {true, false}) {
            RecordingHTTP http;
            http.vars["field"] = valid ? e.last_valid : e.first_invalid;
            PostedSettings posted(&http, e.section, shown_);
            KX::String stored("kept");
            EXPECT_EQ(posted.text("field", e.key, stored), valid) << what;
            EXPECT_STREQ(stored.c_str(), valid ? e.last_valid.c_str() : "kept") << what;
            const std::string refusal = valid ? "" : std::string(e.refusal) + "; it was kept. ";
            EXPECT_STREQ(posted.refusals().c_str(), refusal.c_str()) << what;
        }
    }
}

// A NUL in a posted field is a control character as the others are: the field gets the same refusal,
// whichever kind of field it is, and the stored value stays; it never ends the text early.
TEST_F(PostedSettingsTest, ANulIsRefusedAsEveryControlCharacterIs)
{
    const struct {
        const char* kind;
        const char* section;
        const char* key;
        std::function<bool(PostedSettings&, KX::String&)> post;
        std::string before;  // the value around the control character
        std::string after;
        const char* refusal;
    } fields[] = {
        {"text", "SIP_CONFIG", "DEVICE_ID",
            [](PostedSettings& p, KX::String& s) { return p.text("f", "DEVICE_ID", s); }, "ab", "cd",
            "DEVICE_ID holds a control character"},
        {"secret", "SIP_CONFIG", "AUTH_PASSWORD",
            [](PostedSettings& p, KX::String& s) { return p.secret("f", "AUTH_PASSWORD", s); }, "pass", "word",
            "AUTH_PASSWORD holds a control character"},
        {"value", "ADDRESS_BOOK", "NAME05",
            [](PostedSettings& p, KX::String& s) {
                HXL_String v;
                const bool taken = p.value("f", "NAME05", v);
                if (taken)
                    s = v;
                return taken;
            },
            "Ann", "", "NAME05 holds a control character"},
        {"number", "SIP_CONFIG", "PHONE_SIP_PORT",
            [](PostedSettings& p, KX::String& s) {
                long port = 0;
                const bool taken = p.number("f", "PHONE_SIP_PORT", 5060, port);
                if (taken)
                    s = KX::String::format("%ld", port);
                return taken;
            },
            "50", "62", "PHONE_SIP_PORT holds a control character"},
        {"flag", "SIP_CONFIG", "MUTE_STATUS",
            [](PostedSettings& p, KX::String& s) {
                bool on = false;
                const bool taken = p.selectedFlag("f", "MUTE_STATUS", "0", "1", on);
                if (taken)
                    s = on ? "on" : "off";
                return taken;
            },
            "0", "", "MUTE_STATUS holds a control character"},
    };
    for (const auto& f : fields) {
        for (const char control : {'\0', '\t', '\n', '\r', '\x1b', '\x7f'}) {
            SCOPED_TRACE(std::string(f.kind) + " " + std::to_string(int(control)));
            RecordingHTTP http;
            http.vars["f"] = f.before + control + f.after;
            PostedSettings posted(&http, f.section, shown_);
            KX::String stored("kept");
            EXPECT_FALSE(f.post(posted, stored));
            EXPECT_STREQ(stored.c_str(), "kept");
            EXPECT_EQ(std::string(posted.refusals().c_str()), std::string(f.refusal) + "; it was kept. ");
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
        PostedSettings posted(&http, "SIP_CONFIG", shown_);
        long port = 7;
        EXPECT_EQ(posted.number("port", "PHONE_SIP_PORT", 5060, port), r.taken) << (r.posted ? r.posted : "absent");
        EXPECT_EQ(port, r.stored) << (r.posted ? r.posted : "absent");
    }
    // A page in seconds is checked in seconds, then stored in milliseconds.
    RecordingHTTP http;
    http.vars["t"] = "10";
    PostedSettings posted(&http, "GENERAL_INFO", shown_);
    int ms = 0;
    EXPECT_TRUE(posted.number("t", "DISPLAY_EVENTS", 2, ms, 1000));
    EXPECT_EQ(ms, 10000);
    http.vars["t"] = "11";
    EXPECT_FALSE(posted.number("t", "DISPLAY_EVENTS", 2, ms, 1000));
    EXPECT_EQ(ms, 10000);
}

// A yes/no list posts the index of its choice; only a list the page does not post keeps the stored flag
// unasked. Posted empty or out of the list, the rule refuses it and the flag is kept.
TEST_F(PostedSettingsTest, FlagListsTakeTheirIndicesOnly)
{
    const struct {
        const char* posted;  // null: not posted
        bool taken;
        int stored;  // 1 yes, 0 no, -1 the flag as it was
    } rows[] = {
        {"0", true, 1},
        {"1", true, 0},
        {"", false, -1},
        {"2", false, -1},
        {"01", false, -1},
        {nullptr, true, -1},
    };
    for (const auto& r : rows) {
        for (const bool before : {false, true}) {
            const std::string what = std::string(r.posted ? r.posted : "absent") + (before ? " over yes" : " over no");
            RecordingHTTP http;
            if (r.posted)
                http.vars["flag"] = r.posted;
            PostedSettings posted(&http, "AUDIO_INFO", shown_);
            bool flag = before;
            // The list of this setting shows "Yes" first: index 0 is yes.
            EXPECT_EQ(posted.selectedFlag("flag", "LOCAL_PREFERRED", "0", "1", flag), r.taken) << what;
            EXPECT_EQ(flag, r.stored < 0 ? before : r.stored == 1) << what;
            EXPECT_EQ(posted.refusals().empty(), r.taken) << what;
        }
    }
}

}  // namespace
