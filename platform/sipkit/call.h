// Call objects of the SIP kit and the records around them: keys, common info, transactions,
// init data (profiles), name and transport info, application data and event contexts.
#pragma once

#include "sipkit/message.h"
#include "sipkit/sdp.h"
#include "sipkit/types.h"

// Call states. Sdf_en_idle and Sdf_en_callEstablished (12) are fixed; a caller may set
// Sdf_en_callEstablished before a request in an existing dialog, Sdf_en_idle to resend a request,
// and Sdf_en_finalFailureReceived to acknowledge a stray final response.
enum Sdf_ty_state {
    Sdf_en_idle = 0,
    Sdf_en_inviteSent = 1,
    Sdf_en_inviteReceived = 2,
    Sdf_en_provisionalRespSent = 3,
    Sdf_en_provisionalRespReceived = 4,
    Sdf_en_finalSuccessSent = 5,
    Sdf_en_finalSuccessReceived = 6,
    Sdf_en_finalFailureSent = 7,
    Sdf_en_finalFailureReceived = 8,
    Sdf_en_inviteCancelled = 9,
    Sdf_en_byeSent = 10,
    Sdf_en_byeReceived = 11,
    Sdf_en_callEstablished = 12,
    Sdf_en_reInviteSent = 13,
    Sdf_en_reInviteReceived = 14,
    Sdf_en_reInviteFinalResponseSent = 15,
    Sdf_en_reInviteFinalResponseReceived = 16,
    Sdf_en_callTerminated = 17
};

// Transaction states.
enum Sdf_ty_transactionState {
    Sdf_en_transactionIdle = 0,
    Sdf_en_transactionForming = 1,  // started, request or response being formed
    Sdf_en_transactionFormed = 2,  // formed, waiting to be sent
    Sdf_en_transactionProceeding = 3,
    Sdf_en_transactionCompleted = 4,  // final response sent or received
    Sdf_en_transactionTerminated = 5
};

enum Sdf_ty_transactionType { Sdf_en_uacTransaction = 0, Sdf_en_uasTransaction = 1, Sdf_en_overlapTransaction = 2 };

// Results of sdf_ivk_uaCompareCallObjectKeys.
enum : Sdf_ty_u8bit {
    Sdf_en_differentCalls = 0,  // Call-IDs differ
    Sdf_en_sameCallLeg = 1,  // local tags equal, remote tags equal or not yet known
    Sdf_en_differentLegs = 2,  // same call, remote (or local) tags present and different
    Sdf_en_partialMatch = 3  // incoming local tag absent while the stored one is present
};

// Results of sdf_ivk_uaDecodeMessage.
enum Sdf_ty_messageValidity { Sdf_en_invalid = 0, Sdf_en_valid = 1, Sdf_en_discarded = 2 };

// Results of sdf_ivk_uaUpdateCallDetails.
enum : Sdf_ty_s32bit {
    Sdf_en_updateDone = 0,
    Sdf_en_updateStateError = 1,
    Sdf_en_updateRetransmission = 2,
    Sdf_en_updateFailed = 3
};

// Transport type bits.
enum : Sdf_ty_u32bit { Sdf_en_protoTcp = 1, Sdf_en_protoUdp = 2 };

// Option bits of sdf_ivk_uaSendCallToPeer (0x41 is the usual word: update state, keep a copy).
enum : Sdf_ty_u32bit { Sdf_en_optUpdateState = 0x01, Sdf_en_optKeepCopy = 0x40 };
// Option bits of sdf_ivk_uaDecodeMessage (0x20: decode bodies too).
enum : Sdf_ty_u32bit { Sdf_en_optDecodeBodies = 0x20 };

