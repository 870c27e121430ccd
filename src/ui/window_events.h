// Window events run on the UI thread (push a window, deliver one event to one window), the dial
// request for a stored party and the encryption notice.
#pragma once

#include "config/party_record.h"
#include "ui/window.h"

namespace KX {

// Puts a window on top (its push) on the UI thread; holds a use of the window while it exists.
class PushWindowEvent : public NonDispatchEvent {
public:
    explicit PushWindowEvent(Window* window);
    ~PushWindowEvent() override;
    String print() const override;
    void handle() override;
    Window* window() const { return dest_win_; }

private:
    Window* dest_win_;
};

// Delivers one event to one window's handleEvent on the UI thread; owns the carried event and
// holds a use of the window.
class WindowEvent : public NonDispatchEvent {
public:
    WindowEvent(Window* window, KXEvent* event);
    ~WindowEvent() override;
    String print() const override;
    void handle() override;

private:
    Window* win_;
    KXEvent* event_;
};

// Asks the UI manager to dial a stored party with the given hook button.
class DialLocationEvent : public UIEvent {
public:
    DialLocationEvent(const PartyRecord& party, int button)
        : party_(party)
        , button_(button)
    {
    }
    ~DialLocationEvent() override = default;
    String print() const override;
    const PartyRecord& party() const { return party_; }
    int button() const { return button_; }

private:
    PartyRecord party_;
    int32_t button_;
};

// Asks for the encryption notice with the given text.
class EncryptEvent : public UIEvent {
public:
    explicit EncryptEvent(const String& text)
        : text_(text)
    {
    }
    ~EncryptEvent() override = default;
    String print() const override { return "EncryptEvent: " + text_; }
    const String& text() const { return text_; }

private:
    String text_;
};

}  // namespace KX
