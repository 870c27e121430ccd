// Helpers of the stack's port layer: the proxy a call was sent through, the resend of an unanswered
// request through the backup proxy, and the batch of the datagrams one event sends.
#pragma once

#include "sipkit/sipkit.h"

// 0 when the call's profile sends through the active proxy, 1 through "BACKUP_PROXY_ADDR", else 2.
int GetCallProxyKind(Sdf_st_callObject* call);
// In the To URI and the Request-URI, a host equal to the active proxy becomes the backup proxy.
bool RetargetRequest(SipMessage* message);
// Sets the outbound proxy of the call's own profile to the backup proxy.
bool SetCallOutboundProxy(Sdf_st_callObject* call);
// Sends the message again on the call object from the idle state.
bool ResendCall(Sdf_st_callObject* call, SipMessage* message);

// While a batch is open on a thread, a 100 Trying or the 200 of a CANCEL that thread sends is held for the
// datagram that follows it (the answer its event goes on to send: the 180, the 487) and both leave in one
// sendmmsg, so the peer is woken once for the two; what is still held leaves when the batch closes. A
// batch opened inside another leaves the datagrams to the outer one.
class SipSendBatch {
public:
    SipSendBatch();
    ~SipSendBatch();
    SipSendBatch(const SipSendBatch&) = delete;
    SipSendBatch& operator=(const SipSendBatch&) = delete;
};
