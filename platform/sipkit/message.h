// SIP messages, headers by kind and message bodies of the SIP kit, over libosip2.
//
// Objects handed out here are reference counted: each sip_get... that returns an object pointer
// gives a new reference that the caller drops with the matching sip_free... call. Texts handed
// out through Sdf_ty_s8bit** are borrowed from their object unless a function says otherwise.
#pragma once

#include "sipkit/types.h"

enum en_SipMessageType { SipMessageRequest = 0, SipMessageResponse = 1, SipMessageAny = 2 };

// Header kinds. 17, 21, 37, 43, 59 and 63 are fixed; every standard header has a kind, so only
// headers the kit does not know by name (P-Asserted-Identity, Korvan-Data, Parking-ID, ...) are
// SipHdrTypeUnknown.
enum en_HeaderType {
    SipHdrTypeAccept = 0,
    SipHdrTypeAcceptEncoding = 1,
    SipHdrTypeAcceptLanguage = 2,
    SipHdrTypeAlertInfo = 3,
    SipHdrTypeAllow = 4,
    SipHdrTypeAllowEvents = 5,
    SipHdrTypeAuthenticationInfo = 6,
    SipHdrTypeAuthorization = 7,
    SipHdrTypeCallId = 8,
    SipHdrTypeCallInfo = 9,
    SipHdrTypeContentDisposition = 10,
    SipHdrTypeContentEncoding = 11,
    SipHdrTypeContentLanguage = 12,
    SipHdrTypeContentLength = 13,
    SipHdrTypeCseq = 14,
    SipHdrTypeDate = 15,
    SipHdrTypeErrorInfo = 16,
    SipHdrTypeContentType = 17,
    SipHdrTypeExpires = 18,
    SipHdrTypeFrom = 19,
    SipHdrTypeInReplyTo = 20,
    SipHdrTypeContactAny = 21,
    SipHdrTypeMaxforwards = 22,
    SipHdrTypeMimeVersion = 23,
    SipHdrTypeMinExpires = 24,
    SipHdrTypeOrganization = 25,
    SipHdrTypePriority = 26,
    SipHdrTypeProxyAuthenticate = 27,
    SipHdrTypeProxyauthorization = 28,
    SipHdrTypeProxyRequire = 29,
    SipHdrTypeRecordRoute = 30,
    SipHdrTypeReferTo = 31,
    SipHdrTypeReferredBy = 32,
    SipHdrTypeReplyTo = 33,
    SipHdrTypeRequire = 34,
    SipHdrTypeRAck = 35,
    SipHdrTypeRSeq = 36,
    SipHdrTypeRetryAfterAny = 37,
    SipHdrTypeRoute = 38,
    SipHdrTypeServer = 39,
    SipHdrTypeSubject = 40,
    SipHdrTypeSubscriptionState = 41,
    SipHdrTypeSupported = 42,
    SipHdrTypeUnknown = 43,
    SipHdrTypeTimestamp = 44,
    SipHdrTypeTo = 45,
    SipHdrTypeUnsupported = 46,
    SipHdrTypeUserAgent = 47,
    SipHdrTypeVia = 48,
    SipHdrTypeWarning = 49,
    SipHdrTypeWwwAuthenticate = 50,
    SipHdrTypeSessionExpires = 51,
    SipHdrTypeMinSE = 52,
    SipHdrTypePath = 53,
    SipHdrTypeProxyAuthenticationInfo = 54,
    SipHdrTypeReason = 55,
    SipHdrTypeServiceRoute = 56,
    SipHdrTypeSipETag = 57,
    SipHdrTypeSipIfMatch = 58,
    SipHdrTypeEvent = 59,
    SipHdrTypeContentId = 60,
    SipHdrTypeHistoryInfo = 61,
    SipHdrTypePrivacy = 62,
    SipHdrTypeReplaces = 63,
    SipHdrTypeAny = 64
};

enum en_SipMsgBodyType {
    SipSdpBody = 0,  // application/sdp
    SipUnknownBody = 1,  // any other type, kept as text (text/plain among them)
    SipAppSipBody = 2,  // message/sipfrag: a SIP message fragment
    SipMessageSummaryBody = 3,  // application/simple-message-summary
    SipMultipartMimeBody = 4  // a part list of a multipart body
};

