// The end-to-end test phone: socket, receive dispatch, timers and the kit callbacks.
#include "test_phone.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace e2e {

namespace {
// The kit's hooks and callbacks are free functions with no user pointer, so they reach the phone
// through this global. It holds one phone at a time: the constructor sets it and the destructor
// clears it.
TestPhone* g_phone = nullptr;
// The offer names payload types 0, 8 and 101 on port 41962. The port is just advertised, as the
// phone opens no media socket.
const char* kSdp = "v=0\r\no=kx 1 1 IN IP4 127.0.0.1\r\ns=korvan media\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                   "m=audio 41962 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 "
                   "telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";

// ---- timers on the monotonic clock ----
struct TimerEntry {
    std::chrono::steady_clock::time_point due;
    sip_timeoutFuncPtr fn;
    SipTimerKey* key;
    SipTimerBuffer* buf;
};
// Guards g_timers and g_timerStop. It is not recursive, so no kit timer function may run while it
// is held.
std::mutex g_timerMutex;
std::condition_variable g_timerCv;
// Kept in insertion order, not sorted by due time; timerLoop searches for the earliest entry on
// every pass.
std::vector<TimerEntry> g_timers;
bool g_timerStop = false;
std::thread g_timerThread;

void timerLoop()
{
    std::unique_lock<std::mutex> g(g_timerMutex);
    // Every wait goes back to the top, so a spurious wake-up, a stop request or a newly added
    // earlier timer is handled by looking at the whole state again.
    while (!g_timerStop) {
        auto now = std::chrono::steady_clock::now();
        // With entries due in 500 ms and 200 ms this picks the second. An empty table gives end(),
        // and the thread then sleeps until sip_startTimer or the destructor notifies it.
        auto it = std::min_element(g_timers.begin(), g_timers.end(), [](auto& a, auto& b) { return a.due < b.due; });
        if (it == g_timers.end()) {
            g_timerCv.wait(g);
            continue;
        }
        if (it->due > now) {
            // A copy: the vector may grow (and move its entries) while this thread waits.
            const auto due = it->due;
            g_timerCv.wait_until(g, due);
            continue;
        }
        // The entry is copied and erased while the mutex is still held, so from here on
        // sip_stopTimer can no longer find it and its references are released in one place.
        TimerEntry e = *it;
        g_timers.erase(it);
        // The timeout function runs unlocked because it may start or stop timers, and those hooks
        // lock the same mutex.
        g.unlock();
        e.fn(e.key, e.buf);
        sip_freeTimerKey(e.key);
        sip_freeTimerBuffer(e.buf);
        g.lock();
    }
}

Sdf_ty_retVal sendOn(Sdf_st_callObject* co, SipMessage* msg)
{
    Sdf_st_error e;
    return sdf_ivk_uaSendCallToPeer(co, msg, 0x41, 0, nullptr, &e);
}

// Forms a response to the given method through the kit, then finds it and sends it. Returns false
// when the kit cannot form it, when the SDP cannot be attached, when neither transaction holds a
// matching response, or when sending fails.
bool respond(Sdf_st_callObject* co, Sdf_ty_u16bit code, const char* method, bool sdp = false)
{
    Sdf_st_error e;
    if (!sdf_ivk_uaFormResponse(code, method, co, &e))
        return false;
    // The response may sit in the UAS or the overlap transaction, for example when a CANCEL
    // arrives while an INVITE is still open. Type and method are both checked so that a message of
    // the other transaction is not sent by mistake.
    for (Sdf_st_transaction* t : {co->pUasTransaction, co->pOverlapTransaction}) {
        char* m = nullptr;
        if (t->pSipMsg == nullptr || t->pSipMsg->dType != SipMessageResponse ||
            !sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &m, &e) || std::strcmp(m, method) != 0)
            continue;
        // The SDP goes into the transaction's body list first, and then the list is written into
        // the message. Both must happen before the send.
        if (sdp && (!sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, t, &e) || !sdf_ivk_uaSetAllMsgBody(t, &e)))
            return false;
        return sendOn(co, t->pSipMsg);
    }
    return false;
}

