// System window: the screen of each reason, closing on "System ready", the hook filter and the call
// block; its progress windows, the system menus, the boot self-test menu and the restart window.
#include "screens/system_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/i18n_event.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "screens/call_screens.h"
#include "screens/product_title.h"
#include "screens/screens_port_test_support.h"
#include "screens/screens_test_support.h"
#include "sip/dn_resolver.h"
#include "ui/key_translator.h"
#include "ui/menu_commands.h"

namespace {

// Exercises the start-up status screen and the windows it opens by handing events straight to the
// UI manager and then checking the active window, its drawn rows and what the recording port
// noted. A test opens a window with openSystem(), then feeds it through system() or press(). Both
// go through send(), which handles one event and empties the queue, so follow-up events are done
// before the next check. The port goes in before any window exists and comes out after the base
// class has torn down, so closing windows still find it.
class SystemWindowTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        KX::SetSystemScreensPort(&port);
        // A fixed display time for each test, since one of them changes the setting and would
        // otherwise affect those that follow.
        setDisplayMs(2000);
    }
    void TearDown() override
    {
        ScreensTest::TearDown();
        KX::SetSystemScreensPort(nullptr);
    }
    static void setDisplayMs(int ms)
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().display_events = ms;
    }
    // Handles every queued event as the UI thread would.
    void pump()
    {
        // The queue is asked again after each event, so events posted while handling another are
        // also handled before this returns.
        while (KXEvent* e = ui->GetEvent(0)) {
            ui->HandleEvent(e);
            e->release();
        }
    }
    void send(KXEvent* event)
    {
        // The event skips the queue and is handled ahead of anything waiting there. It is released
        // here, so callers pass a new event and must not touch it afterwards.
        ui->HandleEvent(event);
        event->release();
        pump();
    }
    void system(int reason) { send(new SystemEvent(reason)); }
    void press(int tkey, int button) { send(new KX::KeyEvent(tkey, button)); }
    KX::SystemWindow* openSystem(int reason)
    {
        auto* w = new KX::SystemWindow(screen, reason);
        w->push();
        pump();
        return w;
    }
    KX::Window* active() { return screen->getActiveWindow(); }
    // Waits until the active window is w (a closed menu's save runs on a timer worker).
    bool waitActive(KX::Window* w)
    {
        // Ends as soon as w is active; if that never happens it gives up after 200 rounds instead
        // of hanging the test run.
        for (int i = 0; i < 200 && active() != w; ++i) {
            if (KXEvent* e = ui->GetEvent(50)) {
                ui->HandleEvent(e);
                e->release();
            }
        }
        return active() == w;
    }
    TestSystemPort port;
};

