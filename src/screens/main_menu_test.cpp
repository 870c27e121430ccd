// Main menu: the tree as each model and time state shows it, its life (time-out, held saves, login
// timer), the command dispatch, and the saving-config window.
#include "screens/main_menu.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_os.h"
#include "runtime/kx_locale.h"
#include "runtime/message_catalog.h"
#include "runtime/button_codes.h"
#include "screens/delete_address_book.h"
#include "screens/screen_events.h"
#include "screens/screens_port_test_support.h"
#include "screens/screens_test_support.h"
#include "ui/menu_commands.h"
#include "ui/psetting_user_mode.h"

namespace {

// Runs the UI by hand: tests put a test port in place of the system, move a clock forward and pump
// the event queue themselves. The base window lies under everything a test opens, so its being
// active again means that the menu and the saving window have both gone. Menu indications are
// noted in menu_active as they pass through the queue.
class MainMenuTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        KX::SetSystemScreensPort(&port);
        ui->GetTimer().stop();
        ui->GetTimer().start(2, "scr");
    }
    void TearDown() override
    {
        // The port is taken away after the base teardown, so a window that ends during it still
        // meets the test port, not the configuration manager that stands in for a null port.
        ScreensTest::TearDown();
        KX::SetSystemScreensPort(nullptr);
    }
    // Handles every queued event as the UI thread would, waiting up to ms for the first.
    void pump(int ms = 0)
    {
        // The wait applies to the first event; after that ms is 0 and the loop drains what is
        // queued, including events posted by the handlers it runs. One pump can thus carry a chain
        // such as key, close and push.
        while (KXEvent* e = ui->GetEvent(ms)) {
            // Noted before the event is handled and released, as the pointer may not be used after
            // the release.
            if (auto* active = dynamic_cast<KX::MenuActiveEvent*>(e))
                menu_active.push_back(active->isActive());
            ui->HandleEvent(e);
            e->release();
            ms = 0;
        }
    }
    // Waits until the active window is w (the save runs on a timer worker).
    bool waitActive(KX::Window* w)
    {
        // At most 200 rounds of 50 ms, about 10 seconds, so a save that never ends fails the test
        // and does not hang it.
        for (int i = 0; i < 200 && screen->getActiveWindow() != w; ++i)
            pump(50);
        return screen->getActiveWindow() == w;
    }
    void press(int tkey, int button)
    {
        // The key skips the queue and is handled at once; the pump then carries out what its
        // handling posted.
        auto* k = new KX::KeyEvent(tkey, button);
        ui->HandleEvent(k);
        k->release();
        pump();
    }
    // A saving window covered by another screen while its save ends; the active window once uncovered.
    KX::Window* saveWhileCovered()
    {
        // No event is pumped between the two pushes. Even if the worker has already posted the end
        // of the save, that event is handled when the ringing window is in front, so the save ends
        // covered every time.
        auto* covered = new KX::SavingConfig(screen);
        covered->push();
        EXPECT_EQ("Saving config   |Please wait     |                ", rows(*covered));
        auto* ringing = new BaseWindow(screen);
        ringing->push();
        for (int i = 0; i < 200 && !covered->isHandled(); ++i)
            pump(20);
        // The end of the save must not disturb the window in front; closing that window is what
        // activates the saving window and lets it finish.
        EXPECT_EQ(ringing, screen->getActiveWindow());
        ringing->close();
        pump();
        return screen->getActiveWindow();
    }
    KX::MainMenu* openMenu()
    {
        auto* m = new KX::MainMenu(screen, "Menu");
        m->push();
        pump();
        return m;
    }
    // The entries a list shows, "label>" for a sub-list, "label=key" for a command.
    static std::vector<std::string> entries(KX::MainMenu& m, const char* path)
    {
        std::vector<std::string> out;
        // A non-zero level marks a sub-list, which is written without a key: "Timeouts>" against
        // "Search=book_srch". A disabled entry ends in a bare "=".
        for (const KX::MenuItem& item : m.buildItems(path))
            out.push_back(std::string(item.label.c_str()) + (item.level ? ">" : std::string("=") + item.key));
        return out;
    }
    TestSystemPort port;
    std::vector<bool> menu_active;
};

