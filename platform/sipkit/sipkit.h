// The SIP kit's invoked functions: toolkit, hash tables, call objects, receiving, requests,
// responses, bodies and SDP, persistent lists and Digest authentication.
#pragma once

#include "sipkit/call.h"
#include "sipkit/hooks.h"
#include "sipkit/message.h"
#include "sipkit/sdp.h"
#include "sipkit/types.h"

// ---- toolkit ----
Sdf_ty_retVal sdf_ivk_uaInitToolkit(Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaCloseToolkit(Sdf_st_error* pErr) noexcept;
// Trace level 0 (none) .. 7 (everything), and the detail and error levels.
Sdf_ty_retVal sdf_ivk_uaSetTraceLevel(Sdf_ty_u32bit dLevel, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetTraceType(Sdf_ty_u32bit dType, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetErrorLevel(Sdf_ty_u32bit dLevel, Sdf_st_error* pErr) noexcept;
// Where the kit's and osip's trace lines go (default: nowhere). Authorization values are redacted.
typedef void (*Sdf_ty_traceHandler)(Sdf_ty_u32bit dLevel, const Sdf_ty_s8bit* pLine);
void sdf_ivk_uaSetTraceHandler(Sdf_ty_traceHandler pHandler) noexcept;
// Asked before a trace line of a level within the trace level is made: false skips it (the handler's
// own log would drop it). None set: every such line is made.
typedef bool (*Sdf_ty_traceFilter)(Sdf_ty_u32bit dLevel);
void sdf_ivk_uaSetTraceFilter(Sdf_ty_traceFilter pFilter) noexcept;
// Retransmissions after the first send: INVITE (default 5) and other requests (default 9).
Sdf_ty_retVal sdf_ivk_uaSetRetransCount(Sdf_ty_u32bit dInvite, Sdf_ty_u32bit dNonInvite, Sdf_st_error* pErr) noexcept;

// ---- sockets ----
// Creates and binds a UDP socket from the init data; *pSocket is its descriptor.
Sdf_ty_retVal sdf_ivk_uaInitSocket(Sdf_ty_socketId* pSocket, Sdf_st_socketInitData* pData, Sdf_st_error* pErr) noexcept;
void sdf_fn_uaCloseSocket(Sdf_ty_socketId dSocket) noexcept;

// ---- hash tables ----
typedef Sdf_ty_u32bit (*Sdf_ty_hashFunc)(void* pKey);
typedef Sdf_ty_u8bit (*Sdf_ty_hashKeyCompareFunc)(void* pKey1, void* pKey2);  // 0 when equal
typedef void (*Sdf_ty_hashElementFreeFunc)(void* pElement);
typedef void (*Sdf_ty_hashKeyFreeFunc)(void* pKey);
struct Sdf_st_hashImpl;
// Bucketed table with a maximum element count. A fetch holds the entry until released; an entry
// removed while fetched is freed (element and key release routines) at its last release.
struct Sdf_st_hash {
    Sdf_ty_u32bit dNumberOfBuckets = 0;
    Sdf_ty_u32bit dMaxNumberOfElements = 0;
    Sdf_ty_u32bit dNumberOfElements = 0;
    Sdf_st_hashImpl* pImpl = nullptr;
};
Sdf_ty_retVal sdf_ivk_uaHashInit(Sdf_st_hash* pHash, Sdf_ty_hashFunc fpHash, Sdf_ty_hashKeyCompareFunc fpCompare,
    Sdf_ty_hashElementFreeFunc fpElemFree, Sdf_ty_hashKeyFreeFunc fpKeyFree, Sdf_ty_u32bit dBuckets,
    Sdf_ty_u32bit dMaxElements, Sdf_st_error* pErr) noexcept;
void sdf_ivk_uaHashFree(Sdf_st_hash* pHash) noexcept;
// Fails (Sdf_en_hashFullError, Sdf_en_duplicateError) when full or when an equal key is present.
Sdf_ty_retVal sdf_ivk_uaHashAdd(Sdf_st_hash* pHash, void* pElement, void* pKey) noexcept;
// The element under an equal key, or null; a found entry is held until sdf_ivk_uaHashRelease.
void* sdf_ivk_uaHashFetch(Sdf_st_hash* pHash, void* pKey) noexcept;
Sdf_ty_retVal sdf_ivk_uaHashRelease(Sdf_st_hash* pHash, void* pKey) noexcept;
Sdf_ty_retVal sdf_ivk_uaHashRemove(Sdf_st_hash* pHash, void* pKey) noexcept;
Sdf_ty_u32bit sdf_ivk_uaElfHash(const Sdf_ty_s8bit* pText) noexcept;

// ---- call objects ----
Sdf_ty_retVal sdf_ivk_uaInitCall(Sdf_st_callObject** ppCallObj, Sdf_st_error* pErr) noexcept;
// Drops one reference (the pointer is cleared); frees the call object at zero.
void sdf_ivk_uaFreeCallObject(Sdf_st_callObject** ppCallObj) noexcept;
// A counted reference to the live key of the call (it follows tag changes).
Sdf_ty_retVal sdf_ivk_uaGetCallObjectKeyFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_callObjectKey** ppKey, Sdf_st_error* pErr) noexcept;
// Compares the keys (pCommonInfo->pKey) of two call objects: Sdf_en_differentCalls .. Sdf_en_partialMatch.
// pMsg may be null; only the key fields of the call objects are read.
Sdf_ty_retVal sdf_ivk_uaCompareCallObjectKeys(Sdf_st_callObject* pStored, Sdf_st_callObject* pNew, SipMessage* pMsg,
    Sdf_ty_u8bit* pResult, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetCommonInfoFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_commonInfo** ppInfo, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetAppDataFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_appData** ppData, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetInitDataFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_initData** ppInitData, Sdf_st_error* pErr) noexcept;
// The call object takes its own reference on the init data.
Sdf_ty_retVal sdf_ivk_uaSetInitDataInCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_initData* pInitData, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetFromInfoFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetToInfoFromCallObject(
    Sdf_st_callObject* pCallObj, Sdf_st_nameInfo** ppInfo, Sdf_st_error* pErr) noexcept;

// ---- receiving ----
// The address a datagram came from, given before it is decoded into this call object. The top
// Via of a request then gets received= (when its sent-by host differs, or rport was asked) and
// rport=<port> (when asked), so that responses and their retransmissions go back to the sender
// (RFC 3261 18.2.1, RFC 3581). Without it the Via stays as received.
Sdf_ty_retVal sdf_ivk_uaSetReceivedFrom(
    Sdf_st_callObject* pCallObj, const SipTranspAddr* pSender, Sdf_st_error* pErr) noexcept;
// The address and port of the datagram a message was decoded from (as given to
// sdf_ivk_uaSetReceivedFrom, never read from its headers); fails for a message not received so.
Sdf_ty_retVal sdf_ivk_uaGetMessageSource(SipMessage* pMsg, SipTranspAddr* pSource, Sdf_st_error* pErr) noexcept;
// Where the request of the call object's UAC transaction was sent; fails before it was sent.
Sdf_ty_retVal sdf_ivk_uaGetRequestDestination(
    Sdf_st_callObject* pCallObj, SipTranspAddr* pDest, Sdf_st_error* pErr) noexcept;
// Decodes a datagram into a fresh call object: a request lands in its UAS transaction, a
// response in its UAC transaction. A retransmitted request is answered with the last response
// and reported Sdf_en_discarded. pContext (may be null) receives nothing the caller must free.
Sdf_ty_messageValidity sdf_ivk_uaDecodeMessage(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pBuffer,
    Sdf_ty_u32bit dLength, Sdf_ty_u32bit dOptions, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept;
// The received-message transaction update: records the arrival in the transaction that holds pMsg.
Sdf_ty_retVal sdf_ivk_uaUpdateTransactionOnReceive(
    Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept;
// 0 valid; 2 discard (a response not for us, a looped request); 3 no Via; 1 invalid (*pRespCode set).
Sdf_ty_u32bit sdf_ivk_uaValidateUri(
    Sdf_st_callObject* pCallObj, Sdf_st_initData* pInitData, Sdf_ty_u16bit* pRespCode, Sdf_st_error* pErr) noexcept;
// A new request outside any known call: runs the callbacks. Fails with 2044/2045 after preparing
// a 405/420 in the UAS transaction, with 2066 for a bad CSeq, with 2056 when a callback failed.
Sdf_ty_retVal sdf_ivk_uaHandleCall(
    Sdf_st_callObject** ppCallObj, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept;
// Applies a message (held by pNew) to a known call: Sdf_en_updateDone, ..Retransmission,
// ..Failed (error in pErr) or ..StateError.
Sdf_ty_s32bit sdf_ivk_uaUpdateCallDetails(Sdf_st_callObject** ppOriginal, Sdf_st_callObject* pNew,
    Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept;
// Takes dialog identity, tags, CSeq, remote target and route set from a message into the call.
Sdf_ty_retVal sdf_fn_uaUpdateCallConstants(Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetMethodFromSipMessage(SipMessage* pMsg, Sdf_ty_s8bit** ppMethod, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaGetRespCodeFromSipMessage(SipMessage* pMsg, Sdf_ty_u16bit* pCode, Sdf_st_error* pErr) noexcept;

// ---- requests ----
// Opens the UAC transaction (the overlap one for "CANCEL"); fails while it is busy.
Sdf_ty_retVal sdf_ivk_uaStartTransaction(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod, Sdf_st_error* pErr) noexcept;
// Marks the formed message as sent; the transaction now waits for its answer.
Sdf_ty_retVal sdf_ivk_uaEndTransaction(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod, Sdf_st_error* pErr) noexcept;
// Abandons a transaction (0 UAC, 1 UAS, 2 overlap): timers stop, message and bodies go.
Sdf_ty_retVal sdf_ivk_uaClearTransaction(
    Sdf_st_callObject* pCallObj, Sdf_ty_transactionType dType, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetTo(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pName, const Sdf_ty_s8bit* pAddress,
    Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_fn_uaMakeAddrSpecFromConstituents(SipAddrSpec** ppSpec, const Sdf_ty_s8bit* pAddress,
    Sdf_ty_u16bit dPort, const Sdf_ty_s8bit* pScheme, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaChangeRequestURI(Sdf_st_callObject* pCallObj, SipAddrSpec* pSpec, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetDestTransport(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pHost, Sdf_ty_u16bit dPort,
    const Sdf_ty_s8bit* pTransport, Sdf_st_error* pErr) noexcept;
// The URI of the first entry of the route set; noExist without one.
Sdf_ty_retVal sdf_fn_uaRetrieveAddrSpecFromTopmostRoute(
    Sdf_st_callObject* pCallObj, SipAddrSpec** ppSpec, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaMakeCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
// Re-INVITE whose SDP carries the given media lines (SdpMedia*) in place of the current ones.
Sdf_ty_retVal sdf_ivk_uaReinvite(Sdf_st_callObject* pCallObj, Sdf_ty_slist* pMediaList, Sdf_st_error* pErr) noexcept;
// Re-INVITE with the call's current SDP (the caller then rewrites its connection address).
Sdf_ty_retVal sdf_ivk_uaMuteCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaTerminateCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaCancelCall(Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
// Any other request, inside the dialog or (new call object) outside it.
Sdf_ty_retVal sdf_ivk_uaMakeTransaction(
    const Sdf_ty_s8bit* pMethod, Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaMakeRegister(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pExpires,
    Sdf_ty_slist* pExtraHeaders, Sdf_st_error* pErr) noexcept;
// "ACK" for the last final response to the INVITE.
Sdf_ty_retVal sdf_ivk_uaFormRequest(
    const Sdf_ty_s8bit* pMethod, Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
// Adds the profile's default headers to the request being formed.
Sdf_ty_retVal sdf_ivk_uaAddExtraHeaders(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod, Sdf_st_error* pErr) noexcept;
// Encodes and sends the message of one of the call's transactions to its destination, arming
// retransmissions over UDP. dOptions: Sdf_en_opt... bits (0x41). The first final response on the
// overlap transaction (not to a CANCEL) completes it: sdf_cbk_uaOverlapTransactionCompleted runs
// after the send, and its 0 fails the call with 2056.
Sdf_ty_retVal sdf_ivk_uaSendCallToPeer(Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_ty_u32bit dOptions,
    Sdf_ty_u32bit dReserved, Sdf_st_eventContext* pContext, Sdf_st_error* pErr) noexcept;

// The request of a transaction (received or sent), still there once a response was formed; a
// borrowed pointer, null when the transaction has none.
SipMessage* sdf_ivk_uaGetTransactionRequest(Sdf_st_transaction* pTransaction) noexcept;
// The server transaction (UAS or overlap) that a response to a received request of that method
// is formed in: the older one still unanswered when two wait, else the one holding that method;
// null when the call received none.
Sdf_st_transaction* sdf_ivk_uaGetServerTransaction(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod) noexcept;

// ---- responses ----
// Forms a response to the received request of that method (UAS or overlap transaction).
Sdf_ty_retVal sdf_ivk_uaFormResponse(
    Sdf_ty_u16bit dCode, const Sdf_ty_s8bit* pMethod, Sdf_st_callObject* pCallObj, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaRejectRequest(
    Sdf_st_callObject* pCallObj, Sdf_st_initData* pInitData, Sdf_ty_u16bit dCode, Sdf_st_error* pErr) noexcept;

// ---- bodies and SDP ----
Sdf_ty_bool sdf_ivk_uaIsSdpBodyPresent(SipMessage* pMsg, Sdf_st_error* pErr) noexcept;
// Copies the transaction's body list into its message (Content-Type follows).
Sdf_ty_retVal sdf_ivk_uaSetAllMsgBody(Sdf_st_transaction* pTrans, Sdf_st_error* pErr) noexcept;
// A body of the given content type from bytes (copied).
Sdf_ty_retVal sdf_ivk_uaCreateMessageBodyFromBuffer(SipMsgBody** ppBody, const Sdf_ty_s8bit* pContentType,
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, Sdf_st_error* pErr) noexcept;
// First text body of a message (borrowed bytes).
Sdf_ty_retVal sdf_ivk_uaGetUnknownBodyFromSipMessage(
    SipMessage* pMsg, Sdf_ty_s8bit** ppBuffer, Sdf_ty_u32bit* pLength, Sdf_st_error* pErr) noexcept;
// A copy of the profile's default SDP into the transaction's body list.
Sdf_ty_retVal sdf_ivk_uaFillDefaultSdpInMsgBodyList(
    Sdf_st_callObject* pCallObj, Sdf_st_transaction* pTrans, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaStoreSdpBodyAsSessionSdp(
    Sdf_st_callObject* pCallObj, SdpMessage* pSdp, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaSetSdpInTransaction(Sdf_st_transaction* pTrans, SdpMessage* pSdp, Sdf_st_error* pErr) noexcept;
// Matches the SDP of pMsg against the call's profile: *ppAnswer has one m-line per offered one
// (port 0 when refused) and pMatched (initialised by the caller) one media line per shared
// payload, in the offer's order. Nothing shared: Sdf_en_mediaMismatch.
Sdf_ty_retVal sdf_ivk_uaMatchMedia(Sdf_st_callObject* pCallObj, SipMessage* pMsg, Sdf_ty_slist* pMatched,
    SdpMessage** ppAnswer, Sdf_st_error* pErr) noexcept;
// Completes v=, o=, s=, c= and t= from the profile's default SDP.
Sdf_ty_retVal sdf_fn_uaCheckAndAddMandatoryLines(
    SdpMessage* pSdp, Sdf_st_initData* pInitData, Sdf_st_error* pErr) noexcept;
// A media line from its parts; pAttrLines holds "a=..." texts. The three texts (i=, b=, k=) are
// used when not empty.
Sdf_ty_retVal sdf_ivk_uaFormSdpMedia(SdpMedia** ppMedia, const Sdf_ty_s8bit* pMediaType, Sdf_ty_u16bit dPort,
    Sdf_ty_u32bit dPortCount, const Sdf_ty_s8bit* pProto, const Sdf_ty_s8bit* pFormat, Sdf_ty_slist* pAttrLines,
    const Sdf_ty_s8bit* pInfo, const Sdf_ty_s8bit* pBandwidth, const Sdf_ty_s8bit* pKey, Sdf_st_error* pErr) noexcept;

// ---- persistent lists (correlations "uat-routeset", "uat-session-sdp", "korvan_cust_corr" ...) ----
Sdf_ty_retVal sdf_ivk_uaDeleteHeaderListByCorrelation(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
// Moves the headers of that correlation into the request being formed in the UAC transaction.
Sdf_ty_retVal sdf_ivk_uaMoveHeaderListByCorrelation(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_ivk_uaDeleteMsgBodyByCorrelation(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
// Files references to the bodies of pList under the correlation.
Sdf_ty_retVal sdf_ivk_uaCopyMsgBodyToPersistent(
    Sdf_st_callObject* pCallObj, Sdf_ty_slist* pList, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
// Appends references to the bodies of that correlation to pList; noExist when there are none.
Sdf_ty_retVal sdf_ivk_uaCopyMsgBodyFromPersistent(
    Sdf_st_callObject* pCallObj, Sdf_ty_slist* pList, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
// Moves the bodies of that correlation into the UAC transaction's body list.
Sdf_ty_retVal sdf_ivk_uaMoveMsgBodyFromPersistent(
    Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation, Sdf_st_error* pErr) noexcept;
// The entry of that correlation (counted), or null (success) when there is none.
Sdf_ty_retVal sdf_ivk_uaGetMsgBody(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pCorrelation,
    Sdf_st_msgBodyList** ppList, Sdf_st_error* pErr) noexcept;

// ---- authentication (Digest only) ----
// Challenges of the last 401/407 received on the UAC transaction, appended to pList.
Sdf_ty_retVal sdf_ivk_uaGetAuthParams(Sdf_st_callObject* pCallObj, Sdf_ty_slist* pList, Sdf_st_error* pErr) noexcept;
// Rebuilds the challenged request (CSeq+1, new branch, same Call-ID, tags, URI, Contact, bodies
// and headers) with Authorization (401) or Proxy-Authorization (407). One authenticated retry per
// challenge unless the server says stale=true (Sdf_en_authError then).
Sdf_ty_retVal sdf_ivk_uaFormRequestWithAuthorization(Sdf_st_callObject* pCallObj, const Sdf_ty_s8bit* pMethod,
    Sdf_ty_slist* pAuthParams, Sdf_ty_slist* pUacAuthInfo, Sdf_st_error* pErr) noexcept;
// RFC 2617 response digest (hex) for one challenge; exposed for tests and tools.
Sdf_ty_retVal sdf_fn_uaComputeDigest(const Sdf_ty_s8bit* pUser, const Sdf_ty_s8bit* pPassword,
    const Sdf_ty_s8bit* pRealm, const Sdf_ty_s8bit* pNonce, const Sdf_ty_s8bit* pAlgorithm, const Sdf_ty_s8bit* pMethod,
    const Sdf_ty_s8bit* pUri, const Sdf_ty_s8bit* pQop, const Sdf_ty_s8bit* pNc, const Sdf_ty_s8bit* pCnonce,
    Sdf_ty_s8bit pResponse[33], Sdf_st_error* pErr) noexcept;
