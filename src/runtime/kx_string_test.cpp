// Tests of the KX::String text helpers.
#include "hxl/kx_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hxl/hxl_test_library.h"
#include "runtime/utils.h"

using KX::String;
using KXStringTest = HXL_Library_Test;

TEST_F(KXStringTest, Trim)
{
    // With no set given, the tab, carriage return, newline and space at both ends go, while the
    // blank inside the text stays.
    EXPECT_STREQ("a b", String::trim(" \t\r\na b \n\t").c_str());
    // The second argument is a set of characters, so both "\r\n" pairs go in one call; the leading
    // space stays because only the right end is trimmed.
    EXPECT_STREQ(" a", String::trim_right(" a\r\n\r\n", "\r\n").c_str());
    // Trimming stops at the first character outside the set: the newline goes, but the tab before
    // it ends the run.
    EXPECT_STREQ("a \t", String::trim_right("a \t\n", "\r\n").c_str());
    EXPECT_STREQ("a\r ", String::trim_left("\r\na\r ", "\r\n").c_str());
    EXPECT_STREQ("", String::trim(" \r\n\t ").c_str());
    EXPECT_STREQ("", String::trim("").c_str());
    EXPECT_STREQ("x", String::trim("--x++", "+-").c_str());
}

TEST_F(KXStringTest, Substr)
{
    // A length of -1 means up to the end, and a longer one is cut there: position 1 with length 10
    // gives "bc". A position at the end (3) or past it (5) gives an empty string.
    const struct {
        int pos, len;
        const char* want;
    } cases[] = {{1, -1, "bc"}, {3, -1, ""}, {1, 10, "bc"}, {0, 2, "ab"}, {5, 1, ""}, {1, 0, ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.want, String::substr("abc", c.pos, c.len).c_str()) << c.pos << "," << c.len;
    }
}

TEST_F(KXStringTest, Split)
{
    const struct {
        const char* text;
        const char* sep;
        // Limits the cuts, not the pieces: 1 cuts "a,b,,c" once and leaves "b,,c" whole as the
        // second piece. Both 0 and -1 mean no limit.
        int max;
        std::vector<std::string> want;
    } cases[] = {
        {"a,b,,c", ",", -1, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 1, {"a", "b,,c"}},
        {"a,b,,c", ",", 0, {"a", "b", "", "c"}},
        {"", ",", -1, {""}},
        {"abc", ",", -1, {"abc"}},
        {"a,", ",", -1, {"a", ""}},
        {"a::b::", "::", -1, {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        // The vector starts with an old entry to show that split replaces the contents instead of
        // appending to them.
        std::vector<String> pieces {String("old")};
        const int n = String::split(c.text, pieces, c.sep, c.max);
        // This must stop the test on a mismatch, because the loop below indexes the wanted list by
        // the size of pieces.
        ASSERT_EQ(c.want.size(), pieces.size()) << c.text;
        EXPECT_EQ(static_cast<int>(c.want.size()), n);
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(c.want[i], pieces[i].c_str()) << c.text;
    }
}

TEST_F(KXStringTest, ReplaceChangesTheStringItself)
{
    const struct {
        const char* text;
        const char* from;
        const char* to;
        // The most replacements to make, from the left; -1 replaces all, and 5 with two matches
        // simply replaces both. Matches don't overlap ("aaaa" holds "aa" twice), and an empty
        // search text changes nothing.
        int count;
        const char* want;
    } cases[] = {
        {"aXbXc", "X", "--", 1, "a--bXc"},
        {"aXbXc", "X", "--", -1, "a--b--c"},
        {"aXbXc", "X", "--", 5, "a--b--c"},
        {"aXbXc", "X", "", -1, "abc"},
        {"aXXb", "XX", "X", -1, "aXb"},
        {"aaaa", "aa", "b", -1, "bb"},
        {"abc", "z", "y", -1, "abc"},
        {"abc", "", "y", -1, "abc"},
    };
    for (const auto& c : cases) {
        String s(c.text);
        // Has to be copied before the replace, so that a change leaking into storage common to
        // both would show up here.
        const String shared(s);
        EXPECT_STREQ(c.want, s.replace(c.from, c.to, c.count).c_str()) << c.text;
        EXPECT_STREQ(c.text, shared.c_str()) << "a shared copy keeps its text";
    }
}

TEST_F(KXStringTest, FormatAndEnvironment)
{
    EXPECT_STREQ("x=7 y=ab", String::format("x=%d y=%s", 7, "ab").c_str());
    setenv("KX_TEST_ENV_VALUE", "v1", 1);
    // Clears a value the test process may have inherited, so that the default is what comes back.
    unsetenv("KX_TEST_ENV_MISSING");
    EXPECT_STREQ("v1", getEnvString("KX_TEST_ENV_VALUE", "d").c_str());
    EXPECT_STREQ("d", getEnvString("KX_TEST_ENV_MISSING", "d").c_str());
    EXPECT_STREQ("", getEnvString("KX_TEST_ENV_MISSING").c_str());
}

TEST_F(KXStringTest, StringListContainsAndRemove)
{
    auto list_of = [](std::initializer_list<const char*> texts) {
        std::vector<KX::String> list;
        for (const char* t : texts)
            list.emplace_back(t);
        return list;
    };
    // Ends each entry with a bar, so empty entries stay visible: "a", "", "b" becomes "a||b|".
    auto text_of = [](const std::vector<KX::String>& list) {
        std::string s;
        for (const KX::String& t : list)
            s += std::string(t.c_str()) + "|";
        return s;
    };
    const std::vector<KX::String> base = list_of({"a", "b", "", "a", "c", "a"});
    struct Contains {
        const char* text;
        // A null text counts as the empty one and is found through the empty entry of base;
        // matching is by whole entry and case.
        bool found;
    } contains[] = {{"a", true}, {"c", true}, {"", true}, {nullptr, true}, {"A", false}, {"ab", false}, {"d", false}};
    for (const Contains& row : contains)
        EXPECT_EQ(row.found, string_list_contains(base, row.text)) << (row.text ? row.text : "null");
    EXPECT_FALSE(string_list_contains(list_of({"x"}), ""));

    struct Remove {
        const char* text;
        // False removes just the first match, so "a" leaves its two later copies in place.
        bool all;
        const char* left;
    } removes[] = {
        {"a", false, "b||a|c|a|"},
        {"a", true, "b||c|"},
        {"", false, "a|b|a|c|a|"},
        {"c", true, "a|b||a|a|"},
        {"x", true, "a|b||a|c|a|"},
        {"A", false, "a|b||a|c|a|"},
    };
    for (const Remove& row : removes) {
        std::vector<KX::String> list = base;
        // Comparing addresses proves that the caller's own list comes back, not a copy.
        EXPECT_EQ(&list, &string_list_remove(list, row.text, row.all));
        EXPECT_EQ(row.left, text_of(list)) << row.text << " " << row.all;
    }
}
