// The session manager's answers to requests and responses that the decoder and callbacks refuse.
#include "sip/session_manager.h"
#include "sip/sip_msg_decoder.h"

// Both methods have the stack form a message on the call object, run it through the signalling
// port's CheckVIAHdr and send it to the peer. The message is not handed back by the forming call
// but read from a transaction: server side or overlap for a rejection, client side for an ACK.
bool KXSessionManager::RejectRequest(Sdf_st_callObject* call, uint16_t code)
{
    Sdf_st_error err;
    if (call == nullptr)
        return false;
    SipMessage* request = call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr;
    // A transaction without a message skips this test and still reaches the stack.
    if (request && !HasDialogHeaders(request)) {
        Err("No %d response to a request without its dialog headers.", code);
        return false;
    }
    Sdf_st_initData* profile = nullptr;
    if (profiles_) {
        profiles_->Lock().lock();
        profile = profiles_->GetProfile(0);
        // Counted under the lock, so the profile outlives the unlock while the response is formed.
        if (profile)
            ++profile->dRefCount;
        profiles_->Lock().unlock();
    }
    const bool formed = sdf_ivk_uaRejectRequest(call, profile, code, &err);
    // Comes before the result check, so both outcomes give the reference back.
    sdf_ivk_uaFreeInitData(profile);
    if (!formed) {
        Err("Forming the %d response failed (%d).", code, static_cast<int>(err.errCode));
        return false;
    }
    Sdf_st_transaction* t = call->pUasTransaction;
    // The overlap transaction is used only when it alone holds a response; if both do,
    // pUasTransaction wins.
    if (call->pOverlapTransaction && call->pOverlapTransaction->pSipMsg && call->pOverlapTransaction->pSipMsg->dType == SipMessageResponse &&
        (t == nullptr || t->pSipMsg == nullptr || t->pSipMsg->dType != SipMessageResponse))
        t = call->pOverlapTransaction;
    if (t == nullptr || t->pSipMsg == nullptr)
        return false;
    KX::GetSignallingPort()->CheckVIAHdr(call, t->pSipMsg);
    if (!sdf_ivk_uaSendCallToPeer(call, t->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, &err)) {
        Err("Sending the %d response failed (%d).", code, static_cast<int>(err.errCode));
        return false;
    }
    return true;
}

bool KXSessionManager::SendAck(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    // A null call short-circuits past the stack and shares this failure path.
    if (call == nullptr || !sdf_ivk_uaFormRequest("ACK", call, &err)) {
        Err("Forming the ACK failed.");
        return false;
    }
    KX::GetSignallingPort()->CheckVIAHdr(call, call->pUacTransaction->pSipMsg);
    if (!sdf_ivk_uaSendCallToPeer(call, call->pUacTransaction->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, &err)) {
        Err("Sending the ACK failed.");
        return false;
    }
    return true;
}
