// The call screens' session lookup, and the ringing and call-ended screens.
#pragma once

#include <map>

#include "ui/default_handler.h"
#include "ui/line_view.h"
#include "ui/window_timer.h"

class KXbaseSession;
class TelephonyEvent;

namespace KX {

// How the call screens see call control's sessions: the line-view face of a session (null: none).
// Start-up installs the phone's own; the default knows no session.
class ScreenSessionPort {
public:
    virtual ~ScreenSessionPort() = default;
    virtual LineSession* lineSession(KXbaseSession* /*session*/) { return nullptr; }
    // Call control's status code of a session (11: a held conference leg or a later held line).
    virtual int callStatus(LineSession* /*session*/) { return 0; }
    // Hands an event to the session manager's queue (at the back); takes it over.
    virtual void postToCallControl(KXEvent* event) { event->release(); }
    // The session controller's session of line 1 or 2 (null: none).
    virtual KXbaseSession* lineCall(int /*line*/) { return nullptr; }
    // Whether the session is the consultation call of a transfer.
    virtual bool isTransferConsultCall(KXbaseSession* /*session*/) { return false; }
};

void SetScreenSessionPort(ScreenSessionPort* port);
ScreenSessionPort* GetScreenSessionPort();
LineSession* lineSessionOf(KXbaseSession* session);

// How long the call screens show an event's result (DISPLAY_EVENTS, ms).
int displayEventsMs();

// The line number of a line-view session, -1 for none (for the logs).
int lineOf(LineSession* session);

// Opens the volume screen over window's screen for Up and Down (paging off, 2000 ms); true when
// the key was one of them.
bool openVolumeOnStep(Window* window, KXEvent* event);

// The incoming-call screen: lists the ringing calls and follows them, also while covered, until
// none is left; the hook, line and send keys go on to the default handling.
class RingingWindow : public LineView {
public:
    RingingWindow(Window* parent, KXbaseSession* session)
        : RingingWindow(parent->getScreen(), session)
    {
    }
    RingingWindow(Screen* screen, KXbaseSession* session);
    ~RingingWindow() override = default;
    // Call control's session of the line shown (null: none); the hook keys answer it.
    KXbaseSession* ringingSession() const;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;

private:
    void logState(const char* format);
    void add(KXbaseSession* call);

    std::map<LineSession*, KXbaseSession*> calls_;
};

// The call-ended screen: shows one ended call until call control releases its session.
class DisconnectWindow : public LineView {
public:
    DisconnectWindow(Window* parent, KXbaseSession* session);
    ~DisconnectWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void onNotify(KXEvent* event) override;
};

// The screen of a call in set-up, or of a failed set-up, hold or resume: a failure result stays for
// the event display time, then the line key is emulated (failed call) or the window closes.
class ProceedingWindow : public LineView {
public:
    ProceedingWindow(Window* parent, TelephonyEvent* event);
    ~ProceedingWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;
    void printExpanded(int state) override;

    int failureCode() const { return failure_code_; }
    bool resultShown() const { return result_shown_; }
    bool callEnded() const { return call_ended_; }
    bool finishDone() const { return finish_done_; }

private:
    void finish();
    void startDisplayTimer();

    WindowTimer timer_;
    int32_t failure_code_;
    bool result_shown_ = false;
    bool call_ended_ = false;
    bool finish_done_ = false;
    bool release_on_finish_ = true;
    KXbaseSession* active_call_;
};

// The connected-call screen: lists the established calls and hands over to the proceeding, call-ended
// and message screens; closes when its last call is gone.
class InCallWindow : public LineView {
public:
    InCallWindow(Window* parent, KXbaseSession* session)
        : InCallWindow(parent->getScreen(), session)
    {
    }
    InCallWindow(Screen* screen, KXbaseSession* session);
    ~InCallWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void onNotify(KXEvent* event) override;

private:
    bool handleCallEvent(TelephonyEvent* event);
};

// The phone screens' side of the UI manager's default handling: it opens and recognises the
// ringing and in-call screens; start-up derives the call-control side from it.
class ScreensHandlerPort : public DefaultHandlerPort {
public:
    Window* newIdleWindow() override;
    Window* newCollectWindow(KeyEvent* key, int line) override;
    Window* newRingingWindow(KXbaseSession* session) override;
    Window* newInCallWindow(KXbaseSession* session) override;
    // The conference, park result, encryption warning and forward menu (feature_screens.cpp).
    Window* newConferenceWindow(KXbaseSession* session) override;
    Window* newParkWindow(ParkEvent* event) override;
    Window* newEncryptWindow(const String& text) override;
    Window* newForwardWindow() override;
    bool isConferenceWindow(Window* window) override;
    bool isRingingWindow(Window* window) override;
    bool isInCallWindow(Window* window) override;
    bool isProceedingWindow(Window* window) override;
    KXbaseSession* ringingSession(Window* window) override;
    bool windowHasSession(Window* window, KXbaseSession* session) override;
    // The system window, the main menu, and the name-resolution window of a lookup in progress (status
    // not 0), on the UI's screen.
    Window* newSystemWindow(int reason) override;
    Window* newMainMenu(const String& title) override;
    Window* newResolveWindow(KXEvent* event) override;
};

}  // namespace KX
