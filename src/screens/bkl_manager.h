// The display backlight: on with every key and every ringing call, off 40 s after the last.
#pragma once

#include <memory>

#include "hxl/hxl_sync_objects.h"
#include "runtime/event.h"

class TAbstractHardware;

namespace KX {

class QELTimer;

// Switches the backlight on for each key or ringing event and off when its 40-second timer runs
// out; only the newest timer acts, and the destructor cancels it.
class BKL_Manager : public EventListener {
public:
    static constexpr unsigned kOnMs = 40000;

    // Over the given hardware and timer service (the process's own by default); subscribes to key
    // and telephony events and switches the light off.
    explicit BKL_Manager(TAbstractHardware* hardware = nullptr, QELTimer* timer = nullptr);
    virtual ~BKL_Manager();
    BKL_Manager(const BKL_Manager&) = delete;
    BKL_Manager& operator=(const BKL_Manager&) = delete;

    // The process's manager, made on first use.
    static BKL_Manager* instance();

    void onNotify(KXEvent* e) override;
    // Switches the light on and restarts the switch-off timer.
    void lightOn();
    // Switches the light off and cancels the pending timer.
    void lightOff();

    // Run by a switch-off timer: switches off only while id is the pending timer's.
    void fired(long id);

    bool isOn();
    long timerId();

    // Shared with the switch-off timer events, so that a firing never reaches a destroyed manager.
    struct Link;

private:
    std::shared_ptr<Link> link_;
    TAbstractHardware* hardware_;
    QELTimer* timer_;
    long timerId_ = 0;
    bool on_ = false;
};

}  // namespace KX
