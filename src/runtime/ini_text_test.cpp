// Tests of the INI text lines.
#include "runtime/ini_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "hxl/hxl_test_library.h"

using KX::IniText;
using KX::String;
using IniTextTest = HXL_Library_Test;

TEST_F(IniTextTest, GetIgnoresCaseAndTrims)
{
    IniText ini("[Net]\r\nMode = dhcp\r\n[Other]\r\nA=1=2\r\n  b  =  x y  \r\n");
    EXPECT_STREQ("dhcp", ini.get("net", "MODE").c_str());
    EXPECT_STREQ("1=2", ini.get("Other", "A").c_str());
    EXPECT_STREQ("x y", ini.get("other", "b").c_str());
    EXPECT_STREQ("", ini.get("Net", "A").c_str()) << "keys of the next section are not seen";
    EXPECT_STREQ("", ini.get("missing", "Mode").c_str());
}

TEST_F(IniTextTest, SetCases)
{
    const struct {
        const char* name;
        const char* text;
        const char* section;
        const char* key;
        const char* want;
    } cases[] = {
        {"replace in place keeps other lines", "[s]\na = 1\n\nb = 2\n[t]\nb = 3", "S", "B",
            "[s]\r\na = 1\r\n\r\nB = 9\r\n[t]\r\nb = 3\r\n"},
        {"new section at the end", "[s]\na = 1", "t", "k", "[s]\r\na = 1\r\n[t]\r\nk = 9\r\n"},
        {"new key before the last line of the section", "[s]\na = 1\nb = 2\n[t]\nc = 3", "s", "k",
            "[s]\r\na = 1\r\nk = 9\r\nb = 2\r\n[t]\r\nc = 3\r\n"},
        {"new key in the last section", "[s]\na = 1\n[t]\nc = 3\nd = 4", "t", "k",
            "[s]\r\na = 1\r\n[t]\r\nc = 3\r\nk = 9\r\nd = 4\r\n"},
        {"new key in an empty section", "[s]\n\n[t]", "s", "k", "[s]\r\nk = 9\r\n\r\n[t]\r\n"},
        {"duplicate section: the first one", "[s]\na = 1\n[s]\na = 2", "s", "a", "[s]\r\na = 9\r\n[s]\r\na = 2\r\n"},
    };
    for (const auto& c : cases) {
        IniText ini(c.text);
        ini.set(c.section, c.key, "9");
        EXPECT_STREQ(c.want, ini.to_text().c_str()) << c.name;
    }
    IniText dup("[s]\na = 1\n[s]\na = 2");
    EXPECT_STREQ("1", dup.get("s", "a").c_str());
}

TEST_F(IniTextTest, SaveAndLoadRoundTripWithCrLf)
{
    char path[] = "/tmp/kx_ini_text_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    IniText ini("[Net]\nMode = dhcp\n\n# note\nother line\n");
    ASSERT_EQ(0, ini.save(path));
    HXL_String raw;
    ASSERT_TRUE(raw.load_file(path));
    EXPECT_STREQ("[Net]\r\nMode = dhcp\r\n\r\n# note\r\nother line\r\n", raw.c_str());

    IniText back;
    back.load(path);
    EXPECT_STREQ("dhcp", back.get("NET", "mode").c_str());
    EXPECT_STREQ(raw.c_str(), back.to_text().c_str()) << "a saved text reloads unchanged";
    std::remove(path);
}

TEST_F(IniTextTest, MissingAndUnwritableFiles)
{
    IniText ini("[s]\na = 1");
    ini.load("/nonexistent/dir/file.ini");
    EXPECT_STREQ("\r\n", ini.to_text().c_str()) << "a missing file reads as one empty line";
    EXPECT_EQ(-1, ini.save("/nonexistent/dir/file.ini"));
}
