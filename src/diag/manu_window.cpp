// The factory test window and the stand-alone keypad test.
#include "diag/manu_window.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/kx7phone.h"
#include "board/display_test.h"
#include "board/keyboard.h"
#include "board/led.h"
#include "board/text_display.h"
#include "diag/ping.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"
#include "settings/selftest_frame.h"
#include "sip/session_manager.h"
#include "ui/key_translator.h"
#include "ui/menu_commands.h"
#include "ui/ui_manager.h"

namespace {

constexpr int kEsc = 27;
constexpr int kMenu = 274;
constexpr unsigned kStepMs = 1000;
constexpr unsigned kHoldMs = 20000;
constexpr unsigned kKeypadHoldMs = 10000;

ManuTestPort default_port;
std::atomic<ManuTestPort*> installed {nullptr};

// The display phase of the process: flipped by every display step, so the first step draws phase true.
std::atomic<int> display_phase {0};

HXL_Debug_Group* trace() { return HXL_Singleton<ManutDebugGroup>::instance(); }

// A test body on the UI timer worker; holds a use of the window until it has run.
class WindowTimerEvent : public KX::TimerEventT<ManuTestBase> {
public:
    WindowTimerEvent(ManuTestBase* window, Method method)
        : KX::TimerEventT<ManuTestBase>(0, window, method)
    {
        window->addRef();
    }
    ~WindowTimerEvent() override { object_->release(); }
};

// The test window's translator: hook and call buttons kept from call control, as for every test
// window, and the keys the system posts itself told from pressed ones. A pressed key reaches the UI
// with no button yet; the end of the function-key mode (posted 2 s after the function key, so after
// the key held at power-on that chose the factory test) comes with its button set, and must not end
// the LED and display cycle as if somebody had pressed a key.
class TestKeyTranslator : public KX::NoHooksKeyTranslator {
public:
    using KX::NoHooksKeyTranslator::NoHooksKeyTranslator;
    bool TranslateKey(KX::KeyEvent* event) override
    {
        posted_ = event->getButton() != BN_NONE ? event : nullptr;
        return KX::NoHooksKeyTranslator::TranslateKey(event);
    }
    // Whether the event being dispatched is the one this translator last saw arrive with its button set.
    bool takePosted(const KX::KeyEvent* event)
    {
        const bool posted = event == posted_;
        posted_ = nullptr;
        return posted;
    }

private:
    const KX::KeyEvent* posted_ = nullptr;
};

// The keypad-only run of "st_key": the keypad test and its hold, then the window's stop notice.
class KeypadOnly : public ManuTest {
public:
    explicit KeypadOnly(KX::Window* parent)
        : ManuTest(parent, false)
    {
    }
    void runTest() override
    {
        keypadTest();
        GetManuTestPort()->sleep(kKeypadHoldMs);
    }
};

}  // namespace

KX::LEDS* ManuTestPort::leds() { return HXL_Singleton<TLed>::instance(); }

void ManuTestPort::showPattern(bool phase) { DisplayTest::instance()->ShowPattern(phase ? 1 : 0); }

void ManuTestPort::clearDisplay()
{
    if (lcd_display)
        lcd_display->Clear();
}

KX::Keyboard* ManuTestPort::keyboard() { return KX::GetKeyboard(); }

void ManuTestPort::beep(unsigned ms) { KX::beep(ms); }

void ManuTestPort::sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ManuTestPort::reboot() { HXL_Singleton<KX7phone>::instance()->Reboot(false); }

void ManuTestPort::postToCallControl(HookEvent* event) { KXSessionManager::instance()->PostEvent(event, false); }

void SetManuTestPort(ManuTestPort* port) { installed.store(port); }

ManuTestPort* GetManuTestPort()
{
    ManuTestPort* port = installed.load();
    return port ? port : &default_port;
}