enum en_AddrType { SipAddrSipUri = 0, SipAddrSipSUri = 1, SipAddrReqUri = 2 };

struct SipMessageImpl;
struct SipMsgBody;
struct SdpMessage;

// A SIP message: request or response, its headers (held by an osip_message_t) and its bodies
// (slMessageBody, a list of SipMsgBody pointers; read it with sip_listGetAt).
struct SipMessage {
    en_SipMessageType dType = SipMessageRequest;
    Sdf_ty_slist slMessageBody;
    SipMessageImpl* pImpl = nullptr;
};

// One header of a message (a view that keeps its message alive) or a standalone header.
struct SipHeaderImpl;
struct SipHeader {
    en_HeaderType dType = SipHdrTypeAny;
    SipHeaderImpl* pHeader = nullptr;
};

struct SipAddrSpec;  // a URI (sip:, sips: or any other scheme)
struct SipUrl;  // the sip/sips part of an address spec
struct SipParam;  // a name with optional values
struct SipStatusLine;  // "SIP/2.0 code reason"
struct SipReqLine;  // "METHOD uri SIP/2.0"
struct MesgSummaryMessage;

// Message-summary record of an application/simple-message-summary body.
Sdf_ty_retVal sip_getMesgSummaryFromMsgBody(SipMsgBody* pBody, MesgSummaryMessage** ppSummary, SipError* pErr) noexcept;
// *pStatus is Sdf_co_true when "Messages-Waiting: yes".
Sdf_ty_retVal sip_getStatusFromMesgSummaryMessage(
    MesgSummaryMessage* pSummary, Sdf_ty_bool* pStatus, SipError* pErr) noexcept;
void sip_freeMesgSummaryMessage(MesgSummaryMessage* pSummary) noexcept;

