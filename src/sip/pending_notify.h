// The PBX event dialog's bookkeeping: subscription states, the kinds of NOTIFY the phone sends on
// it, and the queue that lets those NOTIFYs go out one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hxl/hxl_sync_objects.h"
#include "sip/sip_utils.h"
#include "sipkit/sipkit.h"

enum SubscriptionState { SUB_STATE_ACTIVE = 0, SUB_STATE_PENDING = 1, SUB_STATE_INACTIVE = 2 };
const char* SubscriptionStateName(int state);

enum PendingNotifyKind {
    P_NOTIFY_UNKNOWN = 0,
    P_NOTIFY_USER_LOGIN = 1,
    P_NOTIFY_USER_LOGOUT = 2,
    P_NOTIFY_ACD_LOGIN = 3,
    P_NOTIFY_ACD_LOGOUT = 4,
    P_NOTIFY_ACD_INFO_REQ = 5,
    P_NOTIFY_PAGING_GROUPS_REQ = 6,
    P_NOTIFY_PHONE_STATUS = 7,
    P_NOTIFY_PHONE_ACTION = 8
};
// "P_NOTIFY_USER_LOGIN" ...; "P_NOTIFY_UNKNOWN" for 0 and anything outside the table.
const char* PendingNotifyKindName(int kind);

// One NOTIFY sent or waiting to be sent on the subscription call: the call's key when it was
// queued (answers are matched by it), its kind, its extra headers and its body.
class PendingTransaction {
public:
    PendingTransaction(Sdf_st_callObjectKey* key, int kind, const SipHeaderList& headers, const std::string& body);
    ~PendingTransaction();
    PendingTransaction(const PendingTransaction&) = delete;
    PendingTransaction& operator=(const PendingTransaction&) = delete;

    Sdf_st_callObjectKey* key() const { return key_; }
    int kind() const { return kind_; }
    const SipHeaderList& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    // Whether it was sent again with credentials after a challenge (only once).
    bool authenticated() const { return authenticated_; }
    void set_authenticated() { authenticated_ = true; }

private:
    Sdf_st_callObjectKey* key_;  // counted reference
    int kind_;
    SipHeaderList headers_;
    std::string body_;
    bool authenticated_ = false;
};

// First in, first out; every operation holds the queue's recursive mutex. Records are shared, so
// one that Clear unlinks lives on while an answer path still uses it.
class PendingNotifyQueue {
public:
    using Record = std::shared_ptr<PendingTransaction>;
    void Push(Record record);
    // The first record of the same call as key (remove: unlinked too), or null.
    Record Find(Sdf_st_callObjectKey* key, bool remove);
    void Clear();
    size_t Size();
    // The queue's mutex, for a caller whose look at the queue and the change that follows from it must
    // see no other thread's change come between them.
    HXL_Mutex& Mutex() { return mutex_; }
    // Marks the point of the answer path where, holding the mutex, it has taken the answered record
    // and has yet to send the next one; a test's hook runs there (none in the phone).
    void HandOver();
    static void SetHandOverHook(std::function<void()> hook);

private:
    HXL_Mutex mutex_;
    std::deque<Record> records_;
};
