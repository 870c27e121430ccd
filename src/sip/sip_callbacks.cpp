// The stack's callbacks, supplied by link name, handed to the installed callback port; the default
// routes each to its handler, which turns the report into events for call control or answers it.
#include <cstring>

#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_call_callbacks.h"
#include "sip/sip_transaction_callbacks.h"
#include "sip/sip_utils.h"

namespace KX {

namespace {
// Brings the SIP stack's callbacks to the session manager. Each function generated by the macro
// near the end passes its own name to the installed port; the default port looks the name up in a
// route table, then either runs the handler on the current session manager and the call, or logs a
// warning and returns a fixed result. Handlers post events for call control, drop the call from
// the manager's table or pass the work on. The functions after the macro keep the reference count
// of the key that ties a call object to that table.
SipCallbackPort g_default_callbacks;
// Never null, because SetSipCallbackPort puts the default in place of null; callers use it
// unchecked. Atomic, so the port can be exchanged while another thread reads it. The port isn't
// owned and must outlive its use here.
std::atomic<SipCallbackPort*> g_callbacks {&g_default_callbacks};

using Handler = Sdf_ty_retVal (*)(KXSessionManager*, Sdf_st_callObject*, Sdf_st_error*);

Sdf_ty_retVal reinvite_received(KXSessionManager* m, Sdf_st_callObject* c, Sdf_st_error* e)
{
    return ProcessIncomingInvite(m, c, e, true, false);
}

// The event is allocated here and handed to PostEvent; nothing here touches or frees it
// afterwards.
Sdf_ty_retVal cancel_completed(KXSessionManager* m, Sdf_st_callObject* c, Sdf_st_error*)
{
    m->PostEvent(new SipEvent(KX_Sip_Cancel_Completed, c), false);
    return Sdf_co_success;
}

// The ACK of a final failure ends the exchange, so the call leaves the table and no event is
// posted from here.
Sdf_ty_retVal failed_call_acknowledged(KXSessionManager* m, Sdf_st_callObject* c, Sdf_st_error*)
{
    m->DeleteCallFromHash(c);
    return Sdf_co_success;
}

// Only reports the redirect; the call stays in the table.
Sdf_ty_retVal call_redirected(KXSessionManager* m, Sdf_st_callObject* c, Sdf_st_error*)
{
    m->PostEvent(new SipEvent(KX_Sip_Redirected, c), false);
    return Sdf_co_success;
}

struct Route {
    // Compared as text with the name the macro makes from the function, so a renamed callback
    // needs its row changed as well.
    const char* callback;
    Handler handler;  // null: only logged
    const char* note;  // added to the debug line
    // Required wherever handler is null, since it's then printed with %s.
    const char* warning;  // logged for what the phone doesn't use
    // Read only when there is no handler; otherwise the handler's own result goes back to the
    // stack.
    Sdf_ty_retVal result_without_handler;
};

// A callback without a row fails in Callback. The initial and the re-INVITE forms of
// "acknowledged" and "failed" share one handler each. Of the unsupported callbacks only
// sdf_cbk_uaChallengeUser reports failure; the others let the stack carry on.
const Route kRoutes[] = {
    {"sdf_cbk_uaNewCallReceived", NewCallReceived, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaReInviteReceived", reinvite_received, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaCancelReceived", CancelReceived, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaCancelCompleted", cancel_completed, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaTransactionCancel", nullptr, nullptr, "sdf_cbk_uaTransactionCancel is not supported", Sdf_co_success},
    {"sdf_cbk_uaCallAcknowledged", CallAcknowledged, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaReInviteAcknowledged", CallAcknowledged, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaFailedCallAcknowledged", failed_call_acknowledged, " (ACK on final failure message called)", nullptr,
        Sdf_co_success},
    {"sdf_cbk_uaCallTerminateRequest", CallTerminateRequest, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaCallTerminated", CallTerminated, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaInProgress", InProgress, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaCallAccepted", CallAccepted, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaReInviteAccepted", ReInviteAccepted, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaCallRedirected", call_redirected, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaCallFailed", CallFailed, " (Call failure on INVITE called)", nullptr, Sdf_co_success},
    {"sdf_cbk_uaReInviteFailed", CallFailed, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaTransactionCompleted", TransactionCompleted, " (Non Invite Transaction completed called)", nullptr,
        Sdf_co_success},
    {"sdf_cbk_uaTransactionReceived", TransactionReceived, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaUnknownMethodReceived", UnknownMethodReceived, nullptr, nullptr, Sdf_co_success},
    {"sdf_cbk_uaAuthenticateUser", nullptr, nullptr, "sdf_cbk_uaAuthenticateUser is not supported", Sdf_co_success},
    {"sdf_cbk_uaChallengeUser", nullptr, nullptr, "sdf_cbk_uaChallengeUser is not supported", Sdf_co_fail},
    {"sdf_cbk_uaRPRReceived", nullptr, nullptr, "sdf_cbk_uaRPRReceived is not supported", Sdf_co_success},
    {"sdf_cbk_uaOverlapTransactionCompleted", nullptr, nullptr,
        "sdf_cbk_uaOverlapTransactionCompleted is not supported", Sdf_co_success},
};
}  // namespace

Sdf_ty_retVal SipCallbackPort::Callback(
    const char* name, Sdf_st_callObject** call, Sdf_st_eventContext*, Sdf_st_error* err)
{
    const Route* route = nullptr;
    // Runs to the end without a break, so the last of two equal names would count; the names in
    // the table are distinct.
    for (const Route& r : kRoutes)
        if (std::strcmp(name, r.callback) == 0)
            route = &r;
    if (route == nullptr)
        return Sdf_co_fail;
    SipLog* log = SipLog::instance();
    KX_LOG_AT(log, Debg, "SDF callback: %s%s", name, route->note ? route->note : "");
    // Comes before the manager is looked up, so an unsupported callback gives its fixed result
    // even when no manager or call exists.
    if (route->handler == nullptr) {
        log->Warn("%s", route->warning);
        return route->result_without_handler;
    }
    KXSessionManager* manager = KXSessionManager::current();
    // Handlers use both pointers unchecked, so a callback that arrives without a manager or a call
    // stops here.
    if (manager == nullptr || call == nullptr || *call == nullptr)
        return Sdf_co_fail;
    // Handlers can rely on an error object: when the stack passes none they fill this local one,
    // and its content is lost on return.
    Sdf_st_error own;
    return route->handler(manager, *call, err ? err : &own);
}

// Null brings the default routing back. The next callback already uses the new port.
void SetSipCallbackPort(SipCallbackPort* port) { g_callbacks = port ? port : &g_default_callbacks; }

SipCallbackPort* GetSipCallbackPort() { return g_callbacks.load(); }

}  // namespace KX

// No exception may pass into the stack that called: whatever a port or handler throws is logged
// and becomes Sdf_co_fail.
#define KX_SDF_CALLBACK(name)                                                                                          \
    Sdf_ty_retVal name(Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr)               \
    {                                                                                                                  \
        try {                                                                                                          \
            return KX::GetSipCallbackPort()->Callback(#name, ppCallObj, pContext, pErr);                               \
        } catch (...) {                                                                                                \
            SipLog::instance()->Err("SDF callback: %s failed", #name);                                                 \
            return Sdf_co_fail;                                                                                        \
        }                                                                                                              \
    }
// The two functions below are generated separately because the list doesn't contain them; if it
// did, they would be defined twice.
SDF_CBK_LIST(KX_SDF_CALLBACK)
KX_SDF_CALLBACK(sdf_cbk_uaAuthenticateUser)
KX_SDF_CALLBACK(sdf_cbk_uaChallengeUser)
#undef KX_SDF_CALLBACK

// Application data of a call object names its table key (a counted call-object key).
Sdf_ty_retVal sdf_cbk_uaCloneAppData(Sdf_st_appData* pDest, Sdf_st_appData* pSrc, Sdf_st_error*)
{
    if (pDest == nullptr || pSrc == nullptr)
        return Sdf_co_fail;
    auto* key = static_cast<Sdf_st_callObjectKey*>(pSrc->pData);
    // Both copies share one key, so the clone takes a reference of its own: a count of 1 becomes
    // 2, and each copy's release gives one back. A null key is copied as null.
    if (key)
        ++key->dRefCount;
    // Overwrites without releasing, so pDest must not hold a key yet.
    pDest->pData = key;
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaReleaseAppData(Sdf_st_appData* pData)
{
    if (pData) {
        sdf_ivk_uaFreeCallObjectKey(static_cast<Sdf_st_callObjectKey*>(pData->pData));
        // Cleared so that a second release of the same data can't give the key back twice.
        pData->pData = nullptr;
    }
    return Sdf_co_success;
}

// Expects the context's data to be an Sdf_st_appData. Clearing the pointer keeps a repeated
// release from freeing it again; a context without data counts as success.
Sdf_ty_retVal sdf_cbk_uaReleaseEventContextData(Sdf_st_eventContext* pContext)
{
    if (pContext && pContext->pData) {
        sdf_ivk_uaFreeAppData(static_cast<Sdf_st_appData*>(pContext->pData));
        pContext->pData = nullptr;
    }
    return Sdf_co_success;
}

// Referenced by the session manager so that every program with the manager links these callbacks.
void sip_callbacks_link() { }