ManuTestBase::ManuTestBase(KX::Window* parent, bool autoStart)
    : KX::UIWindow((HXL_ASSERT(parent), parent->getScreen()), 0, 0, 16, 3)
    , ui_(KX::createSelfTestUI(this))
    , parent_(parent)
    , autoStart_(autoStart)
{
    Diag("ManuTest created\n");
}

// The restart the test asked for starts once the window is gone: the program's end would otherwise find
// the closed window still waiting for the garbage collector.
ManuTestBase::~ManuTestBase()
{
    if (restartWhenGone_)
        GetManuTestPort()->reboot();
}

void ManuTestBase::paint()
{
    KX::UIManager* ui = KX::UIManager::instance();
    savedTranslator_ = ui->GetKeyTranslator();
    if (savedTranslator_) {
        noHooksTranslator_ = std::make_unique<TestKeyTranslator>(savedTranslator_);
        ui->SetKeyTranslator(noHooksTranslator_.get());
    }
    KX::UIWindow::paint();
    if (autoStart_)
        ui->GetTimer().add(new WindowTimerEvent(this, &ManuTestBase::execute));
}

bool ManuTestBase::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KX::KeyEvent*>(event)) {
        // Only pressed keys count; the window takes the system's own as well.
        if (noHooksTranslator_ && static_cast<TestKeyTranslator*>(noHooksTranslator_.get())->takePosted(key))
            return true;
        ui_->putKey(key->key());
        if (key->key() == kEsc)
            escapeSeen_ = true;
        else if (key->key() == kMenu)
            menuSeen_ = true;
    } else if (dynamic_cast<KX::TestStopped*>(event)) {
        // The factory test restarts the phone; the keypad test of the menu only closes its window.
        restartWhenGone_ = autoStart_;
        close();
    }
    return true;
}

bool ManuTestBase::isStopRequested() { return escapeSeen_ || menuSeen_; }

void ManuTestBase::execute()
{
    runTest();
    KX::postEvent(new KX::TestStopped, false);
}

void ManuTestBase::onDestroy()
{
    if (savedTranslator_) {
        KX::UIManager::instance()->SetKeyTranslator(savedTranslator_);
        GetManuTestPort()->postToCallControl(new HookEvent(BN_HOOK, nullptr, savedTranslator_->isOnHook() ? 1 : 0));
        savedTranslator_ = nullptr;
        noHooksTranslator_.reset();
    }
    KX::UIWindow::onDestroy();
}

ManuTest::ManuTest(KX::Window* parent, bool autoStart)
    : ManuTestBase(parent, autoStart)
{
}

void ManuTest::runTest()
{
    block_incoming_calls block;
    ManuTestPort* port = GetManuTestPort();
    trace()->print(0, "Manufacturing tests started...\n");
    ui_->clearLine(-1);
    for (;;) {
        if (ui_->getKey(0) != 0)
            break;
        leds_.Step(port->leds());
        port->showPattern((display_phase.fetch_xor(1) ^ 1) != 0);
        port->sleep(kStepMs);
        if (isStopRequested())
            break;
    }
    for (int led = 0; led < 4; ++led)
        port->leds()->SetLed(led, "OOOO");
    port->clearDisplay();
    keypadTest();
    trace()->print(0, "Manufacturing tests completed\n");
    port->sleep(kHoldMs);
    ui_->clearLine(-1);
}

bool ManuTest::keypadTest()
{
    return manu_keypad_test(GetManuTestPort()->keyboard(), ui_.get(), [](unsigned ms) { GetManuTestPort()->beep(ms); });
}

void keypad_test_run(KX::Window* parent)
{
    auto* test = new KeypadOnly(parent);
    test->push();
    KX::UIManager::instance()->GetTimer().add(new WindowTimerEvent(test, &ManuTestBase::execute));
}

void registerDiagCommands()
{
    KX::setMenuCommandMaker("st_key", [](KX::Window* parent) -> KX::Window* {
        keypad_test_run(parent);
        return nullptr;
    });
}
