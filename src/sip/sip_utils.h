// SDP and message utilities of the SIP layer: payload choice, the peer's media, answer trimming,
// MIKEY attributes, hold and resume addresses, URL escaping.
#pragma once

#include <cstdint>
#include <vector>

#include "hxl/kx_string.h"
#include "runtime/sip_event.h"
#include "sipkit/sipkit.h"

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
