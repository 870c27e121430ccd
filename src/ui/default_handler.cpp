// The default handling of events that no window took, the window comparators and the hold reminder.
#include "ui/default_handler.h"

#include <atomic>

#include "config/i18n_event.h"
#include "hxl/hxl_assert.h"
#include "runtime/button_codes.h"
#include "runtime/cached_cast.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "runtime/upper_ports.h"
#include "ui/key_translator.h"
#include "ui/line_view.h"
#include "ui/system_window_tag.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_window.h"
#include "ui/window_events.h"

namespace KX {

namespace {

std::atomic<DefaultHandlerPort*> g_port {nullptr};

// The port in force: the installed one, else one that has no screens and no call control.
DefaultHandlerPort& port()
{
    static DefaultHandlerPort none;
    // Loaded once, so the test and the returned reference use the same pointer even if another
    // port is installed in between.
    DefaultHandlerPort* p = g_port.load();
    return p != nullptr ? *p : none;
}

// The comparators built on this pass over the active window, so a search finds only windows behind
// it.
bool waiting(Window* window) { return window != UIManager::instance()->GetActiveWindow(); }

// Makes a window that waits on the stack the active one.
void bringForward(Window* window)
{
    UIManager::instance()->PopWindow(window);
    window->push();
}

// Puts a window on top of the stack, behind the active window.
void queue(Window* window) { UIManager::instance()->PushWindow(window, nullptr); }

// Accepts null, which is how a port declines to supply a window; nothing opens then.
void open(Window* window)
{
    if (window != nullptr)
        window->push();
}

// Relies on the codes from BN_ONE to BN_NINE being consecutive: BN_ONE + 4 gives '5'. Whatever is
// not a digit or star comes out as '#', so the caller checks isDigitButton first.
char dtmfChar(int button)
{
    if (button >= BN_ONE && button <= BN_NINE)
        return static_cast<char>('1' + button - BN_ONE);
    if (button == BN_ZERO)
        return '0';
    return button == BN_STAR ? '*' : '#';
}

}  // namespace

// Gives 0 when there is no session or no reader is installed; HoldNotifier depends on 0 being
// neither of its lines.
int DefaultHandlerPort::sessionLine(KXbaseSession* session)
{
    SessionLineReader reader = GetSessionLineReader();
    return reader != nullptr && session != nullptr ? reader(session) : 0;
}

// Only the pointer is kept, so the port has to outlive its use. Null brings back the built-in one.
void SetDefaultHandlerPort(DefaultHandlerPort* p) { g_port.store(p); }

DefaultHandlerPort* GetDefaultHandlerPort() { return g_port.load(); }

bool ringing_comp::operator()(Window* window) { return port().isRingingWindow(window) && waiting(window); }

bool DefaultHandlerPort::isSystemWindow(Window* window) { return cached_cast<SystemWindowTag>(window) != nullptr; }

bool system_comp::operator()(Window* window) { return port().isSystemWindow(window) && waiting(window); }

// A null session matches any waiting in-call window; otherwise the window must also hold that
// session.
bool in_call_comp::operator()(Window* window)
{
    return port().isInCallWindow(window) && waiting(window) &&
        (session_ == nullptr || port().windowHasSession(window, session_));
}

bool conf_comp::operator()(Window* window)
{
    return port().isConferenceWindow(window) && waiting(window) &&
        (session_ == nullptr || port().windowHasSession(window, session_));
}

void UIManagerImpl::KeyFeedback(KeyEvent* key)
{
    const int b = key->getButton();
    DefaultHandlerPort& p = port();
    // With a line active a digit sounds as its tone and also goes to call control. Without one, or
    // in volume mode 3, it only clicks like another key, and a key code of 0 makes no sound.
    if (activeLine_ != 0 && p.volumeMode() != 3 && isDigitButton(b)) {
        if (!p.isProceedingWindow(GetActiveWindow()))
            p.cancelDialTone(activeLine_);
        Debg("Playing DTMF:%c to speaker.", dtmfChar(b));
        p.playDtmf(dtmfChar(b));
        p.postToCallControl(new ButtonEvent(b, -1));
    } else if (key->key() != 0) {
        p.playClick();
    }
}

void UIManagerImpl::DefaultHandler(KXEvent* event)
{
    // An installed handler replaces everything below, including the call and key handling.
    if (defaultHandler_) {
        defaultHandler_(event);
        return;
    }
    DefaultHandlerPort& p = port();
    // The first cast that fits wins, so a type derived from another one tested here has to be
    // tested before it.
    if (auto* park = cached_cast<ParkEvent>(event)) {
        open(p.newParkWindow(park));
    } else if (cached_cast<TelephonyEvent>(event) != nullptr) {
        DefaultTelephony(event);
    } else if (auto* key = cached_cast<KeyEvent>(event)) {
        DefaultKey(key);
    } else if (auto* system = cached_cast<SystemEvent>(event)) {
        // A system window already waiting behind the active one keeps a further one from opening.
        system_comp comp;
        if (FindWindow(comp) == nullptr)
            open(p.newSystemWindow(system->reason()));
    } else if (auto* encrypt = cached_cast<EncryptEvent>(event)) {
        open(p.newEncryptWindow(encrypt->text()));
    } else if (auto* dial = cached_cast<DialLocationEvent>(event)) {
        const String number = dial->party().number();
        p.postToCallControl(
            new HookEvent(dial->button(), number.c_str(), dial->party().call_type_ == PartyRecord::CT_PARKED ? 0 : 3));
    } else if (cached_cast<I18nEvent>(event) != nullptr) {
        p.setLocale();
    } else {
        open(p.newResolveWindow(event));
    }
}

void UIManagerImpl::DefaultTelephony(KXEvent* event)
{
    // Unchecked cast: the caller has already established that this is a TelephonyEvent.
    auto* tel = static_cast<TelephonyEvent*>(event);
    DefaultHandlerPort& p = port();
    KXbaseSession* session = tel->getSession();
    switch (tel->getType()) {
    case 3: {  // a new incoming call
        ringing_comp comp;
        // A ringing window that already waits is used again, not doubled. It is taken off the
        // stack first, then goes behind the active window during a call or on top when no line is
        // active.
        if (Window* ringing = FindWindow(comp)) {
            PopWindow(ringing);
            if (p.firstActiveLine() != 0) {
                queue(ringing);
            } else {
                ringing->push();
            }
        } else if (p.firstActiveLine() != 0) {
            // The user stays in the call screen; the ringing window comes when it closes.
            if (Window* w = p.newRingingWindow(session))
                queue(w);
        } else {
            Window* w = p.newRingingWindow(session);
            if (w != nullptr) {
                // The translator window is pushed first so that it lies directly under the ringing
                // window, and only once there is a ringing window to go above it.
                if (Screen* screen = GetScreen())
                    (new DefKeyTranslatorWindow(screen))->push();
                w->push();
            }
        }
        break;
    }
    case 4: {  // answered
        // Null, so any waiting in-call window is brought forward, whichever session it shows.
        in_call_comp comp(nullptr);
        if (Window* w = FindWindow(comp)) {
            bringForward(w);
        } else {
            open(p.newInCallWindow(session));
        }
        break;
    }
    case 7: {  // off hold
        // The session may be shown in a call window or in a conference; the call window is tried
        // first. If neither waits, nothing is opened.
        in_call_comp inCall(session);
        conf_comp conf(session);
        Window* w = FindWindow(inCall);
        if (w == nullptr)
            w = FindWindow(conf);
        if (w != nullptr)
            bringForward(w);
        break;
    }
    case 16: {  // conference
        // conf_comp never matches the active window, so without this test a conference already in
        // front would get a second window.
        if (p.isConferenceWindow(GetActiveWindow()))
            break;
        conf_comp comp(nullptr);
        Window* w = FindWindow(comp);
        if (w != nullptr) {
            PopWindow(w);
        } else {
            w = p.newConferenceWindow(session);
        }
        if (w == nullptr)
            break;
        // Dialing is not interrupted: the conference window waits until the collect window closes.
        if (GetUIState() == 3) {
            queue(w);
        } else {
            w->push();
        }
        break;
    }
    case 21:
        Post(new EncryptEvent(i18n("Warning:\nEncryption off\nby far end.")), false);
        break;
    case 22: {
        HXL_ASSERT(session);  // "sess"
        const bool encrypted = p.isSessionEncrypted(session);
        const String format =
            checkedFormat(encrypted ? "Can't turn encryption off on line %d" : "Can't encrypt line %d");
        Post(new EncryptEvent(String::format(format.c_str(), p.sessionLine(session))), false);
        break;
    }
    case 30:
        HXL_ASSERT(p.hasLocations());  // "locationsReadAccessor()->loc_list.size() > 0"
        open(p.newLocationMenu());
        break;
    default:
        break;
    }
}

void UIManagerImpl::DefaultKey(KeyEvent* key)
{
    Window* active = GetActiveWindow();
    if (active == nullptr)
        return;
    DefaultHandlerPort& p = port();
    const int b = key->getButton();
    // Idle means that the base window is in front. Elsewhere Menu and forward are dropped here
    // without effect.
    const bool idle = active == baseWindow_;
    if (b == BN_MENU) {
        if (idle)
            open(p.newMainMenu(i18n("Menu")));
        return;
    }
    if (b == BN_TRANS) {
        p.postToCallControl(new HookEvent(BN_TRANS, nullptr, -1));
        return;
    }
    if (b == BN_FWD) {
        if (idle)
            open(p.newForwardWindow());
        return;
    }
    if (!isHookButton(b)) {
        if (isCallControlButton(b)) {
            // The button goes out with the line of the session in view, or -1 when the active
            // window is no line view or has no session.
            auto* view = cached_cast<LineView>(active);
            const int line =
                view != nullptr && view->getSession() != nullptr ? view->getSession()->GetLineNumber() : -1;
            p.postToCallControl(new ButtonEvent(b, line));
        }
        return;
    }
    if (p.isRingingWindow(active)) {
        KXbaseSession* session = p.ringingSession(active);
        if (session != nullptr) {
            // The press is tied to the ringing session's line and not to the active line. The Line
            // wrapper keeps that number apart from the plain int passed in the other calls.
            p.postToCallControl(new HookEvent(b, nullptr, HookEvent::Line {p.sessionLine(session)}));
        } else {
            p.postToCallControl(new HookEvent(b, nullptr, -1));
        }
        return;
    }
    if (isLineButton(b)) {
        const int line = b - 15;
        // Dialing starts only on another line whose state is 0 and which is not a monitor line. In
        // the other cases, or when the port supplies no window, the press goes to call control.
        if (line != activeLine_ && p.lineState(line) == 0 && !p.isMonitorLine(line)) {
            if (Window* w = p.newCollectWindow(key, 0)) {
                w->push();
                return;
            }
        }
        p.postToCallControl(new HookEvent(b, nullptr, -1));
        return;
    }
    // Hook, second hook, speaker, send and soft hook: dial when the press seizes an idle line.
    const bool seizes = (!p.isButtonStateCurrent(b) && activeLine_ == 0 && p.firstIdleLine() != 0) || b == BN_SOFT_HOOK;
    if (!seizes || (activeLine_ == 0 && p.heldLinesCount() != 0)) {
        p.postToCallControl(new HookEvent(b, nullptr, -1));
        return;
    }
    // activeLine_ can be other than 0 here only for the soft hook, since the other buttons need it
    // to be 0 to get this far.
    if (Window* w = p.newCollectWindow(key, activeLine_)) {
        w->push();
    } else {
        p.postToCallControl(new HookEvent(b, nullptr, -1));
    }
}

HoldNotifier::HoldNotifier()
{
    UIManager::instance()->AddListener(this, &typeid(TimeEvent));
    UIManager::instance()->AddListener(this, &typeid(TelephonyEvent));
}

HoldNotifier::~HoldNotifier() { UIManager::instance()->RemoveListener(this); }

void HoldNotifier::onNotify(KXEvent* event)
{
    if (cached_cast<TimeEvent>(event) != nullptr) {
        // The thirtieth TimeEvent takes the count to 30, which resets it and plays the tone if a
        // line is held. Counting goes on with nothing on hold, hence the reset at the first hold
        // below.
        if (++ticks_ > 29) {
            ticks_ = 0;
            if (onHold_[0] || onHold_[1])
                port().playHoldTone();
        }
        return;
    }
    auto* tel = cached_cast<TelephonyEvent>(event);
    if (tel == nullptr)
        return;
    const int kind = tel->getType();
    // Type 6 marks a line as held; 5 and 7 clear the mark.
    if (kind != 5 && kind != 6 && kind != 7)
        return;
    const int line = tel->getSession() != nullptr ? port().sessionLine(tel->getSession()) : 0;
    if (kind == 6) {
        // The first reminder comes 30 s after the first hold.
        if (!onHold_[0] && !onHold_[1])
            ticks_ = 0;
        if (line == 1 || line == 2)
            onHold_[line - 1] = true;
    } else if (line == 1 || line == 2) {
        onHold_[line - 1] = false;
    }
}

}  // namespace KX
