// A system-screens port for tests: a set board, recorded calls into call control, the resolver and
// the application.
#pragma once

#include <string>
#include <vector>

#include "runtime/events.h"
#include "screens/system_screens_port.h"

namespace {

// Answers the screens from plain fields that a test sets beforehand, and notes their calls in
// flags, counters and lists that it reads afterwards.
struct TestSystemPort : KX::SystemScreensPort {
    int model() override { return model_; }
    bool supportsVlan() override { return vlan; }
    int firstKey() override { return first_key; }
    int ntpStatus() override { return ntp; }
    void blockCalls() override { blocked = true; }
    void unblockCalls() override { blocked = false; }
    void postToCallControl(KXEvent* event) override
    {
        // The numbers are copied out before the release below, as the port owns the event; other
        // events are released unrecorded.
        if (auto* hook = dynamic_cast<HookEvent*>(event))
            hooks.push_back({hook->GetHook(), hook->GetState()});
        event->release();
    }
    bool abortResolve(int id) override
    {
        aborted.push_back(id);
        return true;
    }
    void reboot() override { ++reboots; }
    void menuEnter() override { ++menu_enters; }
    bool menuExit() override
    {
        // A failing save is counted as well.
        ++menu_exits;
        return !save_fails;
    }
    // Without the null test, a null window would match while self_test is unset.
    bool isSelfTestWindow(KX::Window* w) override { return w != nullptr && w == self_test; }

    int model_ = 0;
    bool save_fails = false;
    bool vlan = false;
    int first_key = 0;
    // With 1, 2 or 3 here, isNtpTimeMissing() turns true.
    int ntp = 4;
    bool blocked = false;
    std::vector<std::pair<int, int>> hooks;
    std::vector<int> aborted;
    int reboots = 0;
    int menu_enters = 0;
    int menu_exits = 0;
    KX::Window* self_test = nullptr;
};

}  // namespace