// Answers the INVITE held by the call with 200: the SDP is the kit's answer to the INVITE's
// offer (the profile's own SDP when it offered none).
bool answerInvite(Sdf_st_callObject* co)
{
    Sdf_st_error e;
    SipMessage* invite = nullptr;
    // There is no break, so when both transactions hold an INVITE the overlap one is used.
    for (Sdf_st_transaction* t : {co->pUasTransaction, co->pOverlapTransaction}) {
        char* m = nullptr;
        if (t->pSipMsg && t->pSipMsg->dType == SipMessageRequest &&
            sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &m, &e) && std::strcmp(m, "INVITE") == 0)
            invite = t->pSipMsg;
    }
    // With no INVITE request left to match against, the answer falls back to the profile's default
    // SDP.
    if (invite == nullptr)
        return respond(co, 200, "INVITE", true);
    // The extra reference keeps the INVITE alive while its offer is matched. It is dropped before
    // the response is formed.
    sip_addRefSipMessage(invite);
    Sdf_ty_slist matched;
    sdf_listInit(&matched, sip_freeSdpMediaListElem, &e);
    SdpMessage* answer = nullptr;
    bool offered = sdf_ivk_uaMatchMedia(co, invite, &matched, &answer, &e);
    // The list of matched media is not used here; the result that counts is the answer SDP.
    sdf_listDeleteAll(&matched, &e);
    sip_freeSipMessage(invite);
    if (!offered)
        return respond(co, 200, "INVITE", true);
    // The response has to exist before the answer can be put into it. If forming fails, ok makes
    // the loop below skip both transactions, and the function frees the answer and returns false.
    bool ok = sdf_ivk_uaFormResponse(200, "INVITE", co, &e);
    for (Sdf_st_transaction* t : {co->pUasTransaction, co->pOverlapTransaction}) {
        char* m = nullptr;
        if (!ok || t->pSipMsg == nullptr || t->pSipMsg->dType != SipMessageResponse ||
            !sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &m, &e) || std::strcmp(m, "INVITE") != 0)
            continue;
        // Sets the answer, writes the bodies into the message and sends, stopping at the first
        // step that fails. The answer is released afterwards in either case.
        ok = sdf_ivk_uaSetSdpInTransaction(t, answer, &e) && sdf_ivk_uaSetAllMsgBody(t, &e) && sendOn(co, t->pSipMsg);
        sip_freeSdpMessage(answer);
        return ok;
    }
    sip_freeSdpMessage(answer);
    return false;
}

// Reads the status code from the message in the UAC transaction, so it must be called while that
// still holds the response. The code stays 0 if it cannot be read, which would show up as "failed
// 0" in the events.
Sdf_ty_u16bit codeOf(Sdf_st_callObject* co)
{
    Sdf_ty_u16bit code = 0;
    Sdf_st_error e;
    sdf_ivk_uaGetRespCodeFromSipMessage(co->pUacTransaction->pSipMsg, &code, &e);
    return code;
}
}  // namespace

TestPhone* phone() { return g_phone; }

TestPhone::TestPhone(unsigned short port, const std::string& user, const std::string& password)
    : port_(port)
    , user_(user)
    , password_(password)
{
    Sdf_st_error e;
    // The toolkit is initialised before any other kit call, and the profile is filled in
    // completely before the threads start, because Dispatch gives it to every call object it
    // creates.
    sdf_ivk_uaInitToolkit(&e);
    sdf_ivk_uaInitInitData(&profile_, &e);
    std::string addr = user + "@127.0.0.1";
    sdf_ivk_uaSetDefaultFrom(profile_, "\"Test Phone\"", addr.c_str(), port, "sip", &e);
    sdf_ivk_uaAddDefaultContact(profile_, user.c_str(), addr.c_str(), port, "sip", &e);
    sdf_ivk_uaSetDefaultTransport(profile_, "127.0.0.1", port, &e);
    // Adds one Allow value per method.
    for (const char* m : {"INVITE", "BYE", "CANCEL", "ACK", "OPTIONS", "REGISTER", "NOTIFY", "MESSAGE", "REFER"})
        sdf_ivk_uaAddDefaultHeader(profile_, "Allow", m, 1, &e);
    sdf_ivk_uaAddDefaultHeader(profile_, "User-Agent", "kx7 e2e", 1, &e);
    SipMsgBody* body = nullptr;
    sdf_ivk_uaCreateMessageBodyFromBuffer(&body, "application/sdp", kSdp, (Sdf_ty_u32bit)std::strlen(kSdp), &e);
    sdf_ivk_uaAddDefaultMsgBody(profile_, body, &e);
    // Drops the local reference once the profile has been given the body.
    sip_freeSipMsgBody(body);
    Sdf_st_socketInitData sd;
    // The kit's struct takes non-const char pointers, hence the casts on the literals.
    sd.pTransport = const_cast<char*>("UDP");
    sd.dPort = port;
    sd.pIp = const_cast<char*>("127.0.0.1");
    sdf_ivk_uaInitSocket(&fd_, &sd, &e);
    // Must be set before the two threads start, since the hooks and callbacks they run look the
    // phone up through phone().
    g_phone = this;
    {
        std::lock_guard<std::mutex> g(g_timerMutex);
        // The destructor of an earlier phone leaves this flag true. Without the reset, the timer
        // thread of a second phone in the same process would end at once.
        g_timerStop = false;
    }
    g_timerThread = std::thread(timerLoop);
    receiver_ = std::thread([this] { ReceiveLoop(); });
}

