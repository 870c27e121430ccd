// Status events of the screens (dialing begun, main menu active, system window up), read by the LEDs.
#pragma once

#include "ui/ui_event.h"

namespace KX {

// Dialing has begun on the line of the collect window's session.
class DialingEvent : public UIEvent {
public:
    explicit DialingEvent(int line)
        : line_(line)
    {
    }
    ~DialingEvent() override = default;
    int line() const { return line_; }

private:
    int32_t line_;
};

// The main menu became the active window (true) or was destroyed (false).
class MenuActiveEvent : public UIEvent {
public:
    explicit MenuActiveEvent(bool active)
        : active_(active)
    {
    }
    ~MenuActiveEvent() override = default;
    bool isActive() const { return active_; }

private:
    bool active_;
};

// The system window is up (true) or gone (false).
class SysWindowEvent : public UIEvent {
public:
    explicit SysWindowEvent(bool active)
        : active_(active)
    {
    }
    ~SysWindowEvent() override = default;
    bool isActive() const { return active_; }
    String print() const override;

private:
    bool active_;
};

}  // namespace KX
