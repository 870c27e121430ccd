// Test helpers without a terminal: a recording window and the test timer clock.
#pragma once

#include <vector>

#include "runtime/runtime_test_library.h"
#include "ui/window.h"

namespace {

// A window without curses that records the texts of what it was offered.
struct RecordingWindow : KX::Window {
    bool handleEvent(KXEvent* event) override
    {
        seen.push_back(event);
        return takes;
    }
    std::vector<KXEvent*> seen;
    bool takes = true;
};

using StepClock = ManualTimerClock;

}  // namespace
