// The system window, its progress windows, the system menus, the boot self-test menu and the restart window.
#include "screens/system_window.h"

#include "runtime/button_codes.h"
#include "runtime/cached_cast.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "config/i18n_event.h"
#include "screens/call_screens.h"
#include "screens/product_title.h"
#include "screens/screen_events.h"
#include "screens/system_screens_port.h"
#include "ui/key_translator.h"
#include "ui/ui_manager.h"
#include "sip/dn_resolver.h"
#include "ui/ui_manager_impl.h"
#include "ui/window_events.h"

namespace KX {

namespace {

// Shows the progress of start-up and network set-up, driven by the reason number in each
// SystemEvent. The system window stores the reason and then draws a status text, pushes a progress
// or menu window above itself, or closes. An active progress window closes on a system event and
// passes it down to the system window, so one chain of events steers them all. From paint() to
// onDestroy() incoming calls are blocked and a filter sits around the key translator; both are
// undone on closing. The window goes away once the ready event has come and no message is still
// being held on the display.
enum Reason {
    kBoot = 0,
    kDhcpFailed = 1,
    kNotConnected = 2,
    kNoRegistrar = 3,
    kRegistrationFailed = 4,
    kCfgIncomplete = 5,
    kNetworkInitFailed = 6,
    kTimeSetup = 7,
    kRegistration = 8,
    kRegistered = 9,
    kNoTftp = 10,
    kNoCfg = 11,
    kTftpLookup = 12,
    kDhcpLookup = 13,
    kDhcpFound = 14,
    kStunLookup = 22,
    kStunUp = 23,
    kStunWrongNat = 24,
    kSelfTestMode = 25,
    kManuTest = 26,
    kFirmwareDownload = 27,
    kFirmwareWrite = 28,
    kFirmwareFailure = 29,
    kSystemReady = 30
};

constexpr int kUIStateBoot = 0;
constexpr int kUIStateRegistration = 1;

SystemEvent* asSystemEvent(KXEvent* event) { return dynamic_cast<SystemEvent*>(event); }

}  // namespace

// ---- SystemWindow

SystemWindow::SystemWindow(Screen* parent, int reason)
    : UIWindow(parent, 0, 0, 16, 3)
    , reason_(reason)
    , timer_(this, false)
{
    UIManager::instance()->SetUIState(kUIState);
}

SystemWindow::~SystemWindow()
{
    // Freed without its closing steps (the UI ending): the UI keeps no pointer to the filter.
    if (hookFilter_ != nullptr && UIManager::instance()->GetKeyTranslator() == hookFilter_)
        UIManager::instance()->SetKeyTranslator(savedTranslator_);
    // After onDestroy() the pointer is null and this does nothing.
    delete hookFilter_;
}

// Sets up what onDestroy() takes back, then feeds the constructor's reason through the same two
// handlers as later events. With reason 8, for instance, the UI state becomes 1, the registration
// progress is pushed and the status text is drawn beneath it; with reason 30 the window closes at
// once.
void SystemWindow::paint()
{
    postEvent(new SysWindowEvent(true), false);
    subscribe(typeid(SystemEvent));
    UIManager* ui = UIManager::instance();
    savedTranslator_ = ui->GetKeyTranslator();
    // Before the UI has a translator of its own, the filter wraps the default one.
    KeyTranslator* wrapped = savedTranslator_ != nullptr ? savedTranslator_ : ui->GetDefaultKeyTranslator();
    if (wrapped != nullptr) {
        hookFilter_ = new NoHooksKeyTranslator(wrapped);
        ui->SetKeyTranslator(hookFilter_);
    }
    GetSystemScreensPort()->blockCalls();
    SystemEvent first(reason_);
    onNotify(&first);
    handleEvent(&first);
}

// Only notes that the system is ready. The closing is left to handleEvent() or, if another window
// covers this one, to the next activate().
void SystemWindow::onNotify(KXEvent* event)
{
    auto* system = asSystemEvent(event);
    if (system != nullptr && system->reason() == kSystemReady)
        markHandled(true);
}

void SystemWindow::activate(Window*)
{
    Diag("SystemWindow activated");
    hideCursor();
    // The ready event may have come while the window was covered. A running timer still holds a
    // message, and its expiry closes the window instead.
    if (isHandled() && !timer_.isRunning()) {
        close();
        return;
    }
    if (reason_ == kBoot)
        UIManager::instance()->SetUIState(kUIStateBoot);
    if (reason_ == kRegistration)
        UIManager::instance()->SetUIState(kUIStateRegistration);
}

void SystemWindow::deactivate()
{
    // A covered window does not time its message any further; with the timer stopped, activate()
    // is free to close it.
    timer_.stop();
    Diag("SystemWindow deactivated");
}

bool SystemWindow::handleEvent(KXEvent* event)
{
    // An expiry before the ready event leaves the window up. For example, reason 10 starts the
    // timer; if reason 30 arrives during that time it only marks the window handled, and the
    // expiry then closes it here.
    if (timer_.is(event) && isHandled() && isActive())
        close();
    if (auto* system = asSystemEvent(event)) {
        reason_ = system->reason();
        Diag("SystemWindow: %s", system->print().c_str());
        switch (reason_) {
        case kRegistration:
            UIManager::instance()->SetUIState(kUIStateRegistration);
            (new RegistrationProgress(this))->push();
            showStatus();
            break;
        case kSystemReady:
            markHandled(true);
            if (!timer_.isRunning())
                close();
            break;
        // The last argument says whether the menu key works in the progress window: not during the
        // TFTP lookup, but during the DHCP and STUN lookups. These cases skip showStatus(), so
        // this window keeps its earlier text underneath.
        case kTftpLookup:
            (new SysProgress(this, "Looking for TFTP", false))->push();
            break;
        case kDhcpLookup:
            (new SysProgress(this, "Looking for DHCP", true))->push();
            break;
        case kStunLookup:
            (new SysProgress(this, "Looking for Stun", true))->push();
            break;
        case kSelfTestMode:
            (new BootSelfTest(getScreen()))->push();
            break;
        case kManuTest:
            // The port may have no such window and return null; the event counts as taken all the
            // same.
            if (Window* test = GetSystemScreensPort()->newManuTest(this, true))
                test->push();
            break;
        default:
            showStatus();
            break;
        }
        return true;
    }
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->getButton() != BN_MENU)
            return false;
        (new SysMainMenu(getScreen(), nullptr, i18n("Menu").c_str()))->push();
        return true;
    }
    // The reason is unchanged, so the same status is drawn again with its texts looked up anew.
    if (dynamic_cast<I18nEvent*>(event) != nullptr) {
        showStatus();
        return true;
    }
    return false;
}

