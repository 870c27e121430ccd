// Kit-internal state of call objects and transactions, and the helpers shared by the call,
// transaction, receive and authentication files.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>

#include "sipkit/internal.h"

// Where a request is addressed: a host name or a dotted address, and its port (0: the default).
struct NameTarget {
    std::string host;
    Sdf_ty_u16bit port = 0;
    bool fallback = false;  // the dialog's route or target host could not be used: this is the next usable hop
    // A request of a dialog whose host name has no address at all goes here instead, with its
    // Request-URI and Route as they are (none when dPort is 0).
    SipTranspAddr hop;
    // A request of a dialog: the phone's own address and port, from which its name's answer must be able
    // to take it (usableAnswer); dPort 0 outside a dialog, where any answer serves.
    SipTranspAddr self;
};

// The last address a dialog's host name had, kept by the dialog itself (under the lock of the table of
// names), so that it serves the dialog's requests whatever the table of names keeps.
struct KeptAddress {
    std::string host;
    in_addr_t address = 0;  // network order
    uint64_t until = 0;  // the end of its use: its answer's end and kStaleMs
};

// Retransmission state of one transaction.
struct Sdf_st_transactionImpl {
    std::string method;
    Sdf_ty_u32bit cseq = 0;
    std::string branch;
    SipMessage* request = nullptr;  // the request of the transaction (sent or received)
    SipMessage* finalResponse = nullptr;  // UAC: last final response received
    SipTranspAddr dest;  // UAC: where the request went (none while its name is looked up); UAS: where responses go
    NameTarget target;  // UAC: the host and port the request is addressed to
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
    NameTarget deferredTarget;
    std::string ackBytes;  // last ACK sent, for re-ACK
    SipTranspAddr ackDest;  // none while its name is looked up
    NameTarget ackTarget;
    SipMessage* ack = nullptr;
    SipMessage* challenged = nullptr;  // last request answered 401/407 (kept when its transaction is cleared)
    bool challengedAuthorized = false;
    unsigned authRetries = 0;  // authorised re-sends formed since the last request without credentials
    SipTranspAddr source;  // where the datagram decoded into this object came from
    bool hasSource = false;
    SipTranspAddr lastHop;  // where the dialog's last message received came from
    bool hasLastHop = false;
    std::shared_ptr<KeptAddress> kept = std::make_shared<KeptAddress>();  // its route name's last address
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
// The kit's clock in milliseconds (the one setClock gave).
uint64_t nowMs();

// The transaction's destination: where its request went, or, while that was not known here, the kept
// answer for the name it was addressed to (the dispatch thread's view; false when neither).
bool knownDestination(Sdf_st_transaction* t);

// Host names of request destinations (names.cpp). A name's answer is kept kAnswerMs; a name that
// failed fails at once for kFailFloorMs, doubled for each further failure in a row up to kFailCapMs.
// The last address a name had serves the requests of dialogs for kStaleMs past its answer's end when no
// fresh answer comes within kFreshWaitMs; the dialog keeps it too, so that a name the table let go
// still has it.
constexpr uint64_t kAnswerMs = 60000, kFailFloorMs = 2000, kFailCapMs = 64000, kStaleMs = 24 * 3600 * 1000;
constexpr uint64_t kFreshWaitMs = 500;
constexpr size_t kMaxNames = 32, kMaxWaiting = 64, kMaxLookups = 4, kMaxHostLength = 253;
// What became of a request's host name. `refreshing`: the name is asked again, and the request waits
// for the fresh answer; its last address (in *out) serves when none comes. `fallback` (a request of a
// dialog whose name has no address): it goes to the dialog's fallback hop.
enum class NameState { known, stale, refreshing, waiting, failed, fallback };
// A dotted address, or a host name of at most kMaxHostLength characters (a final dot aside) in labels
// of letters, digits and hyphens: the hosts a request can be sent to.
bool usableHost(const std::string& host);
// Whether a name's answer (network order) can take a request to `port` (0: 5060) from the phone at
// `self`: not an address of "this network" (0.0.0.0/8, the unspecified address among them), nor the
// limited broadcast, nor a loopback address while the phone is not on loopback itself, nor the phone's
// own address and port. A filtering name server answers so for the names it blocks; such an answer is as
// none for a request of a dialog, which goes to the name's last address or its fallback hop instead.
bool usableAnswer(in_addr_t address, Sdf_ty_u16bit port, const SipTranspAddr& self);
// Run on the lookup's thread with the address (the port given), or null when the name failed.
using NameAnswered = std::function<void(const SipTranspAddr* address)>;
// The address of a host, without waiting: a dotted address, or the kept answer of a name (known, *out
// filled). With `kept` (a request of a dialog, which keeps the name's last address there), a name whose
// answer ended less than kStaleMs ago has its last address (in *out): the name is asked again when it
// may be, and the waiter made by `waiter` (given the last address) runs with the fresh answer
// (refreshing); when the name may not be asked, or nobody waits, the last address is all (stale). A
// host that cannot be used, a name that failed lately (*retryAt, when given, is when it may be asked
// again), or no room to wait (names, sends or lookups at their bounds): failed. Otherwise the waiter
// (given null) runs when the name's lookup, started now or already running, ends: waiting. The waiter
// is made under the table's lock, so it must not come back here. With `self` (the phone's own address and
// port, for a request of a dialog), an answer that cannot take the request from there is none: a fresh
// one gives the last address (stale) or fails, a lookup's gives the waiter null, and neither is kept.
NameState addressOrWait(const std::string& host, Sdf_ty_u16bit port, SipTranspAddr* out,
    const std::function<NameAnswered(const SipTranspAddr* last)>& waiter,
    const std::shared_ptr<KeptAddress>& kept = nullptr, uint64_t* retryAt = nullptr,
    const SipTranspAddr* self = nullptr);
// Only what is known now: a dotted address or a kept answer (with `self`, one that can take the request
// from there); never a lookup.
bool cachedAddress(
    const std::string& host, Sdf_ty_u16bit port, SipTranspAddr* out, const SipTranspAddr* self = nullptr);
// The last address of a dialog's host name that its requests may still take (addressOrWait's stale
// one: the table's, else the one the dialog keeps in `kept`); never a lookup.
bool staleAddress(const std::string& host, Sdf_ty_u16bit port, const std::shared_ptr<KeptAddress>& kept,
    SipTranspAddr* out, const SipTranspAddr* self = nullptr);
// The phone's own address and port a request's name is judged by (usableAnswer): null outside a dialog.
inline const SipTranspAddr* selfOf(const NameTarget& to) { return to.self.dPort != 0 ? &to.self : nullptr; }
// Replaces the system's lookup (null: getaddrinfo), for tests: the IPv4 addresses, network order.
using NameLookup = std::vector<in_addr_t> (*)(const std::string& host);
void setNameLookup(NameLookup lookup);
// Sends waiting for a name now, and lookups running.
size_t namesWaiting();
size_t lookupsRunning();
// Closing the kit: kept answers and waiting sends go; lookups still running answer nobody.
void forgetNames();

// A transaction's request whose destination name is being looked up: the request goes, and its
// retransmission starts, when the name is answered; a name that fails, or no answer within Timer B,
// reports the transaction timed out. A request of a dialog (`inDialog`) waits kFreshWaitMs for a stale
// name's fresh answer, then takes its last address (and moves to the fresh one when a retransmission
// finds it); a name with no address at all sends it to the target's fallback hop (fallback, *dest
// filled), or, without one, it waits through the name's failures, asking again as the back-off lets
// it, until Timer B or F. Failed when the name cannot be waited for (the send fails).
NameState startRetransmissionOnName(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_transactionType which,
    const std::string& bytes, const NameTarget& to, bool isInvite, bool inDialog, SipTranspAddr* dest);
// The same for a datagram without a transaction (an ACK): sent once when the name is answered; the
// ACK of a dialog that goes to the fallback hop, or whose name fails without one, is reported as a
// time-out of its call, so that the call ends.
NameState sendOnName(
    Sdf_st_callObject* co, const std::string& bytes, const NameTarget& to, bool inDialog, SipTranspAddr* dest);
// Reports the call's ACK as not sent (a time-out of its client transaction, on the reporting thread).
void reportUnsent(Sdf_st_callObject* co);

}  // namespace sipkit
