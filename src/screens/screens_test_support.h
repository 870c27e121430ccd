// A fixture for the screens: a curses screen on a pipe terminal, a base window below the screen
// under test, and the UI timer service on a stepped clock.
#pragma once

#include <string>
#include <vector>

#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "ui/ui_test_support.h"
#include "ui/ui_test_terminal.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace {

// The screen below: records the buttons it was offered and takes them.
struct BaseWindow : KX::UIWindow {
    explicit BaseWindow(KX::Screen* s)
        : KX::UIWindow(s, 0, 0, 16, 3)
    {
    }
    bool handleEvent(KXEvent* event) override
    {
        if (auto* key = dynamic_cast<KX::KeyEvent*>(event)) {
            buttons.push_back(key->getButton());
            return true;
        }
        return false;
    }
    std::vector<int> buttons;
};

class ScreensTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        KX::set_timer_clock(&clock);
        ui->GetTimer().start(1, "scr");
        base = new BaseWindow(screen);
        base->show();
        drain();
    }
    void TearDown() override
    {
        ui->GetTimer().stop();
        drain();
        while (KX::Window* w = ui->PopWindow(nullptr)) {
            w->onDestroy();
            w->destroy();
        }
        if (KX::Window* w = screen->getActiveWindow()) {
            w->onDestroy();
            w->destroy();
        }
        KX::set_timer_clock(nullptr);
        ScreenTest::TearDown();
    }
    // Runs the queued events as the UI thread would, noting the types of the telephony events.
    void run()
    {
        while (KXEvent* e = ui->GetEvent(0)) {
            if (auto* tel = dynamic_cast<TelephonyEvent*>(e))
                posted.push_back(tel->getType());
            if (auto* own = dynamic_cast<KX::NonDispatchEvent*>(e))
                own->handle();
            e->release();
        }
    }
    // Pushes w over the active window and runs the queued window events.
    void open(KX::Window* w)
    {
        w->push();
        run();
    }
    // Steps the clock by ms and runs what falls due; true when a window timer expired (waited for
    // when one is due, else looked for briefly).
    bool elapse(long ms, bool due = true)
    {
        run();
        clock.advance(ms);
        bool fired = false;
        while (KXEvent* e = ui->GetEvent(fired ? 0 : due ? 10000 : 30)) {
            fired = fired || dynamic_cast<KX::WindowTimer*>(e) != nullptr;
            if (auto* tel = dynamic_cast<TelephonyEvent*>(e))
                posted.push_back(tel->getType());
            else
                ui->HandleEvent(e);
            e->release();
        }
        run();
        return fired;
    }
    // Offers a key to the active window as the UI thread would; true when it was taken.
    bool key(int tkey, int button)
    {
        KX::KeyEvent k(tkey, button);
        const bool taken = screen->getActiveWindow()->handleEvent(&k);
        run();
        return taken;
    }
    std::string rows(KX::Window& w) { return row(w, 0) + "|" + row(w, 1) + "|" + row(w, 2); }
    StepClock clock;
    BaseWindow* base = nullptr;
    std::vector<int> posted;
};

}  // namespace
