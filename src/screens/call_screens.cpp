// The session lookup of the call screens, and the ringing and call-ended screens.
#include "screens/call_screens.h"

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/cached_cast.h"
#include "runtime/events.h"
#include "screens/collect_window.h"
#include "screens/idle_window.h"
#include "screens/volume_window.h"
#include "ui/ui_manager_impl.h"

namespace KX {

namespace {
ScreenSessionPort g_default_sessions;
ScreenSessionPort* g_sessions = &g_default_sessions;
constexpr int kVolumeTimeoutMs = 2000;
}  // namespace

void SetScreenSessionPort(ScreenSessionPort* port) { g_sessions = port != nullptr ? port : &g_default_sessions; }
ScreenSessionPort* GetScreenSessionPort() { return g_sessions; }

LineSession* lineSessionOf(KXbaseSession* session)
{
    return session != nullptr ? g_sessions->lineSession(session) : nullptr;
}

int displayEventsMs()
{
    general_info_RA guard;
    return KXConfigManager::instance()->general_info().display_events;
}

int lineOf(LineSession* session) { return session != nullptr ? session->GetLineNumber() : -1; }

bool openVolumeOnStep(Window* window, KXEvent* event)
{
    auto* key = cached_cast<KeyEvent>(event);
    if (key == nullptr || (key->getButton() != BN_UP && key->getButton() != BN_DOWN))
        return false;
    (new VolumeWindow(window, false, kVolumeTimeoutMs))->push();
    return true;
}

RingingWindow::RingingWindow(Screen* screen, KXbaseSession* session)
    : LineView(screen)
{
    add(session);
    logState("RingingWindow c-tor. Current line: %d, active line: %d, sessions: %d");
    // Drawn when it is shown (activate): the screen may wait behind a call first, and nothing shows the
    // window before.
    subscribe(typeid(TelephonyEvent));
    Diag("RingingWindow created");
}

void RingingWindow::add(KXbaseSession* call)
{
    LineSession* s = lineSessionOf(call);
    if (s == nullptr)
        return;
    addSession(s);
    calls_[s] = call;
}

KXbaseSession* RingingWindow::ringingSession() const
{
    auto found = calls_.find(getSession());
    return found != calls_.end() ? found->second : nullptr;
}

void RingingWindow::logState(const char* format)
{
    Diag(format, lineOf(getSession()), lineOf(activeSession()), sessionCount());
}

bool RingingWindow::handleEvent(KXEvent* event)
{
    if (cached_cast<KeyEvent>(event) != nullptr) {
        if (openVolumeOnStep(this, event))
            return true;
        return LineView::handleEvent(event);
    }
    auto* tel = cached_cast<TelephonyEvent>(event);
    if (tel == nullptr)
        return LineView::handleEvent(event);
    LineSession* session = lineSessionOf(tel->getSession());
    switch (tel->getType()) {
    case KX_Tel_Ringing_Ev_Type:
        markHandled(false);
        add(tel->getSession());
        logState("RingingWindow::handleEvent(): current line: %d, active line: %d, sessions: %d");
        updateView();
        return true;
    case KX_Tel_Connected_Ev_Type:
        removeSession(session);
        calls_.erase(session);
        if (sessionCount() == 0)
            markHandled(true);
        return false;
    case KX_Tel_Disconnected_Ev_Type:
    case KX_Tel_Conf_Started_Ev_Type:
        removeSession(session);
        calls_.erase(session);
        if (sessionCount() > 0) {
            updateView();
        } else {
            markHandled(true);
            if (isActive())
                close();
        }
        return tel->getType() == KX_Tel_Disconnected_Ev_Type;
    default:
        return false;
    }
}

void RingingWindow::onNotify(KXEvent* event)
{
    if (!isActive())
        handleEvent(event);
}

void RingingWindow::activate(Window* previous)
{
    (void)previous;
    logState("RingingWindow activated. Current line: %d, active line: %d, sessions: %d");
    if (isHandled()) {
        close();
        return;
    }
    hideCursor();
    updateView();
}

void RingingWindow::onDestroy()
{
    unsubscribeAll();
    Window::onDestroy();
}

DisconnectWindow::DisconnectWindow(Window* parent, KXbaseSession* session)
    : LineView(parent->getScreen())
{
    showSession(lineSessionOf(session));
    updateView();
    subscribe(typeid(TelephonyEvent));
    Diag("DisconnectWindow created");
}

bool DisconnectWindow::handleEvent(KXEvent* event)
{
    if (auto* tel = cached_cast<TelephonyEvent>(event)) {
        LineSession* session = lineSessionOf(tel->getSession());
        if (tel->getType() == KX_Tel_Disconnected_Ev_Type && session != nullptr && session == activeSession()) {
            markHandled(true);
            if (isActive())
                close();
            return true;
        }
        LineView::handleEvent(event);
        return false;
    }
    if (openVolumeOnStep(this, event))
        return true;
    return LineView::handleEvent(event);
}

void DisconnectWindow::onNotify(KXEvent* event)
{
    if (!isActive())
        handleEvent(event);
}

void DisconnectWindow::activate(Window* previous)
{
    Diag("DisconnectWindow activated");
    if (isHandled()) {
        close();
        return;
    }
    LineView::activate(previous);
    hideCursor();
}

Window* ScreensHandlerPort::newIdleWindow()
{
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new IdleWindow(screen) : nullptr;
}

Window* ScreensHandlerPort::newCollectWindow(KeyEvent* key, int line)
{
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new CollectWindow(screen, key, line) : nullptr;
}

Window* ScreensHandlerPort::newRingingWindow(KXbaseSession* session)
{
    // Call control hands the ring to the UI thread through its queue: when the caller gave up before the
    // UI came to it, the line is idle again and the end of the call waits behind it in the queue. No
    // screen opens for it, so nothing is switched and redrawn for a line that has nothing to show.
    LineSession* line = lineSessionOf(session);
    if (line != nullptr && isSessionIdle(line))
        return nullptr;
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new RingingWindow(screen, session) : nullptr;
}

Window* ScreensHandlerPort::newInCallWindow(KXbaseSession* session)
{
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new InCallWindow(screen, session) : nullptr;
}

bool ScreensHandlerPort::isRingingWindow(Window* window) { return cached_cast<RingingWindow>(window) != nullptr; }
bool ScreensHandlerPort::isInCallWindow(Window* window) { return cached_cast<InCallWindow>(window) != nullptr; }
bool ScreensHandlerPort::isProceedingWindow(Window* window) { return cached_cast<ProceedingWindow>(window) != nullptr; }

KXbaseSession* ScreensHandlerPort::ringingSession(Window* window)
{
    auto* ringing = cached_cast<RingingWindow>(window);
    return ringing != nullptr ? ringing->ringingSession() : nullptr;
}

bool ScreensHandlerPort::windowHasSession(Window* window, KXbaseSession* session)
{
    auto* view = cached_cast<LineView>(window);
    LineSession* s = lineSessionOf(session);
    return view != nullptr && s != nullptr && view->hasSession(s);
}

}  // namespace KX