void SystemWindow::showStatus()
{
    // The product title takes row 0. Two-line texts therefore start on row 1 and one-line texts go
    // on row 2, the last of the three.
    auto titled = [this](int row, const char* text) {
        clear();
        print(0, 0, getProductTitle().c_str());
        print(0, row, i18n(text).c_str());
    };
    // Restarting gives the message its full time again, also when it is merely redrawn.
    auto holdForDisplayTime = [this] {
        timer_.stop();
        timer_.start(displayEventsMs());
    };
    switch (reason_) {
    case kBoot:
        clear();
        print(0, 0, getProductTitle().c_str());
        print(0, 1, getMakerLine().c_str());
        break;
    case kDhcpFailed:
        titled(1, "Unable to locate\nDHCP server");
        break;
    case kNotConnected:
        titled(2, "Not connected");
        break;
    case kNoRegistrar:
        titled(1, "Unable to locate\nSIP registrar");
        break;
    case kRegistrationFailed:
        titled(2, "Fail to Register");
        break;
    case kCfgIncomplete:
        titled(1, "Configuration\nis incomplete");
        break;
    case kNetworkInitFailed:
        // This text needs all three rows, so there is no title.
        clear();
        print(0, 0, i18n("Failed to init\nnetwork. Correct\nip settings.").c_str());
        break;
    case kTimeSetup:
    case kSystemReady:
        clear();
        break;
    case kRegistration:
        titled(1, "Attempting\nto register");
        break;
    // These reasons return before the refresh and leave the previous text on the display.
    case kRegistered:
    case kDhcpFound:
    case kStunUp:
        return;
    case kNoTftp:
        titled(1, "Unable to locate\nTFTP server");
        holdForDisplayTime();
        break;
    case kNoCfg:
        titled(1, "Unable to read\nconfig file");
        holdForDisplayTime();
        break;
    case kStunWrongNat:
        titled(1, "Unsupported NAT\nStun unavailable");
        break;
    case kFirmwareDownload:
        titled(1, "Receiving\nfirmware");
        break;
    case kFirmwareWrite:
        titled(1, "Writing firmware\nDo not power off");
        break;
    case kFirmwareFailure:
        titled(1, "Firmware update\nfailed");
        break;
    default:
        Err("Unknown System event reason: %d", static_cast<int>(reason_));
        printf(0, 1, i18n("System event\nreason: %d").c_str(), static_cast<int>(reason_));
        break;
    }
    refresh(false);
}