TEST_F(SystemWindowTest, ScreenOfEachReason)
{
    // Rows are compared at their full 16 columns: 9 characters of title and 7 blanks.
    const std::string title = "Qel Phone       ";
    const std::string blank(16, ' ');
    // Text put on the first row before drawing. Where it survives, the reason's screen did not
    // clear the window.
    const std::string kept = "kept            ";
    struct Case {
        int reason;
        std::string rows;
    };
    // The literal of reason 0 is split after its hex escape, because such an escape takes in all
    // hex digits that follow and would swallow the year. Reasons 7 and 30 blank the window, while
    // 9, 14 and 23 leave it as it was.
    std::vector<Case> cases = {
        {0,
            title +
                "|\x80"
                "2026 Qel       |Communications  "},
        {1, title + "|Unable to locate|DHCP server     "},
        {2, title + "|" + blank + "|Not connected   "},
        {3, title + "|Unable to locate|SIP registrar   "},
        {4, title + "|" + blank + "|Fail to Register"},
        {5, title + "|Configuration   |is incomplete   "},
        {6, "Failed to init  |network. Correct|ip settings.    "},
        {7, blank + "|" + blank + "|" + blank},
        {8, title + "|Attempting      |to register     "},
        {9, kept + "|" + blank + "|" + blank},
        {10, title + "|Unable to locate|TFTP server     "},
        {11, title + "|Unable to read  |config file     "},
        {14, kept + "|" + blank + "|" + blank},
        {23, kept + "|" + blank + "|" + blank},
        {24, title + "|Unsupported NAT |Stun unavailable"},
        {27, title + "|Receiving       |firmware        "},
        {28, title + "|Writing firmware|Do not power off"},
        {29, title + "|Firmware update |failed          "},
        {30, blank + "|" + blank + "|" + blank},
    };
    // Reasons without a screen of their own fall back to a generic text with the number. Some of
    // them, such as 12 or 25, open another window when they arrive as events; here the drawing is
    // called directly.
    for (int unknown : {12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 25, 26, 31}) {
        char row2[17];
        // 16 columns and the terminator; "reason: 12" has 10 characters and gets 6 blanks.
        std::snprintf(row2, sizeof row2, "%-16s", ("reason: " + std::to_string(unknown)).c_str());
        cases.push_back({unknown, kept + "|System event    |" + row2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        auto* w = new KX::SystemWindow(screen, c.reason);
        w->print(0, 0, "kept");
        // Drops earlier debug output, so that only what showStatus() writes can match below.
        Capture_Debug_Device::take();
        w->showStatus();
        EXPECT_EQ(c.rows, rows(*w));
        const bool unknown = c.rows.find("System event") != std::string::npos;
        // Compares two truth values, so the message must appear for an unknown reason and must be
        // absent for a known one.
        EXPECT_EQ(unknown,
            Capture_Debug_Device::take().find("Unknown System event reason: " + std::to_string(c.reason)) !=
                std::string::npos);
        // Only reasons 10 and 11 start the display timer, which later holds back the closing on
        // "System ready".
        EXPECT_EQ(c.reason == 10 || c.reason == 11, w->timerRunning());
        // The window was never pushed, so the test has to end it itself.
        w->deactivate();
        w->destroy();
    }
}

TEST_F(SystemWindowTest, ReadyWaitsForTheDisplayTime)
{
    // Two lengths show that the wait follows the setting and is not a constant.
    for (int ms : {2000, 10000}) {
        SCOPED_TRACE(ms);
        setDisplayMs(ms);
        // Reason 10 is one that runs the timer, so ready cannot close the window at once.
        auto* w = openSystem(10);
        EXPECT_EQ(KX::SystemWindow::kUIState, ui->GetUIState());
        system(30);
        EXPECT_EQ(w, active());
        // Stops 10 ms short, at 1990 of 2000 ms, where nothing may have fired; the next 10 ms
        // reach the limit exactly.
        EXPECT_FALSE(elapse(ms - 10, false));
        EXPECT_EQ(w, active());
        EXPECT_TRUE(elapse(10));
        pump();
        EXPECT_EQ(base, active());
    }
}

TEST_F(SystemWindowTest, ReadyAtOnceOrWhenUncovered)
{
    auto* w = openSystem(0);
    EXPECT_EQ(0, ui->GetUIState());  // reason "boot"
    // Reason 0 started no timer, so the window closes while this event is handled.
    system(30);
    EXPECT_EQ(base, active());

    w = openSystem(2);
    auto* cover = new BaseWindow(screen);
    cover->push();
    pump();
    system(30);
    // Under another window it is only marked as handled and stays in place. It closes itself when
    // the cover goes and it becomes active again, which uncovers the base window.
    EXPECT_TRUE(w->isHandled());
    EXPECT_EQ(cover, active());
    cover->close();
    pump();
    EXPECT_EQ(base, active());
}

// A translator whose hook position the test sets; it gives every key the hook button.
struct HookTranslator : KX::KeyTranslator {
    // Gives the hook button whatever the key, so a button other than BN_HOOK proves that this
    // translator's answer did not get through.
    bool TranslateKey(KX::KeyEvent* event) override
    {
        event->setButton(BN_HOOK);
        return true;
    }
    bool isFuncMode() override { return false; }
    bool isOnHook() override { return on_hook; }
    void setFuncKeyTime(int) override { }
    void reset() override { }
    bool on_hook = true;
};

TEST_F(SystemWindowTest, HooksFilteredCallsBlockedAndOneHookEventAtTheEnd)
{
    for (bool onHook : {true, false}) {
        SCOPED_TRACE(onHook);
        HookTranslator real;
        real.on_hook = onHook;
        // Must be set before the window opens, because the window swaps the translator on opening
        // and puts this one back when it closes.
        ui->SetKeyTranslator(&real);
        port.hooks.clear();
        openSystem(0);
        EXPECT_TRUE(port.blocked);
        EXPECT_NE(&real, ui->GetKeyTranslator());
        // Given to the translator directly and not to the UI manager, so only the translation
        // itself is tested.
        KX::KeyEvent hook(262, BN_NONE);
        ui->GetKeyTranslator()->TranslateKey(&hook);
        EXPECT_NE(BN_HOOK, hook.getButton());  // the hook key does nothing meanwhile
        EXPECT_TRUE(port.hooks.empty());
        system(30);
        EXPECT_FALSE(port.blocked);
        EXPECT_EQ(&real, ui->GetKeyTranslator());
        ASSERT_EQ(1u, port.hooks.size());
        EXPECT_EQ(BN_HOOK, port.hooks[0].first);
        EXPECT_EQ(onHook ? 1 : 0, port.hooks[0].second);  // the switch position: 1 put down, 0 lifted
        // The translator is local to this round, so the UI manager must let go of it before it
        // goes out of scope.
        ui->SetKeyTranslator(nullptr);
    }
}

// The handset lifted and digits keyed while the start-up screen shows: the screen takes neither and
// nothing goes to call control meanwhile; when the screen closes, call
// control learns the handset's position once (it then seizes a line and opens dialing itself).
TEST_F(SystemWindowTest, KeysOnTheStartUpScreenAreNotKeptOnlyTheHookPositionFollows)
{
    KX::DefKeyTranslator real;
    ui->SetKeyTranslator(&real);
    port.hooks.clear();
    KX::SystemWindow* w = openSystem(0);
    // Sent without a button, leaving it to the translators to supply one.
    press(262, BN_NONE);  // the handset lifted
    for (char digit : std::string("2002"))
        press(digit, BN_NONE);
    EXPECT_EQ(w, active());
    EXPECT_TRUE(port.hooks.empty());
    // The filter drops the hook button, yet the real translator has still followed the switch;
    // that position is what gets reported at the end.
    EXPECT_FALSE(real.isOnHook());
    system(30);
    EXPECT_EQ(base, active());
    ASSERT_EQ(1u, port.hooks.size());
    EXPECT_EQ(BN_HOOK, port.hooks[0].first);
    EXPECT_EQ(0, port.hooks[0].second);
    ui->SetKeyTranslator(nullptr);
}

TEST_F(SystemWindowTest, LanguageChangeRedrawsTheStoredReason)
{
    auto* w = openSystem(2);
    w->print(0, 0, "x");  // a redraw of "not connected" clears it again
    send(new I18nEvent);
    // Without a redraw the x would still stand in the first column.
    EXPECT_EQ("Qel Phone       ", row(*w, 0));
    EXPECT_EQ("Not connected   ", row(*w, 2));
}

TEST_F(SystemWindowTest, LookupProgressAndTheMenuKey)
{
    const struct {
        int reason;
        const char* title;
        bool menu;
    } cases[] = {{12, "Looking for TFTP", false}, {13, "Looking for DHCP", true}, {22, "Looking for Stun", true}};
    // One system window serves all three cases, so each has to end with it active again.
    auto* w = openSystem(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        system(c.reason);
        auto* progress = dynamic_cast<KX::SysProgress*>(active());
        ASSERT_NE(nullptr, progress);
        EXPECT_EQ(std::string(c.title) + std::string(16 - std::strlen(c.title), ' '), row(*progress, 0));
        press(274, BN_MENU);
        auto* menu = dynamic_cast<KX::SysMainMenu*>(active());
        // With reason 12 the MENU key opens nothing and the progress window stays on top.
        EXPECT_EQ(c.menu, menu != nullptr);
        if (menu != nullptr) {
            EXPECT_STREQ("Menu", menu->currentSubMenu()->menuName());
            // A system event under the menu marks the progress window; it closes when the menu goes.
            system(14);
            // The pointer is still good here because the progress window lies under the open menu
            // and cannot close yet.
            EXPECT_TRUE(progress->isHandled());
            EXPECT_TRUE(progress->isStopped());
            press(274, BN_MENU);
            EXPECT_TRUE(waitActive(w));
        } else {
            system(14);  // the next event closes the progress window and reaches the system window
            EXPECT_EQ(w, active());
            EXPECT_EQ(14, w->reason());
        }
    }
}

TEST_F(SystemWindowTest, RegistrationRejectedKeepsCounting)
{
    auto* w = openSystem(0);
    system(8);
    auto* reg = dynamic_cast<KX::RegistrationProgress*>(active());
    ASSERT_NE(nullptr, reg);
    EXPECT_EQ(1, ui->GetUIState());
    // The system window below has drawn the same reason, although the progress window covers it.
    EXPECT_EQ("Attempting      ", row(*w, 1));
    system(4);
    EXPECT_EQ(reg, active());
    EXPECT_EQ("Rejected        ", row(*reg, 1));
    EXPECT_EQ(8, w->reason());  // the system window was not told
    EXPECT_TRUE(elapse(3000));
    // The clock has been redrawn by now, and that must not wipe the refusal.
    EXPECT_EQ("Rejected        ", row(*reg, 1));
    // The time fills the last 5 of 16 columns, from column 11 on.
    EXPECT_EQ("00:03", row(*reg, 2).substr(11));
    // Unlike the refusal, this event closes the progress window and is passed on to the system
    // window.
    system(9);
    EXPECT_EQ(w, active());
    EXPECT_EQ(9, w->reason());
}

TEST_F(SystemWindowTest, FirstKeyChoosesTheBootSelfTest)
{
    const struct {
        int key;
        const char* command;
    } cases[] = {{22, "st_ping"}, {18, "st_loop"}, {13, "st_key"}, {21, "st_led"}, {24, "st_led"}, {17, "st_lcd"},
        {12, "st_audio"}, {0, nullptr}, {23, nullptr}, {56, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const char* got = KX::BootSelfTest::commandOfKey(c.key);
        // Null becomes a text on both sides, so a key without a test is compared and reported like
        // the others.
        EXPECT_STREQ(c.command != nullptr ? c.command : "(none)", got != nullptr ? got : "(none)");
    }
}

TEST_F(SystemWindowTest, BootSelfTestRunsTheHeldTestAndRestartsWhenLeft)
{
    // Set before the event that opens the menu, as the held key's test starts on opening.
    port.first_key = BN_UP;
    int leds = 0;
    // Counts the starts and returns no window, so the menu itself stays active for the checks
    // below.
    KX::setMenuCommandMaker("st_led", [&leds](KX::Window*) -> KX::Window* {
        ++leds;
        return nullptr;
    });
    openSystem(0);
    system(25);
    // The maker refers to the local counter and must be gone before the test returns. The held
    // test has already run by now.
    KX::clearMenuCommandMaker("st_led");
    auto* menu = dynamic_cast<KX::BootSelfTest*>(active());
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(1, leds);
    EXPECT_STREQ("Menu|Self Test", menu->currentSubMenu()->menuName());
    elapse(120000);  // no input time-out
    EXPECT_EQ(menu, active());
    EXPECT_EQ(0, port.reboots);
    press(27, BN_ESC);
    pump();
    auto* reboot = dynamic_cast<KX::Reboot*>(active());
    ASSERT_NE(nullptr, reboot);
    EXPECT_EQ(1, port.reboots);
    EXPECT_EQ("Restarting phone", row(*reboot, 1));
    for (int button : {BN_MENU, BN_ESC, BN_ONE}) {
        // Handled directly: true means the window took the key, so nothing passes it on.
        KX::KeyEvent k(0, button);
        EXPECT_TRUE(reboot->handleEvent(&k));
    }
    EXPECT_EQ(reboot, active());
}

}  // namespace

namespace {

TEST_F(SystemWindowTest, ProductTitleByModel)
{
    const struct {
        // Models 3 and 5 have names of their own; the others share the general title.
        int model;
        const char* title;
    } cases[] = {{3, "Qel Wren Phone"}, {5, "Qel Lark Phone"}, {4, "Qel Phone"}, {0, "Qel Phone"}, {2, "Qel Phone"},
        {6, "Qel Phone"}};
    for (const auto& c : cases) {
        port.model_ = c.model;
        EXPECT_STREQ(c.title, KX::getProductTitle().c_str()) << c.model;
    }
    const KX::String maker = KX::getMakerLine();
    // Checked first, and fatal on failure, because the next line reads the first character.
    ASSERT_GT(maker.length(), 1u);
    EXPECT_EQ('\x80', maker.c_str()[0]);
    EXPECT_NE(nullptr, std::strchr(maker.c_str(), '\n'));  // two rows
}

TEST_F(SystemWindowTest, DefaultHandlingOpensTheseWindows)
{
    // The handler only creates windows and does not push them, so each is destroyed by hand.
    KX::ScreensHandlerPort handler;
    KX::Window* system = handler.newSystemWindow(3);
    EXPECT_NE(nullptr, dynamic_cast<KX::SystemWindow*>(system));
    EXPECT_TRUE(handler.isSystemWindow(system));
    EXPECT_FALSE(handler.isSystemWindow(base));
    system->destroy();
    KX::Window* menu = handler.newMainMenu("Menu");
    EXPECT_NE(nullptr, dynamic_cast<KX::MainMenu*>(menu));
    menu->destroy();
    // Both events carry request 4; the last argument tells a running lookup from a finished one.
    DnResolveEvent running("pbx.example", 4, 1), done("", 4, 0);
    KX::Window* resolving = handler.newResolveWindow(&running);
    auto* progress = dynamic_cast<KX::TDnProgressWindow*>(resolving);
    ASSERT_NE(nullptr, progress);
    EXPECT_EQ(4, progress->requestId());
    progress->drawProgress();  // its first paint draws the host
    EXPECT_EQ("pbx.example     ", row(*progress, 1));
    resolving->destroy();
    // A finished lookup has no progress to show, so no window is made.
    EXPECT_EQ(nullptr, handler.newResolveWindow(&done));
}

}  // namespace