TestPhone::~TestPhone()
{
    stop_ = true;
    // The receiver goes first, as the messages it dispatches can still start timers. It notices
    // stop_ after its current poll, which lasts at most 50 ms, and after any message in hand.
    receiver_.join();
    {
        std::lock_guard<std::mutex> g(g_timerMutex);
        // The flag changes under the mutex, so the notification cannot fall between the loop's
        // check of the flag and its wait and be lost.
        g_timerStop = true;
        g_timerCv.notify_all();
    }
    g_timerThread.join();
    // Timers still pending will not fire any more, but their entries hold references that must be
    // released. The table can be read without the mutex because both threads have ended.
    for (auto& t : g_timers) {
        sip_freeTimerKey(t.key);
        sip_freeTimerBuffer(t.buf);
    }
    g_timers.clear();
    Sdf_st_error e;
    sdf_ivk_uaCloseToolkit(&e);
    // A registration stands in the table under two keys, with one reference for each, so releasing
    // once per entry is right for it too.
    for (auto& [id, co] : calls_)
        sdf_ivk_uaFreeCallObject(&co);
    sdf_ivk_uaFreeInitData(profile_);
    sdf_fn_uaCloseSocket(fd_);
    // Cleared last, so hooks that run while the calls are being freed still find the phone.
    g_phone = nullptr;
}

// Events are appended and not removed, so the list is the full history since construction.
void TestPhone::Note(const std::string& event)
{
    std::lock_guard<std::mutex> g(eventMutex_);
    events_.push_back(event);
    eventCv_.notify_all();
}

// Counts over the whole history, not from the moment of the call. If "ack" was noted once before,
// waiting for it with times 1 returns at once; to wait for a second one, pass 2. Returns false if
// the count is not reached within ms.
bool TestPhone::WaitFor(const std::string& event, int ms, size_t times)
{
    std::unique_lock<std::mutex> g(eventMutex_);
    return eventCv_.wait_for(g, std::chrono::milliseconds(ms),
        [&] { return (size_t)std::count(events_.begin(), events_.end(), event) >= times; });
}

std::vector<std::string> TestPhone::Events()
{
    std::lock_guard<std::mutex> g(eventMutex_);
    return events_;
}

// Puts a call into the table with a reference of its own, because Dispatch releases its temporary
// object when it finishes. A Call-ID already in the table is left alone, and incoming_ does not
// change either.
void TestPhone::Add(Sdf_st_callObject* co)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (calls_.count(co->pCommonInfo->pCallid))
        return;
    // The reference count is guarded by the call object's own mutex, not by lock_.
    co->dCallObjectMutex.lock();
    ++co->dRefCount;
    co->dCallObjectMutex.unlock();
    calls_[co->pCommonInfo->pCallid] = co;
    incoming_ = co->pCommonInfo->pCallid;
}

void TestPhone::Remove(Sdf_st_callObject* co)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = calls_.find(co->pCommonInfo->pCallid ? co->pCommonInfo->pCallid : "");
    // The pointer is compared as well, so a different call object that carries the same Call-ID
    // does not remove the one in the table.
    if (it == calls_.end() || it->second != co)
        return;
    // The pointer is saved before the erase, since the iterator is invalid afterwards and the
    // kit's free function needs the address of a pointer.
    Sdf_st_callObject* c = it->second;
    calls_.erase(it);
    sdf_ivk_uaFreeCallObject(&c);
}

// The returned pointer carries no reference of its own and is good only while the table keeps the
// call. A test that goes on to use it should hold lock() across both steps.
Sdf_st_callObject* TestPhone::Find(const std::string& callId)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = calls_.find(callId);
    return it == calls_.end() ? nullptr : it->second;
}

// Sends raw text past the kit, for instance a malformed message. It does not appear in
// SentLines(), and host must be a numeric IPv4 address because inet_pton resolves no names.
void TestPhone::SendTo(const std::string& text, const std::string& host, unsigned short port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool TestPhone::Register(const std::string& host, unsigned short port, unsigned expires)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    // Set on the profile before a fresh call object is given that profile, so the new registration
    // can pick it up.
    sdf_ivk_uaSetDefaultRegistrar(profile_, host.c_str(), port, &e);
    // A later REGISTER reuses the first one's call object instead of starting a new one. It is
    // kept under the fixed key "register".
    Sdf_st_callObject* co = Find("register");
    bool fresh = co == nullptr;
    if (fresh && !sdf_ivk_uaInitCall(&co, &e))
        return false;
    if (fresh)
        sdf_ivk_uaSetInitDataInCallObject(co, profile_, &e);
    if (!sdf_ivk_uaStartTransaction(co, "REGISTER", &e))
        return false;
    std::string addr = user_ + "@" + host;
    sdf_ivk_uaSetTo(co, "", addr.c_str(), 0, "sip", &e);
    // The lifetime is passed as text, so 60 becomes "60". In SIP a value of 0 asks the registrar
    // to remove the binding.
    if (!sdf_ivk_uaMakeRegister(co, std::to_string(expires).c_str(), nullptr, &e))
        return false;
    if (fresh) {
        calls_["register"] = co;  // the table's reference is the creator's
        // Keep it findable by its real Call-ID for the responses.
        co->dCallObjectMutex.lock();
        // The second table entry needs its own reference, because the destructor and Remove
        // release one for each entry.
        ++co->dRefCount;
        co->dCallObjectMutex.unlock();
        calls_[co->pCommonInfo->pCallid] = co;
    }
    return sendOn(co, co->pUacTransaction->pSipMsg) && sdf_ivk_uaEndTransaction(co, "REGISTER", &e);
}

