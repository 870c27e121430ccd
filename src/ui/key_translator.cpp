// Key translators, multi-tap tables and button classifiers.
#include "ui/key_translator.h"

#include <cctype>
#include <cstring>

#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"
#include "ui/default_handler.h"
#include "ui/menu_window.h"
#include "ui/ui_event.h"
#include "ui/ui_manager_impl.h"

namespace KX {

namespace {

constexpr int kKeyIC = 331;  // the function key

bool inRange(int b, int lo, int hi) { return b >= lo && b <= hi; }

// The function key that the function-mode timer posts when the mode's time is up.
class FuncKeyExpiry : public KeyEvent {
public:
    FuncKeyExpiry()
        : KeyEvent(kKeyIC, BN_FUNC)
    {
    }
};

// A menu on screen: a menu level, or a menu window with an open level.
bool isMenuActive(Window* active)
{
    if (dynamic_cast<Menu*>(active) != nullptr)
        return true;
    auto* menu = dynamic_cast<MenuWindow*>(active);
    return menu != nullptr && menu->currentSubMenu() != nullptr;
}

}  // namespace

DefKeyTranslator::DefKeyTranslator()
    : KLog(uiDebugGroup())
{
}

DefKeyTranslator::~DefKeyTranslator() { stopFuncKeyTimer(); }

bool DefKeyTranslator::TranslateKey(KeyEvent* event)
{
    Debg("TranslateKey() begin: tkey=%d  btn=%s func=%d", event->key(), button_name(event->getButton()), func_mode_);
    const int key = event->key();
    if (key == kKeyIC) {
        // The timer's key ends the mode. One posted as the mode ended otherwise (its first use came
        // first) finds it off, and leaves it off.
        if (func_mode_ || dynamic_cast<FuncKeyExpiry*>(event) == nullptr)
            onFuncKey();
        event->setButton(BN_FUNC);
    } else if (event->getButton() == BN_NONE) {
        followPhoneHook();
        Window* active = UIManager::instance()->GetActiveWindow();
        const bool input = dynamic_cast<InputTag*>(active) != nullptr;
        const bool menu = isMenuActive(active);
        int button = BN_NONE;
        int newKey = key;
        // The alternate meaning, taken because of function mode or an input window, ends a timed mode.
        auto alternate = [&](int b, int k) {
            if (func_key_time_ != 0)
                reset();
            button = b;
            newKey = k;
        };
        switch (key) {
        case '#':
            menu ? (void)(button = BN_UP2, newKey = 275) : (void)(button = BN_POUND);
            break;
        case '*':
            menu ? (void)(button = BN_DOWN2, newKey = 276) : (void)(button = BN_STAR);
            break;
        case '.':
            // The star key as well: in a menu it moves down as '*' does; elsewhere its full stop is typed
            // as it is (addresses) and starts dialling as '*' does.
            menu ? (void)(button = BN_DOWN2, newKey = 276) : (void)(button = BN_STAR);
            break;
        case '&':
            (func_mode_ || input) ? alternate(BN_ESC, 27) : (void)(button = BN_TRANS);
            break;
        case '+':
            (func_mode_ || input) ? alternate(BN_MENU, 274) : (void)(button = BN_REDIAL);
            break;
        case '-':
            (func_mode_ || input) ? alternate(BN_ENTER, 13) : (void)(button = BN_CONF);
            break;
        case '/':
            func_mode_ ? alternate(BN_MUTE, 273) : (void)(button = BN_HOLD);
            break;
        case 279:
            func_mode_ ? alternate(BN_ENCRYPT, 279) : (void)(button = BN_MSG);
            break;
        case 281:
            func_mode_ ? alternate(BN_FWD, 281) : (void)(button = BN_DND);
            break;
        case '0':
            button = BN_ZERO;
            break;
        case '=':
            button = BN_SPEAKER;
            break;
        case 258:
        case 260:
        case 263:
            button = BN_DOWN;
            break;
        case 259:
        case 261:
            button = BN_UP;
            break;
        case 262:
            button = hookKey();
            break;
        case 266:
            button = BN_PARK;  // keypad keys that have no key of their own on a PC: F2 to F4
            break;
        case 267:
            button = BN_MEM;
            break;
        case 268:
            button = BN_HOOK2;
            break;
        default:
            if (key >= '1' && key <= '9')
                button = BN_ONE + (key - '1');
            else if (key == 269 || key == 270)
                button = BN_CALL1 + (key - 269);
            else if (key == 271 || key == 272)
                Info("Key F%d ignored: this phone has the line keys 1 and 2 (F5, F6) only", key - 264);
            break;
        }
        event->setButton(button);
        event->setTKey(newKey);
    }
    Diag("TranslateKey() done: tkey=%d  btn=%s func=%d", event->key(), button_name(event->getButton()), func_mode_);
    return event->getButton() != BN_NONE;
}

int DefKeyTranslator::followPhoneHook()
{
    DefaultHandlerPort* port = GetDefaultHandlerPort();
    const int devices = port != nullptr ? port->hookDevices() : -1;
    // Call control went off or on hook since the last key (it took a hook key pressed before, or changed by
    // itself: an auto-answer, a far end that hung up, a transfer): the handset flag takes the phone's
    // position. Looked at on every key, so that a change and its undoing between two hook keys (off hook
    // for a call, on hook again by a transfer) is seen. The same position as at the last key leaves the
    // flag, which may hold a hook key that call control has not taken yet.
    if (devices >= 0 && devices != hook_devices_) {
        hook_devices_ = devices;
        on_hook_ = (devices & DefaultHandlerPort::kHandset) == 0;
    }
    return devices;
}

int DefKeyTranslator::hookKey()
{
    const int devices = followPhoneHook();
    if (devices >= 0) {
        // The handset is down while the speaker or headset holds the call: the key hangs that up.
        if (on_hook_ && (devices & DefaultHandlerPort::kSpeaker) != 0)
            return BN_SPEAKER;
        if (on_hook_ && (devices & DefaultHandlerPort::kHeadset) != 0)
            return BN_HOOK2;
    }
    on_hook_ = !on_hook_;
    return BN_HOOK;
}

void DefKeyTranslator::onFuncKey()
{
    Diag("DefKeyTranslator::onFuncKey()");
    stopFuncKeyTimer();
    if (!func_mode_ && func_key_time_ != 0)
        startFuncKeyTimer(func_key_time_);
    func_mode_ = !func_mode_;
}

void DefKeyTranslator::startFuncKeyTimer(int ms)
{
    Diag("DefKeyTranslator::startFuncKeyTimer(): time=%d", func_key_time_);
    auto* event = new TimerEventT<DefKeyTranslator>(static_cast<uint32_t>(ms), this, &DefKeyTranslator::postFuncKey);
    timer_id_ = UIManager::instance()->GetTimer().add(event);
    if (timer_id_ < 0)
        delete event;  // a stopped service does not take it
}

void DefKeyTranslator::stopFuncKeyTimer()
{
    if (timer_id_ >= 0) {
        UIManager::instance()->GetTimer().cancel(timer_id_);
        timer_id_ = -1;
    }
}

void DefKeyTranslator::postFuncKey() { UIManager::instance()->Post(new FuncKeyExpiry, false); }

void DefKeyTranslator::setFuncKeyTime(int ms)
{
    if (ms == 0)
        stopFuncKeyTimer();
    func_key_time_ = ms;
}

void DefKeyTranslator::reset()
{
    stopFuncKeyTimer();
    func_key_time_ = kDefaultFuncKeyTime;
    func_mode_ = false;
}

NoHooksKeyTranslator::NoHooksKeyTranslator(KeyTranslator* translator)
    : KLog(uiDebugGroup())
    , translator_(translator)
{
}

bool NoHooksKeyTranslator::TranslateKey(KeyEvent* event)
{
    switch (event->key()) {
    case 274:
        event->setButton(BN_MENU);
        return true;
    case 13:
        event->setButton(BN_ENTER);
        return true;
    case 27:
        event->setButton(BN_ESC);
        return true;
    case 275:
        event->setButton(BN_UP2);
        return true;
    case 276:
        event->setButton(BN_DOWN2);
        return true;
    default:
        break;
    }
    const bool result = translator_->TranslateKey(event);
    const int b = event->getButton();
    if (inRange(b, BN_HOOK, BN_SEND) || inRange(b, BN_HOLD, BN_CONF) || inRange(b, BN_MSG, BN_ENCRYPT)) {
        Diag("ignore button: %s", button_name(b));
        event->setButton(BN_NONE);
        event->setTKey(0);
        return false;
    }
    return result;
}

bool RawKeyTranslator::TranslateKey(KeyEvent* event)
{
    if (event->key() == 262) {
        if (KeyTranslator* def = UIManager::instance()->GetDefaultKeyTranslator())
            def->TranslateKey(event);
    }
    return true;
}

char getMultiTapChar(int button, char current, bool upper)
{
    static const char* const kLower[] = {"abc2", "def3", "ghi4", "jkl5", "mno6", "pqrs7", "tuv8", "wxyz9"};
    static const char* const kUpper[] = {"ABC2", "DEF3", "GHI4", "JKL5", "MNO6", "PQRS7", "TUV8", "WXYZ9"};
    String table;
    if (button == BN_STAR) {
        table = "*";
    } else if (button == BN_ONE) {
        table = i18n("~-_!1");
    } else if (button == BN_ZERO) {
        table = i18n("@ 0");
    } else if (isLetterButton(button)) {
        table = i18n((upper ? kUpper : kLower)[button - BN_TWO]);
    } else {
        return 0;
    }
    const char* text = table.c_str();
    const size_t n = std::strlen(text);
    if (n == 0)
        return 0;
    const char* found = current != 0 ? std::strchr(text, current) : nullptr;
    if (found != nullptr && static_cast<size_t>(found - text) + 1 < n)
        return found[1];
    return text[0];
}

bool isDialChar(int c) { return c > 0 && c < 256 && (std::isalpha(c) || std::strchr("0123456789*.", c) != nullptr); }

bool isHookButton(int b) { return b == BN_HOOK || b == BN_HOOK2 || inRange(b, BN_SPEAKER, BN_SOFT_HOOK); }

bool isCallControlButton(int b)
{
    return b == BN_HOLD || b == BN_CONF || b == BN_DND || b == BN_PARK || b == BN_MUTE || b == BN_PICKUP ||
        b == BN_FWD || b == BN_ENCRYPT;
}

bool isCallButton(int b) { return isHookButton(b) || isCallControlButton(b); }

bool isLineButton(int b) { return inRange(b, BN_CALL1, BN_CALL4); }

bool isDigitButton(int b) { return inRange(b, BN_ONE, BN_POUND); }

bool isMemButton(int b) { return inRange(b, BN_M01, BN_M05); }

bool isLetterButton(int b) { return inRange(b, BN_TWO, BN_NINE); }

bool isListedButton(int b)
{
    return inRange(b, BN_ONE, BN_STAR) || b == BN_DOWN || b == BN_UP || inRange(b, BN_ESC, BN_MSG) || b == BN_MEM ||
        inRange(b, BN_CALC, BN_RESULT) || isCallButton(b) || isMemButton(b);
}

}  // namespace KX
