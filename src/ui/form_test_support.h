// A form fixture: a real curses screen, the default key translator, keys handled as the UI thread
// does, and the UI timer service on a clock that moves when told.
#pragma once

#include <form.h>

#include <string>
#include <vector>

#include "runtime/button_codes.h"
#include "ui/form_window.h"
#include "ui/key_translator.h"
#include "ui/ui_test_support.h"
#include "ui/ui_test_terminal.h"

namespace {

// A form of one 1 × 8 field on row 1 (with grows, a field that scrolls in its 8 columns up to that length).
struct LineForm : KX::FormWindow {
    explicit LineForm(KX::Screen* s, bool readOnly = false, int grows = 0)
        : KX::FormWindow(s, 0, 0, 16, 3)
        , readOnly(readOnly)
    {
        fields[0] = new_field(1, 8, 1, 0, 0, 0);
        field_opts_off(fields[0], O_AUTOSKIP);
        if (grows > 0) {
            field_opts_off(fields[0], O_STATIC);
            set_max_field(fields[0], grows);
        }
        form_ = new_form(fields);
        set_form_win(form_, cursesWindow());
        post_form(form_);
    }
    ~LineForm() override
    {
        if (deleted != nullptr)
            *deleted = true;
        unpost_form(form_);
        free_form(form_);
        free_field(fields[0]);
    }
    bool isReadOnly() override { return readOnly; }
    bool timersIdle() { return !star_timer_.isRunning() && !chars_timer_.isRunning(); }
    int col() const { return cursorColumn(); }
    void preset(const KX::String& stored) { presetFieldText(stored, -1); }
    KX::String entered() { return enteredText(-1); }
    FIELD* fields[2] = {nullptr, nullptr};
    bool readOnly;
    bool* deleted = nullptr;  // set when the form goes (on the test's thread, the drawing thread here)
};

struct Base : KX::UIWindow {
    explicit Base(KX::Screen* s)
        : KX::UIWindow(s, 0, 0, 16, 3)
    {
    }
};

class FormTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        KX::set_timer_clock(&clock);
        ui->GetTimer().start(1, "ft");
        def = new KX::DefKeyTranslator;
        ui->SetDefaultKeyTranslator(def);
        base = new Base(screen);
        ui->SetBaseWindow(base);
        base->show();
        KX::SetBeepPort([this](unsigned ms) { beeps.push_back(ms); });
        pump();
    }
    void TearDown() override
    {
        pump();
        // Close what the test left open, down to the base window.
        for (KX::Window* w = ui->GetActiveWindow(); w != nullptr && w != base; w = ui->GetActiveWindow()) {
            w->close();
            pump();
        }
        KX::SetBeepPort(nullptr);
        ui->GetTimer().stop();
        KX::set_timer_clock(nullptr);
        KX::GarbageCollector::instance()->stop();
        while (KX::GarbageCollector::instance()->collectOne()) { }
        ui->SetBaseWindow(nullptr);
        delete base;
        ui->SetKeyTranslator(nullptr);
        ui->SetDefaultKeyTranslator(nullptr);
        delete def;
        ScreenTest::TearDown();
    }
    // Handles what is queued as the UI thread would.
    void pump()
    {
        while (KXEvent* e = ui->GetEvent(0)) {
            ui->HandleEvent(e);
            e->release();
        }
    }
    // Key codes typed one after the other, each handled at once.
    void type(const std::vector<int>& keys)
    {
        for (int k : keys) {
            ui->Post(new KX::KeyEvent(k, BN_NONE), false);
            pump();
        }
    }
    // A key whose button is already set (as a window or the terminal would emulate it).
    void press(int key, int button)
    {
        ui->Post(new KX::KeyEvent(key, button), false);
        pump();
    }
    // Lets ms pass: the form's timers that fall due deliver their expiries.
    void pass(LineForm* form, long ms)
    {
        clock.advance(ms);
        while (!form->timersIdle()) {
            KXEvent* e = ui->GetEvent(1000);
            if (e == nullptr)
                continue;
            ui->HandleEvent(e);
            e->release();
        }
        pump();
    }
    // Escape closes the form; returns once the collector had it deleted, which it does on its own
    // thread and time: a form opened after it never meets the end of this one.
    void close_and_delete(LineForm* form)
    {
        bool deleted = false;
        form->deleted = &deleted;
        press(27, BN_ESC);
        for (KXEvent* e; !deleted && (e = ui->GetEvent(10000)) != nullptr;) {
            ui->HandleEvent(e);
            e->release();
        }
        ASSERT_TRUE(deleted);
    }
    LineForm* open(bool readOnly = false, int grows = 0)
    {
        auto* form = new LineForm(screen, readOnly, grows);
        form->push();
        pump();
        return form;
    }
    StepClock clock;
    KX::DefKeyTranslator* def = nullptr;
    Base* base = nullptr;
    std::vector<unsigned> beeps;
};

constexpr int kFunc = 331;

}  // namespace
