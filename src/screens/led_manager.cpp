// The LED manager: its driver access and listeners, and the rules that turn events into patterns.
#include "screens/led_manager.h"

#include <cstring>

#include "config/kx_config_manager.h"
#include "config/sip_config.h"
#include "config/section_guards.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/cached_cast.h"
#include "runtime/events.h"
#include "screens/call_screens.h"
#include "screens/encrypt_window.h"
#include "screens/screen_events.h"
#include "screens/window_tags.h"
#include "ui/menu_window.h"
#include "ui/ui_manager.h"
#include "ui/window.h"

namespace KX {

namespace {

class LedsDebugGroup : public HXL_Debug_Group {
public:
    LedsDebugGroup()
        : HXL_Debug_Group("leds", true, 1, 0x23)
    {
    }
};

LedCallPort default_call_port;
LedCallPort* call_port = &default_call_port;

constexpr const char* OFF = "OOOO";

bool is(const String& pattern, const char* text) { return std::strcmp(pattern.c_str(), text) == 0; }

}  // namespace

HXL_Debug_Group* ledsDebugGroup() { return HXL_Singleton<LedsDebugGroup>::instance(); }

int LedCallPort::lineNumber(KXbaseSession* session)
{
    LineSession* line = lineSessionOf(session);
    return line != nullptr ? line->GetLineNumber() : 0;
}

bool LedCallPort::isEncrypted(KXbaseSession* session)
{
    LineSession* line = lineSessionOf(session);
    return line != nullptr && line->IsEncrypted();
}

bool LedCallPort::isUIAttached(KXbaseSession* session)
{
    LineSession* line = lineSessionOf(session);
    return line == nullptr || line->IsUIAttached();
}

bool LedCallPort::muteStatus()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().mute_status;
}

void SetLedCallPort(LedCallPort* port) { call_port = port != nullptr ? port : &default_call_port; }
LedCallPort* GetLedCallPort() { return call_port; }

LEDManager::LEDManager(LEDS* leds)
    : KLog(ledsDebugGroup())
{
    UIManager::instance()->AddListener(this, nullptr);
    leds_ = leds != nullptr ? leds : HXL_Singleton<TLed>::instance();
    speaker_ = mute_ = page_ = dnd_ = forward_ = message_ = OFF;
    for (String& s : saved_)
        s = OFF;
    for (String& s : encryption_)
        s = OFF;
    Diag("LEDManager created");
}

LEDManager::~LEDManager() { UIManager::instance()->RemoveListener(this); }

LEDManager* LEDManager::instance() { return HXL_Singleton<LEDManager>::instance(); }

void LEDManager::setLed(int led, const char* pattern, bool notify)
{
    MonitorLock lock(*this);
    HXL_ASSERT(led >= 0);
    if (led >= MAX_LED_INDEX) {
        Warn("setLed: no LED %d", led);
        return;
    }
    if (saving_ && led < 4) {
        saved_[led] = pattern;
        Diag("LED saved: %d, color: %s notify: %d", led, pattern, notify ? 1 : 0);
    } else {
        Diag("LED set: %d, color: %s notify: %d", led, pattern, notify ? 1 : 0);
        leds_->SetLed(led, pattern);
    }
    if (notify)
        for (Listener* listener : listeners_)
            listener->notify_led_color(led, pattern);
}

String LEDManager::getLed(int led)
{
    MonitorLock lock(*this);
    HXL_ASSERT(led >= 0 && led < MAX_LED_INDEX);
    return String(leds_->GetLed(led));
}

void LEDManager::addListener(Listener* listener) { listeners_.push_back(listener); }

void LEDManager::removeListener(Listener* listener) { listeners_.remove(listener); }

