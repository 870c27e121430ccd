// A fixture for the call screens: two recorded calls behind the session port, hook events posted
// to call control recorded, and telephony events offered to the active window or dispatched.
#pragma once

#include <vector>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/events.h"
#include "screens/call_screens.h"
#include "screens/screens_test_support.h"
#include "ui/line_session_test_support.h"

namespace {

class CallScreensTest : public ScreensTest, public KX::ScreenSessionPort {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        KX::SetScreenSessionPort(this);
        {
            general_info_WA guard;
            KXConfigManager::instance()->general_info().display_events = 2000;
        }
        KX::SetLineTable([this](int line) -> KX::LineSession* {
            return line == 1 ? &one : line == 2 ? &two : nullptr;
        });
    }
    void TearDown() override
    {
        ScreensTest::TearDown();
        KX::SetLineTable(nullptr);
        KX::SetScreenSessionPort(nullptr);
    }
    KX::LineSession* lineSession(KXbaseSession* s) override
    {
        return s == id(one) ? static_cast<KX::LineSession*>(&one) : s == id(two) ? &two : nullptr;
    }
    int callStatus(KX::LineSession*) override { return status; }
    void postToCallControl(KXEvent* e) override
    {
        if (auto* hook = dynamic_cast<HookEvent*>(e))
            hooks.push_back(hook->GetHook());
        e->release();
    }
    // Call control's session of a recorded call (an opaque handle for the screens).
    static KXbaseSession* id(RecordedCall& call) { return reinterpret_cast<KXbaseSession*>(&call); }
    // The event as the active window sees it.
    bool offer(int type, RecordedCall& call)
    {
        TelephonyEvent e(type, id(call), 0);
        const bool taken = screen->getActiveWindow()->handleEvent(&e);
        run();
        return taken;
    }
    // The event as the UI thread runs it: listeners first, then the active window.
    void dispatch(int type, RecordedCall& call)
    {
        auto* e = new TelephonyEvent(type, id(call), 0);
        ui->HandleEvent(e);
        e->release();
        run();
    }
    KX::Window* active() { return screen->getActiveWindow(); }
    RecordedCall one {1, 9, "Alice"};
    RecordedCall two {2, 9, "Bob"};
    std::vector<int> hooks;
    int status = 0;
};

}  // namespace
