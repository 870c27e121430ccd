// Test fixture of the board drivers: the support library running over a fresh simulated board.
#pragma once

#include <functional>
#include <string>

#include "board/hardware.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"
#include "sim/sim_board.h"
#include "sim/sim_devices.h"

// A simulated board with its devices in a temporary folder, and the reset marker beside it.
class Board_Test : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        root_ = folder_.path();
        sim::set_board_root(root_.c_str());
        ASSERT_TRUE(sim::add_board_devices());
        TRealHardware::reset_marker_path = root_ + "/reset.conf";
    }
    void TearDown() override
    {
        Runtime_Test::TearDown();
        sim::reset_board_devices();
        sim::set_board_root("board");
        TRealHardware::reset_marker_path = "reset.conf";
    }

    Test_Folder folder_ {"kx7_board"};
    std::string root_;
};

// A settable clock for the drivers' time-driven passes.
struct Fake_Clock {
    static inline unsigned now = 0;
    static unsigned read() { return now; }
};

// The text of the HXL_Exception the call throws, or "nothing thrown".
inline std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const HXL_Exception& e) {
        return e.what();
    }
    return "nothing thrown";
}
