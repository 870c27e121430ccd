// The connected-call screen.
#include "screens/call_screens.h"

#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "screens/msg_window.h"

namespace KX {

namespace {
constexpr int kHeldLegStatus = 11;
constexpr int kUIStateInCall = 10;
}  // namespace

InCallWindow::InCallWindow(Screen* screen, KXbaseSession* session)
    : LineView(screen)
{
    if (LineSession* s = lineSessionOf(session))
        addSession(s);
    updateView();
    subscribe(typeid(TelephonyEvent));
    Diag("InCallWindow created");
}

bool InCallWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (openVolumeOnStep(this, event))
            return true;
        if (key->getButton() == BN_PICKUP) {
            if (activeSession() == nullptr) {
                Err("InCallWindow: no active session");
                return true;
            }
            if (GetScreenSessionPort()->callStatus(activeSession()) != kHeldLegStatus)
                return true;
        }
        return LineView::handleEvent(event);
    }
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event))
        return handleCallEvent(tel);
    return LineView::handleEvent(event);
}

bool InCallWindow::handleCallEvent(TelephonyEvent* tel)
{
    LineSession* session = lineSessionOf(tel->getSession());
    const bool listed = session != nullptr && hasSession(session);
    switch (tel->getType()) {
    case KX_Tel_Proceeding_Ev_Type:
        if (!isActive())
            return LineView::handleEvent(tel);
        (new ProceedingWindow(this, tel))->push();
        return true;
    case KX_Tel_Connected_Ev_Type:
        if (session != nullptr) {
            showSession(session);
            addSession(session);
        }
        updateView();
        return true;
    case KX_Tel_Disconnected_Ev_Type:
        if (!listed)
            return LineView::handleEvent(tel);
        removeSession(session);
        updateView();
        if (sessionCount() == 0 && isActive())
            close();
        return true;
    case KX_Tel_OffHold_Ev_Type:
        if (!listed)
            return LineView::handleEvent(tel);
        showSession(session);
        updateView();
        return true;
    case KX_Tel_FarEndDisconnect_Ev_Type:
        if (!listed)
            return LineView::handleEvent(tel);
        updateView();
        if (session != activeSession())
            return LineView::handleEvent(tel);
        if (isActive()) {
            (new DisconnectWindow(this, tel->getSession()))->push();
            removeSession(session);
        }
        return true;
    case KX_Tel_Conf_Started_Ev_Type:
        removeSession(session);
        setCurrentSession(activeSession());
        updateView();
        if (sessionCount() == 0 && isActive())
            close();
        return false;
    case KX_Tel_Resource_Temporary_Unavailable:
        return pushResourceError(this);
    default:
        updateView();
        return false;
    }
}

void InCallWindow::onNotify(KXEvent* event)
{
    if (!isActive())
        handleEvent(event);
}

void InCallWindow::deactivate()
{
    Diag("InCallWindow deactivated");
    LineView::deactivate();
}

void InCallWindow::activate(Window* previous)
{
    (void)previous;
    Diag("InCallWindow activated");
    if (sessionCount() == 0) {
        close();
        return;
    }
    updateView();
    UIManager::instance()->SetUIState(kUIStateInCall);
    hideCursor();
}

}  // namespace KX