using V = std::vector<std::string>;

TEST_F(MainMenuTest, EveryListWithItsTitleAndEntries)
{
    // The menu is never pushed: its constructor builds the tree and sets the UI state, which is
    // all that is checked here. That is also why it ends with destroy and not with close.
    auto* m = new KX::MainMenu(screen, "Menu");
    // The table holds for the port's default state, in which the date entry is disabled and the
    // model has no loop switch. The order of entries counts, so a sub-list added at another point
    // in buildTree shows up as a difference.
    const struct {
        const char* path;
        const char* title;
        V entries;
    } lists[] = {
        {"Menu", "Menu", {"Phone Book>", "Information>", "User Settings>", "Pswd Settings>", "Self Test>"}},
        {"Menu|Phone Book", "Phone Book",
            {"Search=book_srch", "Add new contact=book_add", "Edit=book_edit", "Delete=book_delete"}},
        {"Menu|Information", "Information", {"Times=inf_times", "Communications=inf_com", "Manufacture=inf_manfr"}},
        {"Menu|User Settings", "User Settings",
            {"LCD Contrast=lcd", "Greeting=greeting", "Clear settings=clear",
                "\x90"
                "Date and Time=",
                "Time zone=timezone", "Audio=set_audio", "Timeouts>", "Regional Optns>", "Restart phone=reboot",
                "Factory default=factory_defaults"}},
        {"Menu|User Settings|Timeouts", "Set | Timeouts", {"Event Timer=show_events", "Dial Timeout=dial_tout"}},
        {"Menu|User Settings|Regional Optns", "Set | Regional",
            {"country=country", "language=lang", "date and time=dt_order", "time format=tm_fmt", "date format=dt_fmt"}},
        {"Menu|Pswd Settings", "Pswd Settings",
            {"Password=pwd", "IP Settings=ipcom", "SIP Settings=sipcom", "VLAN=vlan", "Names & Numbers>",
                "Audio=pset_audio"}},
        {"Menu|Pswd Settings|Names & Numbers", "PSetting | Names",
            {"Device ID=device_num", "Domain=domain", "Voice Mail=voice_num", "Redial button=redial_btn"}},
        {"Menu|Self Test", "Self Test",
            {"Ping=st_ping", "Buttons & keys=st_key", "LEDs=st_led", "LCD=st_lcd", "Audio=st_audio",
                "Audio Return=st_audio_ret", "LCD-plant=st_lcd_plant"}},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.path);
        EXPECT_EQ(l.entries, entries(*m, l.path));
        EXPECT_STREQ(l.title, m->titleOf(l.path).c_str());
    }
    EXPECT_EQ(40u - 1u, KX::MainMenu::buildTree().size());  // without "Loop switch"
    EXPECT_EQ(6, ui->GetUIState());
    m->destroy();
}

TEST_F(MainMenuTest, DateAndTimeOnlyWhileNetworkTimeIsMissing)
{
    // Statuses 1 to 3 count as network time missing. 0, 4 and 5 are tried too, so both edges of
    // the range are covered.
    for (int status = 0; status <= 5; ++status) {
        SCOPED_TRACE(status);
        port.ntp = status;
        const bool offered = status >= 1 && status <= 3;
        const KX::MenuItems tree = KX::MainMenu::buildTree();
        // Index 11 follows from the order of adding: the root, 4 phone book entries, 3 information
        // entries and the first 3 user settings take 0 to 10. An entry added before the date moves
        // it.
        const KX::MenuItem& item = tree[11];
        // The literal is split after the escape because a hexadecimal escape takes in every hex
        // digit that follows, and the D and a of Date are such digits.
        EXPECT_STREQ(offered ? "Date and Time"
                             : "\x90"
                               "Date and Time",
            item.label.c_str());
        EXPECT_STREQ(offered ? "datetime" : "", item.key);
        EXPECT_STREQ("Menu|User Settings", item.parent.c_str());
    }
}

