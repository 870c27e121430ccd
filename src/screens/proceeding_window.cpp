// The screen of a call in set-up and of a failed set-up, hold or resume.
#include "screens/call_screens.h"

#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "ui/key_translator.h"
#include "ui/window_events.h"

namespace KX {

namespace {
// Tracks one call from line activation to its connection or end, and limits how long a failure
// stays on view. The failure code steers this: paint() or a proceeding event starts the timer, and
// the timer or a key then runs finish(), which either sends a hook event for the line or closes
// the window. Flags keep a completed finish() from being repeated. While the window is covered,
// onNotify() still passes a disconnect to handleEvent().
constexpr int kNotPlaced = 5;
constexpr int kHoldFailed = 9;
constexpr int kResumeFailed = 10;
// Shares the value 10 with kResumeFailed, but it is a state for printExpanded() and not a failure
// code, so the two must not be merged.
constexpr int kFarEndRinging = 10;
constexpr int kUIStateDialing = 4;
constexpr int kFirstLineHook = 15;  // + line: BN_CALL1, BN_CALL2
}  // namespace

ProceedingWindow::ProceedingWindow(Window* parent, TelephonyEvent* event)
    : LineView(parent->getScreen())
    , timer_(this, false)
    , failure_code_(event->getFailureCode())
    , active_call_(event->getSession())
{
    if (LineSession* s = lineSessionOf(active_call_))
        addSession(s);
    subscribe(typeid(TelephonyEvent));
    updateView();
    Diag("ProceedingWindow created");
}

void ProceedingWindow::startDisplayTimer()
{
    timer_.stop();
    timer_.start(displayEventsMs());
}

void ProceedingWindow::paint()
{
    if (failure_code_ == kNotPlaced) {
        result_shown_ = true;
        startDisplayTimer();
    } else if (failure_code_ == kHoldFailed || failure_code_ == kResumeFailed) {
        result_shown_ = true;
        // After a failed hold or resume, finish() has to take its closing branch; with the flag
        // left set it would send a hook event for the call's line.
        release_on_finish_ = false;
        startDisplayTimer();
    }
    LineView::paint();
}

void ProceedingWindow::finish()
{
    if (activeSession() == nullptr) {
        Err("ProceedingWindow: no active session");
        return;
    }
    // The button code is 15 plus the line number, so line number 1 gives 16. This branch leaves
    // the window open; a disconnect event for the active session closes it.
    if (release_on_finish_) {
        GetScreenSessionPort()->postToCallControl(
            new HookEvent(kFirstLineHook + activeSession()->GetLineNumber(), nullptr, -1));
    } else if (isActive()) {
        close();
    }
    finish_done_ = true;
}

bool ProceedingWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (openVolumeOnStep(this, event))
            return true;
        // Any key but a hook button cuts the display time short, and the key still goes on to
        // LineView afterwards.
        if (!call_ended_ && !finish_done_ && result_shown_ && !isHookButton(key->getButton()))
            finish();
        return LineView::handleEvent(event);
    }
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event)) {
        LineSession* session = lineSessionOf(tel->getSession());
        switch (tel->getType()) {
        case KX_Tel_Line_Activated_Ev_Type:
            active_call_ = tel->getSession();
            setActiveSession(session);
            printf(0, 0, i18n("%d. Calling").c_str(), lineOf(session));
            refresh(false);
            return true;
        case KX_Tel_Proceeding_Ev_Type:
            failure_code_ = tel->getFailureCode();
            if (failure_code_ == kNotPlaced) {
                result_shown_ = true;
                startDisplayTimer();
            }
            updateView();
            return true;
        case KX_Tel_Ringing_Ev_Type:
            return false;
        case KX_Tel_Connected_Ev_Type:
            // The event is refused so that it can go on, and the mark makes activate() close this
            // window should it return to the front.
            markHandled(true);
            return false;
        case KX_Tel_Disconnected_Ev_Type:
            call_ended_ = true;
            if (session != nullptr && session == activeSession()) {
                markHandled(true);
                if (isActive())
                    close();
            }
            return true;
        case KX_Tel_FarEndDisconnect_Ev_Type:
            if (session != nullptr && session == activeSession()) {
                markHandled(true);
                call_ended_ = true;
                close();
                // The window is closed before the same event object is posted again, with a
                // reference added for the second delivery.
                tel->incRef();
                postEvent(tel, true);
            }
            return true;
        case KX_Tel_Encrypt_Rejected_Ev_Type:
            return true;
        default:
            return LineView::handleEvent(event);
        }
    }
    if (timer_.is(event)) {
        markHandled(true);
        if (!call_ended_ && !finish_done_)
            finish();
        return true;
    }
    if (dynamic_cast<EncryptEvent*>(event) != nullptr)
        return true;
    return LineView::handleEvent(event);
}

void ProceedingWindow::onNotify(KXEvent* event)
{
    auto* tel = dynamic_cast<TelephonyEvent*>(event);
    // An active window gets the event through handleEvent() directly, so acting on it here as well
    // would process one disconnect twice.
    if (!isActive() && tel != nullptr && tel->getType() == KX_Tel_Disconnected_Ev_Type)
        handleEvent(event);
}

void ProceedingWindow::activate(Window* previous)
{
    (void)previous;
    Diag("ProceedingWindow activated");
    if (isHandled()) {
        close();
        return;
    }
    UIManager::instance()->SetUIState(kUIStateDialing);
    hideCursor();
}

void ProceedingWindow::onDestroy()
{
    unsubscribeAll();
    timer_.stop();
    if (!call_ended_ && (failure_code_ == kHoldFailed || failure_code_ == kResumeFailed)) {
        // The event restates what the call still is: a failed hold (9) posts OffHold, a failed
        // resume (10) posts OnHold.
        const int type = failure_code_ == kHoldFailed ? KX_Tel_OffHold_Ev_Type : KX_Tel_OnHold_Ev_Type;
        postEvent(new TelephonyEvent(type, active_call_, 0), true);
    }
    LineView::onDestroy();
}

void ProceedingWindow::printExpanded(int state)
{
    // The active session is drawn with state 10 whatever state was passed in; other sessions keep
    // theirs.
    LineView::printExpanded(getSession() != nullptr && getSession() == activeSession() ? kFarEndRinging : state);
}

}  // namespace KX
