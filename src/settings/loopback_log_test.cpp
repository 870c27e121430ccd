// The Ethernet loopback test on a phone whose switch device is missing (a PC): what the failed exchanges
// say goes to the log, never to the console, which on a PC is the display.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "settings/self_tests.h"
#include "settings/settings_test_support.h"

namespace {

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST_F(SettingsTest, LoopbackErrorsOfAMissingDeviceGoToTheLogNotTheConsole)
{
    board.loop_result = ENODEV;
    auto* loop = new KX::LoopBackTest(base);
    open(loop);
    output();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(press(13, BN_ENTER));
    const bool ended = pumpUntil([&] { return !loop->running(); });
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(console.find("error="), std::string::npos) << console.substr(0, 400);
    EXPECT_EQ(board.count("setup0"), 999u);
    EXPECT_TRUE(key('5', 0));
    EXPECT_EQ(row(*loop, 0), "Test | Ethernet ");
    EXPECT_EQ(row(*loop, 1), "   PC  - LAN    ");
    EXPECT_EQ(row(*loop, 2), "  000  000      ");
    // Each port's error once for the run, not once for each of its 999 exchanges.
    const std::string log = output();
    EXPECT_EQ(count_of(log, "[WARN] port PC: error=19 (No such device)\n"), 1u) << log.substr(0, 2000);
    EXPECT_EQ(count_of(log, "[WARN] port LAN: error=19 (No such device)\n"), 1u) << log.substr(0, 2000);
}

// The errors change in the run: a port's error is logged again when it differs from the one logged last
// for that port, not when it comes back after passing exchanges, and one port's errors do not hide the
// other's. PC: 100 cycles timed out, 100 passed, 100 timed out again, 600 with no device, 99 timed out;
// LAN: 500 passed, then an I/O error.
TEST_F(SettingsTest, LoopbackLogsEachPortsErrorAgainWhenItChanges)
{
    board.loop_answer = [](size_t exchange) {
        const size_t cycle = exchange / 2;
        if (exchange % 2 == 1)
            return cycle < 500 ? 0 : EIO;
        if (cycle >= 100 && cycle < 200)
            return 0;
        return cycle >= 300 && cycle < 900 ? ENODEV : ETIMEDOUT;
    };
    auto* loop = new KX::LoopBackTest(base);
    open(loop);
    output();
    EXPECT_TRUE(press(13, BN_ENTER));
    ASSERT_TRUE(pumpUntil([&] { return !loop->running(); }));
    EXPECT_TRUE(key('5', 0));
    EXPECT_EQ(row(*loop, 2), "  100  500      ");
    const std::string log = output();
    EXPECT_EQ(count_of(log, "[WARN] port PC: error=110 (Connection timed out)\n"), 2u) << log.substr(0, 2000);
    EXPECT_EQ(count_of(log, "[WARN] port PC: error=19 (No such device)\n"), 1u) << log.substr(0, 2000);
    EXPECT_EQ(count_of(log, "[WARN] port LAN: error=5 (Input/output error)\n"), 1u) << log.substr(0, 2000);
    EXPECT_EQ(count_of(log, "error="), 4u) << log.substr(0, 2000);
}

}  // namespace
