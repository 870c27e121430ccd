// The message window and the feature-not-available notice.
#include "screens/msg_window.h"

#include "config/kx_config_manager.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {
constexpr int kKeyEnter = 13;
constexpr int kKeyEscape = 27;
constexpr int kNotImplementedMs = 2000;
}  // namespace

// Takes just the screen from the parent. The timer is not started here, so time spent before the
// message is shown does not count.
MsgWindow::MsgWindow(Window* parent, const String& text, int timeMs)
    : UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , time_(timeMs)
    , timer_(this, false)
{
    print(0, 0, text.c_str());
}

void MsgWindow::paint()
{
    // With 0 or less no timer runs and the message waits for Enter or escape.
    if (time_ > 0)
        timer_.start(time_);
    UIWindow::paint();
}

void MsgWindow::activate(Window* previous)
{
    // The time ran out while the message was covered, so it closes now and is not shown again.
    if (isHandled()) {
        done(false);
        return;
    }
    UIWindow::activate(previous);
}

bool MsgWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kKeyEnter) {
            done(true);
            return true;
        }
        if (key->key() == kKeyEscape) {
            done(false);
            return true;
        }
        // Other keys are left to whoever handles them next, unlike in NotImplemented, which takes
        // every key.
        return false;
    }
    if (timer_.is(event)) {
        if (isActive())
            done(false);
        else
            markHandled(true);
        return true;
    }
    return false;
}

void MsgWindow::done(bool confirmed)
{
    (void)confirmed;
    close();
}

NotImplemented::NotImplemented(Window* parent, const String& feature)
    : UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , timer_(this, false)
{
    const String format = i18n("%s\nnot done in\nversion %s");
    printf(0, 0, format.c_str(), feature.c_str(), KXConfigManager::instance()->GetSoftwareVersion().c_str());
    // Counts from construction, not from the first paint as in MsgWindow.
    timer_.start(kNotImplementedMs);
}

bool NotImplemented::handleEvent(KXEvent* event)
{
    if (dynamic_cast<KeyEvent*>(event) == nullptr && !timer_.is(event))
        return false;
    // The window can still get events between its close and its destruction; they are taken
    // without closing it twice.
    if (closed_)
        return true;
    closed_ = true;
    timer_.stop();
    if (isActive()) {
        close();
    } else {
        // Covered: leave the stack without disturbing the screen in front.
        UIManager::instance()->PopWindow(this);
        onDestroy();
        // Destroyed through the queue, because this method is still running on the object.
        postEvent(new DestroyWindowEvent(this), false);
    }
    return true;
}

bool pushResourceError(Window* window)
{
    if (!window->isActive())
        return false;
    (new MsgWindow(window, i18n("Error: resource\nis temporary\nunavailable"), displayEventsMs()))->push();
    return true;
}

}  // namespace KX
