// SDP and message utilities of the SIP layer: payload choice, the peer's media, answer trimming,
// MIKEY attributes, hold and resume addresses, URL escaping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hxl/kx_string.h"
#include "runtime/sip_event.h"
#include "sipkit/sipkit.h"

namespace KX {
class SipProfilePort;
}

// Payload types 0, 8 and 18 (the phone's codecs).
bool IsSupportedPayload(long payload);
// The payload type of the configured codec.
bool IsPreferredCodecPayload(long payload);
// An rtpmap value whose leading number is a dynamic type and that names telephone-event.
bool IsTelephoneEventRtpmap(const char* value);
bool IsAllDigits(const char* text);
bool IsNotNull(const void* pointer);

// Reads the peer's media of an SDP body into info (index -1: the first line with a port). False
// when a step failed or the connection address is no dotted quad (the address then stays 0.0.0.0).
bool GetMediaAddressFromTransaction(SdpMediaInfo* info, SipMsgBody* body, int index);
// The peer's media of an offer and the phone's answer to it: everything from the offer's first
// line with a port, the payload the phone chose from the answer's, and from the answer what the
// offer leaves unsaid (its ptime, direction, MIKEY message).
void GetOfferedMediaFromTransaction(SdpMediaInfo* info, SipMsgBody* answer, SipMsgBody* offer);
// Chooses the payload from the matched media list and trims the answer's first media line to it
// and the telephone-event payload.
void SelectMediaPayload(Sdf_ty_slist* media, SdpMessage* answer);
// Replaces the MIKEY attributes of that media line (none when mikey is null or empty).
bool SetMikeyMsgInSdpMessage(SdpMessage* sdp, const char* mikey, uint32_t index);
// The session-level connection address of the first body of the transaction's message: 0.0.0.0
// for hold, the phone's own address for resume.
bool SendOnHold(Sdf_st_transaction* transaction);
bool SendOffHold(Sdf_st_transaction* transaction);
// Percent-encodes unsafe characters (heap copy, freed with free); null for bytes of 0x80 and above.
char* EscapeUrl(const char* text);
void UnescapeUrl(KX::String& out, const char* text);

// One header line (name and colon included, no line end) and the kit's kind to insert it under.
struct SipHeaderText {
    KX::String text;
    int32_t kind = SipHdrTypeUnknown;
};

// The custom headers the senders add to a request, in order.
using SipHeaderList = std::vector<SipHeaderText>;

// The Refer-To of a received REFER: the headers the new INVITE carries, the target and its name.
struct ReferToInfo {
    ReferToInfo() = default;
    ReferToInfo(const ReferToInfo&) = delete;
    ReferToInfo& operator=(const ReferToInfo&) = delete;
    ~ReferToInfo();
    std::vector<SipHeaderText*> headers;
    KX::String url;
    KX::String display_name;
};

// "Referred-By: name <sip:address:port>" from the call's From (heap copy, freed with free), or null.
char* ConstructReferredBy(Sdf_st_callObject* call);
// The Refer-To of the REFER held by the call's server transaction (the caller deletes it), or null.
ReferToInfo* ExtractReferToInfo(Sdf_st_callObject* call);
// The target of a 3xx response's first Contact, "user[:password]@host[:port]" (heap copy, freed
// with free), or null.
char* GetCallRedirectUrl(Sdf_st_transaction* transaction);

// The host part of the first Via's sent-by of a message.
bool GetViaAddressFromMessage(SipMessage* message, KX::String& address);
// Replaces the first Via's sent-by ("host:port").
bool SetViaAddressInMessage(SipMessage* message, const char* sent_by);
// Makes sure the first Via of the call's client-transaction request asks for rport.
bool AddRportToVia(Sdf_st_callObject* call);
// The Via of the call's client-transaction request ready to leave: rport when "ADD_RPORT" is on,
// the public (STUN) address when STUN is used for SIP.
bool CheckVIAHdr(Sdf_st_callObject* call);
// The origin line ("o=...") of the first SDP body of the client (1) or server transaction's
// message; empty and true without SDP; false for a null call or a failed read.
bool GetSdpOriginFromTransaction(int which, Sdf_st_callObject* call, KX::String& origin);

