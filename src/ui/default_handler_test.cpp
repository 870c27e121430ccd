// Tests of the default handling: which screens open, wait or come forward, what goes to call control,
// key feedback during a call, and the hold reminder.
#include "ui/default_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/i18n_event.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "ui/line_session_test_support.h"
#include "ui/ui_test_terminal.h"
#include "ui/ui_window.h"
#include "ui/window_events.h"

namespace {

// A phone screen of a given kind, for one session.
struct Screenlet : KX::UIWindow {
    Screenlet(KX::Screen* s, std::string kind, KXbaseSession* session = nullptr)
        : KX::UIWindow(s, 0, 0, 16, 3)
        , kind(std::move(kind))
        , session(session)
    {
    }
    std::string kind;
    KXbaseSession* session;
};

std::string kindOf(KX::Window* w)
{
    if (auto* s = dynamic_cast<Screenlet*>(w))
        return s->kind;
    if (dynamic_cast<KX::DefKeyTranslatorWindow*>(w) != nullptr)
        return "DefKey";
    return w == nullptr ? "none" : "other";
}

// Screens that record what was made, and call control and audio that record what they were asked.
struct Port : KX::DefaultHandlerPort {
    explicit Port(KX::Screen* s)
        : screen(s)
    {
    }
    KX::Window* make(const char* kind, KXbaseSession* session = nullptr)
    {
        made.push_back(kind);
        return new Screenlet(screen, kind, session);
    }
    KX::Window* newRingingWindow(KXbaseSession* s) override { return make("Ringing", s); }
    KX::Window* newInCallWindow(KXbaseSession* s) override { return make("InCall", s); }
    KX::Window* newConferenceWindow(KXbaseSession* s) override { return make("Conference", s); }
    KX::Window* newParkWindow(ParkEvent*) override { return make("Park"); }
    KX::Window* newSystemWindow(int reason) override { return make(reason == 0 ? "System0" : "System"); }
    KX::Window* newEncryptWindow(const KX::String& text) override
    {
        texts.push_back(text.c_str());
        return make("Encrypt");
    }
    KX::Window* newLocationMenu() override { return make("Locations"); }
    KX::Window* newMainMenu(const KX::String& title) override
    {
        texts.push_back(title.c_str());
        return make("MainMenu");
    }
    KX::Window* newForwardWindow() override { return make("Forward"); }
    KX::Window* newCollectWindow(KX::KeyEvent* key, int line) override
    {
        texts.push_back("collect " + std::to_string(key->getButton()) + " line " + std::to_string(line));
        return make("Collect");
    }
    bool isRingingWindow(KX::Window* w) override { return kindOf(w) == "Ringing"; }
    bool isInCallWindow(KX::Window* w) override { return kindOf(w) == "InCall"; }
    bool isConferenceWindow(KX::Window* w) override { return kindOf(w) == "Conference"; }
    bool isSystemWindow(KX::Window* w) override { return kindOf(w).rfind("System", 0) == 0; }
    KXbaseSession* ringingSession(KX::Window* w) override { return static_cast<Screenlet*>(w)->session; }
    bool windowHasSession(KX::Window* w, KXbaseSession* s) override { return static_cast<Screenlet*>(w)->session == s; }
    int firstActiveLine() override { return activeLine; }
    int firstIdleLine() override { return idleLine; }
    int lineState(int line) override { return line == 2 ? line2State : 0; }
    bool isButtonStateCurrent(int) override { return stateCurrent; }
    int heldLinesCount() override { return held; }
    int sessionLine(KXbaseSession* s) override { return s == nullptr ? 0 : *reinterpret_cast<int*>(s); }
    bool isSessionEncrypted(KXbaseSession*) override { return encrypted; }
    void postToCallControl(KXEvent* e) override
    {
        sent.push_back(e->print().c_str());
        if (auto* hook = dynamic_cast<HookEvent*>(e))
            hooks.push_back({hook->GetHook(), hook->GetState(), hook->GetAssocLine()});
        if (auto* b = dynamic_cast<ButtonEvent*>(e))
            buttons.push_back({b->GetButton(), b->GetState()});
        e->release();
    }
    bool hasLocations() override { return true; }
    void setLocale() override { ++locales; }
    void playDtmf(char c) override { dtmf += c; }
    void playClick() override { ++clicks; }
    void playHoldTone() override { ++holdTones; }

