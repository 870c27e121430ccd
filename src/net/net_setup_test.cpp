// Tests of the host-name check that guards the host name, the resolver file and the configuration.
#include "net/net_setup.h"

#include <gtest/gtest.h>

#include <string>

#include "config/setting_rules.h"

// Runs is_valid_host_name over a table of accepted and refused names, with the limits of 63
// characters for a label and 253 for a name tested from both sides.
TEST(HostNames, Rfc1123)
{
    const std::string long_label(63, 'a');
    const std::string too_long_label(64, 'a');
    // 253 characters, the longest name.
    const std::string longest =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
    // One trailing dot does not count towards the length: longest plus "." passes, while longest
    // plus "d" fails on total length alone, its last label having only 62 characters.
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"phone", true},
        {"phone-7.example.com", true},
        {"example.com.", true},
        {"3com.net", true},
        {long_label + ".com", true},
        {too_long_label + ".com", false},
        {longest, true},
        {longest + ".", true},
        {longest + "d", false},
        {"", false},
        {".", false},
        {"a..b", false},
        {"-phone", false},
        {"phone-", false},
        {"phone-.com", false},
        {"ph_one", false},
        {"a b", false},
        {"name\nnameserver 1.2.3.4", false},
        {"x;rm", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_host_name(c.name.c_str()), c.valid) << "'" << c.name << "'";
    // Tested apart from the table, because a std::string cannot hold a null pointer.
    EXPECT_FALSE(is_valid_host_name(nullptr));
}