Sdf_st_callObject* TestPhone::Call(const std::string& target, unsigned short port, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    Sdf_st_callObject* co = nullptr;
    sdf_ivk_uaInitCall(&co, &e);
    sdf_ivk_uaSetInitDataInCallObject(co, profile_, &e);
    sdf_ivk_uaStartTransaction(co, "INVITE", &e);
    sdf_ivk_uaSetTo(co, "", target.c_str(), port, "sip", &e);
    Sdf_st_transaction* t = co->pUacTransaction;
    // Making the call creates the INVITE; the SDP is only queued in the transaction's body list at
    // this point.
    bool ok = sdf_ivk_uaMakeCall(co, &e) && sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, t, &e);
    if (ok && !text.empty()) {
        SipMsgBody* body = nullptr;
        // The text part is appended after the SDP, so the SDP remains the first body. If the
        // append fails the list has not taken the body, and it is released here.
        ok = sdf_ivk_uaCreateMessageBodyFromBuffer(&body, "text/plain", text.data(), (Sdf_ty_u32bit)text.size(), &e) &&
            sdf_listAppend(&t->slMsgBodyList, body, &e);
        if (!ok)
            sip_freeSipMsgBody(body);
    }
    if (!ok || !sdf_ivk_uaSetAllMsgBody(t, &e)) {
        // The call is not in the table yet, so the creator's reference is dropped directly.
        sdf_ivk_uaFreeCallObject(&co);
        return nullptr;
    }
    // The creator's reference passes to the table, so no count is added here. The caller gets a
    // borrowed pointer.
    calls_[co->pCommonInfo->pCallid] = co;
    if (!sendOn(co, co->pUacTransaction->pSipMsg))
        return nullptr;
    sdf_ivk_uaEndTransaction(co, "INVITE", &e);
    return co;
}

// Returns once the BYE has been sent. Completion is reported later as "bye done", and that
// callback takes the call out of the table.
bool TestPhone::Bye(Sdf_st_callObject* co)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    return sdf_ivk_uaStartTransaction(co, "BYE", &e) && sdf_ivk_uaTerminateCall(co, &e) &&
        sendOn(co, co->pUacTransaction->pSipMsg) && sdf_ivk_uaEndTransaction(co, "BYE", &e);
}

bool TestPhone::Cancel(Sdf_st_callObject* co)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    // The CANCEL is sent from the overlap transaction, unlike the other requests, which go out
    // from the UAC one.
    return sdf_ivk_uaStartTransaction(co, "CANCEL", &e) && sdf_ivk_uaCancelCall(co, &e) &&
        sendOn(co, co->pOverlapTransaction->pSipMsg) && sdf_ivk_uaEndTransaction(co, "CANCEL", &e);
}

bool TestPhone::Reinvite(Sdf_st_callObject* co, const char* address)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    if (!sdf_ivk_uaStartTransaction(co, "INVITE", &e) || !sdf_ivk_uaMuteCall(co, &e))
        return false;
    // The re-INVITE carries the call's SDP; its connection address says hold or resume.
    SipMsgBody* body = nullptr;
    SdpMessage* sdp = nullptr;
    SdpConnection* conn = nullptr;
    // Walks from the first body of the message to its SDP and on to the connection line. Nothing
    // is written back afterwards, so this relies on the getters handing out the message's own
    // objects.
    bool ok = sip_getMsgBodyAtIndex(co->pUacTransaction->pSipMsg, &body, 0, &e) &&
        sip_getSdpFromMsgBody(body, &sdp, &e) && sdp_getConnection(sdp, &conn, &e) &&
        sdp_setAddrInConnection(conn, address, &e);
    sip_freeSdpConnection(conn);
    sip_freeSdpMessage(sdp);
    sip_freeSipMsgBody(body);
    ok = ok && sendOn(co, co->pUacTransaction->pSipMsg) && sdf_ivk_uaEndTransaction(co, "INVITE", &e);
    if (!ok)
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &e);
    return ok;
}

bool TestPhone::SendInDialog(
    Sdf_st_callObject* co, const char* method, const std::function<bool(Sdf_st_transaction*)>& fill)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    if (!sdf_ivk_uaStartTransaction(co, method, &e))
        return false;
    // The fill function runs after the request is formed and before it is sent, so it can add
    // headers and bodies. If it returns false nothing is sent and the transaction is cleared.
    bool ok = sdf_ivk_uaMakeTransaction(method, co, &e) && fill(co->pUacTransaction) &&
        sendOn(co, co->pUacTransaction->pSipMsg) && sdf_ivk_uaEndTransaction(co, method, &e);
    if (!ok)
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &e);
    return ok;
}