void LEDManager::onNotify(KXEvent* event)
{
    if (auto* button = cached_cast<ButtonStateEvent>(event)) {
        if (LogOn(log_level_Diag))
            Diag("** button event: %s", button->print().c_str());
        if (button->GetButton() == BN_SPEAKER) {
            speaker_ = button->isOn() ? "RRRR" : OFF;
            setLed(4, speaker_, true);
        }
    } else if (auto* tel = cached_cast<TelephonyEvent>(event)) {
        telephonyRule(tel);
    } else if (auto* menu = cached_cast<MenuActiveEvent>(event)) {
        menu_active_ = menu->isActive();
        setLed(4, menu_active_ ? "ROOO" : speaker_.c_str(), true);
    } else if (auto* changed = cached_cast<WindowChangedEvent>(event)) {
        windowChanged(changed);
    } else if (auto* dialing = cached_cast<DialingEvent>(event)) {
        if (lineValid(dialing->line(), -1)) {
            setLineLed(dialing->line(), "OGOG");
            updateEncryptionLed(dialing->line());
        }
    } else if (auto* system = cached_cast<SystemEvent>(event)) {
        if (system->reason() == 0)
            for (int led = 0; led < 4; ++led)
                setLed(led, OFF, true);
    } else if (auto* sys = cached_cast<SysWindowEvent>(event)) {
        if (sys->isActive()) {
            for (int led = 0; led < 4; ++led)
                saved_[led] = getLed(led);
            static const char* const running[4] = {"YOOO", "OYOO", "OOYO", "OOOY"};
            for (int led = 0; led < 4; ++led)
                setLed(led, running[led], true);
            saving_ = true;
        } else {
            saving_ = false;
            for (int led = 0; led < 4; ++led) {
                const String saved = saved_[led];
                setLed(led, saved, true);
            }
        }
    }
}

void LEDManager::windowChanged(WindowChangedEvent* event)
{
    Window* to = event->to();
    auto* tag = cached_cast<MenuTag>(to);
    menu_window_ = tag != nullptr && tag->isMenu();
    setLed(4, menuShown() ? "ROOO" : speaker_.c_str(), true);
    if (cached_cast<EncryptWindow>(to) != nullptr) {
        encrypt_window_ = true;
        setLed(2, "RRGG", true);
    } else if (cached_cast<EncryptWindow>(event->from()) != nullptr) {
        encrypt_window_ = false;
        setLed(2, is(encryption_[0], OFF) ? message_ : encryption_[0], true);
    } else if (cached_cast<Menu>(to) == nullptr) {
        page_ = OFF;
        if (is(mute_, OFF)) {
            setLed(5, OFF, true);
        } else {
            mute_ = "RROO";
            setLed(5, mute_, true);
        }
    }
}

// A line outside 1..2 would address no line LED: such an event is logged and changes none.
bool LEDManager::lineValid(int line, int type)
{
    if (line >= 1 && line <= 2)
        return true;
    Warn("event %d for line %d: no line LED changed", type, line);
    return false;
}

void LEDManager::setLineLed(int line, const char* pattern) { setLed(line - 1, pattern, true); }

