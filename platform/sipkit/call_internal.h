// Kit-internal state of call objects and transactions, and the helpers shared by the call,
// transaction, receive and authentication files.
#pragma once

#include <memory>

#include "sipkit/internal.h"

// Retransmission state of one transaction.
struct Sdf_st_transactionImpl {
    std::string method;
    Sdf_ty_u32bit cseq = 0;
    std::string branch;
    SipMessage* request = nullptr;  // the request of the transaction (sent or received)
    SipMessage* finalResponse = nullptr;  // UAC: last final response received
    SipTranspAddr dest;  // UAC: where the request went; UAS: where responses go
    SipTimerBuffer* timer = nullptr;  // running retransmission, if any
    SipTimerKey* timerKey = nullptr;
    bool authorized = false;  // the request carried credentials
    bool awaitingAck = false;  // UAS INVITE: a final response went out, its ACK has not come
    std::vector<SipHeader*> pendingHeaders;  // headers moved in for the request being formed
    SipMessage* replaced = nullptr;  // UAS: the message a newly formed response took the place of, until it is sent
};

// Liveness token that timers hold instead of a reference on the call object.
struct CallToken {
    std::mutex m;
    Sdf_st_callObject* call = nullptr;
};

struct Sdf_st_callObjectImpl {
    std::shared_ptr<CallToken> token = std::make_shared<CallToken>();
    bool dialog = false;  // a dialog (remote tag, target, route set) exists
    bool reinvite = false;  // the pending INVITE (either side) is a re-INVITE
    unsigned glareRetries = 0;  // the phone's re-INVITE sent again after 491, in a row
    std::string deferredInvite;  // the phone's re-INVITE held while the peer's INVITE is answered
    SipTranspAddr deferredDest;
    std::string ackBytes;  // last ACK sent, for re-ACK
    SipTranspAddr ackDest;
    SipMessage* ack = nullptr;
    SipMessage* challenged = nullptr;  // last request answered 401/407 (kept when its transaction is cleared)
    bool challengedAuthorized = false;
    unsigned authRetries = 0;  // authorised re-sends formed since the last request without credentials
    SipTranspAddr source;  // where the datagram decoded into this object came from
    bool hasSource = false;
    std::vector<std::string> serverKeys;  // its entries in the server-transaction registry (registry lock)
};

namespace sipkit {

SipAddrSpec* specOf(const osip_uri_t* u);
osip_uri_t* uriOf(SipAddrSpec* s);
std::string nameAddrText(const char* name, const char* address, Sdf_ty_u16bit port, const char* scheme);
Sdf_st_nameInfo* nameInfoOf(SipHeader* h);
sdp_message_t* rawSdp(SdpMessage* s);
sdp_media_t* rawMedia(SdpMedia* m);
SdpMedia* standaloneMedia(const sdp_media_t* m);
// A standalone media line that takes the line itself (no copy).
SdpMedia* adoptMedia(sdp_media_t* m);
SdpMessage* wrapSdp(sdp_message_t* raw);
SipMessage* decodeText(const char* buf, size_t len);
SipMessage* recoverRequest(const char* buf, size_t len);

// Call helpers (call.cpp).
Sdf_st_transaction* newTransaction();
void clearTransaction(Sdf_st_transaction* t);
std::string tagOf(SipHeader* h);  // "" when none
// The tag parameter of a parsed From or To header, or null (osip's own macros pass the name as a
// writable string).
inline osip_uri_param_t* tagParam(osip_from_t* header)
{
    osip_uri_param_t* tag = nullptr;
    char name[] = "tag";
    osip_uri_param_get_byname(&header->gen_params, name, &tag);
    return tag;
}
void setTag(SipHeader* h, const std::string& tag);
// Removes the header's tag, if any.
void clearTag(SipHeader* h);
std::string localTag(Sdf_st_callObjectKey* k);
std::string remoteTag(Sdf_st_callObjectKey* k);
SipHeader* localHeader(Sdf_st_callObjectKey* k);
SipHeader* remoteHeader(Sdf_st_callObjectKey* k);
SipHeader* cloneHdr(SipHeader* h);
void keyFromMessage(Sdf_st_callObject* co, SipMessage* msg, bool received, bool inPlace = false);
std::vector<Sdf_st_headerList*> headerListsOf(Sdf_st_callObject* co, const std::string& correlation);
void fileBodies(Sdf_st_callObject* co, const std::string& correlation, const std::vector<SipMsgBody*>& bodies);
std::vector<SipMsgBody*> bodiesOf(Sdf_st_callObject* co, const std::string& correlation);
std::string newTag(Sdf_st_initData* d);
std::string newBranch();
void rememberOwnBranch(const std::string& branch);
bool isOwnBranch(const std::string& branch);

// Places a formed request as the transaction's message (state formed, no final response yet).
void setRequest(
    Sdf_st_transaction* t, SipMessage* msg, const std::string& method, Sdf_ty_u32bit cseq, const std::string& branch);

// Transactions (transaction.cpp).
void stopRetransmission(Sdf_st_transaction* t);
// Arms the retransmission of an INVITE not yet sent: its first send comes after delay ms, and only
// while its call object is there.
void startRetransmissionAfter(Sdf_st_callObject* co, Sdf_st_transaction* t, const std::string& bytes,
    const SipTranspAddr& dest, Sdf_ty_u32bit delay);
// True while the transaction's request waits for that first send.
bool retryWaiting(Sdf_st_transaction* t);
void forgetCall(Sdf_st_callObject* co);  // drops registry entries that point at the call
// Adds a reference unless the object is being freed (its count already 0); false then.
bool takeReference(Sdf_st_callObject* co);
// Bounds of the server-transaction registry (entries, response bytes); its size and its hash
// table's bucket count now.
void setServerLimits(size_t entries, size_t bytes);
// The clock, in milliseconds, by which the memory of answered transactions ends its entries
// (null: the monotonic clock). Tests set the one their timers run on.
void setClock(uint64_t (*clock)());
size_t serverEntries();
size_t serverBuckets();

}  // namespace sipkit
