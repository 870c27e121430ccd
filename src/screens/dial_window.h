// The dialing keys every dialing screen shares (speed dial, message, redial, address book), the
// empty-location notice and the memory-mode notice.
#pragma once

#include <cstdlib>

#include "runtime/cached_cast.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "ui/key_translator.h"
#include "ui/ui_event.h"
#include "ui/ui_window.h"
#include "ui/window.h"
#include "ui/window_timer.h"

namespace KX {

// Memory mode started (active) or ended.
class MemButtonEvent : public UIEvent {
public:
    explicit MemButtonEvent(bool active)
        : active_(active)
    {
    }
    ~MemButtonEvent() override = default;
    String print() const override;
    bool active() const { return active_; }

private:
    bool active_;
};

// What the dialing keys open and send, shared by every dialing screen.
namespace dialing {
constexpr int kMemoryModeMs = 60000;
// The redial key: the call list (pushed over the screen), or the configured special extension sent
// to call control. Answers the window opened (null when the extension was sent).
Window* redial(Window* dialWindow);
// The second down key: the address book's dialing list pushed over the screen.
Window* openAddressBookDial(Window* dialWindow);
// The proceeding screen shown in the dial window's place for an outgoing call's progress.
void showProceeding(Window* dialWindow, TelephonyEvent* event);
// The call list and the address book's dialing list over a window (null: none made).
Window* newRedialWindow(Window* over);
Window* newAddressBookDial(Window* over, const String& text);
// Dials an address-book location: its copy goes out as a send; an empty location or one past the
// book opens the empty-location notice over the dial window.
void dialBookLocation(Window* dialWindow, int index);
}  // namespace dialing

// Notice that a speed-dial location holds no number; a hook key closes it and acts on the dial window.
class EmptyLocationError : public UIWindow {
public:
    EmptyLocationError(Window* dialWindow, int index);
    ~EmptyLocationError() override = default;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;

private:
    WindowTimer timer_;
    Window* dial_window_;
};

// Gives a screen the phone-wide dialing keys: memory key and two digits (locations 00-99), memory
// buttons (01-05), the message key (00), redial, the address book, and the proceeding screen when
// an outgoing call progresses while the screen is in front.
template <class T> class DialWindow : public T {
public:
    explicit DialWindow(Screen* screen)
        : T(screen, 0, 0, 16, 3)
        , input_timer_(this, false)
    {
    }
    explicit DialWindow(Window* parent)
        : DialWindow(parent->getScreen())
    {
    }
    ~DialWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override
    {
        input_timer_.stop();
        if (memory_mode_)
            endMemoryMode();
        T::deactivate();
    }
    void dialLocation(int index);

    bool memoryMode() const { return memory_mode_; }
    const String& memoryDigits() const { return memory_digits_; }

protected:
    void endMemoryMode()
    {
        memory_mode_ = false;
        postEvent(new MemButtonEvent(false), false);
        memory_digits_ = String("");
    }

    WindowTimer input_timer_;
    String memory_digits_;
    bool memory_mode_ = false;
};

template <class T> bool DialWindow<T>::handleEvent(KXEvent* event)
{
    if (auto* key = cached_cast<KeyEvent>(event)) {
        const int b = key->getButton();
        switch (b) {
        case BN_MSG:
            postEvent(new KeyEvent(282, BN_MEM), false);
            postEvent(new KeyEvent('0', BN_NONE), false);
            postEvent(new KeyEvent('0', BN_NONE), false);
            return true;
        case BN_ESC:
            if (memory_mode_)
                endMemoryMode();
            break;
        case BN_MEM:
            memory_mode_ = !memory_mode_;
            postEvent(new MemButtonEvent(memory_mode_), false);
            memory_digits_ = String("");
            if (memory_mode_) {
                input_timer_.stop();
                input_timer_.start(dialing::kMemoryModeMs);
            }
            return true;
        case BN_REDIAL:
            dialing::redial(this);
            return true;
        case BN_DOWN2:
            dialing::openAddressBookDial(this);
            return true;
        case BN_ENCRYPT:
            postEvent(new KeyEvent(331, BN_NONE), false);
            break;
        default:
            break;
        }
        if (isMemButton(b)) {
            dialLocation(b - (BN_M01 - 1));
            return true;
        }
        if (!memory_mode_)
            return T::handleEvent(event);
        input_timer_.stop();
        input_timer_.start(dialing::kMemoryModeMs);
        if (b >= BN_ONE && b <= BN_ZERO) {
            memory_digits_ += b == BN_ZERO ? "0" : String::format("%d", b - BN_ONE + 1).c_str();
            if (memory_digits_.length() == 2)
                dialLocation(std::atoi(memory_digits_.c_str()));
            return true;
        }
        return T::handleEvent(event);
    }
    if (input_timer_.is(event) && this->isActive()) {
        this->Diag("DialWindow: input timeout");
        if (memory_mode_)
            endMemoryMode();
        return true;
    }
    if (auto* tel = cached_cast<TelephonyEvent>(event)) {
        if (tel->getType() == 2 && this->isActive()) {
            dialing::showProceeding(this, tel);
            return true;
        }
    }
    return T::handleEvent(event);
}

template <class T> void DialWindow<T>::dialLocation(int index)
{
    if (index > 0 || (memory_mode_ && !memory_digits_.empty()))
        dialing::dialBookLocation(this, index);
    memory_digits_ = String("");
    if (memory_mode_) {
        memory_mode_ = false;
        postEvent(new MemButtonEvent(false), false);
    }
    input_timer_.stop();
}

}  // namespace KX