    KX::Screen* screen;
    std::vector<std::string> made, texts, sent;
    struct Hook {
        int hook, state, line;
    };
    std::vector<Hook> hooks;
    std::vector<std::pair<int, int>> buttons;
    int activeLine = 0, idleLine = 1, line2State = 0, held = 0, locales = 0, clicks = 0, holdTones = 0;
    bool stateCurrent = false, encrypted = false;
    std::string dtmf;
};

// Sessions are only compared and asked for their line (the first int of the record here).
struct FakeSession {
    int line;
};
KXbaseSession* session(FakeSession& f) { return reinterpret_cast<KXbaseSession*>(&f); }

class DefaultHandlerTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        port = new Port(screen);
        KX::SetDefaultHandlerPort(port);
        idle = new Screenlet(screen, "Idle");
        ui->SetBaseWindow(idle);
        idle->show();
        run();
    }
    void TearDown() override
    {
        run();
        for (KX::Window* w = ui->GetActiveWindow(); w != nullptr && w != idle; w = ui->GetActiveWindow()) {
            w->close();
            run();
        }
        while (KX::Window* w = ui->PopWindow(nullptr)) {
            if (w == idle)
                break;
            w->destroy();
        }
        KX::GarbageCollector::instance()->stop();
        while (KX::GarbageCollector::instance()->collectOne()) { }
        ui->SetBaseWindow(nullptr);
        delete idle;
        KX::SetDefaultHandlerPort(nullptr);
        delete port;
        ScreenTest::TearDown();
    }
    // Handles everything queued as the UI thread does.
    void run()
    {
        while (KXEvent* e = ui->GetEvent(0)) {
            ui->HandleEvent(e);
            e->release();
        }
    }
    void tel(int kind, KXbaseSession* s)
    {
        ui->Post(new TelephonyEvent(kind, s, 0), false);
        run();
    }
    void key(int button, int code = 0)
    {
        ui->Post(new KX::KeyEvent(code, button), false);
        run();
    }
    std::string active() { return kindOf(ui->GetActiveWindow()); }
    Port* port = nullptr;
    Screenlet* idle = nullptr;
    FakeSession one {1}, two {2};
};

TEST_F(DefaultHandlerTest, IncomingCallWhileIdleStacksIdleUnderDefaultTranslatorUnderRinging)
{
    tel(3, session(one));
    EXPECT_EQ("Ringing", active());
    KX::Window* below = ui->PopWindow(nullptr);
    EXPECT_EQ("DefKey", kindOf(below));
    KX::Window* base = ui->PopWindow(nullptr);
    EXPECT_EQ(idle, base);  // the stack held nothing else
    ui->PushWindow(below, nullptr);
    // The ringing window closes: the translator window closes itself and the idle window returns.
    ui->GetActiveWindow()->close();
    run();
    EXPECT_EQ(idle, ui->GetActiveWindow());
}

TEST_F(DefaultHandlerTest, IncomingCallDuringACallWaitsAndASecondOneBringsItForward)
{
    tel(4, session(one));  // answered: an in-call window
    EXPECT_EQ("InCall", active());
    port->activeLine = 1;
    tel(3, session(two));
    EXPECT_EQ("InCall", active());
    KX::ringing_comp ringing;
    KX::Window* waiting = ui->FindWindow(ringing);
    ASSERT_NE(nullptr, waiting);
    port->activeLine = 0;
    tel(3, session(two));  // no second ringing window: the waiting one comes forward
    EXPECT_EQ(waiting, ui->GetActiveWindow());
    EXPECT_EQ((std::vector<std::string> {"InCall", "Ringing"}), port->made);
    // Answered: the waiting in-call window comes back rather than a new one.
    tel(4, session(two));
    EXPECT_EQ("InCall", active());
    EXPECT_EQ(2u, port->made.size());
    // Off hold for a session whose in-call window waits brings it forward; for another, nothing.
    ui->GetActiveWindow()->push();  // (already active: nothing changes)
    tel(7, session(two));
    EXPECT_EQ("InCall", active());
}

