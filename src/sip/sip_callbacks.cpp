// The stack's callbacks, supplied by link name, handed to the installed callback port; the default
// answers OPTIONS, refuses what nothing here handles, and offers calls to call control.
#include <cstring>

#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_transaction_callbacks.h"
#include "sip/sip_utils.h"

namespace KX {

namespace {
SipCallbackPort g_default_callbacks;
std::atomic<SipCallbackPort*> g_callbacks{&g_default_callbacks};

// The method of the request held by the call's server (or overlap) transaction.
std::string request_method(Sdf_st_callObject* call)
{
    for (Sdf_st_transaction* t : {call->pOverlapTransaction, call->pUasTransaction}) {
        if (t && t->pSipMsg && t->pSipMsg->dType == SipMessageRequest) {
            Sdf_st_error err;
            Sdf_ty_s8bit* method = nullptr;
            if (sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &method, &err) && method)
                return method;
        }
    }
    return {};
}

struct EventOf {
    const char* callback;
    int event;
};
const EventOf kEvents[] = {
    {"sdf_cbk_uaReInviteReceived", KX_Sip_ReInvt},     {"sdf_cbk_uaCancelReceived", KX_Sip_Cancel},
    {"sdf_cbk_uaCancelCompleted", KX_Sip_Cancel_Completed}, {"sdf_cbk_uaCallAcknowledged", KX_Sip_Ack},
    {"sdf_cbk_uaReInviteAcknowledged", KX_Sip_ReInvt_Ack}, {"sdf_cbk_uaCallTerminateRequest", KX_Sip_Bye},
    {"sdf_cbk_uaInProgress", KX_Sip_Ringing},          {"sdf_cbk_uaCallAccepted", KX_Sip_Ok},
    {"sdf_cbk_uaReInviteAccepted", KX_Sip_ReInvt_Ok},  {"sdf_cbk_uaCallRedirected", KX_Sip_Redirected},
    {"sdf_cbk_uaCallFailed", KX_Sip_Call_Failed},      {"sdf_cbk_uaReInviteFailed", KX_Sip_ReInvt_Failed},
};
}  // namespace

Sdf_ty_retVal SipCallbackPort::Callback(const char* name, Sdf_st_callObject** call, Sdf_st_eventContext*, Sdf_st_error*)
{
    KXSessionManager* manager = KXSessionManager::current();
    if (manager == nullptr || call == nullptr || *call == nullptr)
        return Sdf_co_fail;
    Sdf_st_callObject* co = *call;
    SipLog::instance()->Diag("SDF callback: %s", name);
    if (std::strcmp(name, "sdf_cbk_uaNewCallReceived") == 0) {
        if (manager->controller() && manager->controller()->TakesCalls() && manager->AddCallToHash(co)) {
            manager->PostEvent(new SipEvent(KX_Sip_Invite, co), true);
            return Sdf_co_success;
        }
        return manager->RejectRequest(co, 503) ? Sdf_co_success : Sdf_co_fail;
    }
    if (std::strcmp(name, "sdf_cbk_uaTransactionCompleted") == 0) {
        Sdf_st_error err;
        return TransactionCompleted(manager, co, &err);
    }
    if (std::strcmp(name, "sdf_cbk_uaTransactionReceived") == 0 || std::strcmp(name, "sdf_cbk_uaUnknownMethodReceived") == 0) {
        const std::string method = request_method(co);
        if (method == "REFER") {
            // 202 and the event when the Refer-To can be read, else 606 and nothing for call control.
            ReferToInfo* refer = ExtractReferToInfo(co);
            Sdf_st_error err;
            const bool sent = refer ? manager->Send2XXResponse(co, "REFER", 202, err, false, nullptr) : manager->SendErrorResponse(co, "REFER", 606, err);
            if (refer) {
                delete refer;
                manager->PostEvent(new SipEvent(KX_Sip_Refer, co), false);
            }
            return sent ? Sdf_co_success : Sdf_co_fail;
        }
        uint16_t code = 405;
        if (method == "OPTIONS")
            code = 200;
        else if (method == "MESSAGE")
            code = 603;
        else if (method == "SUBSCRIBE")
            code = 489;
        else if (method == "NOTIFY")
            code = 481;
        return manager->RejectRequest(co, code) ? Sdf_co_success : Sdf_co_fail;
    }
    if (std::strcmp(name, "sdf_cbk_uaCancelReceived") == 0) {
        // The CANCEL itself is answered at once (RFC 3261 9.2); ending the call is call control's.
        Sdf_st_error err;
        Sdf_st_transaction* t = co->pOverlapTransaction;
        if (!sdf_ivk_uaFormResponse(200, "CANCEL", co, &err) || t == nullptr || t->pSipMsg == nullptr ||
            !sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, &err))
            SipLog::instance()->Err("Answering the CANCEL failed.");
    }
    for (const EventOf& e : kEvents) {
        if (std::strcmp(name, e.callback) == 0) {
            manager->PostEvent(new SipEvent(e.event, co), true);
            break;
        }
    }
    return Sdf_co_success;
}

void SetSipCallbackPort(SipCallbackPort* port)
{
    g_callbacks = port ? port : &g_default_callbacks;
}

SipCallbackPort* GetSipCallbackPort()
{
    return g_callbacks.load();
}

}  // namespace KX

#define KX_SDF_CALLBACK(name)                                                                     \
    Sdf_ty_retVal name(Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) \
    {                                                                                               \
        try {                                                                                       \
            return KX::GetSipCallbackPort()->Callback(#name, ppCallObj, pContext, pErr);             \
        } catch (...) {                                                                             \
            SipLog::instance()->Err("SDF callback: %s failed", #name);                              \
            return Sdf_co_fail;                                                                     \
        }                                                                                           \
    }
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
    if (key)
        ++key->dRefCount;
    pDest->pData = key;
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaReleaseAppData(Sdf_st_appData* pData)
{
    if (pData) {
        sdf_ivk_uaFreeCallObjectKey(static_cast<Sdf_st_callObjectKey*>(pData->pData));
        pData->pData = nullptr;
    }
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaReleaseEventContextData(Sdf_st_eventContext* pContext)
{
    if (pContext && pContext->pData) {
        sdf_ivk_uaFreeAppData(static_cast<Sdf_st_appData*>(pContext->pData));
        pContext->pData = nullptr;
    }
    return Sdf_co_success;
}

// Referenced by the session manager so that every program with the manager links these callbacks.
void sip_callbacks_link() {}
