// The call session's media description: the peer's media, the phone's own media written into the
// SDP of the call's messages, and the local RTP port, address and transport.
#include "call/session.h"

#include "sipkit/call.h"
#include "sipkit/message.h"

namespace {

// Holds one reference on a message body for the length of a write.
struct BodyRef {
    SipMsgBody* body = nullptr;
    ~BodyRef()
    {
        if (body != nullptr)
            sip_freeSipMsgBody(body);
    }
};
// The transaction whose message is the response to the received request: the server transaction's,
// unless only the overlap transaction holds a formed response (a request that arrived while the
// server transaction was open is answered from there).
Sdf_st_transaction* server_response_transaction(Sdf_st_callObject* call)
{
    auto holds_response = [](Sdf_st_transaction* t) {
        return t != nullptr && t->pSipMsg != nullptr && t->pSipMsg->dType == SipMessageResponse;
    };
    if (!holds_response(call->pUasTransaction) && holds_response(call->pOverlapTransaction))
        return call->pOverlapTransaction;
    return call->pUasTransaction;
}
// The first SDP body waiting in the transaction's body list.
SipMsgBody* pending_sdp(Sdf_st_transaction* t)
{
    for (Sdf_ty_u32bit i = 0; t != nullptr && i < t->slMsgBodyList.dSize; ++i) {
        auto* b = static_cast<SipMsgBody*>(t->slMsgBodyList.ppElems[i]);
        if (b != nullptr && b->dType == SipSdpBody)
            return b;
    }
    return nullptr;
}
}  // namespace

void KXSession::SetRemoteMedia(const SdpMediaInfo* media)
{
    if (media == nullptr)
        return;
    remoteMedia_ = std::make_unique<SdpMediaInfo>(*media);
    KX_DIAG("addrdup: set remote address to: %s", remoteMedia_->to_string().c_str());
}

uint16_t KXSession::GetLocalMediaPort(bool encrypted) { return KX::CallRtp()->GetRtpMediaPort(rtpId_, encrypted); }

KX::String KXSession::GetLocalMediaProto(bool encrypted) { return KX::CallSettings()->MediaProto(encrypted); }

KX::String KXSession::GetLocalMediaAddress()
{
    const uint32_t a = KX::CallRtp()->GetRtpMediaAddress(rtpId_);
    if (a == 0)
        return KX::String("");  // no address yet: the SDP keeps the profile's
    return KX::String::format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

SipMsgBody* KXSession::transaction_body(Sdf_st_callObject* call, bool client)
{
    Sdf_st_transaction* trans = nullptr;
    if (call != nullptr)
        trans = client ? call->pUacTransaction : server_response_transaction(call);
    SipMsgBody* body = nullptr;
    Sdf_st_error err;
    // An answer not formed yet (the 200 of an INVITE, whose last response was a body-less 180): its
    // SDP waits in the server transaction's body list, which the response takes when it is formed.
    const bool formed = trans != nullptr && trans->pSipMsg != nullptr && trans->pSipMsg->dType == SipMessageResponse &&
        sip_getMsgBodyAtIndex(trans->pSipMsg, &body, 0, &err) && body != nullptr;
    if (formed)
        return body;
    body = nullptr;
    if (!client && trans != nullptr) {
        if (SipMsgBody* pending = pending_sdp(trans) ? pending_sdp(trans) : pending_sdp(call->pUasTransaction)) {
            sip_addRefMsgBody(pending);
            return pending;
        }
    }
    if (trans == nullptr || trans->pSipMsg == nullptr || !sip_getMsgBodyAtIndex(trans->pSipMsg, &body, 0, &err) ||
        body == nullptr) {
        Err("Unable to get message body from transaction. Session %c.", GetLineChar());
        return nullptr;
    }
    return body;
}

void KXSession::set_port_in(Sdf_st_callObject* call, bool client, const char* log)
{
    const uint16_t media_port = GetLocalMediaPort(encrypted_);
    BodyRef ref {transaction_body(call, client)};
    if (ref.body != nullptr)
        KX::CallSip()->SetLocalMediaPortInMessage(ref.body, media_port, 0);
    KX_DIAG("%s: %d", log, media_port);
}

void KXSession::set_addr_in(Sdf_st_callObject* call, bool client)
{
    const KX::String address = GetLocalMediaAddress();
    BodyRef ref {transaction_body(call, client)};
    if (ref.body != nullptr)
        KX::CallSip()->SetLocalMediaAddrInMessage(ref.body, address.empty() ? nullptr : address.c_str());
    if (client)
        KX_DIAG("%s", address.c_str());
    else
        KX_DIAG("SetLocalMediaAddrInSrvTran: %s", address.c_str());
}

void KXSession::SetLocalMediaPortInSrvTran(Sdf_st_callObject* call)
{
    set_port_in(call, false, "SetLocalMediaPortInSrvTran");
}

void KXSession::SetLocalMediaPortInClientTran(Sdf_st_callObject* call)
{
    set_port_in(call, true, "SetLocalMediaPortInClientTran");
}

void KXSession::SetLocalMediaAddrInSrvTran(Sdf_st_callObject* call) { set_addr_in(call, false); }

void KXSession::SetLocalMediaAddrInClientTran(Sdf_st_callObject* call) { set_addr_in(call, true); }

void KXSession::SetLocalMediaProtoInSrvTran(Sdf_st_callObject* call)
{
    const char* proto = SdpMediaProto(encrypted_);
    BodyRef ref {transaction_body(call, false)};
    if (ref.body != nullptr)
        KX::CallSip()->SetLocalMediaProtoInMessage(ref.body, proto, 0);
    KX_DIAG("SetLocalMediaProtoInSrvTran: %s", proto);
}

void KXSession::SetMikeyMsgInSrvTran(Sdf_st_callObject* call, const char* mikey)
{
    if (mikey == nullptr) {
        Err("Null mikey message");
        return;
    }
    BodyRef ref {transaction_body(call, false)};
    if (ref.body == nullptr)
        return;
    KX::CallSip()->SetMikeyMsgInMessage(ref.body, mikey, 0);
    KX_DIAG("SetMikeyMsgInSrvTran: done");
}
