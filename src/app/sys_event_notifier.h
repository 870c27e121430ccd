// The system event notifier: progress reports of the application turned into SystemEvents for the screens.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/event.h"
#include "runtime/log.h"

class SystemEvent;

// Keeps the busy states (registering, DHCP, PPPoE, one unnamed, STUN), drops reports that change
// nothing, holds reports back while a user window is open and delivers them when it closes, and
// announces "System ready" once nothing is busy after the start-up.
class KXSysEventNotifier : public KX::KLog, public KX::EventListener {
public:
    enum : uint32_t {
        BUSY_REG = 0x01,
        BUSY_DHCP = 0x02,
        BUSY_PPPOE = 0x04,
        BUSY_OTHER = 0x08,
        BUSY_STUN = 0x10,
        BUSY_WRONG_NAT = 0x20
    };

    KXSysEventNotifier();
    ~KXSysEventNotifier() override;
    KXSysEventNotifier(const KXSysEventNotifier&) = delete;
    KXSysEventNotifier& operator=(const KXSysEventNotifier&) = delete;

    void PostEvent(int reason);
    // A window change (UI thread): delivers what was held back once no user window is active.
    void onNotify(KXEvent* event) override;
    void handleEvent(KXEvent* event) { onNotify(event); }
    void BeginStartUp();
    void EndStartUp();

    // "Registering: Yes; Dhcp lookup: No; PPPoE lookup: No; Stun lookup: No; " of a mask.
    static KX::String StatusText(uint32_t busy);
    uint32_t Busy();
    size_t PendingCount();

private:
    // Applies the reason to busy_ under mutex_; false when the state is so already.
    bool UpdateState(int reason);
    // The reason to post after the reason was handled, 0 for none (computed under mutex_).
    int RepostReason(int reason);
    void RepostBusyState(int reason);
    void PostReason(int reason);
    void Deliver(SystemEvent* event);

    uint32_t busy_;
    bool starting_up_;
    std::vector<SystemEvent*> pending_;
    std::recursive_mutex mutex_;
};