// The order matters: the saved translator goes back before the filter is deleted, so the UI never
// points at a freed one, and calls are unblocked before the hook position is posted.
void SystemWindow::onDestroy()
{
    postEvent(new SysWindowEvent(false), false);
    UIManager* ui = UIManager::instance();
    if (hookFilter_ != nullptr)
        ui->SetKeyTranslator(savedTranslator_);
    SystemScreensPort* port = GetSystemScreensPort();
    port->unblockCalls();
    // Call control learns the hook position the filter kept from it (0: lifted, 1: put down).
    KeyTranslator* real = savedTranslator_ != nullptr ? savedTranslator_ : ui->GetDefaultKeyTranslator();
    if (real != nullptr)
        port->postToCallControl(new HookEvent(BN_HOOK, nullptr, real->isOnHook() ? 1 : 0));
    delete hookFilter_;
    // Keeps the destructor from restoring the translator or deleting the filter a second time.
    hookFilter_ = nullptr;
    UIWindow::onDestroy();
}

// ---- SysProgress

SysProgress::SysProgress(SystemWindow* systemWindow, const String& title, bool menuAllowed)
    : ProgressWindow(systemWindow, title, true)
    , systemWindow_(systemWindow)
    , menuAllowed_(menuAllowed)
{
}

SysProgress::~SysProgress() = default;

void SysProgress::paint()
{
    subscribe(typeid(SystemEvent));
    ProgressWindow::paint();
}

// A system event ends this progress whatever its reason. It closes first and then hands the event
// on, so that a follow-up window is pushed by the system window after this one has been told to
// go.
bool SysProgress::handleEvent(KXEvent* event)
{
    if (asSystemEvent(event) != nullptr) {
        close();
        systemWindow_->handleEvent(event);
        return true;
    }
    if (auto* key = dynamic_cast<KeyEvent*>(event); key != nullptr && key->getButton() == BN_MENU && menuAllowed_) {
        (new SysMainMenu(getScreen(), nullptr, i18n("Menu").c_str()))->push();
        return true;
    }
    return ProgressWindow::handleEvent(event);
}

// Covers the case where another window lies above: the progress is marked handled and stopped, but
// nothing is forwarded, as the system window subscribes to these events itself. When active,
// handleEvent() does the work.
void SysProgress::onNotify(KXEvent* event)
{
    if (!isActive() && asSystemEvent(event) != nullptr) {
        markHandled(true);
        stop();
    }
}

// ---- RegistrationProgress

RegistrationProgress::RegistrationProgress(SystemWindow* systemWindow)
    : SysProgress(systemWindow, "SIP registration", true)
{
}

RegistrationProgress::~RegistrationProgress() = default;

bool RegistrationProgress::handleEvent(KXEvent* event)
{
    auto* system = asSystemEvent(event);
    // A rejection keeps the window open and is not passed on, so the system window stays at its
    // registration reason. Any other system event, such as 9, takes the usual way: close and
    // forward.
    if (system != nullptr && system->reason() == kRegistrationFailed) {
        rejected_ = true;
        drawProgress();
        refresh(false);
        return true;
    }
    return SysProgress::handleEvent(event);
}

