// Fuzz target: the pending NOTIFY queue and the subscription states under a stream of operations
// (queue, find, remove, clear; state and kind names) with Call-IDs from the input.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sip/pending_notify.h"
#include "sip/session_manager.h"

namespace {

// A call key with the Call-ID given (no tags: a leg not yet answered).
Sdf_st_callObjectKey* MakeKey(const std::string& call_id)
{
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    if (sdf_ivk_uaInitCallObjectKey(&key, &err) != Sdf_co_success || !key)
        return nullptr;
    key->pCallId = sdf_strdup(call_id.c_str());
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    PendingNotifyQueue queue;
    std::vector<Sdf_st_callObjectKey*> keys;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    auto word = [&]() {
        std::string w;
        for (uint8_t n = next() % 8; n > 0 && at < size; --n)
            w += static_cast<char>(next() % 26 + 'a');
        return w;
    };
    while (at < size) {
        const uint8_t op = next();
        switch (op % 5) {
        case 0:
            if (Sdf_st_callObjectKey* k = MakeKey(word()))
                keys.push_back(k);
            break;
        case 1:
            if (!keys.empty())
                queue.Push(std::make_shared<PendingTransaction>(
                    keys[next() % keys.size()], static_cast<int8_t>(next()), SipHeaderList {}, word()));
            break;
        case 2:
            if (!keys.empty()) {
                PendingNotifyQueue::Record r = queue.Find(keys[next() % keys.size()], next() & 1);
                if (r)
                    (void)PendingNotifyKindName(r->kind());
            }
            break;
        case 3:
            queue.Clear();
            break;
        default:
            (void)SubscriptionStateName(static_cast<int8_t>(next()));
            (void)KXSessionManager::RefreshPeriod(next() * 257u);
            break;
        }
    }
    queue.Clear();
    for (Sdf_st_callObjectKey* k : keys)
        sdf_ivk_uaFreeCallObjectKey(k);
    return 0;
}
