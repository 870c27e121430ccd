// The pending NOTIFY queue of the PBX event dialog and the names of its states and kinds.
#include "sip/pending_notify.h"

#include "sip/session_manager.h"
#include "sip/sip_log.h"

const char* PendingNotifyKindName(int kind)
{
    static const char* const kNames[] = {"P_NOTIFY_UNKNOWN", "P_NOTIFY_USER_LOGIN", "P_NOTIFY_USER_LOGOUT",
        "P_NOTIFY_ACD_LOGIN", "P_NOTIFY_ACD_LOGOUT", "P_NOTIFY_ACD_INFO_REQ", "P_NOTIFY_PAGING_GROUPS_REQ",
        "P_NOTIFY_PHONE_STATUS", "P_NOTIFY_PHONE_ACTION"};
    return kind >= 0 && kind < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[kind] : "P_NOTIFY_UNKNOWN";
}

const char* SubscriptionStateName(int state)
{
    switch (state) {
    case SUB_STATE_ACTIVE:
        return "SUB_STATE_ACTIVE";
    case SUB_STATE_PENDING:
        return "SUB_STATE_PENDING";
    case SUB_STATE_INACTIVE:
        return "SUB_STATE_INACTIVE";
    default:
        return "UNKNOWN";
    }
}

PendingTransaction::PendingTransaction(
    Sdf_st_callObjectKey* key, int kind, const SipHeaderList& headers, const std::string& body)
    : key_(key)
    , kind_(kind)
    , headers_(headers)
    , body_(body)
{
    if (key_)
        ++key_->dRefCount;
    SipLog::instance()->Info("New Pending transaction: %s", PendingNotifyKindName(kind));
}

PendingTransaction::~PendingTransaction() { sdf_ivk_uaFreeCallObjectKey(key_); }

void PendingNotifyQueue::Push(Record record)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    records_.push_back(std::move(record));
}

PendingNotifyQueue::Record PendingNotifyQueue::Find(Sdf_st_callObjectKey* key, bool remove)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (key && (*it)->key() && IsSameCall((*it)->key(), key)) {
            Record found = *it;
            if (remove)
                records_.erase(it);
            return found;
        }
    }
    return nullptr;
}

void PendingNotifyQueue::Clear()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    records_.clear();
}

namespace {
std::function<void()>& hand_over_hook()
{
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void PendingNotifyQueue::HandOver()
{
    if (hand_over_hook())
        hand_over_hook()();
}

void PendingNotifyQueue::SetHandOverHook(std::function<void()> hook) { hand_over_hook() = std::move(hook); }

size_t PendingNotifyQueue::Size()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return records_.size();
}
