// The program kx7 on the console under tmux, where the console is the display: a call-list name longer
// than its row is cut there and the call time below it stays whole, and the Ethernet loopback test on a
// PC without the switch's port writes its errors to the log, not over the display.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/e2e/kx7_stored_console.h"

namespace {

using Kx7DisplayFields = Kx7StoredConsole;

// The stored layout of the call time: 12/25/2026 15:06, in UTC.
const char kRegional[] = "[GENERAL_INFO]\nDATE_FMT=%m/%-d/%Y\nTIME_FMT=%H:%M\nDATE_TIME_ORDER=1\nTIMEZONE=0\n";

// A missed call from a caller with a 40-character name (2026-12-25 15:06 UTC), opened with Redial at idle.
TEST_F(Kx7DisplayFields, CallListNameIsCutAtItsRowAndTheCallTimeStaysWhole)
{
    std::ofstream(data_ + "/QelWren.cf2") << "[RECVED_NUMBERS]\nCOUNT=1\nNUMBER01=3001\n"
                                             "NAME01=Bartholomew Montgomery-Smithers nXYZabcd\nCTYPE01=0\n"
                                             "CALL_TIME01=1798211160\n\n[KX7_CONFIG2]\nSERIAL_NO=000000000000\n";
    start(kRegional);
    ASSERT_TRUE(idle()) << display();
    key("+", "In 01 (missed): |Bartholomew Mont|12/25/2026 15:06");
    keys("'&'");
    ASSERT_TRUE(idle()) << display();
}

// Self Test -> Loop switch, then OK: every exchange fails at once for want of the switch's interface
// (error 19); the counts stay at 000 and the pane shows nothing but the phone's display, while kx7.log
// holds each port's error.
TEST_F(Kx7DisplayFields, LoopSwitchErrorsGoToTheLogNotOverTheDisplay)
{
    start(kRegional);
    ASSERT_TRUE(idle()) << display();
    function('+', "Menu            |>Phone Book     | Information    ");
    key("Down Down Down Down", "Menu            | Pswd Settings  |>Self Test      ");
    key("-", "Self Test       |>Ping           | Loop switch    ");
    key("Down", "Self Test       | Ping           |>Loop switch    ");
    key("-", "Test | Ethernet |Connect PC to   |LAN. Press OK   ");
    key("-", "Test | Ethernet |   PC  - LAN    |  000  000      ");
    const std::string pc = "port PC: error=19 (No such device)", lan = "port LAN: error=19 (No such device)";
    ASSERT_TRUE(kx7_e2e::wait_for(
        [&] { return read("kx7.log").find(pc) != std::string::npos && read("kx7.log").find(lan) != std::string::npos; },
        30))
        << read("kx7.log");
    // The whole pane (40 by 8), not only the display's 16 by 3.
    const std::string pane = kx7_e2e::output_of(pane_.tmux + "capture-pane -p");
    EXPECT_EQ(pane.find("error="), std::string::npos) << pane;
    EXPECT_EQ(display(), "Test | Ethernet |   PC  - LAN    |  000  000      ");
    keys("'&'");
    keys("'&'");
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return display().rfind("Self Test", 0) == 0; }, 30)) << display();
}

}  // namespace
