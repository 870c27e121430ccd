// Case-blind comparison of SIP names and tokens (ASCII letters fold, nothing else does) and the error record.
#include <gtest/gtest.h>

#include <string>

#include "sipkit/internal.h"

namespace {

TEST(CaseBlind, AsciiLettersOnlyFold)
{
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"INVITE", "invite", true},
        {"Content-Length", "content-LENGTH", true},
        {"A", "a", true},  // both ends of the letters
        {"Z", "z", true},
        {"@", "`", false},  // the characters just outside them, 32 apart
        {"[", "{", false},
        {"invite", "invitE ", false},  // lengths differ
        {"INVITE", "INVITF", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},  // the whole text, past a NUL
        {std::string("a\0b", 3), std::string("A\0C", 3), false},
        {"\xC4\xB0", "\xC4\xB1", false},  // bytes above ASCII compare as they are
        {"\xC9", "\xE9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, sipkit::iequals(c.a, c.b)) << '"' << c.a << "\" / \"" << c.b << '"';
        EXPECT_EQ(c.equal, sipkit::iequals(c.b, c.a)) << '"' << c.b << "\" / \"" << c.a << '"';
    }
    EXPECT_EQ("content-type: a/b-z", sipkit::lower("Content-Type: A/B-Z"));
    EXPECT_EQ("@[`{\xC9", sipkit::lower("@[`{\xC9"));
}

// A call that succeeds after one that failed leaves no code and no text of the failure in the record.
TEST(ErrorRecord, SuccessClearsWhatAFailureLeft)
{
    Sdf_st_error err;
    auto failing = [] { sipkit::fail(Sdf_en_parserError, "bad header"); };
    ASSERT_EQ(Sdf_co_fail, sipkit::guarded(&err, failing));
    EXPECT_EQ(Sdf_en_parserError, err.errCode);
    EXPECT_EQ(Sdf_en_parserError, err.stkErrCode);
    EXPECT_STREQ("bad header", err.ErrMsg);
    ASSERT_EQ(Sdf_co_success, sipkit::guarded(&err, [] {}));
    EXPECT_EQ(Sdf_en_noUaError, err.errCode);
    EXPECT_EQ(Sdf_en_noUaError, err.stkErrCode);
    EXPECT_STREQ("", err.ErrMsg);
    // An expected absence fails with its own code and text; the next success clears them too.
    ASSERT_EQ(Sdf_co_fail, sipkit::guarded(&err, [] { return sipkit::absent(Sdf_en_noExist, "no such header"); }));
    EXPECT_EQ(Sdf_en_noExist, err.errCode);
    EXPECT_STREQ("no such header", err.ErrMsg);
    ASSERT_EQ(Sdf_co_success, sipkit::guarded(&err, [] { return sipkit::kPresent; }));
    EXPECT_EQ(Sdf_en_noUaError, err.errCode);
    EXPECT_STREQ("", err.ErrMsg);
    sipkit::guarded(nullptr, [] {});  // no record: nothing is written
}

}  // namespace
