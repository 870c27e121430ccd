// Functions the application supplies to the SIP kit by link name: timer, network and decoding
// hooks, and the sdf_cbk_ua callbacks through which the kit reports received messages.
#pragma once

#include "sipkit/call.h"

// ---- timers ----
// Timer key and buffer handed to the timer hooks (both counted; the application takes and drops
// references with the calls below).
struct SipTimerKey {
    Sdf_ty_s8bit* dCallid = nullptr;
    Sdf_ty_s8bit* pMethod = nullptr;
    Sdf_ty_u32bit dCseq = 0;
    Sdf_ty_s8bit* pBranch = nullptr;
    Sdf_ty_u32bit dTimerType = 0;  // which RFC 3261 timer (A, B, E, F, G, H, J, 2xx)
    Sdf_ty_u32bit dSeq = 0;  // unique per arming
    std::atomic<int> dRefCount {1};
};
struct SipTimerBufferImpl;
struct SipTimerBuffer {
    SipTimerBufferImpl* pImpl = nullptr;
    std::atomic<int> dRefCount {1};
};
typedef void (*sip_timeoutFuncPtr)(SipTimerKey* pKey, SipTimerBuffer* pBuffer);
void sip_addRefTimerKey(SipTimerKey* pKey) noexcept;
void sip_freeTimerKey(SipTimerKey* pKey) noexcept;
void sip_addRefTimerBuffer(SipTimerBuffer* pBuffer) noexcept;
void sip_freeTimerBuffer(SipTimerBuffer* pBuffer) noexcept;
// True when the two keys name the same timer.
Sdf_ty_bool sip_compareTimerKeys(const SipTimerKey* a, const SipTimerKey* b) noexcept;

// The application runs pFunc(pKey, pBuffer) after dDuration ms unless stopped; false when refused.
Sdf_ty_bool sip_startTimer(Sdf_ty_u32bit dDuration, Sdf_ty_s8bit dRestart, sip_timeoutFuncPtr pFunc,
    SipTimerBuffer* pBuffer, SipTimerKey* pKey, SipError* pErr);
Sdf_ty_bool sip_stopTimer(SipTimerKey* pKey, SipTimerKey** ppKeyOut, SipTimerBuffer** ppBufferOut, SipError* pErr);

// ---- network ----
// Destination of an outgoing datagram.
struct SipTranspAddr {
    Sdf_ty_s8bit dIpv4[64] = {};
    Sdf_ty_u16bit dPort = 0;
};
// Sends one datagram; true when sent.
Sdf_ty_bool sip_sendToNetwork(const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipTranspAddr* pAddr,
    Sdf_ty_u32bit dTranspType, SipError* pErr);

// ---- decoding ----
// A header that failed to parse: pName with its colon ("Contact:"), pValue replaceable (malloc'd).
struct SipHdrParseError {
    Sdf_ty_s8bit* pName = nullptr;
    Sdf_ty_s8bit* pValue = nullptr;
};
// True forgives the header (the kit uses the value as left by the hook, or drops the header when
// it still does not parse); false rejects the message.
Sdf_ty_bool sip_reportHeaderError(void* pUnused, SipHdrParseError* pError);
// Called with the substitute pointer null; a non-null substitute replaces the line. False drops the line.
Sdf_ty_bool sip_preprocessSdpLine(const Sdf_ty_s8bit* pLine, Sdf_ty_s8bit** ppSubstitute);
// True drops an SDP line that failed to parse; false rejects the SDP.
Sdf_ty_bool sip_acceptBadSdpLine(const Sdf_ty_s8bit* pLine);
// True decodes a header of a known kind at once.
Sdf_ty_bool sip_decodeHeader(en_HeaderType dType);
// Answer to the kit's question whether to keep a typed body as raw text only.
Sdf_ty_bool sip_checkMessageBody(const Sdf_ty_s8bit* pContentType);

// A request or response got no answer after all retransmissions. Called from a kit thread; the
// application owns the context and frees it with sdf_ivk_uaFreeEventContext.
void sip_reportTimeout(Sdf_st_eventContext* pContext);

// ---- callbacks: 1 when handled, 0 when failed (the kit then fails with 2056) ----
// The call callbacks by name, for declaring (below) and for defining them in one sweep.
// clang-format off
#define SDF_CBK_LIST(X) \
    X(sdf_cbk_uaNewCallReceived) \
    X(sdf_cbk_uaReInviteReceived) \
    X(sdf_cbk_uaCancelReceived) \
    X(sdf_cbk_uaCancelCompleted) \
    X(sdf_cbk_uaTransactionCancel) \
    X(sdf_cbk_uaCallAcknowledged) \
    X(sdf_cbk_uaReInviteAcknowledged) \
    X(sdf_cbk_uaFailedCallAcknowledged) \
    X(sdf_cbk_uaCallTerminateRequest) \
    X(sdf_cbk_uaCallTerminated) \
    X(sdf_cbk_uaInProgress) \
    X(sdf_cbk_uaCallAccepted) \
    X(sdf_cbk_uaReInviteAccepted) \
    X(sdf_cbk_uaCallRedirected) \
    X(sdf_cbk_uaCallFailed) \
    X(sdf_cbk_uaReInviteFailed) \
    X(sdf_cbk_uaTransactionCompleted) \
    X(sdf_cbk_uaTransactionReceived) \
    X(sdf_cbk_uaUnknownMethodReceived) \
    X(sdf_cbk_uaRPRReceived) \
    X(sdf_cbk_uaOverlapTransactionCompleted)
// clang-format on
#define SDF_CBK_DECLARE(name)                                                                                          \
    Sdf_ty_retVal name(Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr);
SDF_CBK_LIST(SDF_CBK_DECLARE)
#undef SDF_CBK_DECLARE
Sdf_ty_retVal sdf_cbk_uaCloneAppData(Sdf_st_appData* pDest, Sdf_st_appData* pSrc, Sdf_st_error* pErr);
Sdf_ty_retVal sdf_cbk_uaReleaseAppData(Sdf_st_appData* pData);
Sdf_ty_retVal sdf_cbk_uaReleaseEventContextData(Sdf_st_eventContext* pContext);
// The kit does no server-side authorisation and never calls these two; they are declared so
// that an application that defines them keeps one signature.
Sdf_ty_retVal sdf_cbk_uaAuthenticateUser(
    Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr);
Sdf_ty_retVal sdf_cbk_uaChallengeUser(Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr);
