// The default handling's makers of the conference, park, encryption-warning and forward screens.
#include "screens/call_screens.h"
#include "screens/conference_window.h"
#include "screens/encrypt_window.h"
#include "screens/forward_window.h"
#include "screens/park_window.h"
#include "ui/ui_manager_impl.h"

namespace KX {

namespace {

// A window over the UI manager's screen; none while the UI has no screen.
template <class W, class... Args> Window* onScreen(Args... args)
{
    Screen* screen = UIManagerImpl::instance()->GetScreen();
    return screen != nullptr ? new W(screen, args...) : nullptr;
}

}  // namespace

Window* ScreensHandlerPort::newConferenceWindow(KXbaseSession* session) { return onScreen<ConferenceWindow>(session); }
Window* ScreensHandlerPort::newParkWindow(ParkEvent* event) { return onScreen<ParkWindow>(event); }
Window* ScreensHandlerPort::newEncryptWindow(const String& text) { return onScreen<EncryptWindow>(text); }
Window* ScreensHandlerPort::newForwardWindow() { return onScreen<ForwardWindow>(); }

bool ScreensHandlerPort::isConferenceWindow(Window* window)
{
    return dynamic_cast<ConferenceWindow*>(window) != nullptr;
}

}  // namespace KX
