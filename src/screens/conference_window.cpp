// The conference call screen.
#include "screens/conference_window.h"

#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "screens/msg_window.h"
#include "ui/key_translator.h"
#include "ui/window.h"

namespace KX {

namespace {
// Keeps a conference's calls in a line view and turns call events into changes of that list. While
// the screen is in front, keys and events come in through handleEvent(); while it is covered,
// onNotify() passes call events to the same handler, so the list stays in step. calls_ maps each
// listed line to call control's session, which the hand-over to the in-call screen needs. An empty
// list closes the screen, at once when in front, otherwise on its next activation.
constexpr int kHeldConferenceStatus = 11;
constexpr int kUIStateConference = 11;
}  // namespace

bool isConferenceHeld(LineSession* session)
{
    return session != nullptr && GetScreenSessionPort()->callStatus(session) == kHeldConferenceStatus;
}

ConferenceWindow::ConferenceWindow(Screen* screen, KXbaseSession* session)
    : LineView(screen)
{
    add(session);
    setCurrentSession(lineSessionOf(session));
    updateView();
    subscribe(typeid(TelephonyEvent));
    Diag("ConferenceWindow created");
}

void ConferenceWindow::add(KXbaseSession* session)
{
    LineSession* line = lineSessionOf(session);
    if (line == nullptr)
        return;
    addSession(line);
    calls_[line] = session;
}

void ConferenceWindow::remove(LineSession* session)
{
    removeSession(session);
    calls_.erase(session);
}

bool ConferenceWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (openVolumeOnStep(this, event))
            return true;
        const int button = key->getButton();
        // A key of a line outside the conference falls through to LineView.
        if (isLineButton(button) && hasLine(button - 15)) {
            GetScreenSessionPort()->postToCallControl(new HookEvent(button, nullptr, -1));
            return true;
        }
        return LineView::handleEvent(event);
    }
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event))
        return handleCallEvent(tel);
    return LineView::handleEvent(event);
}

bool ConferenceWindow::handleCallEvent(TelephonyEvent* tel)
{
    LineSession* session = lineSessionOf(tel->getSession());
    switch (tel->getType()) {
    case KX_Tel_Disconnected_Ev_Type:
        if (session != nullptr)
            remove(session);
        updateView();
        // Covered, the empty screen stays in the stack and activate() closes it later.
        if (sessionCount() == 0 && isActive())
            close();
        return true;
    case KX_Tel_OffHold_Ev_Type:
        setCurrentSession(activeSession());
        updateView();
        return true;
    case KX_Tel_FarEndDisconnect_Ev_Type: {
        updateView();
        // Only the active call's hang-up is handled here; LineView gets the others.
        if (session == nullptr || !hasSession(session) || session != activeSession())
            return LineView::handleEvent(tel);
        // The count is taken before remove(), so 1 means the last party has gone. With two calls
        // listed the conference goes on and no notice appears.
        if (isActive() && sessionCount() == 1)
            (new DisconnectWindow(this, tel->getSession()))->push();
        remove(session);
        return true;
    }
    case KX_Tel_Conf_Started_Ev_Type:
        add(tel->getSession());
        if (session != nullptr)
            setCurrentSession(session);
        updateView();
        return true;
    case KX_Tel_Conf_Stopped_Ev_Type: {
        if (sessionCount() != 1)
            return true;
        // Session, call and hold state are read before the list is emptied below.
        LineSession* last = activeSession();
        KXbaseSession* call = calls_.count(last) ? calls_[last] : nullptr;
        const bool held = isConferenceHeld(last);
        // removeSession() leaves calls_ alone; remove() would erase the map entry this loop stands
        // on.
        for (const auto& listed : calls_)
            removeSession(listed.first);
        calls_.clear();
        if (isActive())
            close();
        // Connected goes first and OnHold second, so the hold applies to a call already taken
        // over.
        postEvent(new TelephonyEvent(KX_Tel_Connected_Ev_Type, call, 0), false);
        if (held)
            postEvent(new TelephonyEvent(KX_Tel_OnHold_Ev_Type, call, 0), false);
        return true;
    }
    case KX_Tel_Resource_Temporary_Unavailable:
        return pushResourceError(this);
    default:
        updateView();
        return false;
    }
}

void ConferenceWindow::onNotify(KXEvent* event)
{
    // In front, handleEvent() is the entry; acting here too would apply one event twice.
    if (!isActive())
        handleEvent(event);
}

void ConferenceWindow::deactivate()
{
    LineView::deactivate();
    Diag("ConferenceWindow deactivated");
}

void ConferenceWindow::activate(Window* previous)
{
    (void)previous;
    Diag("ConferenceWindow activated");
    // The calls may have ended while the screen was covered, or behind the call-ended notice.
    if (sessionCount() == 0) {
        close();
        return;
    }
    UIManager::instance()->SetUIState(kUIStateConference);
    hideCursor();
}

}  // namespace KX
