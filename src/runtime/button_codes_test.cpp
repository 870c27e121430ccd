// Tests of the button code names.
#include "runtime/button_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Pins the code-to-name table at chosen codes and just outside both ends, then checks that the
// names are distinct, which exposes a shifted or repeated entry.
TEST(ButtonCodes, NamesOfCodesAndOutOfRange)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "BN_ONE"}, {9, "BN_ZERO"}, {11, "BN_POUND"}, {12, "BN_HOOK"}, {15, "BN_SPEAKER"}, {16, "BN_CALL1"},
        {19, "BN_CALL4"}, {38, "BN_M01"}, {42, "BN_M05"}, {55, "BN_RESULT"}, {56, "BN_NONE"}, {57, "UNKNOWN"},
        {-1, "UNKNOWN"}, {1000, "UNKNOWN"}};
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, button_name(c.code)) << c.code;
}

TEST(ButtonCodes, EveryCodeHasItsOwnName)
{
    std::set<std::string> names;
    for (int code = 0; code < KX_BUTTON_COUNT; ++code)
        names.insert(button_name(code));
    // The set drops duplicates, so 57 entries mean that no two codes share a name.
    EXPECT_EQ(57u, names.size());
    EXPECT_EQ(56, BN_NONE);
    EXPECT_EQ(34, BN_DND);
    EXPECT_EQ(45, BN_FWD);
}
