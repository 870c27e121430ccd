// Turns one received datagram into work for the SIP stack on the dispatch thread: decoding, call
// matching, the refusals, and the hand-over to the stack's call handling.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/log.h"
#include "sipkit/sipkit.h"

class KXSessionManager;
class NetworkEvent;

// True when the message has Via, From, To, Call-ID and CSeq, without which no response can be formed.
bool HasDialogHeaders(SipMessage* message);

// Stateless decoder of received datagrams; one per session manager.
class KXSipMsgDecoder : public KX::KLog {
public:
    explicit KXSipMsgDecoder(KXSessionManager* manager);
    ~KXSipMsgDecoder() override = default;
    KXSipMsgDecoder(const KXSipMsgDecoder&) = delete;
    KXSipMsgDecoder& operator=(const KXSipMsgDecoder&) = delete;

    // Always 0; everything decided is done inside.
    int DecodeSipMessage(NetworkEvent* event);
    // known: the call of the table the message belongs to, or null.
    bool ValidateAgainstProfile(Sdf_st_callObject* call, Sdf_st_callObject* known, Sdf_st_initData* profile,
        uint16_t local_port, uint16_t& response_code, bool& port_match, Sdf_st_error& err);
    // A message of a known call is expected on that call's port, a new request on the profile's.
    bool CheckReceivePort(Sdf_st_callObject* call, Sdf_st_callObject* known, Sdf_st_initData* profile,
        uint16_t local_port, bool& port_match);
    // True when the text, after leading blanks, has at least 3 characters and does not begin with "SIP".
    static bool IsRequestText(const char* text, uint32_t length);
    // "SIP/2.0 400 Bad Request" for a request the stack could not parse: its Via, From, To, Call-ID
    // and CSeq lines copied, Content-Length: 0. Empty when the request has no Via to answer along.
    static std::string BadRequestAnswer(const char* text, uint32_t length);
    // The same answer with another status line, e.g. "513 Message Too Large".
    static std::string RefusalAnswer(const char* text, uint32_t length, const char* status);
    // "SIP/2.0 513 Message Too Large" for a request longer than the receive buffer, of which the
    // buffer holds the first length bytes: built from its complete lines only. Empty when those do
    // not hold a whole request line and a Via, or when the request is an ACK (never answered).
    static std::string TooLargeAnswer(const char* text, uint32_t length);
    // "SIP/2.0 503 Service Unavailable" with "Retry-After: 1" for a request the phone has no room to
    // take now (RFC 3261 21.5.4). Empty for an ACK, a response, or text without a Via.
    static std::string OverloadAnswer(const char* text, uint32_t length);
    // Rules of a request that the stack's parser lets pass: the refusal code (505 for another SIP
    // version; 400 for a CSeq method other than the request's, a Content-Length that is not a
    // number, headers in a SIP Request-URI, or a From, To or Contact URI holding "?" or "," outside
    // "<>"; 415 for an INVITE body other than SDP or multipart, 406 for an INVITE that accepts no
    // SDP), or 0 when the request keeps them.
    static uint16_t RequestRuleCode(const char* text, uint32_t length);

private:
    void Malformed(NetworkEvent* event, Sdf_st_callObject* call, Sdf_st_error& err, SipTranspAddr& sender);
    // False when the temporary call object was handed over to a new call.
    bool Valid(
        NetworkEvent* event, Sdf_st_callObject* call, SipMessage* message, bool to_tag, Sdf_st_eventContext* context);
    void MatchedCall(
        Sdf_st_callObject* matched, Sdf_st_callObject* call, SipMessage* message, Sdf_st_eventContext* context);
    bool SendPrepared(Sdf_st_callObject* call, Sdf_st_transaction* transaction);

    KXSessionManager* manager_;
};