void RegistrationProgress::onNotify(KXEvent* event)
{
    auto* system = asSystemEvent(event);
    // Handled even while covered, so the rejection is remembered instead of stopping the progress
    // as the base class would.
    if (!isActive() && system != nullptr && system->reason() == kRegistrationFailed) {
        handleEvent(event);
        return;
    }
    SysProgress::onNotify(event);
}

void RegistrationProgress::drawProgress()
{
    // The base draws first; the text goes over it on each redraw for as long as the flag is set.
    SysProgress::drawProgress();
    if (rejected_)
        print(0, 1, i18n("Rejected").c_str());
}

// ---- The system menus

SysMainMenu::SysMainMenu(Screen* parent, Window* nextWindow, const char* startList)
    : MainMenu(parent, startList)
    , nextWindow_(nextWindow)
{
    // The menu holds its own reference until its destructor, since the next window is needed only
    // when the menu ends.
    if (nextWindow_ != nullptr)
        nextWindow_->addRef();
}

SysMainMenu::~SysMainMenu()
{
    if (nextWindow_ != nullptr)
        nextWindow_->release();
}

// Without a next window this ends like any main menu. With one, the main menu's own ending is
// bypassed, which is why the input timer is stopped here, and the next window is pushed through an
// event.
void SysMainMenu::onDestroy()
{
    if (nextWindow_ == nullptr) {
        MainMenu::onDestroy();
        return;
    }
    Window::onDestroy();
    inputTimer_.stop();
    postEvent(new PushWindowEvent(nextWindow_), false);
}

SysMainMenuNoTimeout::SysMainMenuNoTimeout(Screen* parent, Window* nextWindow, const char* startList)
    : SysMainMenu(parent, nextWindow, startList)
{
}

SysMainMenuNoTimeout::~SysMainMenuNoTimeout() = default;

// The restart window is the next window, so leaving the self-test menu by any way that destroys it
// restarts the phone.
BootSelfTest::BootSelfTest(Screen* parent)
    : SysMainMenuNoTimeout(parent, new Reboot(parent), i18n("Menu|Self Test").c_str())
{
}

BootSelfTest::~BootSelfTest() = default;

// Maps the key held at power-on to a self-test command; two keys share st_led, and null means no
// test was chosen.
const char* BootSelfTest::commandOfKey(int key)
{
    switch (key) {
    case BN_FUNC:
        return "st_ping";
    case BN_CALL3:
        return "st_loop";
    case BN_HOOK2:
        return "st_key";
    case BN_SOFT_HOOK:
    case BN_UP:
        return "st_led";
    case BN_CALL2:
        return "st_lcd";
    case BN_HOOK:
        return "st_audio";
    default:
        return nullptr;
    }
}

void BootSelfTest::paint()
{
    // The menu is drawn before the command runs; without a command it simply stays open.
    MainMenu::paint();
    if (const char* command = commandOfKey(GetSystemScreensPort()->firstKey()))
        onCommand(command);
}

// ---- Reboot

Reboot::Reboot(Screen* parent)
    : UIWindow(parent, 0, 0, 16, 3)
{
    print(0, 1, i18n("Restarting phone").c_str());
}

Reboot::~Reboot() = default;

bool Reboot::handleEvent(KXEvent*) { return true; }

// The restart waits for activation because the object already exists while the self-test menu is
// still in use.
void Reboot::activate(Window*) { GetSystemScreensPort()->reboot(); }

// ---- The default handling's factories of these windows

Window* ScreensHandlerPort::newSystemWindow(int reason)
{
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new SystemWindow(screen, reason) : nullptr;
}

Window* ScreensHandlerPort::newMainMenu(const String& title)
{
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new MainMenu(screen, title.c_str()) : nullptr;
}

Window* ScreensHandlerPort::newResolveWindow(KXEvent* event)
{
    auto* resolve = cached_cast<DnResolveEvent>(event);
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    // Null means no window is made: the event is of another type, its status is 0, or the UI has
    // no screen yet.
    if (resolve == nullptr || resolve->getStatus() == 0 || screen == nullptr)
        return nullptr;
    return new TDnProgressWindow(screen, resolve->getText(), resolve->getRequestId());
}

}  // namespace KX
