// The self tests: ping with its address form, display, LEDs, audio, audio return, Ethernet loopback.
#include "settings/self_tests.h"

#include <form.h>

#include "board/board_ports.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "runtime/errno_text.h"
#include "settings/settings_ports.h"

namespace KX {
namespace {

// Runs the hardware and network checks behind the self-test screens. Apart from the loopback, a
// screen's runTest() is the body that the SelfTest frame starts and whose return closes the
// window; keys and drawing pass through ui() meanwhile. The ping screen first pushes an address
// form and starts its body once that form has handed back an address. The loopback works without
// the frame: it runs its own thread, shares atomic flags and counters with the UI side, and must
// end that thread before it restores the switch configuration.
constexpr int kEsc = 27;
constexpr int kOk = 13;
constexpr int kMenu = 274;
constexpr int kResetKey = 49;  // "1"
constexpr int kLoopCycles = 999;

// Incoming calls are dropped for the life of the guard.
struct CallBlock {
    // Tied to a scope, so calls are let in again on whichever path the test body ends.
    CallBlock() { board_ports::block_incoming_calls(); }
    ~CallBlock() { board_ports::unblock_incoming_calls(); }
};

}  // namespace

// Ping.

PingTest::PingTest(Window* parent)
    : SelfTest(parent, false)
{
}

// Entered when the window first comes up and again when the address form above it has closed. The
// first time address_ is empty, so the form is pushed. After OK the address is taken over and the
// body started. An OK on a blank field leaves address_ empty, so the form comes up again.
void PingTest::activate(Window* previous)
{
    SelfTest::activate(previous);
    // Once the body is scheduled, a later activation must not start it a second time.
    if (scheduled_)
        return;
    if (auto* form = dynamic_cast<GetAddress*>(previous)) {
        // A form left with Esc or Menu is not marked handled; closing here too makes that one key
        // leave both windows.
        if (!form->isHandled()) {
            close();
            return;
        }
        address_ = form->address();
    }
    if (address_.empty()) {
        (new GetAddress(this))->push();
    } else {
        scheduled_ = true;
        startTest();
    }
}

void PingTest::runTest()
{
    Diag("Start Ping test");
    GetSettingsPort()->ping_run(ui(), address_.c_str());
    Diag("Ping test stopped");
}

GetAddress::GetAddress(Window* parent)
    : FormWindow(parent->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , parent_(parent)
{
    fields_[0] = new_field(1, 15, 0, 0, 0, 0);
    field_opts_off(fields_[0], O_AUTOSKIP);
    holdSettingText(fields_[0], "MISC_CONFIG", "PING_ADDRESS");
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    // The field's subwindow starts at column 1, beside the glyph printed at column 0. Window and
    // subwindow have to be set before post_form() draws into them.
    auto* sub = new Window(this, 1, 1, 15, 1);
    set_form_sub(form_, sub->cursesWindow());
    Diag("GetAddress created");
    print(0, 0, i18n("Ping").c_str());
    print(0, 1, "\x8a");
    post_form(form_);
}

GetAddress::~GetAddress()
{
    // The order matters to the forms library: a posted form cannot be freed, nor can a field still
    // connected to a form.
    unpost_form(form_);
    free_form(form_);
    free_field(fields_[0]);
}

void GetAddress::paint()
{
    FormWindow::paint();
    Diag("GetAddress: before setFieldValue()");
    String stored;
    {
        // The guard covers just the copy, so the configuration is not held locked while the form
        // is drawn.
        misc_config_RA guard;
        stored = KXConfigManager::instance()->misc_config().ping_address;
    }
    setFieldText(stored.c_str(), 0);
    Diag("GetAddress: setFieldValue()");
    // Puts the cursor behind the stored address, so typing adds to it.
    formRequest(form_, REQ_END_FIELD);
}

bool GetAddress::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        switch (key->key()) {
        case kEsc:
            close();
            return true;
        case kOk:
            markHandled(true);
            close();
            return true;
        case kMenu:
            // Closing comes first: the unhandled form makes PingTest close as well, and the posted
            // Menu key then reaches the window below them.
            close();
            postEvent(new KeyEvent(kMenu, BN_MENU), false);
            return true;
        default:
            break;
        }
    }
    return FormWindow::handleEvent(event);
}

void GetAddress::onDestroy()
{
    // Runs before PingTest::activate() reads address(). Without OK neither address_ nor the
    // configuration changes.
    if (isHandled()) {
        // Brings typed characters from the screen into the field buffer; without it getFieldText()
        // could return the text from before the edit.
        form_driver(form_, REQ_VALIDATION);
        address_ = String::trim(getFieldText(0).c_str(), nullptr);
        Diag("GetAddress: before address stored");
        {
            misc_config_WA guard;
            KXConfigManager::instance()->misc_config().ping_address = address_;
        }
        Diag("GetAddress: address stored");
    }
    FormWindow::onDestroy();
}

// Display tests.

LCD_Test::LCD_Test(Window* parent, bool plant)
    : SelfTest(parent, true)
    , plant_(plant)
{
}

