// Tests of the regular expression wrapper.
#include "runtime/reg_ex.h"

#include <gtest/gtest.h>

#include "hxl/hxl_test_library.h"

using KX::RegEx;
using KX::String;
using RegExTest = HXL_Library_Test;

namespace {
// Checks the wrapper through small patterns and texts, including the limits of match, the -1 of
// find, a pattern that does not compile and repeated replacement. The fixture comes from the hxl
// test library, and the two constants here feed the first test with a memory table whose "Mem:"
// row holds six numbers.
const char kMemPattern[] = "Mem:[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)"
                           "[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)";
const char kMemText[] = "        total:    used:    free:  shared: buffers:  cached:\n"
                        "Mem:  30539776 26918912  3620864        0  1474560 12472320\n"
                        "Swap:        0        0        0\n";
}  // namespace

TEST_F(RegExTest, MatchGivesWholeMatchThenGroups)
{
    RegEx re(kMemPattern, REG_EXTENDED);
    std::vector<String> texts;
    // The whole match and six groups make 7 texts; the remaining slots of the 64 stay unset and
    // end the list.
    ASSERT_EQ(7, re.match(kMemText, texts, 64));
    EXPECT_STREQ("30539776", texts[1].c_str());
    EXPECT_STREQ("3620864", texts[3].c_str());
    EXPECT_STREQ("12472320", texts[6].c_str());
    EXPECT_EQ(3, re.match(kMemText, texts, 3)) << "never more than max texts";
    EXPECT_EQ(0, re.match("no numbers", texts, 64));
    // match clears the vector before it searches, so the three texts of the previous call are
    // gone.
    EXPECT_TRUE(texts.empty());
}

TEST_F(RegExTest, OptionalGroupThatTookNoPartEndsTheList)
{
    RegEx re("a(x)?(b)", REG_EXTENDED);
    std::vector<String> texts;
    // Group 1 is unset for "ab", so the list stops after the whole match although group 2 took the
    // "b".
    EXPECT_EQ(1, re.match("ab", texts, 3));
    EXPECT_EQ(3, re.match("axb", texts, 3));
}

TEST_F(RegExTest, FindAndMatchText)
{
    RegEx re("[0-9]+", REG_EXTENDED);
    // A value that find cannot return as a length shows whether it was written.
    int length = -7;
    EXPECT_EQ(-1, re.find("abc", &length));
    EXPECT_EQ(-7, length) << "length untouched without a match";
    EXPECT_EQ(3, re.find("abc123d", &length));
    EXPECT_EQ(3, length);
    EXPECT_EQ(3, re.find("abc123d"));
    EXPECT_STREQ("123", re.match_text("abc123d").c_str());
    EXPECT_STREQ("", re.match_text("abc").c_str());
    EXPECT_TRUE(re.match_at("12ab", 0));
    EXPECT_FALSE(re.match_at("12ab", 2));
    // The text has 4 characters, so offset 99 is refused before regexec sees it.
    EXPECT_FALSE(re.match_at("12ab", 99));
}

TEST_F(RegExTest, BadPatternNeverMatches)
{
    RegEx re("([", REG_EXTENDED);
    std::vector<String> texts {String("kept")};
    EXPECT_FALSE(re.match_at("([", 0));
    EXPECT_EQ(-1, re.find("(["));
    EXPECT_STREQ("", re.match_text("([").c_str());
    EXPECT_EQ(0, re.match("([", texts, 4));
    EXPECT_EQ(1u, texts.size()) << "texts untouched without a compiled expression";
    String text("([");
    EXPECT_EQ(0, re.replace(text, "", 0, 5));
}

TEST_F(RegExTest, IgnoreCase)
{
    KX::RegExIgnoreCase re("^ad.*book");
    EXPECT_TRUE(re.match_at("Address Book", 0));
    EXPECT_FALSE(re.match_at("Dial", 0));
}

TEST_F(RegExTest, ReplaceStartsEachPassAtTheBeginning)
{
    // Stripping a syslog header: priority, month and day.
    RegEx header("^<[0-9]+>[A-Z][a-z]{2} +[0-9]+ ", REG_EXTENDED | REG_ICASE | REG_NEWLINE);
    String line("<13>Jan  5 12:00:01 kx7: text");
    EXPECT_EQ(1, header.replace(line, "", 0, 1));
    EXPECT_STREQ("12:00:01 kx7: text", line.c_str());

    RegEx x("x", REG_EXTENDED);
    String text("axbxcx");
    EXPECT_EQ(2, x.replace(text, "-", 0, 2));
    EXPECT_STREQ("a-b-cx", text.c_str());
    // Only the last x of "a-b-cx" matches, and it is replaced by itself in all five passes.
    EXPECT_EQ(5, x.replace(text, "x", 0, 5)) << "a replacement that still matches is replaced again";
    text = "axbx";
    EXPECT_EQ(2, x.replace(text, "", 0, 10)) << "stops when nothing matches";
    EXPECT_STREQ("ab", text.c_str());

    RegEx group("a(b)?c", REG_EXTENDED);
    text = "ac";
    // "ac" matches in each of the three passes, but group 1 is unset, so nothing is replaced and
    // the passes still count.
    EXPECT_EQ(3, group.replace(text, "Z", 1, 3)) << "a group without part leaves the text";
    EXPECT_STREQ("ac", text.c_str());
    text = "abc";
    // After the first pass the text is "aZc", which the pattern no longer matches, so the second
    // pass never begins.
    EXPECT_EQ(1, group.replace(text, "Z", 1, 3));
    EXPECT_STREQ("aZc", text.c_str());
}