void LEDManager::telephonyRule(TelephonyEvent* event)
{
    if (LogOn(log_level_Diag))
        Diag("event: %s  active line: %d", event->print().c_str(), active_line_);
    KXbaseSession* session = event->getSession();
    const int line = session != nullptr ? call_port->lineNumber(session) : 0;
    const int type = event->getType();
    switch (type) {
    case KX_Tel_Line_Activated_Ev_Type:
    case KX_Tel_Proceeding_Ev_Type:
    case KX_Tel_Ringing_Ev_Type:
    case KX_Tel_Connected_Ev_Type:
    case KX_Tel_Disconnected_Ev_Type:
    case KX_Tel_OnHold_Ev_Type:
    case KX_Tel_OffHold_Ev_Type:
    case KX_Tel_FarEndDisconnect_Ev_Type:
    case KX_Tel_Conf_Started_Ev_Type:
    case KX_Tel_Encrypt_On_Ev_Type:
        if (!lineValid(line, type))
            return;
        break;
    default:
        break;
    }
    switch (type) {
    case KX_Tel_Idle_Ev_Type:
        active_line_ = 0;
        if (!is(message_, OFF))
            setLed(2, message_, true);
        else if (!encrypt_window_)
            setLed(2, encryption_[0], true);
        updatePageMuteLed(session);
        break;
    case KX_Tel_Line_Activated_Ev_Type:
        active_line_ = line;
        setLineLed(line, "GOOO");
        updateEncryptionLed(line);
        updatePageMuteLed(session);
        break;
    case KX_Tel_Proceeding_Ev_Type: {
        const int code = event->getFailureCode();
        if (code == 0)
            setLineLed(line, "GGGO");
        else if (code == 1)
            setLineLed(line, "GGGR");
        else if (code == 2 || code == 3 || (code >= 5 && code <= 13))
            setLineLed(line, "GRGR");
        updateEncryptionLed(line);
        updatePageMuteLed(session);
        break;
    }
    case KX_Tel_Ringing_Ev_Type:
        setLineLed(line, "RORO");
        updateEncryptionLed(line);
        updatePageMuteLed(session);
        break;
    case KX_Tel_Connected_Ev_Type:
        active_line_ = line;
        setLineLed(line, "GGGG");
        updateMuteMarks();
        updateEncryptionLed(line);
        updatePageMuteLed(session);
        break;
    case KX_Tel_Disconnected_Ev_Type:
        setLineLed(line, OFF);
        updatePageMuteLed(session);
        break;
    case KX_Tel_OnHold_Ev_Type:
    case KX_Tel_OffHold_Ev_Type: {
        bool green = true;
        if (call_port->isLineInConference(line)) {
            KXbaseSession* mon = call_port->monitoringSession();
            green = mon != nullptr && call_port->monitoredSession(mon) == session && !call_port->isUIAttached(mon);
        }
        const bool hold = type == KX_Tel_OnHold_Ev_Type;
        setLineLed(line, hold ? (green ? "OOGG" : "OOYY") : (green ? "GGGG" : "YYYY"));
        updateMuteMarks();
        updateEncryptionLed(line);
        break;
    }
    case KX_Tel_BusyOn_Ev_Type:
        dnd_ = "RRRR";
        setLed(3, dnd_, true);
        break;
    case KX_Tel_BusyOff_Ev_Type:
        dnd_ = OFF;
        setLed(3, forward_, true);
        break;
    case KX_Tel_FrwdOn_Ev_Type:
        forward_ = "GGGG";
        if (is(dnd_, OFF))
            setLed(3, forward_, true);
        break;
    case KX_Tel_FrwdOff_Ev_Type:
        forward_ = OFF;
        if (is(dnd_, OFF))
            setLed(3, OFF, true);
        break;
    case KX_Tel_FarEndDisconnect_Ev_Type:
        setLineLed(line, "RRRR");
        updatePageMuteLed(session);
        break;
    case KX_Tel_Muted_Ev_Type:
        mute_ = is(page_, OFF) ? "RROO" : "RORO";
        if (!menuShown())
            setLed(5, mute_, true);
        updateMuteMarks();
        break;
    case KX_Tel_UnMuted_Ev_Type:
        mute_ = OFF;
        if (!menuShown())
            setLed(5, page_, true);
        updateMuteMarks();
        break;
    case KX_Tel_Conf_Started_Ev_Type: {
        KXbaseSession* mon = call_port->monitoringSession();
        if (mon != nullptr && mon == session && !call_port->isUIAttached(mon))
            break;
        setLineLed(line, "YYYY");
        updateMuteMarks();
        updateEncryptionLed(line);
        updatePageMuteLed(session);
        break;
    }
    case KX_Tel_Encrypt_On_Ev_Type:
        encryption_[line] = "GGGG";
        if (line == active_line_) {
            setLed(2, encryption_[line], true);
            encryption_[0] = encryption_[line];
        }
        updateEncryptionLed(line);
        break;
    case KX_Tel_Encrypt_Off_Ev_Type:
    case KX_Tel_Encrypt_Far_Off_Ev_Type:
        encryption_[line >= 1 && line <= 2 ? line : 0] = OFF;
        encryptOff(line);
        break;
    case KX_Tel_Encrypt_Rejected_Ev_Type: {
        const int entry = line >= 1 && line <= 2 ? line : 0;
        if (session != nullptr && call_port->isEncrypted(session)) {
            encryption_[entry] = "GGGG";
            if (line == active_line_)
                encryption_[0] = encryption_[entry];
        } else {
            encryption_[entry] = "GRGR";
            encryptOff(line);
        }
        break;
    }
    case KX_Tel_Msg_On_Ev_Type:
    case KX_Tel_Msg_Off_Ev_Type:
    case KX_Tel_IM_On_Ev_Type:
    case KX_Tel_IM_Off_Ev_Type: {
        char text[5];
        std::memcpy(text, message_.c_str(), 4);
        text[4] = '\0';
        const char* half = type == KX_Tel_Msg_On_Ev_Type ? "RR" : type == KX_Tel_IM_On_Ev_Type ? "YY" : "OO";
        std::memcpy(type <= KX_Tel_Msg_Off_Ev_Type ? text : text + 2, half, 2);
        message_ = text;
        messageDisplay();
        break;
    }
    default:
        break;
    }
}

