// The message box.
#include "screens/error_window.h"

#include "runtime/button_codes.h"
#include "screens/call_screens.h"
#include "ui/ui_event.h"

namespace KX {

namespace {
constexpr int kMenuKey = 274;
}  // namespace

ErrorWindow::ErrorWindow(Window* opener, const String& text)
    : MenuTag(true)
    , UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , timer_(this, false)
    , opener_(opener)
{
    print(0, 0, text.c_str());
}

ErrorWindow::~ErrorWindow() = default;

void ErrorWindow::paint()
{
    subscribe(typeid(KeyEvent));
    timer_.start(displayEventsMs());
}

bool ErrorWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kMenuKey) {
            close();
            KeyEvent menu(kMenuKey, BN_MENU);
            if (opener_ != nullptr)
                opener_->handleEvent(&menu);
            return true;
        }
        // The key goes on to the default handling (a hook key still takes the line).
        markHandled(true);
        close();
        return false;
    }
    if (timer_.is(event)) {
        markHandled(true);
        if (isActive())
            close();
        return true;
    }
    return Window::handleEvent(event);
}

void ErrorWindow::onNotify(KXEvent*)
{
    if (!isActive())
        markHandled(true);
}

void ErrorWindow::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    UIWindow::activate(previous);
}

void ErrorWindow::onDestroy()
{
    timer_.stop();
    UIWindow::onDestroy();
}

}  // namespace KX