// Repeats the pattern as long as it ended because of key "1"; with resetRequested_ false, the
// return came from an ordinary stop and the loop ends.
void LCD_Test::runTest()
{
    CallBlock block;
    Diag(plant_ ? "Start LCD-plant test" : "Start LCD test");
    for (;;) {
        GetSettingsBoard()->displayTest(ui(), plant_);
        if (!resetRequested_)
            break;
        GetSettingsBoard()->resetDisplay(plant_, [this] {
            // The keys that ended the pattern must be gone before the next round, or a leftover
            // Esc would stop it at once.
            while (ui()->getKey(0) != 0) { }
            resetRequested_ = false;
        });
    }
    Diag("LCD test stopped");
}

bool LCD_Test::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kResetKey) {
            ui()->putKey(kResetKey);
            // exchange() lets the first "1" alone add the Esc that ends the pattern. Further ones
            // before the flag is cleared add no second Esc.
            if (!resetRequested_.exchange(true))
                ui()->putKey(kEsc);
            return true;
        }
    }
    return SelfTest::handleEvent(event);
}

// LEDs and audio.

void LED_Test::runTest()
{
    CallBlock block;
    Diag("Start LED test");
    GetSettingsBoard()->ledTest(ui());
    Diag("LED test stopped");
}

void AudioTest::runTest()
{
    Diag("Start Audio test");
    GetSettingsPort()->audio_test(ui());
    Diag("Audio test stopped");
}

void AudioReturnTestUI::runTest()
{
    Diag("Start Audio Return test");
    GetSettingsPort()->audio_return_test(ui());
    Diag("Audio Return test stopped");
}

// Ethernet loopback.

LoopBackTest::LoopBackTest(Window* parent)
    : UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , Thread("loopback")
    , parent_(parent)
{
}

LoopBackTest::~LoopBackTest() = default;

void LoopBackTest::paint()
{
    SettingsBoard* board = GetSettingsBoard();
    // The configuration is saved before the first set-up changes it; saved_ tells onDestroy() that
    // there is something to restore.
    board->saveSwitchConfig();
    board->setupLoopback(1);
    saved_ = true;
    draw();
}

void LoopBackTest::draw()
{
    clear();
    print(0, 0, i18n("Test | Ethernet").c_str());
    // started_ stays true after the loop, so the counts remain on show when it is stopped or
    // finished. With 7 and 6 intact exchanges the row reads "  007  006".
    if (!running_ && !started_) {
        const String text = i18n("Connect PC to\nLAN. Press OK");
        std::vector<String> rows;
        String::split(text.c_str(), rows, "\n", 2);
        for (size_t i = 0; i < rows.size() && i < 2; ++i)
            print(0, 1 + int(i), rows[i].c_str());
    } else {
        print(0, 1, i18n("   PC  - LAN    ").c_str());
        printf(0, 2, "  %03u  %03u", unsigned(pcPassed_), unsigned(lanPassed_));
    }
    refresh(false);
}

bool LoopBackTest::handleEvent(KXEvent* event)
{
    if (dynamic_cast<TimeEvent*>(event) != nullptr) {
        draw();
        return false;
    }
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    switch (key->key()) {
    case kOk:
        if (!running_ && !started_) {
            // Both flags are set before start(), as the new thread leaves its loop at once if it
            // finds running_ false.
            running_ = true;
            started_ = true;
            start();
            draw();
        } else if (running_) {
            // Just asks the loop to stop; the thread is joined later, in onDestroy(), so the UI
            // does not wait here.
            running_ = false;
            draw();
        } else {
            close();
        }
        break;
    case kEsc:
        if (running_ && started_) {
            running_ = false;
            draw();
        } else {
            close();
        }
        break;
    case kMenu: {
        close();
        KeyEvent menu(kMenu, BN_MENU);
        parent_->handleEvent(&menu);
        break;
    }
    default:
        draw();
    }
    return true;
}

void LoopBackTest::run()
{
    addRef();
    SettingsBoard* board = GetSettingsBoard();
    // A failed exchange goes to the log (on a PC the console is the display). A port's error is logged
    // when it differs from the one last logged for that port in this run: a missing device gives two
    // lines, not 1998.
    int pcError = 0, lanError = 0;
    // Selects the port, then tests it. lastError starts at 0, so a port's first failure is logged.
    // A success does not reset it: timeout, success, timeout gives one line, while two alternating
    // errors are logged at each change.
    auto exchange = [&](int port, const char* name, std::atomic<uint32_t>& passed, int& lastError) {
        board->setupLoopback(port);
        const int result = board->loopbackTest();
        if (result == 0) {
            ++passed;
        } else if (result != lastError) {
            lastError = result;
            Warn("port %s: error=%d (%s)", name, result, errno_text(result));
        }
    };
    // running_ is looked at before both exchanges, so a stop takes effect after the one under way.
    // The limit of 999 also fits the three digits of the display.
    for (int cycle = 1; cycle <= kLoopCycles && running_; ++cycle) {
        exchange(1, "PC", pcPassed_, pcError);
        if (!running_)
            break;
        exchange(0, "LAN", lanPassed_, lanError);
    }
    release();
    running_ = false;
}

void LoopBackTest::onDestroy()
{
    // The thread has to be over before the restore below, since its next setupLoopback() would
    // change the switch again. A loop that was never started has no thread to join.
    if (started_) {
        running_ = false;
        join();
    }
    if (saved_)
        GetSettingsBoard()->restoreSwitchConfig();
    UIWindow::onDestroy();
}

}  // namespace KX