// ---- messages ----
Sdf_ty_retVal sip_initSipMessage(SipMessage** ppMsg, en_SipMessageType dType, SipError* pErr) noexcept;
void sip_freeSipMessage(SipMessage* pMsg) noexcept;
void sip_addRefSipMessage(SipMessage* pMsg) noexcept;
// Parses a complete message (headers and bodies). Headers that fail to parse are offered to
// sip_reportHeaderError, which may forgive them (patched or dropped).
Sdf_ty_retVal sip_decodeMessage(
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipMessage** ppMsg, SipError* pErr) noexcept;
// Serialises the message with its bodies and a correct Content-Length; *ppText is freed with sdf_memfree.
Sdf_ty_retVal sip_formMessage(SipMessage* pMsg, Sdf_ty_s8bit** ppText, Sdf_ty_u32bit* pLength, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getMessageType(SipMessage* pMsg, en_SipMessageType* pType, SipError* pErr) noexcept;

// ---- headers by kind ----
// Typed headers are written by osip before the generic ones, so the index of an insertion
// orders a header only among the headers of its own kind (and, for generic kinds, among the
// generic headers).
Sdf_ty_retVal sip_getHeaderCount(SipMessage* pMsg, en_HeaderType dType, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getHeaderAtIndex(
    SipMessage* pMsg, en_HeaderType dType, SipHeader** ppHdr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getHeader(SipMessage* pMsg, en_HeaderType dType, SipHeader** ppHdr, SipError* pErr) noexcept;
// The whole header line "Name: value" (no CRLF) of the header at that index; freed with sdf_memfree.
Sdf_ty_retVal sip_getHeaderLineAtIndex(
    SipMessage* pMsg, en_HeaderType dType, Sdf_ty_u32bit dIndex, Sdf_ty_s8bit** ppLine, SipError* pErr) noexcept;
// A header line "Name: value" (the name must belong to the kind); set replaces the header at the
// index (appends when the index equals the count), insert adds it before the index.
Sdf_ty_retVal sip_setHeaderFromStringAtIndex(
    SipMessage* pMsg, en_HeaderType dType, const Sdf_ty_s8bit* pLine, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_insertHeaderFromStringAtIndex(
    SipMessage* pMsg, en_HeaderType dType, const Sdf_ty_s8bit* pLine, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
// Places a copy of a header object.
Sdf_ty_retVal sip_setHeaderAtIndex(SipMessage* pMsg, SipHeader* pHdr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_insertHeaderAtIndex(SipMessage* pMsg, SipHeader* pHdr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_deleteHeaderAtIndex(
    SipMessage* pMsg, en_HeaderType dType, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_deleteAllHeaderType(SipMessage* pMsg, en_HeaderType dType, SipError* pErr) noexcept;
// Standalone headers: an empty header of a kind, a header parsed from a line, a deep copy.
Sdf_ty_retVal sip_initSipHeader(SipHeader** ppHdr, en_HeaderType dType, SipError* pErr) noexcept;
Sdf_ty_retVal sip_parseSipHeader(
    SipHeader** ppHdr, en_HeaderType dType, const Sdf_ty_s8bit* pLine, SipError* pErr) noexcept;
Sdf_ty_retVal sip_cloneSipHeader(SipHeader* pDest, SipHeader* pSrc, SipError* pErr) noexcept;
void sip_freeSipHeader(SipHeader* pHdr) noexcept;
void sip_addRefSipHeader(SipHeader* pHdr) noexcept;
// The header's value as text (no name); freed with sdf_memfree.
Sdf_ty_retVal sip_getHeaderValueAsString(SipHeader* pHdr, Sdf_ty_s8bit** ppValue, SipError* pErr) noexcept;
// The kind of a header name ("Via", "v", "Korvan-Data" -> SipHdrTypeUnknown).
en_HeaderType sip_getTypeFromName(const Sdf_ty_s8bit* pName) noexcept;

// ---- typed header values ----
Sdf_ty_retVal sip_getSeqNumFromCseqHdr(SipHeader* pHdr, Sdf_ty_u32bit* pSeq, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setSeqNumInCseqHdr(SipHeader* pHdr, Sdf_ty_u32bit dSeq, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getMethodFromCseqHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppMethod, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getValueFromCallIdHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppCallId, SipError* pErr) noexcept;
// From, To, Contact, Route, Record-Route, Refer-To, Referred-By, Reply-To share these.
Sdf_ty_retVal sip_getDispNameFromHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getAddrSpecFromHdr(SipHeader* pHdr, SipAddrSpec** ppSpec, SipError* pErr) noexcept;
// Whether the header names an address (a Contact "*" names none), read in place: no copy is made.
Sdf_ty_retVal sip_hasAddrSpecInHdr(SipHeader* pHdr, Sdf_ty_bool* pHas, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getTagCountFromHdr(SipHeader* pHdr, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getTagAtIndexFromHdr(
    SipHeader* pHdr, Sdf_ty_s8bit** ppTag, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
#define sip_getTagCountFromFromHdr sip_getTagCountFromHdr
#define sip_getTagAtIndexFromFromHdr sip_getTagAtIndexFromHdr
#define sip_getTagCountFromToHdr sip_getTagCountFromHdr
#define sip_getTagAtIndexFromToHdr sip_getTagAtIndexFromHdr
#define sip_getDispNameFromFromHdr sip_getDispNameFromHdr
#define sip_getDispNameFromToHdr sip_getDispNameFromHdr
#define sip_getDispNameFromContactHdr sip_getDispNameFromHdr
#define sip_getDispNameFromReferToHdr sip_getDispNameFromHdr
#define sip_getAddrSpecFromFromHdr sip_getAddrSpecFromHdr
#define sip_getAddrSpecFromToHdr sip_getAddrSpecFromHdr
#define sip_getAddrSpecFromContactHdr sip_getAddrSpecFromHdr
#define sip_getAddrSpecFromReferToHdr sip_getAddrSpecFromHdr
// Contact "*": *pWildcard is Sdf_co_true.
Sdf_ty_retVal sip_isWildcardContactHdr(SipHeader* pHdr, Sdf_ty_bool* pWildcard, SipError* pErr) noexcept;
// Via: "host[:port]" sent-by and the sent-protocol "SIP/2.0/UDP".
Sdf_ty_retVal sip_getSentByFromViaHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppSentBy, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setSentByInViaHdr(SipHeader* pHdr, const Sdf_ty_s8bit* pSentBy, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getSentProtocolFromViaHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppProtocol, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setSentProtocolInViaHdr(SipHeader* pHdr, const Sdf_ty_s8bit* pProtocol, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getBranchFromViaHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppBranch, SipError* pErr) noexcept;
Sdf_ty_retVal sip_insertViaParamAtIndexInViaHdr(
    SipHeader* pHdr, SipParam* pParam, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
// Event type of an Event header ("refer", "message-summary").
Sdf_ty_retVal sip_getEventTypeFromEventHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppType, SipError* pErr) noexcept;
// Product text of a Server or User-Agent header.
Sdf_ty_retVal sip_getValueFromServerHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppValue, SipError* pErr) noexcept;
// Seconds of an Expires, Min-Expires or Retry-After header.
Sdf_ty_retVal sip_getSecondsFromExpiresHdr(SipHeader* pHdr, Sdf_ty_u32bit* pSeconds, SipError* pErr) noexcept;
#define sip_getSecondsFromMinExpiresHdr sip_getSecondsFromExpiresHdr
Sdf_ty_retVal sip_getUriFromAlertInfoHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppUri, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getLengthFromContentLengthHdr(SipHeader* pHdr, Sdf_ty_u32bit* pLength, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getCallidFromReplacesHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppCallId, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getFromTagFromReplacesHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppTag, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getToTagFromReplacesHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppTag, SipError* pErr) noexcept;
// Name and value of a header the kit keeps as text (unknown and generic kinds).
Sdf_ty_retVal sip_getNameFromUnknownHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getBodyFromUnknownHdr(SipHeader* pHdr, Sdf_ty_s8bit** ppBody, SipError* pErr) noexcept;

// ---- start lines ----
Sdf_ty_retVal sip_getStatusLineFromSipRespMsg(SipMessage* pMsg, SipStatusLine** ppLine, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getStatusCodeNumFromStatusLine(SipStatusLine* pLine, Sdf_ty_u16bit* pCode, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getReasonFromStatusLine(SipStatusLine* pLine, Sdf_ty_s8bit** ppReason, SipError* pErr) noexcept;
void sip_freeSipStatusLine(SipStatusLine* pLine) noexcept;
// "SIP/2.0 200 OK\r\n"; freed with sdf_memfree.
Sdf_ty_retVal sip_getStatusLineAsString(SipMessage* pMsg, Sdf_ty_s8bit** ppText, SipError* pErr) noexcept;
// The request line is a view of the request, as a header is: a new address spec set in it is the
// message's Request-URI. It keeps the message alive until sip_freeSipReqLine.
Sdf_ty_retVal sip_getReqLineFromSipReqMsg(SipMessage* pMsg, SipReqLine** ppLine, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getMethodFromReqLine(SipReqLine* pLine, Sdf_ty_s8bit** ppMethod, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getAddrSpecFromReqLine(SipReqLine* pLine, SipAddrSpec** ppSpec, SipError* pErr) noexcept;
// The port the Request-URI names, read in place: 0 when it names none, is no SIP URI or its port
// does not read.
Sdf_ty_retVal sip_getPortFromReqLine(SipReqLine* pLine, Sdf_ty_u16bit* pPort, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setAddrSpecInReqLine(SipReqLine* pLine, SipAddrSpec* pSpec, SipError* pErr) noexcept;
void sip_freeSipReqLine(SipReqLine* pLine) noexcept;

// ---- addresses ----
Sdf_ty_retVal sip_getAddrTypeFromAddrSpec(SipAddrSpec* pSpec, en_AddrType* pType, SipError* pErr) noexcept;
// The URL is a view of the address: a host or port set in it is the address's. It keeps the address alive
// until sip_freeSipUrl.
Sdf_ty_retVal sip_getUrlFromAddrSpec(SipAddrSpec* pSpec, SipUrl** ppUrl, SipError* pErr) noexcept;
#define sip_getSipUrlFromAddrSpec sip_getUrlFromAddrSpec
// The whole URI text; freed with sdf_memfree.
Sdf_ty_retVal sip_getAddrSpecAsString(SipAddrSpec* pSpec, Sdf_ty_s8bit** ppText, SipError* pErr) noexcept;
Sdf_ty_retVal sip_parseAddrSpec(const Sdf_ty_s8bit* pText, SipAddrSpec** ppSpec, SipError* pErr) noexcept;
Sdf_ty_retVal sip_cloneSipAddrSpec(SipAddrSpec** ppDest, SipAddrSpec* pSrc, SipError* pErr) noexcept;
void sip_freeSipAddrSpec(SipAddrSpec* pSpec) noexcept;
// Absent parts give Sdf_en_noExist.
Sdf_ty_retVal sip_getUserFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppUser, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getPasswordFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppPassword, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getHostFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppHost, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getPortFromUrl(SipUrl* pUrl, Sdf_ty_u16bit* pPort, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setHostInUrl(SipUrl* pUrl, const Sdf_ty_s8bit* pHost, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setPortInUrl(SipUrl* pUrl, Sdf_ty_u16bit dPort, SipError* pErr) noexcept;
// The part after "?" (headers), as written.
Sdf_ty_retVal sip_getHeaderPartFromUrl(SipUrl* pUrl, Sdf_ty_s8bit** ppHeaders, SipError* pErr) noexcept;
void sip_freeSipUrl(SipUrl* pUrl) noexcept;
// Writes a (changed) address spec back into a From/To/Contact/Refer-To header.
Sdf_ty_retVal sip_setAddrSpecInHdr(SipHeader* pHdr, SipAddrSpec* pSpec, SipError* pErr) noexcept;

// ---- parameters ----
Sdf_ty_retVal sip_initSipParam(SipParam** ppParam, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setNameInSipParam(SipParam* pParam, const Sdf_ty_s8bit* pName, SipError* pErr) noexcept;
Sdf_ty_retVal sip_insertValueAtIndexInSipParam(
    SipParam* pParam, const Sdf_ty_s8bit* pValue, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
void sip_freeSipParam(SipParam* pParam) noexcept;

// ---- bodies ----
struct SipMsgBodyImpl;
// One message body: dType says which accessors apply.
struct SipMsgBody {
    en_SipMsgBodyType dType = SipUnknownBody;
    SipMsgBodyImpl* pImpl = nullptr;
};
Sdf_ty_retVal sip_getMsgBodyCount(SipMessage* pMsg, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getMsgBodyAtIndex(
    SipMessage* pMsg, SipMsgBody** ppBody, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getMsgBodyTypeAtIndex(
    SipMessage* pMsg, en_SipMsgBodyType* pType, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getSdpFromMsgBody(SipMsgBody* pBody, SdpMessage** ppSdp, SipError* pErr) noexcept;
Sdf_ty_retVal sip_setSdpInMsgBody(SipMsgBody* pBody, SdpMessage* pSdp, SipError* pErr) noexcept;
// The SIP message of a message/sipfrag body.
Sdf_ty_retVal sip_getSipMessageFromMsgBody(SipMsgBody* pBody, SipMessage** ppMsg, SipError* pErr) noexcept;
// Bytes and content type of a text body (borrowed).
Sdf_ty_retVal sip_getUnknownFromMsgBody(
    SipMsgBody* pBody, Sdf_ty_s8bit** ppBuffer, Sdf_ty_u32bit* pLength, SipError* pErr) noexcept;
Sdf_ty_retVal sip_getContentTypeFromMsgBody(SipMsgBody* pBody, Sdf_ty_s8bit** ppType, SipError* pErr) noexcept;
Sdf_ty_retVal sip_initSipMsgBody(SipMsgBody** ppBody, en_SipMsgBodyType dType, SipError* pErr) noexcept;
Sdf_ty_retVal sip_cloneSipMsgBody(SipMsgBody** ppDest, SipMsgBody* pSrc, SipError* pErr) noexcept;
void sip_addRefMsgBody(SipMsgBody* pBody) noexcept;
void sip_freeSipMsgBody(SipMsgBody* pBody) noexcept;
// List release routines (Sdf_ty_listFreeFn) for lists of bodies and headers.
void sip_freeMsgBodyListElem(void* p) noexcept;
void sip_freeHeaderListElem(void* p) noexcept;
