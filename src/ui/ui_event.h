// UI events: the base of the UI's events, key presses, the clock tick and events run on the UI thread.
#pragma once

#include "hxl/kx_string.h"
#include "runtime/event.h"

namespace KX {

// Base of every event that belongs to the user interface (category KX_UI_Event).
class UIEvent : public KXEvent {
public:
    UIEvent()
        : KXEvent(KX_UI_Event)
    {
    }
    ~UIEvent() override = default;
};

// One key: the terminal's key code (tkey) and, once translated, the phone button (BN_NONE before).
class KeyEvent : public UIEvent {
public:
    KeyEvent(int tkey, int button)
        : tkey_(tkey)
        , button_(button)
    {
    }
    ~KeyEvent() override = default;

    int key() const { return tkey_; }
    int getButton() const { return button_; }
    void setTKey(int tkey) { tkey_ = tkey; }
    void setButton(int button) { button_ = button; }
    bool translated() const;
    String print() const override;

private:
    int32_t tkey_;
    int32_t button_;
};

// The once-a-second clock event with the current date and time texts.
class TimeEvent : public UIEvent {
public:
    TimeEvent(const String& date, const String& time)
        : date_(date)
        , time_(time)
    {
    }
    ~TimeEvent() override = default;

    const String& date() const { return date_; }
    const String& time() const { return time_; }
    String print() const override;

private:
    String date_;
    String time_;
};

// A UI event that the UI thread runs itself (handle) instead of dispatching it to a window.
class NonDispatchEvent : public UIEvent {
public:
    ~NonDispatchEvent() override = default;
    virtual void handle() = 0;
};

}  // namespace KX