bool TestPhone::Refer(Sdf_st_callObject* co, const std::string& target)
{
    return SendInDialog(co, "REFER", [&](Sdf_st_transaction* t) {
        Sdf_st_error e;
        std::string referTo = "Refer-To: <" + target + ">", referredBy = "Referred-By: <sip:" + user_ + "@127.0.0.1>";
        return sip_insertHeaderFromStringAtIndex(t->pSipMsg, SipHdrTypeReferTo, referTo.c_str(), 0, &e) &&
            sip_insertHeaderFromStringAtIndex(t->pSipMsg, SipHdrTypeReferredBy, referredBy.c_str(), 0, &e);
    });
}

bool TestPhone::Notify(Sdf_st_callObject* co, const std::string& fragment)
{
    return SendInDialog(co, "NOTIFY", [&](Sdf_st_transaction* t) {
        Sdf_st_error e;
        SipMsgBody* body = nullptr;
        if (!sip_insertHeaderFromStringAtIndex(t->pSipMsg, SipHdrTypeEvent, "Event: refer", 0, &e) ||
            !sdf_ivk_uaCreateMessageBodyFromBuffer(
                &body, "message/sipfrag", fragment.data(), (Sdf_ty_u32bit)fragment.size(), &e))
            return false;
        // After a successful append the list owns the body; until then it has to be released here.
        if (!sdf_listAppend(&t->slMsgBodyList, body, &e)) {
            sip_freeSipMsgBody(body);
            return false;
        }
        return sdf_ivk_uaSetAllMsgBody(t, &e) == Sdf_co_success;
    });
}

void TestPhone::UseProxy(const std::string& host, unsigned short port)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Sdf_st_error e;
    sdf_ivk_uaSetDefaultOutboundProxy(profile_, host.c_str(), port, &e);
}

// Returns nullptr once the last incoming call has left the table. It calls Find with lock_ already
// held, which works because the mutex is recursive.
Sdf_st_callObject* TestPhone::Incoming()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return Find(incoming_);
}

// The start line is cut at the first CRLF; text without one is kept whole as the line. Recording
// does not notify eventCv_, so a sent message does not wake WaitFor.
void TestPhone::RecordSent(const std::string& text)
{
    std::lock_guard<std::mutex> g(eventMutex_);
    sent_.push_back({text.substr(0, text.find("\r\n")), text, std::chrono::steady_clock::now()});
}

std::vector<TestPhone::Sent> TestPhone::SentLines()
{
    std::lock_guard<std::mutex> g(eventMutex_);
    return sent_;
}

// Takes no lock itself: the callbacks that use it already run under the lock held by ReceiveLoop.
bool TestPhone::Authenticate(Sdf_st_callObject* co, const char* method)
{
    Sdf_st_error e;
    Sdf_ty_slist params, creds;
    sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, &e);
    sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, &e);
    // The challenges are read before the new transaction starts, because they come from the
    // response held by the current one.
    bool ok = sdf_ivk_uaGetAuthParams(co, &params, &e);
    // Adds one set of credentials for each challenge, in the same order, so a response with two
    // challenges gets two entries with the same user and password.
    for (Sdf_ty_u32bit i = 0; ok && i < params.dSize; ++i) {
        Sdf_st_uacAuthInfo* info = nullptr;
        sdf_ivk_uaInitUacAuthInfo(&info, &e);
        // Heap copies, because the entry is handed to the list and cleaned up by the list's
        // element function when creds is deleted.
        info->pUserName = strdup(user_.c_str());
        info->pPassword = strdup(password_.c_str());
        sdf_listAppend(&creds, info, &e);
    }
    ok = ok && sdf_ivk_uaStartTransaction(co, method, &e) &&
        sdf_ivk_uaFormRequestWithAuthorization(co, method, &params, &creds, &e) &&
        sendOn(co, co->pUacTransaction->pSipMsg) && sdf_ivk_uaEndTransaction(co, method, &e);
    if (!ok)
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &e);
    sdf_listDeleteAll(&params, &e);
    sdf_listDeleteAll(&creds, &e);
    return ok;
}

void TestPhone::ReceiveLoop()
{
    // A datagram longer than 4000 bytes is cut off at that length by recvfrom.
    std::vector<char> buf(4000);
    while (!stop_) {
        pollfd p {fd_, POLLIN, 0};
        // The 50 ms timeout lets the loop look at stop_ regularly even when nothing arrives.
        // Timeouts and poll errors both just start another round.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0)
            continue;
        SipTranspAddr sender;
        inet_ntop(AF_INET, &from.sin_addr, sender.dIpv4, sizeof sender.dIpv4);
        sender.dPort = ntohs(from.sin_port);
        // Held for the whole dispatch, so the callbacks run under it and calls from a test thread
        // wait until the message is done. It is released at the end of each round.
        std::lock_guard<std::recursive_mutex> g(lock_);
        Dispatch(std::string(buf.data(), (size_t)n), sender);
    }
}