// The steps of an encryption-off report after the line's entry is set.
void LEDManager::encryptOff(int line)
{
    if (line == active_line_ || active_line_ == 0) {
        if (!encrypt_window_)
            setLed(2, message_, true);
        encryption_[0] = OFF;
    }
}

void LEDManager::messageDisplay()
{
    if (encrypt_window_)
        return;
    if (active_line_ != 0 && !is(encryption_[active_line_], OFF))
        return;
    setLed(2, message_, true);
}

void LEDManager::updateEncryptionLed(int line)
{
    if (line < 1 || line > 2)
        return;
    if (line == active_line_) {
        if (is(encryption_[line], OFF)) {
            setLed(2, message_, true);
        } else {
            encryption_[line] = maskPattern("GGGG", getLed(line - 1));
            setLed(2, encryption_[line], true);
            encryption_[0] = encryption_[line];
        }
    } else if (!is(encryption_[line], OFF)) {
        encryption_[line] = maskPattern("GGGG", getLed(line - 1));
    }
}

String LEDManager::maskPattern(const String& base, const String& shape)
{
    char text[5];
    for (int i = 0; i < 4; ++i)
        text[i] = shape.c_str()[i] == 'O' ? 'O' : base.c_str()[i];
    text[4] = '\0';
    return String(text);
}

void LEDManager::updatePageMuteLed(KXbaseSession* session)
{
    if (session != nullptr && call_port->isPagingCall(session)) {
        page_ = "RRRR";
        if (is(mute_, OFF)) {
            setLed(5, page_, true);
        } else {
            mute_ = "RORO";
            setLed(5, mute_, true);
        }
    } else {
        page_ = OFF;
        if (!is(mute_, OFF)) {
            mute_ = "RROO";
            setLed(5, mute_, true);
        } else {
            setLed(5, page_, true);
        }
    }
}

void LEDManager::updateMuteMarks()
{
    const bool muted = call_port->muteStatus();
    static const char* const marks[4][2] = {{"GGGG", "GGGR"}, {"OOGG", "GGOR"}, {"YYYY", "YYYR"}, {"OOYY", "YYOR"}};
    for (int led = 0; led < 2; ++led) {
        const String shown = getLed(led);
        for (const auto& mark : marks) {
            if (is(shown, mark[muted ? 0 : 1])) {
                setLed(led, mark[muted ? 1 : 0], true);
                break;
            }
        }
    }
}

}  // namespace KX
