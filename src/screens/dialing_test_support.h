// A fixture for the dialing screens: the idle screen as the base window, the default key translator,
// a stepped timer clock, recorded sessions and a record of what the screens send out.
#pragma once

#include <string>
#include <vector>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "screens/call_screens.h"
#include "screens/dial_window.h"
#include "screens/idle_window.h"
#include "screens/screen_events.h"
#include "ui/garbage_collector.h"
#include "ui/key_translator.h"
#include "ui/line_session_test_support.h"
#include "ui/menu_window.h"
#include "ui/ui_test_support.h"
#include "ui/ui_test_terminal.h"
#include "ui/window_events.h"

namespace {

class DialingTest : public ScreenTest, public KX::ScreenSessionPort {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        KX::set_timer_clock(&clock);
        ui->GetTimer().start(1, "dial");
        def = new KX::DefKeyTranslator;
        ui->SetDefaultKeyTranslator(def);
        KX::SetScreenSessionPort(this);
        {
            general_info_WA guard;
            auto& info = KXConfigManager::instance()->general_info();
            info.display_events = 2000;
            info.digits_timeout = 3000;
        }
        {
            sip_config_WA guard;
            KXConfigManager::instance()->sip_config().redial_btn_normal = true;
            KXConfigManager::instance()->sip_config().redial_special_ext = "";
        }
        {
            address_book_WA guard;
            auto& book = KXConfigManager::instance()->address_book();
            for (int i = 0; i < address_book::max_entries(); ++i)
                book.clear_entry(i);
        }
        idle = new KX::IdleWindow(screen);
        ui->SetBaseWindow(idle);
        idle->show();
        pump();
        out.clear();
    }
    void TearDown() override
    {
        pump();
        for (KX::Window* w = ui->GetActiveWindow(); w != nullptr && w != idle; w = ui->GetActiveWindow()) {
            // A list closes with its last open level (which it owns).
            if (auto* menu = dynamic_cast<KX::MenuWindow*>(w); menu != nullptr && menu->openLevels() > 0) {
                while (menu->openLevels() > 0)
                    menu->closeSubMenu();
            } else {
                w->close();
            }
            pump();
        }
        ui->GetTimer().stop();
        KX::set_timer_clock(nullptr);
        KX::GarbageCollector::instance()->stop();
        while (KX::GarbageCollector::instance()->collectOne()) { }
        ui->RemoveListener(idle);
        ui->SetBaseWindow(nullptr);
        delete idle;
        ui->SetKeyTranslator(nullptr);
        ui->SetDefaultKeyTranslator(nullptr);
        delete def;
        KX::SetScreenSessionPort(nullptr);
        ScreenTest::TearDown();
    }

    // ScreenSessionPort: two recorded lines; hook events are written down.
    KX::LineSession* lineSession(KXbaseSession* s) override
    {
        return s == id(one) ? static_cast<KX::LineSession*>(&one) : s == id(two) ? &two : nullptr;
    }
    int callStatus(KX::LineSession* s) override { return s == &one ? status1 : status2; }
    void postToCallControl(KXEvent* e) override
    {
        if (auto* hook = dynamic_cast<HookEvent*>(e))
            states.push_back(hook->GetState());
        if (auto* hook = dynamic_cast<HookEvent*>(e))
            out.push_back("hook " + std::string(button_name(hook->GetHook())) + " " +
                (hook->GetDnis() != nullptr ? hook->GetDnis() : "-"));
        e->release();
    }
    KXbaseSession* lineCall(int line) override { return line == 1 ? id(one) : line == 2 ? id(two) : nullptr; }
    bool isTransferConsultCall(KXbaseSession* s) override { return s != nullptr && s == consult; }
    static KXbaseSession* id(RecordedCall& call) { return reinterpret_cast<KXbaseSession*>(&call); }

    // Notes the screens' own notices and lets the UI thread handle everything else.
    bool note(KXEvent* e)
    {
        if (auto* m = dynamic_cast<KX::MemButtonEvent*>(e)) {
            out.push_back(m->active() ? "mem Y" : "mem N");
            return true;
        }
        if (auto* d = dynamic_cast<KX::DialLocationEvent*>(e)) {
            out.push_back("dial " + std::string(d->party().number().c_str()) + " " + button_name(d->button()));
            return true;
        }
        if (auto* d = dynamic_cast<KX::DialingEvent*>(e)) {
            out.push_back("dialing " + std::to_string(d->line()));
            return true;
        }
        if (auto* k = dynamic_cast<KX::KeyEvent*>(e)) {
            if (k->getButton() != BN_NONE || k->key() == 331)
                out.push_back("key " + std::to_string(k->key()) + " " + button_name(k->getButton()));
        }
        return false;
    }
    void pump()
    {
        while (KXEvent* e = ui->GetEvent(0)) {
            if (!note(e))
                ui->HandleEvent(e);
            e->release();
        }
    }
    // A key as the terminal delivers it (button set, or BN_NONE to be translated).
    void press(int tkey, int button = BN_NONE)
    {
        auto* k = new KX::KeyEvent(tkey, button);
        ui->HandleEvent(k);
        k->release();
        pump();
    }
    void type(const char* digits)
    {
        for (const char* c = digits; *c != 0; ++c)
            press(*c);
    }
    void tel(int type, RecordedCall* call)
    {
        auto* e = new TelephonyEvent(type, call != nullptr ? id(*call) : nullptr, 0);
        ui->HandleEvent(e);
        e->release();
        pump();
    }
    // Steps the clock; true when a window timer fell due and was delivered (waited for when one is
    // due, else looked for briefly).
    bool elapse(long ms, bool due = true)
    {
        pump();
        clock.advance(ms);
        bool fired = false;
        while (KXEvent* e = ui->GetEvent(fired ? 0 : due ? 10000 : 100)) {
            fired = fired || dynamic_cast<KX::WindowTimer*>(e) != nullptr;
            if (!note(e))
                ui->HandleEvent(e);
            e->release();
        }
        pump();
        return fired;
    }
    void setEntry(int index, const char* name, const char* number)
    {
        address_book_WA guard;
        PartyRecord r(nullptr, number, PartyRecord::CT_UNKNOWN, name);
        KXConfigManager::instance()->address_book().set_entry(index, r);
    }
    std::string rows()
    {
        KX::Window* w = ui->GetActiveWindow();
        return row(*w, 0) + "|" + row(*w, 1) + "|" + row(*w, 2);
    }
    KX::Window* active() { return ui->GetActiveWindow(); }
    std::vector<std::string> take()
    {
        auto r = out;
        out.clear();
        return r;
    }

    StepClock clock;
    KX::DefKeyTranslator* def = nullptr;
    KX::IdleWindow* idle = nullptr;
    RecordedCall one {1, 0, "Alice"};
    RecordedCall two {2, 0, "Bob"};
    int status1 = 0;
    int status2 = 0;
    KXbaseSession* consult = nullptr;
    std::vector<std::string> out;
    std::vector<int> states;
};

// A window that opened a menu chain: notes the MENU keys handed to it.
struct Opener : KX::UIWindow {
    explicit Opener(KX::Screen* s)
        : KX::UIWindow(s, 0, 0, 16, 3)
    {
    }
    bool handleEvent(KXEvent* event) override
    {
        auto* key = dynamic_cast<KX::KeyEvent*>(event);
        if (key != nullptr && key->getButton() == BN_MENU)
            ++menus;
        return key != nullptr;
    }
    int menus = 0;
};

using Out = std::vector<std::string>;

}  // namespace
