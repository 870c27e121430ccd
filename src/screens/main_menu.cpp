// The main menu: its tree, its life (time-out, saves held back, login kept) and its command dispatch;
// and the saving-config window.
#include "screens/main_menu.h"

#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "runtime/timer.h"
#include "screens/call_screens.h"
#include "screens/delete_address_book.h"
#include "screens/msg_window.h"
#include "screens/screen_events.h"
#include "screens/system_screens_port.h"
#include "ui/menu_commands.h"
#include "ui/psetting_user_mode.h"
#include "ui/ui_manager.h"
#include "ui/window_events.h"

namespace KX {

namespace {
// Sent together with BN_MENU by onInputTimeout, so a time-out takes the same way out as a pressed
// MENU key.
constexpr int kMenuKey = 274;
constexpr char kDisabledMark = static_cast<char>(0x90);

// A list path: the parent's path, "|" and the list's translated name.
String below(const String& path, const char* name) { return String::format("%s|%s", path.c_str(), i18n(name).c_str()); }
}  // namespace

// Entries keep the order they are added in, and a list stands in its parent where its first entry
// was added: Timeouts comes between Audio and Restart phone. The title given with that first entry
// serves the whole list, so later entries pass none. Paths are built from translated names, which
// ties a tree to the language in force when it is built.
MenuItems MainMenu::buildTree()
{
    SystemScreensPort* port = GetSystemScreensPort();
    const String menu = i18n("Menu");
    const String book = below(menu, "Phone Book");
    const String info = below(menu, "Information");
    const String user = below(menu, "User Settings");
    const String timeouts = below(user, "Timeouts");
    const String regional = below(user, "Regional Optns");
    const String pswd = below(menu, "Pswd Settings");
    const String names = below(pswd, "Names & Numbers");
    const String self = below(menu, "Self Test");

    MenuItems items;
    auto add = [&items](const String& path, const char* label, const char* key, const String& title) {
        addMenuItem(items, path.c_str(), i18n(label).c_str(), key, title.c_str());
    };
    const String none;
    addMenuItem(items, menu.c_str(), "", "", menu.c_str());
    add(book, "Search", "book_srch", i18n("Phone Book"));
    add(book, "Add new contact", "book_add", none);
    add(book, "Edit", "book_edit", none);
    add(book, "Delete", "book_delete", none);
    add(info, "Times", "inf_times", i18n("Information"));
    add(info, "Communications", "inf_com", none);
    add(info, "Manufacture", "inf_manfr", none);
    add(user, "LCD Contrast", "lcd", i18n("User Settings"));
    add(user, "Greeting", "greeting", none);
    add(user, "Clear settings", "clear", none);
    if (port->isNtpTimeMissing()) {
        add(user, "Date and Time", "datetime", none);
    } else {
        // Without the need to set the time by hand the entry keeps its place in the list, but with
        // a mark before its label and an empty key. onCommand finds no maker for an empty key, so
        // no window opens.
        String label;
        label += kDisabledMark;
        label += i18n("Date and Time").c_str();
        addMenuItem(items, user.c_str(), label.c_str(), "", "");
    }
    add(user, "Time zone", "timezone", none);
    add(user, "Audio", "set_audio", none);
    add(timeouts, "Event Timer", "show_events", i18n("Set | Timeouts"));
    add(timeouts, "Dial Timeout", "dial_tout", none);
    add(regional, "country", "country", i18n("Set | Regional"));
    add(regional, "language", "lang", none);
    add(regional, "date and time", "dt_order", none);
    add(regional, "time format", "tm_fmt", none);
    add(regional, "date format", "dt_fmt", none);
    add(user, "Restart phone", "reboot", none);
    add(user, "Factory default", "factory_defaults", none);
    add(pswd, "Password", "pwd", i18n("Pswd Settings"));
    add(pswd, "IP Settings", "ipcom", none);
    add(pswd, "SIP Settings", "sipcom", none);
    add(pswd, "VLAN", "vlan", none);
    add(names, "Device ID", "device_num", i18n("PSetting | Names"));
    add(names, "Domain", "domain", none);
    add(names, "Voice Mail", "voice_num", none);
    add(names, "Redial button", "redial_btn", none);
    add(pswd, "Audio", "pset_audio", none);
    add(self, "Ping", "st_ping", i18n("Self Test"));
    // With this entry the tree has 40 items, the root included; the other models get 39.
    if (port->model() == 3)
        add(self, "Loop switch", "st_loop", none);
    add(self, "Buttons & keys", "st_key", none);
    add(self, "LEDs", "st_led", none);
    add(self, "LCD", "st_lcd", none);
    add(self, "Audio", "st_audio", none);
    add(self, "Audio Return", "st_audio_ret", none);
    add(self, "LCD-plant", "st_lcd_plant", none);
    return items;
}

MainMenu::MainMenu(Screen* parent, const char* startList)
    : MenuWindow(parent, startList)
    , MenuTag(true)
    , inputTimer_(this, false)
{
    subscribe(typeid(KeyEvent));
    subscribe(typeid(WindowTimer));
    UIManager::instance()->SetUIState(kUIState);
    // The constructor takes the tree as it is now. A later change of language, model or
    // network-time state shows in the next menu made, not in this one.
    addItems(buildTree(), "$_");
}

MainMenu::~MainMenu() = default;

// Runs when the menu opens and again when a window over it closes, so coming back from a
// sub-window gives a full new minute. It also stops the logout timer, which closingSteps starts
// again.
void MainMenu::activate(Window*)
{
    Diag("MainMenu: activated");
    hideCursor();
    postEvent(new MenuActiveEvent(true), false);
    inputTimer_.stop();
    inputTimer_.start(kInputTimeoutMs);
    PSettingUserMode::instance()->StopLogoutTimer();
}

void MainMenu::paint()
{
    // The hold on the saves begins here, before the list is drawn. The menuExit that ends it comes
    // from SavingConfig::run, after the menu has gone.
    GetSystemScreensPort()->menuEnter();
    MenuWindow::paint();
}

void MainMenu::onNotify(KXEvent* event)
{
    // The constructor subscribes to WindowTimer as well, so the type is checked here: a timer
    // event must not extend the input time.
    if (dynamic_cast<KeyEvent*>(event) != nullptr) {
        inputTimer_.stop();
        inputTimer_.start(kInputTimeoutMs);
    }
}

bool MainMenu::handleEvent(KXEvent* event)
{
    if (inputTimer_.is(event)) {
        onInputTimeout();
        return true;
    }
    return MenuWindow::handleEvent(event);
}

void MainMenu::onInputTimeout()
{
    // A self test in front may run for long without a key. The timer is not started again here;
    // activate does that when the test closes and the menu is in front once more.
    Window* active = getScreen()->getActiveWindow();
    if (active != nullptr && GetSystemScreensPort()->isSelfTestWindow(active))
        return;
    Diag("MainMenu: input timeout");
    postEvent(new KeyEvent(kMenuKey, BN_MENU), false);
}

void MainMenu::onDestroy()
{
    Window::onDestroy();
    Diag("MainMenu: onDestroy...");
    closingSteps();
}

// The logout timer starts at the close, so its full time counts from leaving the menu. Both events
// go through the queue, because the menu is still being destroyed while this runs; for the same
// reason the saving window gets the screen as its parent and not this menu.
void MainMenu::closingSteps()
{
    inputTimer_.stop();
    PSettingUserMode::instance()->StartLogoutTimer();
    postEvent(new MenuActiveEvent(false), false);
    postEvent(new PushWindowEvent(new SavingConfig(getScreen())), false);
}

void MainMenu::onCommand(const char* key)
{
    // A null key is looked up as an empty one. The maker's returned window is not used: a maker
    // pushes its own window, as the one for book_delete does, and may return null.
    const MenuCommandMaker maker = findMenuCommandMaker(key != nullptr ? key : "");
    if (!maker) {
        MenuWindow::onCommand(key != nullptr ? key : "");
        return;
    }
    // A maker frees what it made before its exception leaves; the menu stays as it was.
    maker(this);
}

// ---- SavingConfig

SavingConfig::SavingConfig(Screen* parent)
    : UIWindow(parent, 0, 0, 16, 3)
    , done_(this)
{
    print(0, 0, i18n("Saving config\nPlease wait").c_str());
    // The use of the event part, dropped when the UI thread has handled it.
    addRef();
    // With a delay of 0 the save is due at once, so it can end before the window has been pushed.
    // handleDone and activate together cover that order.
    auto* event = new TimerEventT<SavingConfig>(0, this, &SavingConfig::run);
    if (UIManager::instance()->GetTimer().add(event) < 0) {
        // The timer service has stopped (shutdown): the held-back saves are written here all the same.
        delete event;
        run();
    }
}

SavingConfig::~SavingConfig() = default;

void SavingConfig::run()
{
    // Keeps the window alive until this method returns. Once done_ is posted, the UI thread may
    // handle and release it while this worker is still here, which drops the use taken in the
    // constructor.
    addRef();
    Diag("SavingConfig: start");
    // Stored before the event is posted, so finish reads the final result on the UI thread.
    saved_ = GetSystemScreensPort()->menuExit();
    Diag("SavingConfig: end");
    postEvent(&done_, false);
    Window::release();
}

void SavingConfig::handleDone()
{
    Diag("SavingConfig::handleEvent() - enter");
    // The mark is set whether or not the window is in front. If it is covered or not yet pushed,
    // the mark is what lets activate close it later.
    markHandled(true);
    if (isActive()) {
        finish();
        Diag("SavingConfig: window closed");
    }
    Diag("SavingConfig::handleEvent() - exit");
}

void SavingConfig::activate(Window*)
{
    // Not yet handled means the save is still running: the window stays, and handleDone closes it.
    if (isHandled()) {
        finish();
        Diag("SavingConfig: activate() window closed");
    }
}

void SavingConfig::finish()
{
    close();
    // Opened through the UI's queue, as the saving window itself was: not from inside a window change.
    if (!saved_)
        postEvent(new PushWindowEvent(new MsgWindow(this, i18n("Config not saved"), displayEventsMs())), false);
}

void registerScreenMenuCommands()
{
    setMenuCommandMaker("book_delete", [](Window* parent) -> Window* {
        // The new window is pushed here, since onCommand does nothing with the pointer it gets
        // back.
        auto* window = new DeleteAddressBook(parent);
        window->push();
        return window;
    });
}

}  // namespace KX