// Decodes the datagram into a temporary call object and then either updates the known call with it
// or lets the kit treat it as new. The kit's callbacks run from inside these steps.
void TestPhone::Dispatch(const std::string& datagram, const SipTranspAddr& sender)
{
    Sdf_st_error e;
    Sdf_st_callObject* tmp = nullptr;
    sdf_ivk_uaInitCall(&tmp, &e);
    sdf_ivk_uaSetReceivedFrom(tmp, &sender, &e);
    Sdf_ty_messageValidity v =
        sdf_ivk_uaDecodeMessage(tmp, datagram.data(), (Sdf_ty_u32bit)datagram.size(), 0x20, nullptr, &e);
    sdf_ivk_uaSetInitDataInCallObject(tmp, profile_, &e);
    if (v == Sdf_en_invalid) {
        // Only a request lands in the UAS transaction, so an invalid response gets no reply.
        if (tmp->pUasTransaction->pSipMsg && sdf_ivk_uaRejectRequest(tmp, profile_, 400, &e)) {
            sendOn(tmp, tmp->pUasTransaction->pSipMsg);
            Note("rejected 400");
        }
    } else if (v == Sdf_en_valid && sdf_ivk_uaValidateUri(tmp, profile_, nullptr, &e) == 0) {
        Sdf_st_callObject* known = Find(tmp->pCommonInfo->pCallid ? tmp->pCommonInfo->pCallid : "");
        Sdf_ty_u8bit r = 0;
        // A message goes to the known call for both comparison results, the same leg and different
        // legs. Any other result treats it like one without a known call.
        if (known && sdf_ivk_uaCompareCallObjectKeys(known, tmp, nullptr, &r, &e) &&
            (r == Sdf_en_sameCallLeg || r == Sdf_en_differentLegs)) {
            Sdf_ty_s32bit res = sdf_ivk_uaUpdateCallDetails(&known, tmp, nullptr, &e);
            // In these two error cases the kit leaves a ready error response in the temporary
            // object, which just has to be sent.
            if (res == Sdf_en_updateFailed &&
                (e.errCode == Sdf_en_methodNotAllowed || e.errCode == Sdf_en_extensionNotSupported))
                sendOn(tmp, tmp->pUasTransaction->pSipMsg);
        } else if (tmp->pUasTransaction->pSipMsg) {
            if (!sdf_ivk_uaHandleCall(&tmp, nullptr, &e) &&
                (e.errCode == Sdf_en_methodNotAllowed || e.errCode == Sdf_en_extensionNotSupported))
                sendOn(tmp, tmp->pUasTransaction->pSipMsg);
        }
    }
    // Releases the temporary object on every path. A new incoming call survives this because Add
    // took its own reference.
    sdf_ivk_uaFreeCallObject(&tmp);
}

}  // namespace e2e

using e2e::phone;

// ---- hooks ----
Sdf_ty_bool sip_startTimer(Sdf_ty_u32bit dDuration, Sdf_ty_s8bit, sip_timeoutFuncPtr pFunc, SipTimerBuffer* pBuffer,
    SipTimerKey* pKey, SipError*)
{
    std::lock_guard<std::mutex> g(e2e::g_timerMutex);
    // The table keeps its own references, since the entry may outlive the caller's use of the key
    // and buffer.
    sip_addRefTimerKey(pKey);
    sip_addRefTimerBuffer(pBuffer);
    e2e::g_timers.push_back(
        {std::chrono::steady_clock::now() + std::chrono::milliseconds(dDuration), pFunc, pKey, pBuffer});
    // Wakes the timer thread because the new entry may be the earliest: if it sleeps until 500 ms
    // and this one is due in 200 ms, it must recompute its wait.
    e2e::g_timerCv.notify_all();
    return Sdf_co_true;
}

Sdf_ty_bool sip_stopTimer(SipTimerKey* pKey, SipTimerKey**, SipTimerBuffer**, SipError*)
{
    std::lock_guard<std::mutex> g(e2e::g_timerMutex);
    for (auto it = e2e::g_timers.begin(); it != e2e::g_timers.end(); ++it) {
        // A nonzero result means the keys are equal. The first match is removed and the function
        // returns at once, as the erase invalidates the iterator.
        if (!sip_compareTimerKeys(it->key, pKey))
            continue;
        sip_freeTimerKey(it->key);
        sip_freeTimerBuffer(it->buf);
        e2e::g_timers.erase(it);
        return Sdf_co_true;
    }
    // Also the result for a timer that is already firing, as timerLoop takes it out of the table
    // first.
    return Sdf_co_false;
}