TEST_F(MainMenuTest, LoopSwitchOnlyOnModelThree)
{
    for (int model : {2, 3, 4, 5}) {
        port.model_ = model;
        // A menu reads the model in its constructor, so each model needs a menu of its own.
        auto* m = new KX::MainMenu(screen, "Menu");
        V self = entries(*m, "Menu|Self Test");
        EXPECT_EQ(model == 3 ? 8u : 7u, self.size());
        // Ping holds index 0. The loop switch, where there is one, comes right after it and moves
        // the keys test to index 2.
        EXPECT_EQ(model == 3 ? "Loop switch=st_loop" : "Buttons & keys=st_key", self[1]);
        m->destroy();
    }
}

// A locale that notes every text the screens have it translate.
class NotingLocale : public KX::Locale {
public:
    KX::String translate(const char* text) override
    {
        // A std::string may not be built from a null pointer, so null is noted as an empty text.
        asked.insert(text != nullptr ? text : "");
        return KX::Locale::translate(text);
    }
    // A set, so a text used in several places counts once: Audio labels three entries but is one
    // text to look up.
    std::set<std::string> asked;
};

// In each language the phone offers, every list title and entry of the main menu's tree (each model's,
// with and without the date entry) comes from the language's catalogue.
TEST_F(MainMenuTest, EveryLanguageTranslatesTheWholeTree)
{
    // The folder name is appended without a separator, so the directory name has to end in one.
    const std::string folder = std::string(HXL_OS::dir_name(HXL_OS::exe_path().c_str()).c_str()) + "i18n";
    for (const char* locale : {"de_DE.iso88591", "el_GR.iso88597", "es_ES.iso88591", "fr_FR.iso88591", "it_IT.iso88591",
             "pl_PL.iso88592", "pt_PT.iso88591", "ru_RU.iso88595", "sv_SE.iso88591"}) {
        SCOPED_TRACE(locale);
        const auto catalogue = KX::Message_Catalog::find(folder.c_str(), locale, "screens_tests");
        // A failed ASSERT ends the whole test, so the languages after a missing catalogue are not
        // tried.
        ASSERT_NE(nullptr, catalogue);
        NotingLocale noting;
        ASSERT_EQ(0, noting.set_locale(locale, "screens_tests", folder.c_str()));
        for (int model : {2, 3}) {
            port.model_ = model;
            for (int status : {0, 4}) {
                port.ntp = status;
                KX::MainMenu::buildTree();
            }
        }
        // Makes sure the tree's texts really went through the noting locale; with an empty set the
        // loop below would pass without checking anything.
        EXPECT_GT(noting.asked.size(), 40U);
        for (const std::string& text : noting.asked)
            EXPECT_NE(nullptr, catalogue->lookup(text.c_str())) << "\"" << text << "\" is not translated";
    }
}

TEST_F(MainMenuTest, ThreeAudioEntriesWithThreeCommands)
{
    // The three labels are the same, so parent and key are compared: a mix-up would open the wrong
    // audio window without any visible difference in the list.
    std::vector<std::string> audio;
    for (const KX::MenuItem& item : KX::MainMenu::buildTree())
        if (item.label == "Audio")
            audio.push_back(std::string(item.parent.c_str()) + "=" + item.key);
    EXPECT_EQ((V {"Menu|User Settings=set_audio", "Menu|Pswd Settings=pset_audio", "Menu|Self Test=st_audio"}), audio);
}