TEST_F(DefaultHandlerTest, ConferenceWaitsWhileDialingAndIsNotOpenedTwice)
{
    ui->SetUIState(3);
    tel(16, session(one));
    EXPECT_EQ(idle, ui->GetActiveWindow());
    KX::conf_comp any(nullptr), forTwo(session(two)), forOne(session(one));
    EXPECT_NE(nullptr, ui->FindWindow(any));
    EXPECT_EQ(nullptr, ui->FindWindow(forTwo));
    ui->SetUIState(10);
    tel(16, session(one));  // the waiting one is taken and opened
    EXPECT_EQ("Conference", active());
    EXPECT_EQ(nullptr, ui->FindWindow(forOne));  // the active window is never found
    tel(16, session(one));
    EXPECT_EQ(1u, port->made.size());
}

TEST_F(DefaultHandlerTest, NoticesSystemParkLocationsAndLanguage)
{
    tel(21, nullptr);
    EXPECT_EQ("Encrypt", active());
    EXPECT_EQ("Warning:\nEncryption off\nby far end.", port->texts.back());
    tel(22, session(two));
    EXPECT_EQ("Can't encrypt line 2", port->texts.back());
    port->encrypted = true;
    tel(22, session(two));
    EXPECT_EQ("Can't turn encryption off on line 2", port->texts.back());
    ui->Post(new SystemEvent(0), false);
    ui->Post(new SystemEvent(1), false);
    run();
    // The boot window was active when the second came; the third finds one waiting and is dropped.
    EXPECT_EQ("System", active());
    EXPECT_FALSE(ui->IsUserWindowActive());
    ui->Post(new SystemEvent(2), false);
    run();
    EXPECT_EQ(1, std::count(port->made.begin(), port->made.end(), "System"));
    EXPECT_EQ(1, std::count(port->made.begin(), port->made.end(), "System0"));
    ui->Post(new ParkEvent(session(one), "701", false, 0), false);
    run();
    EXPECT_EQ("Park", active());
    EXPECT_TRUE(ui->IsUserWindowActive());
    tel(30, nullptr);
    EXPECT_EQ("Locations", active());
    ui->Post(new I18nEvent, false);
    run();
    EXPECT_EQ(1, port->locales);
    tel(12, session(one));  // a kind without a screen
    EXPECT_EQ("Locations", active());
}

TEST_F(DefaultHandlerTest, DialLocationGoesToCallControl)
{
    PartyRecord parked(nullptr, "*701", PartyRecord::CT_PARKED, "Park");
    PartyRecord dialed(nullptr, "sip:200@pbx", PartyRecord::CT_DIALED, "Bob");
    ui->Post(new KX::DialLocationEvent(parked, BN_SEND), false);
    ui->Post(new KX::DialLocationEvent(dialed, BN_CALL2), false);
    run();
    ASSERT_EQ(2u, port->hooks.size());
    EXPECT_EQ(BN_SEND, port->hooks[0].hook);
    EXPECT_EQ(0, port->hooks[0].state);
    EXPECT_EQ(BN_CALL2, port->hooks[1].hook);
    EXPECT_EQ(3, port->hooks[1].state);
    EXPECT_NE(std::string::npos, port->sent[1].find("sip:200@pbx"));
}

TEST_F(DefaultHandlerTest, KeysNoWindowTook)
{
    key(BN_MENU);
    EXPECT_EQ("MainMenu", active());
    EXPECT_EQ("Menu", port->texts.back());
    key(BN_MENU);  // in another window: nothing
    key(BN_FWD);
    EXPECT_EQ(1u, port->made.size());
    ui->GetActiveWindow()->close();
    run();
    key(BN_FWD);
    EXPECT_EQ("Forward", active());
    key(BN_TRANS);
    ASSERT_EQ(1u, port->hooks.size());
    EXPECT_EQ(BN_TRANS, port->hooks[0].hook);
    key(BN_HOLD);  // a call-control button outside a line view: line -1
    ASSERT_EQ(2u, port->sent.size());
    EXPECT_EQ((std::vector<std::pair<int, int>> {{BN_HOLD, -1}}), port->buttons);
    key(BN_REDIAL);  // no default meaning
    key(BN_ONE);
    EXPECT_EQ(2u, port->sent.size());
}