// Host, port and type bits of a transport end point (counted).
struct Sdf_st_transportInfo {
    Sdf_ty_s8bit* pIp = nullptr;  // dotted or host text
    Sdf_ty_u16bit dPort = 5060;
    Sdf_ty_u32bit dScheme = Sdf_en_protoUdp;
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitTransportInfo(Sdf_st_transportInfo** ppInfo, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeTransportInfo(Sdf_st_transportInfo* pInfo) noexcept;

// Address of a party as From, To or Contact give it (counted).
struct Sdf_st_nameInfo {
    Sdf_ty_s8bit* pName = nullptr;  // display name as written (may carry its double quotes), or null
    Sdf_ty_s8bit* pAddress = nullptr;  // "user@host" or "host"
    Sdf_ty_u16bit dPort = 0;  // 0 when absent
    Sdf_ty_s8bit* pScheme = nullptr;  // "sip"
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitNameInfo(Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaCloneNameInfo(Sdf_st_nameInfo* pDest, Sdf_st_nameInfo* pSrc, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeNameInfo(Sdf_st_nameInfo* pInfo) noexcept;

// Identity of a call leg: Call-ID, From and To with their tags (counted). Which of From and To
// is the local party follows from how the key was made (own request: From; received request: To).
struct Sdf_st_callObjectKey {
    Sdf_ty_s8bit* pCallId = nullptr;
    SipHeader* pLocalAddr = nullptr;  // the From header of the key's messages
    SipHeader* pRemoteAddr = nullptr;  // the To header of the key's messages
    Sdf_ty_bool dLocalIsTo = Sdf_co_false;
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitCallObjectKey(Sdf_st_callObjectKey** ppKey, Sdf_st_error* pErr) noexcept;
// Deep copy of pSrc into pDest (which keeps its own reference count).
Sdf_ty_retVal sdf_ivk_uaCloneCallObjectKey(
    Sdf_st_callObjectKey* pDest, Sdf_st_callObjectKey* pSrc, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeCallObjectKey(Sdf_st_callObjectKey* pKey) noexcept;
// The tag of the key's From or To header (the text belongs to the key); fails when the header
// or its tag is missing.
Sdf_ty_retVal sdf_ivk_uaGetFromTagFromCallObjectKey(
    Sdf_st_callObjectKey* pKey, Sdf_ty_s8bit** ppTag, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetToTagFromCallObjectKey(
    Sdf_st_callObjectKey* pKey, Sdf_ty_s8bit** ppTag, Sdf_st_error* pErr) noexcept;

// Application data attached to a call object (pData belongs to the application; it is released
// through sdf_cbk_uaReleaseAppData when the last reference goes).
struct Sdf_st_appData {
    void* pData = nullptr;
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitAppData(Sdf_st_appData** ppData, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeAppData(Sdf_st_appData* pData) noexcept;

// Event context: pData is an Sdf_st_appData for contexts the kit builds (time-outs); released
// through sdf_cbk_uaReleaseEventContextData. A time-out context also names what timed out, since the
// call's transactions may have moved on before it is read: the method of the phone's request that went
// unanswered or could not be sent (an ACK among them; dTimedOutRequest set), or of the request that its
// unacknowledged response answered; empty where the kit does not say.
struct Sdf_st_eventContext {
    void* pData = nullptr;
    Sdf_ty_s8bit dTimedOutMethod[16] = {};
    Sdf_ty_bool dTimedOutRequest = Sdf_co_false;
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitEventContext(Sdf_st_eventContext** ppCtx, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeEventContext(Sdf_st_eventContext* pCtx) noexcept;

// A list of headers of one kind filed under a correlation text (persistent header list entry).
struct Sdf_st_headerList {
    en_HeaderType dType = SipHdrTypeAny;
    Sdf_ty_s8bit* pCorrelation = nullptr;
    Sdf_ty_slist slHeaders;  // of SipHeader*
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitHeaderList(
    Sdf_st_headerList** ppList, en_HeaderType dType, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeHeaderList(Sdf_st_headerList* pList) noexcept;
void sdf_ivk_uaFreeHeaderListElem(void* p) noexcept;

// Message bodies filed under a correlation text (persistent body list entry).
struct Sdf_st_msgBodyList {
    Sdf_ty_s8bit* pCorrelation = nullptr;
    Sdf_ty_slist slMsgBodyList;  // of SipMsgBody*
    std::atomic<int> dRefCount {1};
};
void sdf_ivk_uaFreeMsgBodyList(Sdf_st_msgBodyList* pList) noexcept;
void sdf_ivk_uaFreeMsgBodyListElem(void* p) noexcept;

// Call-ID generator of a profile: returns a malloc'd text (the kit frees it).
struct Sdf_st_initData;
typedef Sdf_ty_s8bit* (*Sdf_ty_callIdGenerator)(Sdf_st_initData* pInitData);

// Profile: the defaults from which the kit fills new requests (counted).
struct Sdf_st_initData {
    Sdf_ty_s8bit* pTag = nullptr;  // fixed prefix of local tags (malloc'd; replace with sdf_strdup)
    SipHeader* pFrom = nullptr;
    Sdf_ty_slist slContact;  // of SipHeader* (Contact)
    Sdf_st_transportInfo* pTransport = nullptr;
    Sdf_st_transportInfo* pOutboundProxy = nullptr;  // null when none
    Sdf_st_transportInfo* pRegistrar = nullptr;  // null when none
    Sdf_ty_callIdGenerator pCallIdGenerator = nullptr;
    Sdf_ty_slist slExtraHeaders;  // of SipHeader*, added to every request
    Sdf_ty_slist slMsgBodyList;  // default bodies (SipMsgBody*), the default SDP first
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitInitData(Sdf_st_initData** ppInitData, Sdf_st_error* pErr) noexcept;
// Replaces everything in pDest by copies of pSrc.
Sdf_ty_retVal sdf_ivk_uaCloneInitData(Sdf_st_initData* pDest, Sdf_st_initData* pSrc, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeInitData(Sdf_st_initData* pInitData) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetDefaultFrom(Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pName,
    const Sdf_ty_s8bit* pAddress, Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaAddDefaultContact(Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pName,
    const Sdf_ty_s8bit* pAddress, Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetDefaultTransport(
    Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pIp, Sdf_ty_u16bit dPort, Sdf_st_error* pErr) noexcept;
// A null or empty address removes the outbound proxy (registrar).
Sdf_ty_retVal sdf_ivk_uaSetDefaultOutboundProxy(
    Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pIp, Sdf_ty_u16bit dPort, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetDefaultRegistrar(
    Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pIp, Sdf_ty_u16bit dPort, Sdf_st_error* pErr) noexcept;
// Null selects the kit's generator (random@transport address).
Sdf_ty_retVal sdf_ivk_uaSetDefaultCallIdGenerator(
    Sdf_st_initData* pInitData, Sdf_ty_callIdGenerator pGen, Sdf_st_error* pErr) noexcept;
// Values of one name are joined into one header ("Allow: INVITE, BYE"); dJoin is kept for callers.
Sdf_ty_retVal sdf_ivk_uaAddDefaultHeader(Sdf_st_initData* pInitData, const Sdf_ty_s8bit* pName,
    const Sdf_ty_s8bit* pValue, Sdf_ty_bool dJoin, Sdf_st_error* pErr) noexcept;
// Takes a reference on the body.
Sdf_ty_retVal sdf_ivk_uaAddDefaultMsgBody(Sdf_st_initData* pInitData, SipMsgBody* pBody, Sdf_st_error* pErr) noexcept;
// Counted records; noExist when the profile has none.
Sdf_ty_retVal sdf_ivk_uaGetTransportInfoFromInitData(
    Sdf_st_initData* pInitData, Sdf_st_transportInfo** ppInfo, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetOutboundProxyInfoFromInitData(
    Sdf_st_initData* pInitData, Sdf_st_transportInfo** ppInfo, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetRegistrarInfoFromInitData(
    Sdf_st_initData* pInitData, Sdf_st_transportInfo** ppInfo, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetFromInfoFromInitData(
    Sdf_st_initData* pInitData, Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept;

struct Sdf_st_transactionImpl;
// A client or server transaction of a call object.
struct Sdf_st_transaction {
    SipMessage* pSipMsg = nullptr;  // current message: last sent or received
    Sdf_ty_slist slMsgBodyList;  // bodies the phone will send (SipMsgBody*)
    Sdf_ty_transactionState dTransactionState = Sdf_en_transactionIdle;
    Sdf_ty_socketId dSocket = -1;  // connection descriptor, -1 for UDP
    Sdf_ty_s8bit* pTransport = nullptr;  // "UDP" (malloc'd)
    Sdf_st_transactionImpl* pImpl = nullptr;
};

// What the kit keeps of the dialog (counted).
struct Sdf_st_commonInfo {
    Sdf_st_callObjectKey* pKey = nullptr;
    Sdf_ty_s8bit* pCallid = nullptr;
    Sdf_ty_u32bit dLocalCseq = 0;
    Sdf_ty_u32bit dRemoteCseq = 0;
    SipAddrSpec* pRequestUri = nullptr;  // Request-URI of new requests outside a dialog
    SipAddrSpec* pRemoteTarget = nullptr;  // the peer's Contact once a dialog exists
    Sdf_st_transportInfo* pDestInfo = nullptr;  // destination set by sdf_ivk_uaSetDestTransport
    std::atomic<int> dRefCount {1};
};
void sdf_ivk_uaFreeCommonInfo(Sdf_st_commonInfo* pInfo) noexcept;

struct Sdf_st_callInfo {
    Sdf_ty_state dState = Sdf_en_idle;
};

struct Sdf_st_callObjectImpl;
// One dialog, registration or subscription. dRefCount is changed only under dCallObjectMutex;
// sdf_ivk_uaFreeCallObject drops one reference and frees the object at zero; it takes the kit's
// time-out lock before dCallObjectMutex, so it is not called with dCallObjectMutex held. The kit
// never holds dCallObjectMutex while it calls back into the application.
struct Sdf_st_callObject {
    Sdf_st_callInfo* pCallInfo = nullptr;
    Sdf_st_commonInfo* pCommonInfo = nullptr;
    Sdf_st_transaction* pUacTransaction = nullptr;
    Sdf_st_transaction* pUasTransaction = nullptr;
    Sdf_st_transaction* pOverlapTransaction = nullptr;  // CANCEL, and a request arriving while the UAS one is open
    Sdf_st_initData* pInitData = nullptr;
    Sdf_st_appData* pAppData = nullptr;
    Sdf_ty_slist slPersistentHeaders;  // of Sdf_st_headerList* ("uat-routeset", "korvan_cust_corr", ...)
    Sdf_ty_slist slPersistentMsgBodyList;  // of Sdf_st_msgBodyList* ("uat-session-sdp", "uat-newsdp-proposed", ...)
    Sdf_ty_u32bit dRefCount = 1;
    Sdf_ty_mutex dCallObjectMutex;
    Sdf_st_callObjectImpl* pImpl = nullptr;
};

// Socket set-up data of sdf_ivk_uaInitSocket.
struct Sdf_st_socketInitData {
    Sdf_ty_s8bit* pTransport = nullptr;  // "UDP"
    Sdf_ty_u16bit dPort = 5060;
    Sdf_ty_s8bit* pIp = nullptr;  // null: any address
    Sdf_ty_slist slOptions;
};

// Challenge of a 401/407 (one per WWW-/Proxy-Authenticate header).
struct Sdf_st_authenticationParams {
    en_HeaderType dHdrType = SipHdrTypeWwwAuthenticate;
    Sdf_ty_s8bit* pScheme = nullptr;
    Sdf_ty_s8bit* pRealm = nullptr;
    Sdf_ty_s8bit* pNonce = nullptr;
    Sdf_ty_s8bit* pOpaque = nullptr;
    Sdf_ty_s8bit* pAlgorithm = nullptr;
    Sdf_ty_s8bit* pQop = nullptr;
    Sdf_ty_s8bit* pDomain = nullptr;
    Sdf_ty_bool dStale = Sdf_co_false;
    std::atomic<int> dRefCount {1};
};
void sdf_ivk_uaFreeAuthenticationParams(Sdf_st_authenticationParams* p) noexcept;
void sdf_ivk_uaFreeAuthenticationParamsElem(void* p) noexcept;

// Credentials for one challenge; the kit frees the texts (give it malloc'd copies).
struct Sdf_st_uacAuthInfo {
    Sdf_ty_s8bit* pUserName = nullptr;
    Sdf_ty_s8bit* pPassword = nullptr;
    std::atomic<int> dRefCount {1};
};
Sdf_ty_retVal sdf_ivk_uaInitUacAuthInfo(Sdf_st_uacAuthInfo** ppInfo, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaFreeUacAuthInfo(Sdf_st_uacAuthInfo* pInfo) noexcept;
void sdf_ivk_uaFreeUacAuthInfoElem(void* p) noexcept;