TEST_F(MainMenuTest, SixtySecondsWithoutKeyCloseTheMenuAndSave)
{
    KX::MainMenu* m = openMenu();
    EXPECT_EQ(1, port.menu_enters);
    EXPECT_EQ(V {"Menu"}, V {m->currentSubMenu()->menuName()});
    EXPECT_EQ(std::vector<bool> {true}, menu_active);
    // The menu has been open for 118 seconds after the second advance, but the last key was 59
    // seconds ago, so it stays. The further second makes it 60 and the menu closes.
    clock.advance(59000);
    press(258, BN_DOWN);  // a key at 59 s gives another full minute
    clock.advance(59000);
    pump(30);
    EXPECT_EQ(m, screen->getActiveWindow());
    clock.advance(1000);
    // The base window comes back after a whole chain: time-out, emulated MENU key, close, saving
    // window, end of the save.
    ASSERT_TRUE(waitActive(base));
    EXPECT_EQ(1, port.menu_exits);
    EXPECT_EQ((std::vector<bool> {true, false}), menu_active);
    // An id other than 0 means that the logout timer is running, as closingSteps leaves it.
    EXPECT_NE(0, KX::PSettingUserMode::instance()->logoutTimerId());
}

TEST_F(MainMenuTest, NoTimeOutWhileASelfTestIsInFront)
{
    KX::MainMenu* m = openMenu();
    auto* test = new BaseWindow(screen);
    // The port knows a self test by its window, so this must be set before the clock moves.
    port.self_test = test;
    test->push();
    pump();
    clock.advance(60000);
    pump(30);
    pump(30);
    EXPECT_EQ(test, screen->getActiveWindow());
    test->close();  // the menu is active again and times out a minute later
    pump();
    EXPECT_EQ(m, screen->getActiveWindow());
    clock.advance(60000);
    ASSERT_TRUE(waitActive(base));
}

TEST_F(MainMenuTest, LoginKeptWhileOpenAndLostTenMinutesAfterClose)
{
    KX::PSettingUserMode* login = KX::PSettingUserMode::instance();
    login->SetLoggedIn(true);
    KX::MainMenu* m = openMenu();
    // Opening the menu stops the logout timer, which shows as id 0.
    EXPECT_EQ(0, login->logoutTimerId());
    press(274, BN_MENU);
    ASSERT_TRUE(waitActive(base));
    (void)m;
    // One minute short of the ten the login lasts after a close.
    clock.advance(9 * 60000);
    pump(30);
    EXPECT_TRUE(login->IsLoggedIn());  // 9 minutes after the close
    openMenu();  // back in the menus: the timer stops...
    EXPECT_EQ(0, login->logoutTimerId());
    clock.advance(11 * 60000);
    pump(30);
    EXPECT_TRUE(login->IsLoggedIn());  // ...and the login holds while the menu is open
    press(274, BN_MENU);
    ASSERT_TRUE(waitActive(base));
    clock.advance(10 * 60000);
    // Checked again in up to 200 rounds of 20 ms, about 4 seconds, as the logout need not be done
    // within the first pump.
    for (int i = 0; i < 200 && login->IsLoggedIn(); ++i)
        pump(20);
    EXPECT_FALSE(login->IsLoggedIn());
}