Sdf_ty_bool sip_sendToNetwork(
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipTranspAddr* pAddr, Sdf_ty_u32bit, SipError*)
{
    if (phone() == nullptr)
        return Sdf_co_false;
    // Recorded before the send, so SentLines() lists the message even if sendto fails.
    phone()->RecordSent(std::string(pBuffer, dLength));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(pAddr->dPort);
    inet_pton(AF_INET, pAddr->dIpv4, &a.sin_addr);
    return ::sendto(phone()->socket(), pBuffer, dLength, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) >= 0;
}

Sdf_ty_bool sip_reportHeaderError(void*, SipHdrParseError* pError)
{
    std::string name = pError->pName ? pError->pName : "";
    // Names are compared exactly, with the colon and in this spelling; a missing name gives false.
    return name == "Date:" || name == "Warning:";
}
Sdf_ty_bool sip_preprocessSdpLine(const Sdf_ty_s8bit*, Sdf_ty_s8bit** ppSubstitute)
{
    *ppSubstitute = nullptr;
    return Sdf_co_true;
}
Sdf_ty_bool sip_acceptBadSdpLine(const Sdf_ty_s8bit*) { return Sdf_co_false; }
Sdf_ty_bool sip_decodeHeader(en_HeaderType) { return Sdf_co_true; }
Sdf_ty_bool sip_checkMessageBody(const Sdf_ty_s8bit*) { return Sdf_co_false; }

void sip_reportTimeout(Sdf_st_eventContext* pContext)
{
    if (phone())
        phone()->Note("timeout");
    // The context is freed here whether or not a phone exists to note the event.
    sdf_ivk_uaFreeEventContext(pContext);
}

// ---- callbacks ----
#define NOTE_ONLY(name, text)                                                                                          \
    Sdf_ty_retVal name(Sdf_st_callObject**, Sdf_st_eventContext*, Sdf_st_error*)                                       \
    {                                                                                                                  \
        phone()->Note(text);                                                                                           \
        return Sdf_co_success;                                                                                         \
    }
// These callbacks leave the call untouched and record an event for WaitFor. They do not check
// phone(), so a phone must exist while the kit can call them.
NOTE_ONLY(sdf_cbk_uaInProgress, "progress")
NOTE_ONLY(sdf_cbk_uaCallAcknowledged, "ack")
NOTE_ONLY(sdf_cbk_uaReInviteAcknowledged, "reinvite ack")
NOTE_ONLY(sdf_cbk_uaCancelCompleted, "cancel done")
NOTE_ONLY(sdf_cbk_uaTransactionCancel, "transaction cancel")
NOTE_ONLY(sdf_cbk_uaRPRReceived, "rpr")
NOTE_ONLY(sdf_cbk_uaOverlapTransactionCompleted, "overlap")
NOTE_ONLY(sdf_cbk_uaCallRedirected, "redirected")
NOTE_ONLY(sdf_cbk_uaAuthenticateUser, "authenticate")
NOTE_ONLY(sdf_cbk_uaChallengeUser, "challenge")
#undef NOTE_ONLY

Sdf_ty_retVal sdf_cbk_uaNewCallReceived(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    // Added before the event is noted, so a test woken by "new call" can get the call from
    // Incoming().
    phone()->Add(*pp);
    phone()->Note("new call");
    if (!e2e::respond(*pp, 180, "INVITE"))
        return Sdf_co_fail;
    // With autoAnswer off the call is left ringing after the 180 and the callback reports success.
    return !phone()->autoAnswer || e2e::answerInvite(*pp);
}

Sdf_ty_retVal sdf_cbk_uaReInviteReceived(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    phone()->Note("reinvite");
    // Re-INVITEs are answered at once whatever autoAnswer says.
    return e2e::answerInvite(*pp);
}

