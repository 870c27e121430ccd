// The encryption warning window.
#include "screens/encrypt_window.h"

#include "runtime/events.h"
#include "screens/call_screens.h"
#include "ui/default_handler.h"
#include "ui/window_events.h"

namespace KX {

namespace {
constexpr int kBeepPeriodMs = 500;
constexpr unsigned kBeepMs = 90;
}  // namespace

void prepareRingingWindow(Window* window, KXbaseSession* session)
{
    UIManager* ui = UIManager::instance();
    ringing_comp ringing;
    if (ui->FindWindow(ringing) == nullptr)
        ui->PushWindow(new RingingWindow(window->getScreen(), session), nullptr);
}

EncryptWindow::EncryptWindow(Screen* screen, const String& text)
    : UIWindow(screen, 0, 0, 16, 3)
    , displayTimer_(this, false)
    , beepTimer_(this, false)
{
    print(0, 0, text.c_str());
}

void EncryptWindow::paint()
{
    subscribe(typeid(TelephonyEvent));
    displayTimer_.start(displayEventsMs());
    beepTimer_.start(kBeepPeriodMs);
    UIWindow::paint();
}

void EncryptWindow::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    UIWindow::activate(previous);
}

bool EncryptWindow::handleEvent(KXEvent* event)
{
    if (dynamic_cast<KeyEvent*>(event) != nullptr) {
        markHandled(true);
        close();
        return false;
    }
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event)) {
        if (tel->getType() != KX_Tel_Ringing_Ev_Type)
            return false;
        prepareRingingWindow(this, tel->getSession());
        return true;
    }
    if (auto* second = dynamic_cast<EncryptEvent*>(event)) {
        Info("EncryptWindow: ignore event %s", second->print().c_str());
        return true;
    }
    if (beepTimer_.is(event)) {
        beep(kBeepMs);
        beepTimer_.start(kBeepPeriodMs);
        return true;
    }
    if (displayTimer_.is(event)) {
        markHandled(true);
        if (isActive())
            close();
        return true;
    }
    return Window::handleEvent(event);
}

void EncryptWindow::onNotify(KXEvent* event)
{
    if (!isActive())
        handleEvent(event);
}

void EncryptWindow::onDestroy()
{
    displayTimer_.stop();
    beepTimer_.stop();
    Window::onDestroy();
}

}  // namespace KX