TEST_F(DefaultHandlerTest, CallButtonInALineViewCarriesTheLine)
{
    RecordedCall call(2, 3, "Alice");
    auto* view = new KX::LineView(screen);
    view->addSession(&call);
    view->push();
    run();
    key(BN_MUTE);
    EXPECT_EQ((std::vector<std::pair<int, int>> {{BN_MUTE, 2}}), port->buttons);
    view->close();
    run();
}

TEST_F(DefaultHandlerTest, HookKeysOpenDialingOrGoToCallControl)
{
    key(BN_HOOK);  // seizes an idle line, nothing on hold: dialing opens on the current line 0
    EXPECT_EQ("Collect", active());
    EXPECT_EQ("collect 12 line 0", port->texts.back());
    ui->GetActiveWindow()->close();
    run();
    port->held = 1;  // a line on hold: to call control instead
    key(BN_HOOK);
    EXPECT_EQ(idle, ui->GetActiveWindow());
    ASSERT_EQ(1u, port->hooks.size());
    EXPECT_EQ(1, port->hooks[0].state);  // the handset flag: on hook (put down)
    port->held = 0;
    port->stateCurrent = true;  // the press would not change the hook state
    key(BN_SPEAKER);
    EXPECT_EQ(2u, port->hooks.size());
    key(BN_SOFT_HOOK);  // the soft hook always counts as seizing
    EXPECT_EQ("Collect", active());
    ui->GetActiveWindow()->close();
    run();
    port->line2State = 3;  // line 2 busy: its key goes to call control; line 1's opens dialing
    key(BN_CALL2);
    EXPECT_EQ(3u, port->hooks.size());
    key(BN_CALL1);
    EXPECT_EQ("Collect", active());
    EXPECT_EQ("collect 16 line 0", port->texts.back());
    ui->GetActiveWindow()->close();
    run();
    // In a ringing window a hook key answers that session's line.
    tel(3, session(two));
    key(BN_HOOK);
    ASSERT_EQ(4u, port->hooks.size());
    EXPECT_EQ(2, port->hooks[3].line);
}

TEST_F(DefaultHandlerTest, DigitsDuringACallGoOutAsDtmfOtherKeysClick)
{
    KX::DefKeyTranslator translator;
    ui->SetDefaultKeyTranslator(&translator);
    KX::SetSessionLineReader(
        [](KXbaseSession* s) -> int8_t { return static_cast<int8_t>(*reinterpret_cast<int*>(s)); });
    key(BN_NONE, '7');  // no call: a click
    EXPECT_EQ(1, port->clicks);
    EXPECT_TRUE(port->dtmf.empty());
    ui->Post(new TelephonyEvent(1, session(two), 0), false);  // line 2 active
    run();
    EXPECT_EQ(2, ui->GetActiveLine());
    key(BN_NONE, '5');
    key(BN_NONE, '#');
    key(BN_FIVE, '5');  // already translated (emulated): neither
    EXPECT_EQ("5#", port->dtmf);
    EXPECT_EQ(1, port->clicks);
    key(BN_NONE, '=');  // not a dial-pad button: a click
    EXPECT_EQ(2, port->clicks);
    EXPECT_EQ((std::vector<std::pair<int, int>> {{BN_FIVE, -1}, {BN_POUND, -1}}), port->buttons);
    KX::SetSessionLineReader(nullptr);
    ui->SetKeyTranslator(nullptr);
    ui->SetDefaultKeyTranslator(nullptr);
}

TEST_F(DefaultHandlerTest, HoldReminderEveryThirtySecondsWhileALineIsHeld)
{
    KX::HoldNotifier reminder;
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            KX::TimeEvent t("", "");
            ui->NotifyListeners(&t);
        }
    };
    tick(25);
    TelephonyEvent hold(6, session(one), 0), off(7, session(one), 0), reset(5, session(one), 0);
    ui->NotifyListeners(&hold);
    EXPECT_TRUE(reminder.onHold(1));
    tick(29);
    EXPECT_EQ(0, port->holdTones);
    tick(1);
    EXPECT_EQ(1, port->holdTones);
    tick(30);
    EXPECT_EQ(2, port->holdTones);
    ui->NotifyListeners(&off);
    EXPECT_FALSE(reminder.onHold(1));
    tick(60);
    EXPECT_EQ(2, port->holdTones);
    ui->NotifyListeners(&hold);
    ui->NotifyListeners(&reset);
    EXPECT_FALSE(reminder.onHold(1));
}

}  // namespace