Sdf_ty_retVal sdf_cbk_uaCancelReceived(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    phone()->Note("cancel");
    e2e::respond(*pp, 200, "CANCEL");
    // The CANCEL gets its own 200 first. The 487 then ends the INVITE, which belongs to the call
    // in the table and is looked up by Call-ID; if that call is gone, only the 200 is sent.
    Sdf_st_callObject* inv = phone()->Find((*pp)->pCommonInfo->pCallid);
    if (inv)
        e2e::respond(inv, 487, "INVITE");
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaFailedCallAcknowledged(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    phone()->Note("failed ack");
    // A failed incoming call stays in the table until its ACK arrives, and only then is the
    // table's reference dropped.
    phone()->Remove(*pp);
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaCallTerminateRequest(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    phone()->Note("bye");
    // The response goes out before the call is removed, because sending it still needs the call
    // object.
    Sdf_ty_retVal r = e2e::respond(*pp, 200, "BYE");
    phone()->Remove(*pp);
    return r;
}

Sdf_ty_retVal sdf_cbk_uaCallTerminated(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    phone()->Note("bye done");
    phone()->Remove(*pp);
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaCallAccepted(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    Sdf_st_error e;
    // Noted before the ACK is sent, so a test woken by "accepted" cannot yet count on finding the
    // ACK in SentLines().
    phone()->Note("accepted");
    return sdf_ivk_uaFormRequest("ACK", *pp, &e) && e2e::sendOn(*pp, (*pp)->pUacTransaction->pSipMsg);
}

Sdf_ty_retVal sdf_cbk_uaReInviteAccepted(Sdf_st_callObject** pp, Sdf_st_eventContext* c, Sdf_st_error* e)
{
    return sdf_cbk_uaCallAccepted(pp, c, e);
}

Sdf_ty_retVal sdf_cbk_uaCallFailed(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    Sdf_st_error e;
    // Read before the ACK is formed, since the ACK takes the place of the response in the UAC
    // transaction.
    Sdf_ty_u16bit code = e2e::codeOf(*pp);
    phone()->Note("failed " + std::to_string(code));
    // Every final failure of an INVITE is acknowledged, a challenge included. For 401 and 407 the
    // INVITE is then sent again with credentials.
    sdf_ivk_uaFormRequest("ACK", *pp, &e);
    e2e::sendOn(*pp, (*pp)->pUacTransaction->pSipMsg);
    if (code == 401 || code == 407)
        phone()->Authenticate(*pp, "INVITE");
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaReInviteFailed(Sdf_st_callObject** pp, Sdf_st_eventContext* c, Sdf_st_error* e)
{
    return sdf_cbk_uaCallFailed(pp, c, e);
}

Sdf_ty_retVal sdf_cbk_uaTransactionCompleted(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    Sdf_st_error e;
    char* method = nullptr;
    sdf_ivk_uaGetMethodFromSipMessage((*pp)->pUacTransaction->pSipMsg, &method, &e);
    Sdf_ty_u16bit code = e2e::codeOf(*pp);
    // Events use the method as written in the message, for example "REGISTER 200" or "REGISTER
    // 401".
    phone()->Note(std::string(method ? method : "?") + " " + std::to_string(code));
    if (code == 401 || code == 407) {
        // Notes "auth refused" when no authorised request could be formed or sent. The result of
        // the new attempt arrives as another completed transaction.
        if (!phone()->Authenticate(*pp, method))
            phone()->Note("auth refused");
    }
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_cbk_uaTransactionReceived(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    char* method = nullptr;
    Sdf_st_error e;
    SipMessage* msg = (*pp)->pUasTransaction->pSipMsg;
    sdf_ivk_uaGetMethodFromSipMessage(msg, &method, &e);
    phone()->Note(std::string("received ") + method);
    // A sipfrag body reports the progress of a REFER: note its status code.
    SipMsgBody* body = nullptr;
    SipMessage* frag = nullptr;
    Sdf_ty_u16bit code = 0;
    // A request without a body, or with one that is not a message fragment, stops this chain and
    // adds no event. A NOTIFY carrying "SIP/2.0 100 Trying" notes "received NOTIFY" and then
    // "fragment 100".
    if (sip_getMsgBodyAtIndex(msg, &body, 0, &e) && sip_getSipMessageFromMsgBody(body, &frag, &e) &&
        sdf_ivk_uaGetRespCodeFromSipMessage(frag, &code, &e))
        phone()->Note("fragment " + std::to_string(code));
    sip_freeSipMessage(frag);
    sip_freeSipMsgBody(body);
    return e2e::respond(*pp, 200, method);
}

Sdf_ty_retVal sdf_cbk_uaUnknownMethodReceived(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*)
{
    char* method = nullptr;
    Sdf_st_error e;
    sdf_ivk_uaGetMethodFromSipMessage((*pp)->pUasTransaction->pSipMsg, &method, &e);
    phone()->Note(std::string("received ") + method);
    // A REFER is accepted with 202, while any other method that ends up here is declined with 603.
    return e2e::respond(*pp, std::strcmp(method, "REFER") == 0 ? 202 : 603, method);
}

Sdf_ty_retVal sdf_cbk_uaCloneAppData(Sdf_st_appData* pDest, Sdf_st_appData* pSrc, Sdf_st_error*)
{
    // Copies the pointer, not the data behind it, so both objects share it. This fits the release
    // callback below, which frees nothing.
    pDest->pData = pSrc->pData;
    return Sdf_co_success;
}
Sdf_ty_retVal sdf_cbk_uaReleaseAppData(Sdf_st_appData*) { return Sdf_co_success; }
Sdf_ty_retVal sdf_cbk_uaReleaseEventContextData(Sdf_st_eventContext* pContext)
{
    if (pContext->pData)
        sdf_ivk_uaFreeAppData(static_cast<Sdf_st_appData*>(pContext->pData));
    // Cleared after the free, so releasing the same context again does nothing.
    pContext->pData = nullptr;
    return Sdf_co_success;
}