// ---- SDP setters on an outgoing body (media index 0 at every call site) ----
bool SetLocalMediaPortInSdpMessage(SdpMessage* sdp, uint16_t port, uint32_t index);
bool SetLocalMediaProtoInSdpMessage(SdpMessage* sdp, const char* proto, uint32_t index);
bool SetLocalMediaPortInMessage(SipMsgBody* body, uint16_t port, uint32_t index);
bool SetLocalMediaProtoInMessage(SipMsgBody* body, const char* proto, uint32_t index);
// The address of the origin and of the session-level connection line.
bool SetLocalMediaAddrInMessage(SipMsgBody* body, const char* address);
bool SetMikeyMsgInMessage(SipMsgBody* body, const char* mikey, uint32_t index);

// ---- message bodies and SDP facts ----
// The first body of that type (0: SDP) of the transaction's message, borrowed; false without one.
bool GetMessageBodyFromTransaction(Sdf_st_transaction* transaction, int type, SipMsgBody** body);
// The same on the bodies the transaction keeps to send.
bool GetStoredMessageBodyFromTransaction(Sdf_st_transaction* transaction, int type, SipMsgBody** body);
// The value of the message's first unknown header when it is "Parking-ID" (the message's text).
const char* GetParkingIdFromTransaction(Sdf_st_transaction* transaction);
// The session version of the SDP the kit keeps for the call; with increment it is raised by one
// (modulo 2^32) in the stored SDP first. False when none was found.
bool GetSdpVersionFromCallObject(Sdf_st_callObject* call, KX::String& version, bool increment);
// Diagnostic dump of a matched media list (SdpMedia* elements).
void PrintMediaList(Sdf_ty_slist* list);

// ---- media of the answer to the phone's own INVITE ----
// Matches the answer held by the call's client transaction against profile 2, stores the trimmed
// SDP as the session SDP and reads the peer's media (the caller deletes it); null without SDP.
SdpMediaInfo* GetMediaAddressFromCallObject(Sdf_st_callObject* call, KX::SipProfilePort* profiles);
SdpMediaInfo* GetMediaAddressFromCallObject(Sdf_st_callObject* call);

// ---- proxies ----
class KXProfileManager;
// Gives the call a clone of the profile with the right outbound proxy: the proxy a received request
// came through, the call's own, else the profile's; a host name is resolved (the caller must hold
// no lock that the resolver's answer needs).
bool SetInitDataInCallObject(Sdf_st_callObject* call, Sdf_st_initData* profile, Sdf_st_error* error);
// The same with profile index of the profiles: the call shares the profile when that already names
// the call's proxy, else gets its own copy. The profile manager copies a profile a call holds before
// it changes it, so a later change of the profile does not reach the call. The reference is taken
// under the profiles' lock, which is released before any name lookup.
bool SetProfileInCallObject(Sdf_st_callObject* call, KX::SipProfilePort* profiles, int index, Sdf_st_error* error);
// A private copy of profile data, or null when it could not be made.
Sdf_st_initData* CopyOfInitData(Sdf_st_initData* data);
// The call's profile data for a change that is the call's alone: data it shares is copied first.
// Null when the call has none or the copy failed.
Sdf_st_initData* OwnInitData(Sdf_st_callObject* call);
// Points profiles 0..2 at the primary (active) or the backup proxy and records which is in use.
bool SwitchToProxy(bool primary, KXProfileManager* profiles);
bool SwitchToProxy(bool primary);
// Files a copy of the message's first header of that kind under "korvan_cust_corr" in the call.
bool CopyHeaderToPersistentList(Sdf_st_callObject* call, SipMessage* message, int kind);
// A transport address as "host:port".
std::string TransportAddressText(const SipTranspAddr& where);
// Where the call's requests go, as "host:port" ("unknown" when the call names no destination).
std::string RequestDestinationText(Sdf_st_callObject* call);
