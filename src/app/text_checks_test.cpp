// Tests of the zone-text check and the custom tone's name check and URL.
#include "app/text_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime_test_library.h"

namespace {

// Checks three text helpers of the app layer with tables: each test walks rows of input and
// expected result, and the first two add inputs that are awkward to put in a row. The fixture adds
// nothing to Runtime_Test and the rows share no state, so a new case is just a new row. Together
// the rows fix which characters and lengths are accepted and which bytes a URL must carry encoded.
class TextChecks : public Runtime_Test { };

TEST_F(TextChecks, ZoneTexts)
{
    // The escape \xe9 ends at the n because n is no hex digit; a following letter from a to f
    // would be read as part of it.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", true},
        {"<+03>-3", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"Europe/Berlin", true},
        {"America/Argentina/Buenos_Aires", true},
        {"UTC", true},
        {"EST5:30", true},
        {"Etc/GMT+5", true},
        {"", false},
        {"/etc/passwd", false},
        {":Europe/Berlin", false},
        {"../../../etc/passwd", false},
        {"Europe/../../etc/shadow", false},
        {"Europe/Ber lin", false},
        {"Europe/Berlin\n", false},
        {"Europe\\Berlin", false},
        {"Zone;rm", false},
        {"Europe/Berl\xe9n", false},
        // 64 characters pass, 65 do not.
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::valid_zone_text(c.text), c.ok) << '"' << c.text << '"';
    // Null stays out of the table because the loop streams the text as a C string on failure.
    EXPECT_FALSE(app::valid_zone_text(nullptr));
}

TEST_F(TextChecks, ToneNames)
{
    // Single dots pass anywhere, but two in a row are refused even inside a name, as a..b shows.
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"ring.wav", true},
        {"my ring (2).wav", true},
        {".hidden", true},
        {"a.b.wav", true},
        {"", false},
        {"../ring.wav", false},
        {"..", false},
        {"a..b", false},
        {"dir/ring.wav", false},
        {"/ring.wav", false},
        {"ring\\x.wav", false},
        {"ring\r\n.wav", false},
        {"ring\x7f.wav", false},
        {"ring\t.wav", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::valid_tone_name(c.name), c.ok) << '"' << c.name << '"';
    // The temporary string lives to the end of the full expression, so the pointer is valid
    // throughout the call.
    EXPECT_TRUE(app::valid_tone_name(std::string(128, 'a').c_str()));
    EXPECT_FALSE(app::valid_tone_name(std::string(129, 'a').c_str()));
}

TEST_F(TextChecks, ToneUrls)
{
    // Exactly one slash joins base and file, whether or not the base ends in one. The percent sign
    // is encoded too, so e%f becomes e%25f and an already encoded name would be encoded again.
    const struct {
        const char* base;
        const char* file;
        const char* url;
    } cases[] = {
        {"http://10.0.0.1/sounds", "ring.wav", "http://10.0.0.1/sounds/ring.wav"},
        {"http://10.0.0.1/sounds/", "ring.wav", "http://10.0.0.1/sounds/ring.wav"},
        {"http://h", "my ring.wav", "http://h/my%20ring.wav"},
        {"http://h", "a?b#c&d=e%f", "http://h/a%3Fb%23c%26d%3De%25f"},
        {"http://h", "x-y_z~1.WAV", "http://h/x-y_z~1.WAV"},
        {"http://h", "r\xe9.wav", "http://h/r%E9.wav"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(app::tone_url(c.base, c.file).c_str(), c.url) << c.file;
}

}  // namespace
