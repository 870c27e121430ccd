// SDP messages of the SIP kit: counted handles onto libosip2's sdp_message_t and its parts.
//
// A media line, connection, origin or attribute taken from an SDP message is a view that keeps
// the message alive; it stays valid while its element stays in the message. Standalone
// attributes and media (sip_initSdpAttr, sip_initSdpMedia) own their data and are copied when
// inserted. Every handle is released with its sip_freeSdp... call.
#pragma once

#include "sipkit/types.h"

struct SdpMessage;
struct SdpMedia;
struct SdpAttr;
struct SdpConnection;
struct SdpOrigin;

Sdf_ty_retVal sip_initSdpMessage(SdpMessage** ppSdp, SipError* pErr) noexcept;
// Parses SDP text; missing v=, o=, s= and t= lines are completed with neutral values, lines
// sip_acceptBadSdpLine accepts are dropped.
Sdf_ty_retVal sdp_parseSdpMessage(
    const Sdf_ty_s8bit* pText, Sdf_ty_u32bit dLength, SdpMessage** ppSdp, SipError* pErr) noexcept;
// The SDP as text; freed with sdf_memfree.
Sdf_ty_retVal sdp_formSdpMessage(SdpMessage* pSdp, Sdf_ty_s8bit** ppText, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_cloneSdpMessage(SdpMessage** ppDest, SdpMessage* pSrc, SipError* pErr) noexcept;
void sip_addRefSdpMessage(SdpMessage* pSdp) noexcept;
void sip_freeSdpMessage(SdpMessage* pSdp) noexcept;
#define sdp_freeSdpMessage sip_freeSdpMessage

// Session-level lines.
Sdf_ty_retVal sdp_getVersion(SdpMessage* pSdp, Sdf_ty_s8bit** ppVersion, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setVersion(SdpMessage* pSdp, const Sdf_ty_s8bit* pVersion, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getSessionName(SdpMessage* pSdp, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setSessionName(SdpMessage* pSdp, const Sdf_ty_s8bit* pName, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_addTime(
    SdpMessage* pSdp, const Sdf_ty_s8bit* pStart, const Sdf_ty_s8bit* pStop, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getTimeCount(SdpMessage* pSdp, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;

// Origin (o=).
Sdf_ty_retVal sdp_getOrigin(SdpMessage* pSdp, SdpOrigin** ppOrigin, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setOrigin(SdpMessage* pSdp, const Sdf_ty_s8bit* pUser, const Sdf_ty_s8bit* pSessionId,
    const Sdf_ty_s8bit* pVersion, const Sdf_ty_s8bit* pNetType, const Sdf_ty_s8bit* pAddrType,
    const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getUserFromOrigin(SdpOrigin* pOrigin, Sdf_ty_s8bit** ppUser, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getSessionIdFromOrigin(SdpOrigin* pOrigin, Sdf_ty_s8bit** ppId, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getVersionFromOrigin(SdpOrigin* pOrigin, Sdf_ty_s8bit** ppVersion, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setVersionInOrigin(SdpOrigin* pOrigin, const Sdf_ty_s8bit* pVersion, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getNetTypeFromOrigin(SdpOrigin* pOrigin, Sdf_ty_s8bit** ppNetType, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getAddrTypeFromOrigin(SdpOrigin* pOrigin, Sdf_ty_s8bit** ppAddrType, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getAddrFromOrigin(SdpOrigin* pOrigin, Sdf_ty_s8bit** ppAddr, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setAddrInOrigin(SdpOrigin* pOrigin, const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept;
void sip_freeSdpOrigin(SdpOrigin* pOrigin) noexcept;

// Connection (c=): the session-level one, or those of a media line.
Sdf_ty_retVal sdp_getConnection(SdpMessage* pSdp, SdpConnection** ppConn, SipError* pErr) noexcept;
// Adds the session-level c= when missing ("IN IP4 addr").
Sdf_ty_retVal sdp_setConnection(SdpMessage* pSdp, const Sdf_ty_s8bit* pNetType, const Sdf_ty_s8bit* pAddrType,
    const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getAddrFromConnection(SdpConnection* pConn, Sdf_ty_s8bit** ppAddr, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setAddrInConnection(SdpConnection* pConn, const Sdf_ty_s8bit* pAddr, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getConnectionCountFromMedia(SdpMedia* pMedia, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getConnectionAtIndexFromMedia(
    SdpMedia* pMedia, SdpConnection** ppConn, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
void sip_freeSdpConnection(SdpConnection* pConn) noexcept;

// Media lines (m=).
Sdf_ty_retVal sdp_getMediaCount(SdpMessage* pSdp, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getMediaAtIndex(SdpMessage* pSdp, SdpMedia** ppMedia, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_deleteMediaAtIndex(SdpMessage* pSdp, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
// Appends a copy of the media line.
Sdf_ty_retVal sdp_addMedia(SdpMessage* pSdp, SdpMedia* pMedia, SipError* pErr) noexcept;
Sdf_ty_retVal sip_initSdpMedia(SdpMedia** ppMedia, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getMvalueFromMedia(SdpMedia* pMedia, Sdf_ty_s8bit** ppType, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setMvalueInMedia(SdpMedia* pMedia, const Sdf_ty_s8bit* pType, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getPortFromMedia(SdpMedia* pMedia, Sdf_ty_u16bit* pPort, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setPortInMedia(SdpMedia* pMedia, Sdf_ty_u16bit dPort, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getProtoFromMedia(SdpMedia* pMedia, Sdf_ty_s8bit** ppProto, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setProtoInMedia(SdpMedia* pMedia, const Sdf_ty_s8bit* pProto, SipError* pErr) noexcept;
// Formats as one text, blank separated ("0 8 101"); set replaces them all.
Sdf_ty_retVal sdp_getFormatFromMedia(SdpMedia* pMedia, Sdf_ty_s8bit** ppFormat, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setFormatInMedia(SdpMedia* pMedia, const Sdf_ty_s8bit* pFormat, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getAttrCountFromMedia(SdpMedia* pMedia, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getAttrAtIndexFromMedia(
    SdpMedia* pMedia, SdpAttr** ppAttr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
// Inserts a copy of the attribute before the index (at the end when the index is the count).
Sdf_ty_retVal sdp_insertAttrAtIndexInMedia(
    SdpMedia* pMedia, SdpAttr* pAttr, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_deleteAttrAtIndexInMedia(SdpMedia* pMedia, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept;
void sip_addRefSdpMedia(SdpMedia* pMedia) noexcept;
void sip_freeSdpMedia(SdpMedia* pMedia) noexcept;
// List release routine for lists of media lines.
void sip_freeSdpMediaListElem(void* p) noexcept;

// Attributes (a=name[:value]).
Sdf_ty_retVal sip_initSdpAttr(SdpAttr** ppAttr, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_getNameFromAttr(SdpAttr* pAttr, Sdf_ty_s8bit** ppName, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setNameInAttr(SdpAttr* pAttr, const Sdf_ty_s8bit* pName, SipError* pErr) noexcept;
// A value-less attribute gives Sdf_en_noExist.
Sdf_ty_retVal sdp_getValueFromAttr(SdpAttr* pAttr, Sdf_ty_s8bit** ppValue, SipError* pErr) noexcept;
Sdf_ty_retVal sdp_setValueInAttr(SdpAttr* pAttr, const Sdf_ty_s8bit* pValue, SipError* pErr) noexcept;
void sip_freeSdpAttr(SdpAttr* pAttr) noexcept;
