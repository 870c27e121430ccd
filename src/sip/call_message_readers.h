// What call control reads from the messages a call object holds: the request and the answer of its
// transactions, the Replaces header, a response's status line and To tag, a NOTIFY's body, the
// offered media, the "Korvan-Data" pairs, and the table lookup of a call object by its key.
#pragma once

#include <string>

#include "hxl/kx_string.h"
#include "runtime/sip_event.h"
#include "sipkit/sipkit.h"

class KXSessionManager;

// The message of the call's server transaction (the last request received, or the phone's answer
// to it once one went out) and of its client transaction (the last answer to the phone's request).
SipMessage* CallServerMessage(Sdf_st_callObject* call);
SipMessage* CallClientMessage(Sdf_st_callObject* call);
// The request of the call's server transaction, also once the phone answered it.
SipMessage* CallReceivedRequest(Sdf_st_callObject* call);
// The received request of that method that the call's next answer to it goes to (with two waiting,
// the older unanswered one); the call's received request when it holds none of that method.
SipMessage* CallReceivedRequest(Sdf_st_callObject* call, const char* method);
// The received request whose turn it is to be answered: of the method of the last one received, the
// older one still unanswered.
SipMessage* CallRequestInTurn(Sdf_st_callObject* call);

// The request came from the peer of the dialog: its datagram's source is the host and port of the
// dialog's remote target (a dotted address; no name is looked up) or the source of a request the
// dialog received. False for a request with no known source.
bool RequestFromDialogPeer(SipMessage* request, Sdf_st_callObject* dialog);

// The three parts of the message's Replaces header; a part it lacks is left empty. False without
// the header.
bool ReadReplaces(SipMessage* message, KX::String& callId, KX::String& toTag, KX::String& fromTag);
// The status line of a response ("SIP/2.0 200 OK\r\n"); false for a request.
bool ReadStatusLine(SipMessage* message, KX::String& line);
// The body of a NOTIFY: the status line of a sipfrag, the text of any other body.
bool ReadNotifyBody(SipMessage* message, KX::String& body);
// The first tag of the message's To header; false when it has none.
bool ReadToTag(SipMessage* message, KX::String& tag);
// The media the call's received request offers; null when it carries no SDP. Owned by the caller.
SdpMediaInfo* ReadOfferMedia(Sdf_st_callObject* call);

// The value of a key among the "key=value" pairs of a "Korvan-Data" header value: pairs are
// separated by ';', key and value stand trimmed of blanks, and only a whole key matches. "" when
// the key is not there.
std::string KorvanDataValue(const char* header, const char* key);

// The call object of the session manager's call-object table under that key, as a reference of
// its own; empty when the table holds none.
CallObjectRef FetchCallObject(KXSessionManager& manager, Sdf_st_callObjectKey* key);

// A copy of a call object's key, freed when it goes; empty for a call object without one.
class CallKeyCopy {
public:
    explicit CallKeyCopy(Sdf_st_callObject* call);
    ~CallKeyCopy();
    CallKeyCopy(const CallKeyCopy&) = delete;
    CallKeyCopy& operator=(const CallKeyCopy&) = delete;
    Sdf_st_callObjectKey* get() const { return key_; }

private:
    Sdf_st_callObjectKey* key_ = nullptr;
};
