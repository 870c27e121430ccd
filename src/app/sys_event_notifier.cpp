// System event notifier: busy states, held-back reports and the "System ready" announcement.
#include "app/sys_event_notifier.h"

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/events.h"

namespace {

// Reports enter through PostEvent, which drops a ready report while something is busy, queues
// reports in pending_ while a user window is active, and otherwise asks UpdateState whether the
// busy mask changes. What passes goes to the UI, followed by at most one more reason from
// RepostReason: a state still busy, or ready when none is left. onNotify later delivers the queue
// in order. mutex_ guards busy_, starting_up_ and pending_; BeginStartUp has to precede the
// reports whose ready is to wait for EndStartUp.
constexpr int kReady = 30;

// The busy bit a reason sets or clears, and whether it sets it.
struct BusyRule {
    int reason;
    uint32_t set;
    uint32_t clear;
};
// STUN and wrong NAT exclude each other: 22 and 24 each set one bit and clear the other, and 23
// clears both.
constexpr BusyRule kRules[] = {
    {8, KXSysEventNotifier::BUSY_REG, 0},
    {9, 0, KXSysEventNotifier::BUSY_REG},
    {13, KXSysEventNotifier::BUSY_DHCP, 0},
    {14, 0, KXSysEventNotifier::BUSY_DHCP},
    {15, KXSysEventNotifier::BUSY_PPPOE, 0},
    {16, 0, KXSysEventNotifier::BUSY_PPPOE},
    {17, KXSysEventNotifier::BUSY_OTHER, 0},
    {18, 0, KXSysEventNotifier::BUSY_OTHER},
    {22, KXSysEventNotifier::BUSY_STUN, KXSysEventNotifier::BUSY_WRONG_NAT},
    {23, 0, KXSysEventNotifier::BUSY_STUN | KXSysEventNotifier::BUSY_WRONG_NAT},
    {24, KXSysEventNotifier::BUSY_WRONG_NAT, KXSysEventNotifier::BUSY_STUN},
};

// Null means the reason has no busy state; UpdateState then lets it pass and RepostReason adds
// nothing.
const BusyRule* rule_of(int reason)
{
    for (const BusyRule& r : kRules)
        if (r.reason == reason)
            return &r;
    return nullptr;
}

}  // namespace

KXSysEventNotifier::KXSysEventNotifier()
    : KX::KLog(HXL_Singleton<KX7phoneDebugGroup>::instance())
    , busy_(0)
    , starting_up_(false)
{
    app::Ui().AddUiListener(static_cast<KX::EventListener*>(this), true);
}

KXSysEventNotifier::~KXSysEventNotifier()
{
    // Unregistered before the queue is released, with the same EventListener base pointer that the
    // constructor registered.
    app::Ui().RemoveUiListener(static_cast<KX::EventListener*>(this));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (SystemEvent* e : pending_)
        e->release();
    pending_.clear();
}

// BUSY_OTHER has no entry here, so a mask of 0x08 reads the same as 0; STUN and wrong NAT share
// one.
KX::String KXSysEventNotifier::StatusText(uint32_t busy)
{
    KX::String text;
    text += (busy & BUSY_REG) ? "Registering: Yes; " : "Registering: No; ";
    text += (busy & BUSY_DHCP) ? "Dhcp lookup: Yes; " : "Dhcp lookup: No; ";
    text += (busy & BUSY_PPPOE) ? "PPPoE lookup: Yes; " : "PPPoE lookup: No; ";
    text += (busy & (BUSY_STUN | BUSY_WRONG_NAT)) ? "Stun lookup: Yes; " : "Stun lookup: No; ";
    return text;
}

uint32_t KXSysEventNotifier::Busy()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return busy_;
}

size_t KXSysEventNotifier::PendingCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pending_.size();
}

void KXSysEventNotifier::PostEvent(int reason)
{
    uint32_t busy = Busy();
    if (busy != 0 && reason == kReady) {
        Info("Ignoring ready event: system is busy.");
        Diag("%s", StatusText(busy).c_str());
        return;
    }
    // A held report leaves busy_ alone until onNotify delivers it, so duplicates are queued too.
    if (app::Ui().UserWindowActive()) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        pending_.push_back(new SystemEvent(reason));
        return;
    }
    if (!UpdateState(reason)) {
        Diag("Ignored event %d. System has this state already.", reason);
        return;
    }
    PostReason(reason);
    RepostBusyState(reason);
}

void KXSysEventNotifier::onNotify(KXEvent*)
{
    if (app::Ui().UserWindowActive())
        return;
    // Taken under the lock, delivered outside it: the UI queue is never called with mutex_ held.
    std::vector<SystemEvent*> held;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        held.swap(pending_);
    }
    for (SystemEvent* e : held) {
        // Read before Deliver, because the event is handed to the UI there.
        int reason = e->reason();
        Deliver(e);
        UpdateState(reason);
        RepostBusyState(reason);
    }
}

void KXSysEventNotifier::BeginStartUp()
{
    Debg("event notifier: begin start up");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    starting_up_ = true;
}

void KXSysEventNotifier::EndStartUp()
{
    uint32_t busy;
    {
        // The mask is copied and the flag cleared under one lock. If a state is still busy, ready
        // comes later from RepostReason, which no longer sees a start-up.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        busy = busy_;
        starting_up_ = false;
    }
    Debg("event notifier: end start up(%d)", static_cast<int>(busy));
    if (busy == 0)
        PostReason(kReady);
}

bool KXSysEventNotifier::UpdateState(int reason)
{
    const BusyRule* r = rule_of(reason);
    if (!r)
        return true;
    uint32_t busy;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Already so: the bit to set is set, or (clearing only) every bit to clear is clear.
        if (r->set ? (busy_ & r->set) != 0 : (busy_ & r->clear) == 0)
            return false;
        // Clearing comes before setting: reason 24 with busy_ 0x10 gives (0x10 & ~0x10) | 0x20 =
        // 0x20.
        busy_ = (busy_ & ~r->clear) | r->set;
        busy = busy_;
    }
    Diag("%s", StatusText(busy).c_str());
    return true;
}

int KXSysEventNotifier::RepostReason(int reason)
{
    // Ready itself has no rule, so announcing it cannot trigger another ready.
    if (!rule_of(reason))
        return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (busy_ == 0)
        return starting_up_ ? 0 : kReady;
    static const struct {
        uint32_t bit;
        int reason;
    } order[] = {
        {BUSY_DHCP, 13}, {BUSY_PPPOE, 15}, {BUSY_STUN, 22}, {BUSY_WRONG_NAT, 24}, {BUSY_OTHER, 17}, {BUSY_REG, 8}};
    // The first busy state in this order wins, skipping the one just reported. With DHCP and STUN
    // busy (0x12), reason 13 skips DHCP and returns 22, while reason 8 returns 13.
    for (const auto& o : order)
        if ((busy_ & o.bit) && o.reason != reason)
            return o.reason;
    return 0;
}

// The extra reason goes straight to PostReason, past UpdateState, which would drop it as already
// set.
void KXSysEventNotifier::RepostBusyState(int reason)
{
    if (int next = RepostReason(reason))
        PostReason(next);
}

void KXSysEventNotifier::PostReason(int reason) { Deliver(new SystemEvent(reason)); }

void KXSysEventNotifier::Deliver(SystemEvent* event)
{
    Info("Post event: %s", event->print().c_str());
    app::Ui().PostToUi(event);
}