TEST_F(MainMenuTest, CommandsGoThroughTheTable)
{
    KX::MainMenu* m = openMenu();
    KX::Window* seen = nullptr;
    // The maker writes to a local variable through a reference, so it must be cleared before this
    // test ends. It returns null, which onCommand accepts.
    KX::setMenuCommandMaker("inf_times", [&seen](KX::Window* parent) -> KX::Window* {
        seen = parent;
        return nullptr;
    });
    m->onCommand("inf_times");
    EXPECT_EQ(m, seen);
    KX::clearMenuCommandMaker("inf_times");

    // Empties the log, so the text taken below holds just what the two unknown commands wrote.
    Capture_Debug_Device::take();
    m->onCommand("");
    m->onCommand("no_such");
    const std::string log = Capture_Debug_Device::take();
    // The line break straight after the colon pins the empty key; without it the line for no_such
    // would match as well.
    EXPECT_NE(std::string::npos, log.find("Unhandled menu command: \n")) << log;
    EXPECT_NE(std::string::npos, log.find("Unhandled menu command: no_such")) << log;

    // The exception passes through onCommand to the caller. The checks after it show that the menu
    // is still in front with a single list open.
    KX::setMenuCommandMaker("lcd", [](KX::Window*) -> KX::Window* { throw std::runtime_error("no window"); });
    EXPECT_THROW(m->onCommand("lcd"), std::runtime_error);
    KX::clearMenuCommandMaker("lcd");
    EXPECT_EQ(m, screen->getActiveWindow());
    EXPECT_EQ(1u, m->openLevels());

    // The delete command has a maker once this has run; the entry is cleared again below because
    // the table outlives the test.
    KX::registerScreenMenuCommands();
    m->onCommand("book_delete");
    EXPECT_NE(nullptr, dynamic_cast<KX::DeleteAddressBook*>(screen->getActiveWindow()));
    KX::clearMenuCommandMaker("book_delete");
    press(27, BN_ESC);
    EXPECT_EQ(m, screen->getActiveWindow());
    press(274, BN_MENU);
    ASSERT_TRUE(waitActive(base));
}

TEST_F(MainMenuTest, SavingEndsBeforeThePushAndWhileCovered)
{
    // The save ends before the window is pushed: it closes the moment it is shown.
    auto* saving = new KX::SavingConfig(screen);
    // The window has not been pushed, yet the save runs: the constructor is what starts it.
    for (int i = 0; i < 200 && port.menu_exits == 0; ++i)
        pump(20);
    // The port counts the exit inside menuExit, before run posts its event, so one more pump is
    // needed for that event to arrive.
    pump(30);
    EXPECT_TRUE(saving->isHandled());
    // Drops what was logged so far, so the message found below must come from the push.
    Capture_Debug_Device::take();
    saving->push();
    pump();
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_NE(std::string::npos, Capture_Debug_Device::take().find("SavingConfig: activate() window closed"));

    // Covered by a ringing screen while the save ends: closes when uncovered.
    EXPECT_EQ(base, saveWhileCovered());
}

// A save that could not be stored is told on the screen, over the window below, whether the save ends
// while the saving window is shown or while it is covered.
TEST_F(MainMenuTest, SavingThatFailsLeavesItsNotice)
{
    port.save_fails = true;
    {
        // The guard lasts to the end of this block, so the configuration is free again before the
        // save starts.
        general_info_WA g;
        KXConfigManager::instance()->general_info().display_events = 0;  // the notice waits for a key
    }
    auto* saving = new KX::SavingConfig(screen);
    saving->push();
    KX::Window* notice = nullptr;
    // Ends as soon as another window is in front. finish closes the window and posts the notice
    // within one pump, so the notice is expected here and not the base window.
    for (int i = 0; i < 200 && (notice = screen->getActiveWindow()) == saving; ++i)
        pump(20);
    ASSERT_NE(notice, saving);
    ASSERT_NE(notice, base);
    EXPECT_EQ("Config not saved|                |                ", rows(*notice));
    // With a display time of 0 the notice has no timer, so a key has to end it: Enter here, escape
    // in the covered case below.
    press(13, 0);
    ASSERT_TRUE(waitActive(base));

    notice = saveWhileCovered();
    ASSERT_NE(notice, base);
    EXPECT_EQ("Config not saved|                |                ", rows(*notice));
    press(27, 0);
    ASSERT_TRUE(waitActive(base));
    pump(20);
}

TEST_F(MainMenuTest, SavingWithAResetPendingStillCloses)
{
    KX::SetSystemScreensPort(nullptr);  // the configuration manager itself
    // The manager is shared by the whole process, so the flag is put back at the end or it would
    // reach the tests that follow.
    KXConfigManager::instance()->SetResetPending(true);
    auto* saving = new KX::SavingConfig(screen);
    saving->push();
    pump();
    ASSERT_TRUE(waitActive(base));
    KXConfigManager::instance()->SetResetPending(false);
}

}  // namespace
