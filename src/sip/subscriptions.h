// The PBX event dialog's refresh timer owner and the event that tells the UI about paging groups.
#pragma once

#include "hxl/kx_string.h"
#include "runtime/event.h"

// The owner the refresh timer events call: renews the running manager's subscription.
class SubscriptionTimerEvent {
public:
    // Sends the SUBSCRIBE (a refresh, or a new subscription when none is left), clears the
    // refresh-armed flag and returns the send's result.
    bool Refresh();
    void Fire() { Refresh(); }
    // The SUBSCRIBE after a failure's wait.
    void Retry();
    static SubscriptionTimerEvent& instance();
};

// One paging group the PBX knows: its name and extension.
struct PagingGroup {
    KX::String name;
    KX::String extension;
};

// Posted to the UI after a paging-group request was answered: whether groups are known now.
class PagingGroupsEvent : public KXEvent {
public:
    explicit PagingGroupsEvent(bool has_groups)
        : KXEvent(9)
        , has_groups_(has_groups)
    {
    }
    ~PagingGroupsEvent() override = default;
    bool HasGroups() const { return has_groups_; }

private:
    bool has_groups_;
};
