// The unit-test link's choices that need no manager: who is trusted, where discovery listens, and
// the pause between connection attempts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "app/program_options.h"
#include "diag/utm_link.h"
#include "runtime/runtime_test_library.h"

namespace {

class UtmTrust : public Runtime_Test {
protected:
    void TearDown() override
    {
        utm_reset_for_test();
        unsetenv("KX7_UTM_MANAGERS");
        unsetenv("KX7_UTM_ADDRESS");
        Runtime_Test::TearDown();
    }
    void start(std::vector<const char*> args)
    {
        args_ = args;
        args_.insert(args_.begin(), "kx7");
        save_arguments(static_cast<int>(args_.size()), const_cast<char**>(args_.data()));
        parseUtOptions();
    }
    static uint32_t ip(const char* text) { return ntohl(inet_addr(text)); }
    std::vector<const char*> args_;
};

// Trusted: the "-tip" address and each address of the setting, whatever separates them; nobody else,
// and nobody at all without both.
TEST_F(UtmTrust, TrustedManagers)
{
    setenv("KX7_UTM_MANAGERS", "10.0.0.5,10.0.0.6 10.0.0.7", 1);
    start({"-tip", "192.168.1.9"});
    const struct {
        const char* address;
        bool trusted;
    } rows[] = {{"192.168.1.9", true}, {"10.0.0.5", true}, {"10.0.0.6", true}, {"10.0.0.7", true}, {"10.0.0.8", false},
        {"127.0.0.1", false}, {"192.168.1.10", false}, {"10.0.0.4", false}};
    for (const auto& row : rows)
        EXPECT_EQ(utm_trusted(ip(row.address)), row.trusted) << row.address;
    EXPECT_FALSE(utm_trusted(0));

    // The setting alone, its last entry too; the option alone.
    start({});
    EXPECT_TRUE(utm_trusted(ip("10.0.0.7")));
    EXPECT_FALSE(utm_trusted(ip("192.168.1.9")));
    unsetenv("KX7_UTM_MANAGERS");
    start({"-tip", "192.168.1.9"});
    EXPECT_TRUE(utm_trusted(ip("192.168.1.9")));
    EXPECT_FALSE(utm_trusted(ip("10.0.0.5")));

    // Without the option and the setting nobody is trusted.
    start({});
    EXPECT_FALSE(utm_trusted(ip("192.168.1.9")));
    EXPECT_FALSE(utm_trusted(ip("10.0.0.5")));
}

TEST_F(UtmTrust, DiscoveryListensOnLoopbackUnlessTheSettingNamesAnAddress)
{
    const struct {
        const char* setting;  // nullptr: not set
        uint32_t expected;
    } rows[] = {
        {nullptr, INADDR_LOOPBACK},
        {"10.0.0.9", 0x0A000009u},
        {"0.0.0.0", 0u},
        {"nonsense", INADDR_LOOPBACK},
        {"", INADDR_LOOPBACK},
    };
    for (const auto& row : rows) {
        if (row.setting)
            setenv("KX7_UTM_ADDRESS", row.setting, 1);
        else
            unsetenv("KX7_UTM_ADDRESS");
        EXPECT_EQ(utm_listen_address(), row.expected) << (row.setting ? row.setting : "(unset)");
    }
}

// One second after the first failure, doubled each time, never more than half a minute.
TEST(UtmRetry, PauseGrowsToHalfAMinute)
{
    const struct {
        unsigned failed;
        uint32_t ms;
    } rows[] = {{0, 1000}, {1, 2000}, {2, 4000}, {3, 8000}, {4, 16000}, {5, 30000}, {6, 30000}, {31, 30000},
        {32, 30000}, {UINT_MAX, 30000}};
    for (const auto& row : rows)
        EXPECT_EQ(utm_retry_delay(row.failed), row.ms) << row.failed;
}

}  // namespace
