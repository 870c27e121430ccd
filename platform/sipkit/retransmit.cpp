// Retransmission over UDP through the application's timer hooks, the server-transaction
// registry that answers retransmitted requests, and the thread that reports time-outs.
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "sipkit/call_internal.h"

using namespace sipkit;

namespace {

constexpr Sdf_ty_u32bit kT1 = 500, kT2 = 4000, kTimerB = 64 * kT1;
std::atomic<Sdf_ty_u32bit> g_inviteRetrans {5}, g_nonInviteRetrans {9};
std::atomic<Sdf_ty_u32bit> g_timerSeq {0};

enum TimerType : Sdf_ty_u32bit { kTimerA = 1, kTimerE = 2, kTimer2xx = 3, kTimerG = 4, kTimerLifetime = 5 };

// Data of one retransmission run; cancelled lazily by the flag.
struct Run {
    std::atomic<bool> cancelled {false};
    std::string bytes;
    SipTranspAddr dest;
    TimerType type = kTimerE;
    Sdf_ty_u32bit interval = kT1;
    Sdf_ty_u32bit sent = 1;  // sends so far
    Sdf_ty_u32bit elapsed = 0;  // ms since the first send
    bool isRequest = true;
    Sdf_ty_transactionType trans = Sdf_en_uacTransaction;
    std::weak_ptr<CallToken> call;
    std::string callId, method, branch;
    Sdf_ty_u32bit cseq = 0;
    std::atomic<bool> held {false};  // the first send waits for the run's first expiry
    std::atomic<bool> awaitingName {false};  // the first send waits for its destination's name
    bool once = false;  // sent once, never again (an ACK)
    NameTarget target;  // the host the request is addressed to
    bool inDialog = false;  // a request of a dialog: a stale address or the fallback hop serves
    std::shared_ptr<KeptAddress> kept;  // a request of a dialog: where its dialog keeps the name's address
    SipTranspAddr last;  // a request of a dialog waiting for a fresh answer: the name's last address
    bool hasLast = false;
};

}  // namespace

struct SipTimerBufferImpl {
    std::shared_ptr<Run> run;
    std::string regKey;  // lifetime timer of a server transaction
    uint64_t generation = 0;
    bool nameDeadline = false;  // the end of the wait for the run's destination name
    bool nameRetry = false;  // the end of the back-off of the name a request of a dialog waits for
};

namespace {

// ---- time-out reporting thread ----
struct TimeoutJob {
    std::weak_ptr<CallToken> call;
    Sdf_ty_transactionType trans;
    std::string method;  // of the message that timed out
    bool request;
};
std::mutex g_jobMutex;
std::condition_variable g_jobCv;
std::deque<TimeoutJob> g_jobs;
std::thread g_reporter;
bool g_stop = false;

void reportOne(const TimeoutJob& job)
{
    auto token = job.call.lock();
    if (!token)
        return;
    Sdf_st_callObject* co = nullptr;
    {
        std::lock_guard<std::mutex> g(token->m);
        co = token->call;
        if (co == nullptr || !takeReference(co))
            return;
    }
    Sdf_st_eventContext* ctx = new Sdf_st_eventContext;
    const size_t n = std::min(job.method.size(), sizeof ctx->dTimedOutMethod - 1);
    std::memcpy(ctx->dTimedOutMethod, job.method.data(), n);
    ctx->dTimedOutMethod[n] = 0;
    ctx->dTimedOutRequest = job.request ? Sdf_co_true : Sdf_co_false;
    auto* data = new Sdf_st_appData;
    Sdf_st_error err;
    if (co->pAppData && sdf_cbk_uaCloneAppData(data, co->pAppData, &err)) {
        ctx->pData = data;
    } else {
        delete data;
    }
    trace(3, "transaction timed out");
    sip_reportTimeout(ctx);
    sdf_ivk_uaFreeCallObject(&co);
}

void reporterLoop()
{
    pthread_setname_np(pthread_self(), "SipKitTimeout");  // as top -H and profilers show it
    std::unique_lock<std::mutex> g(g_jobMutex);
    for (;;) {
        g_jobCv.wait(g, [] { return g_stop || !g_jobs.empty(); });
        if (g_jobs.empty() && g_stop)
            return;
        TimeoutJob job = g_jobs.front();
        g_jobs.pop_front();
        g.unlock();
        try {
            reportOne(job);
        } catch (...) {
            trace(1, "time-out report failed");
        }
        g.lock();
    }
}

void stopReporter()
{
    {
        std::lock_guard<std::mutex> g(g_jobMutex);
        if (!g_reporter.joinable())
            return;
        g_stop = true;
        g_jobCv.notify_all();
    }
    g_reporter.join();
    std::lock_guard<std::mutex> g(g_jobMutex);
    g_jobs.clear();
}

// Joins the reporting thread at exit when the toolkit was never closed.
struct ReporterGuard {
    ~ReporterGuard() { stopReporter(); }
} g_reporterGuard;

void queueTimeout(const Run& r)
{
    std::lock_guard<std::mutex> g(g_jobMutex);
    g_jobs.push_back({r.call, r.trans, r.method, r.isRequest});
    g_jobCv.notify_one();
}

SipTimerKey* makeKey(const Run& r)
{
    auto* k = new SipTimerKey;
    k->dCallid = dupOrNull(r.callId.c_str());
    k->pMethod = dupOrNull(r.method.c_str());
    k->pBranch = dupOrNull(r.branch.c_str());
    k->dCseq = r.cseq;
    k->dTimerType = r.type;
    k->dSeq = ++g_timerSeq;
    return k;
}

void expired(SipTimerKey* key, SipTimerBuffer* buf);

// A transaction's timer (buffer and key) is set and taken under this lock: two threads may send on
// one call at once (the unregistration at shutdown beside the dispatch thread answering a challenge),
// and a timer replaced without its lock would be lost with its references, or freed twice.
std::mutex g_transTimerMutex;

// Stops a timer taken from its transaction and drops the transaction's references to it.
void dropTimer(SipTimerBuffer* buf, SipTimerKey* key)
{
    if (buf == nullptr)
        return;
    if (buf->pImpl && buf->pImpl->run)
        buf->pImpl->run->cancelled = true;
    // The run may have re-armed under newer keys; the flag stops those, this stop is a courtesy.
    SipTimerKey* k = nullptr;
    SipTimerBuffer* b = nullptr;
    Sdf_st_error err;
    sip_stopTimer(key, &k, &b, &err);
    sip_freeTimerBuffer(buf);
    sip_freeTimerKey(key);
}

// Gives the transaction the timer given (its references), or none, and stops the one it had.
void replaceTimer(Sdf_st_transaction* t, SipTimerBuffer* buf, SipTimerKey* key)
{
    {
        std::lock_guard<std::mutex> g(g_transTimerMutex);
        std::swap(t->pImpl->timer, buf);
        std::swap(t->pImpl->timerKey, key);
    }
    dropTimer(buf, key);
}

// Arms the next expiry of a run; the transaction (when given) remembers buffer and key, and a timer
// that another thread gave it meanwhile is stopped.
bool arm(const std::shared_ptr<Run>& run, Sdf_ty_u32bit delay, Sdf_st_transaction* t, bool nameDeadline = false,
    bool nameRetry = false)
{
    auto* buf = new SipTimerBuffer;
    buf->pImpl = new SipTimerBufferImpl {run, {}, 0, nameDeadline, nameRetry};
    SipTimerKey* key = makeKey(*run);
    Sdf_st_error err;
    bool ok = sip_startTimer(delay, 0, expired, buf, key, &err);
    if (ok && t) {
        sip_addRefTimerBuffer(buf);
        sip_addRefTimerKey(key);
        replaceTimer(t, buf, key);
    }
    sip_freeTimerBuffer(buf);
    sip_freeTimerKey(key);
    return ok;
}

// True while the run's call object is there.
bool callLive(const Run& run)
{
    auto token = run.call.lock();
    if (!token)
        return false;
    std::lock_guard<std::mutex> g(token->m);
    return token->call != nullptr;
}

Sdf_ty_u32bit limitOf(const Run& r) { return r.type == kTimerA ? g_inviteRetrans.load() : g_nonInviteRetrans.load(); }

}  // namespace
namespace sipkit {
static bool askAgain(const std::shared_ptr<Run>& run);
static void sendNamed(const std::shared_ptr<Run>& run, const SipTranspAddr* address);
}
namespace {

// Where a request of a dialog goes when its name gives it no fresh address: the name's last address,
// else the fallback hop; null when neither.
const SipTranspAddr* instead(const Run& run)
{
    if (run.hasLast)
        return &run.last;
    if (run.inDialog && run.target.hop.dPort != 0)
        return &run.target.hop;
    return nullptr;
}

void traceHop(const std::string& host, const SipTranspAddr& hop)
{
    trace(3, "no address for " + host + ": the request goes to " + hop.dIpv4 + ":" + std::to_string(hop.dPort));
}

void expired(SipTimerKey*, SipTimerBuffer* buf)
{
    if (buf == nullptr || buf->pImpl == nullptr)
        return;
    std::shared_ptr<Run> run = buf->pImpl->run;
    if (run->cancelled)
        return;
    if (buf->pImpl->nameDeadline) {
        // No fresh answer within kFreshWaitMs: the last address serves. No answer within Timer B: a
        // dialog's request goes to its fallback hop; any other transaction timed out, as unanswered (an
        // ACK: its dialog's call is told it could not be sent).
        if (!run->awaitingName)
            return;
        if (const SipTranspAddr* other = instead(*run)) {
            sendNamed(run, other);
            return;
        }
        if (run->awaitingName.exchange(false)) {
            run->cancelled = true;
            trace(3, "no answer for the request's host name");
            if (!run->once || run->inDialog)
                queueTimeout(*run);
        }
        return;
    }
    if (buf->pImpl->nameRetry) {
        if (run->awaitingName && !askAgain(run) && run->awaitingName.exchange(false)) {
            run->cancelled = true;
            queueTimeout(*run);
        }
        return;
    }
    if (run->held) {
        // A request sent again after a wait goes only while its call is there.
        if (!callLive(*run)) {
            run->cancelled = true;
            return;
        }
        Sdf_st_error err;
        sip_sendToNetwork(run->bytes.data(), (Sdf_ty_u32bit)run->bytes.size(), &run->dest, Sdf_en_protoUdp, &err);
        run->sent = 1;
        run->held = false;
        arm(run, run->interval, nullptr);
        return;
    }
    run->elapsed += run->interval;
    bool giveUp = run->type == kTimerA || run->type == kTimerE ? run->sent > limitOf(*run) : run->elapsed >= kTimerB;
    if (giveUp) {
        run->cancelled = true;
        queueTimeout(*run);
        return;
    }
    if (run->inDialog) {
        // A request of a dialog sent to a stale address moves to the name's fresh answer once it came
        // (the name is asked again meanwhile, as its back-off lets it).
        SipTranspAddr fresh;
        if (addressOrWait(
                run->target.host, run->target.port, &fresh, [](const SipTranspAddr*) { return NameAnswered {}; },
                run->kept, nullptr, selfOf(run->target)) == NameState::known)
            run->dest = fresh;
    }
    Sdf_st_error err;
    sip_sendToNetwork(run->bytes.data(), (Sdf_ty_u32bit)run->bytes.size(), &run->dest, Sdf_en_protoUdp, &err);
    ++run->sent;
    Sdf_ty_u32bit next = run->type == kTimerA ? run->interval * 2 : std::min(run->interval * 2, kT2);
    // The last wait before giving up is the one a further retransmission would have used.
    run->interval = next;
    // A run whose next timer cannot start would never end: it ends now, as a time-out.
    if (!arm(run, next, nullptr)) {
        run->cancelled = true;
        queueTimeout(*run);
    }
}

// ---- server transactions by branch: answers to retransmitted requests, CANCEL matching ----
// An entry lives as long as its transaction: until Timer J (non-INVITE) or H (INVITE), 64*T1
// after its final response, or until its call object goes before any final response. When the
// registry is full, new transactions are refused rather than live ones forgotten.
struct ServerEntry {
    std::string response;  // last response sent, empty before
    SipTranspAddr dest;
    Sdf_st_callObject* call = nullptr;  // cleared when the call object goes
    std::string method;
    bool ending = false;  // the lifetime timer runs
    uint64_t generation = 0;
};
// An entry's key is "branch|method"; a received request looks its transaction up by the two parts
// as they are, without joining them into a string of its own.
constexpr char kKeySeparator = '|';
struct KeyParts {
    std::string_view branch, method;
};
struct KeyHash {
    using is_transparent = void;
    // FNV-1a over the key's bytes, fed in pieces so that both forms of a key hash alike.
    static uint64_t feed(uint64_t h, std::string_view bytes)
    {
        for (unsigned char c : bytes)
            h = (h ^ c) * 1099511628211u;
        return h;
    }
    static constexpr uint64_t kBasis = 14695981039346656037u;
    size_t operator()(const std::string& key) const { return feed(kBasis, key); }
    size_t operator()(const KeyParts& k) const
    {
        return feed(feed(feed(kBasis, k.branch), {&kKeySeparator, 1}), k.method);
    }
};
struct KeyEqual {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a == b; }
    bool operator()(const KeyParts& k, const std::string& key) const
    {
        const size_t n = k.branch.size();
        return key.size() == n + 1 + k.method.size() && key.compare(0, n, k.branch) == 0 && key[n] == kKeySeparator &&
            key.compare(n + 1, std::string::npos, k.method) == 0;
    }
    bool operator()(const std::string& key, const KeyParts& k) const { return (*this)(k, key); }
};
using Registry = std::unordered_map<std::string, ServerEntry, KeyHash, KeyEqual>;

std::mutex g_regMutex;
Registry g_registry;
size_t g_regBytes = 0;  // response bytes held
size_t g_regMaxEntries = 32768, g_regMaxBytes = 16u << 20;
uint64_t g_regGeneration = 0;
constexpr Sdf_ty_u32bit kTimerJ = 64 * kT1;

std::string regKey(const std::string& branch, const std::string& method) { return branch + kKeySeparator + method; }

// The entries' ends, in milliseconds of the kit's clock, in the order set (which is the order they
// end in), watched by a single timer armed for the first of them: the application's timer table
// holds one lifetime timer, not one for every transaction of the last 32 s, and an idle kit wakes
// once, when its last transaction ends. Under load the timer runs at most once a second: an entry
// then goes up to a second after its end, never before it.
constexpr Sdf_ty_u32bit kLifetimeGap = 1000;
struct Lifetime {
    uint64_t end = 0;
    std::string key;
    uint64_t generation = 0;
};
std::deque<Lifetime> g_lifetimes;  // in the order set; under g_regMutex
bool g_lifetimeArmed = false;  // the timer runs; under g_regMutex
Sdf_ty_u32bit g_lifetimeSeq = 0;  // the armed timer; under g_regMutex
uint64_t g_lifetimeEarliest = 0;  // the next run comes no sooner; under g_regMutex

uint64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::atomic<uint64_t (*)()> g_clock {steadyMs};

// A registry that a burst grew to thousands of entries keeps its bucket array (and the lifetimes'
// block map) at that size once the burst's entries are gone; emptied, it gives them back (under
// g_regMutex). An everyday registry of a few entries never reaches the size that is given back.
// The lifetimes empty after the registry does (the last entry goes before its lifetime): their map
// goes once both are empty.
constexpr size_t kKeptBuckets = 1024;
bool g_lifetimesGrown = false;  // more lifetimes than kKeptBuckets since the map was given back; under g_regMutex
void releaseWhenEmpty()
{
    if (!g_registry.empty())
        return;
    if (g_registry.bucket_count() > kKeptBuckets)
        Registry().swap(g_registry);
    if (g_lifetimesGrown && g_lifetimes.empty()) {
        std::deque<Lifetime>().swap(g_lifetimes);
        g_lifetimesGrown = false;
    }
}

// Drops an entry (under g_regMutex), with its place in its call's list.
void eraseEntry(Registry::iterator it)
{
    if (it->second.call) {
        auto& keys = it->second.call->pImpl->serverKeys;
        keys.erase(std::remove(keys.begin(), keys.end(), it->first), keys.end());
    }
    g_regBytes -= it->second.response.size();
    g_registry.erase(it);
    releaseWhenEmpty();
}

void lifetimeExpired(SipTimerKey*, SipTimerBuffer*);

// Arms the timer for the first end while entries wait and none is armed (under g_regMutex). When it
// cannot start, the waiting entries go now: without a timer they would stay for ever.
void armLifetimeTimer(uint64_t now)
{
    if (g_lifetimeArmed || g_lifetimes.empty())
        return;
    const uint64_t due = std::max(g_lifetimes.front().end, g_lifetimeEarliest);
    auto* buf = new SipTimerBuffer;
    buf->pImpl = new SipTimerBufferImpl {nullptr, {}, 0};
    auto* key = new SipTimerKey;
    key->pMethod = dupOrNull("lifetime");
    key->dTimerType = kTimerLifetime;
    key->dSeq = ++g_timerSeq;
    Sdf_st_error err;
    g_lifetimeSeq = key->dSeq;
    g_lifetimeArmed = sip_startTimer(due > now ? Sdf_ty_u32bit(due - now) : 1, 0, lifetimeExpired, buf, key, &err);
    sip_freeTimerBuffer(buf);
    sip_freeTimerKey(key);
    if (g_lifetimeArmed)
        return;
    for (const Lifetime& l : g_lifetimes) {
        auto it = g_registry.find(l.key);
        if (it != g_registry.end() && it->second.generation == l.generation)
            eraseEntry(it);
    }
    g_lifetimes.clear();
}

void lifetimeExpired(SipTimerKey* key, SipTimerBuffer*)
{
    std::lock_guard<std::mutex> g(g_regMutex);
    if (key && key->dSeq != g_lifetimeSeq)
        return;  // a timer armed before the kit was closed
    g_lifetimeArmed = false;
    const uint64_t now = g_clock.load()();
    bool ended = false;
    while (!g_lifetimes.empty() && g_lifetimes.front().end <= now) {
        auto it = g_registry.find(g_lifetimes.front().key);
        if (it != g_registry.end() && it->second.generation == g_lifetimes.front().generation)
            eraseEntry(it);
        g_lifetimes.pop_front();
        ended = true;
    }
    releaseWhenEmpty();
    if (ended)
        g_lifetimeEarliest = now + kLifetimeGap;
    armLifetimeTimer(now);
}

// Closing the kit: the application drops its timers with it, the lifetime timer among them, so the
// memory of answered transactions goes too; the next start begins with an empty one.
void forgetServerMemory()
{
    std::lock_guard<std::mutex> g(g_regMutex);
    for (auto& [key, entry] : g_registry)
        if (entry.call)
            entry.call->pImpl->serverKeys.clear();
    Registry().swap(g_registry);
    std::deque<Lifetime>().swap(g_lifetimes);
    g_lifetimesGrown = false;
    g_regBytes = 0;
    g_lifetimeArmed = false;
    g_lifetimeSeq = 0;
    g_lifetimeEarliest = 0;
}

}  // namespace

void sip_addRefTimerBuffer(SipTimerBuffer* pBuffer) noexcept
{
    if (pBuffer)
        ++pBuffer->dRefCount;
}
void sip_freeTimerBuffer(SipTimerBuffer* pBuffer) noexcept
{
    if (pBuffer == nullptr || --pBuffer->dRefCount > 0)
        return;
    delete pBuffer->pImpl;
    delete pBuffer;
}

namespace sipkit {

void stopRetransmission(Sdf_st_transaction* t)
{
    if (t != nullptr && t->pImpl != nullptr)
        replaceTimer(t, nullptr, nullptr);
}

// Starts the retransmission of what was just sent on a transaction.
static std::shared_ptr<Run> newRun(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_transactionType which,
    const std::string& bytes, const SipTranspAddr& dest, bool isRequest, bool isInvite, int status)
{
    auto run = std::make_shared<Run>();
    run->bytes = bytes;
    run->dest = dest;
    run->isRequest = isRequest;
    run->trans = which;
    run->call = co->pImpl->token;
    run->callId = co->pCommonInfo->pCallid ? co->pCommonInfo->pCallid : "";
    run->method = t->pImpl->method;
    run->branch = t->pImpl->branch;
    run->cseq = t->pImpl->cseq;
    if (isRequest)
        run->type = isInvite ? kTimerA : kTimerE;
    else
        run->type = status < 300 ? kTimer2xx : kTimerG;
    run->interval = kT1;
    return run;
}

// Arms the first expiry of a run; without its timer the transaction would neither retransmit nor
// time out, and its call would stay for ever: it is reported timed out at once then.
static void armOrTimeOut(const std::shared_ptr<Run>& run, Sdf_ty_u32bit delay, Sdf_st_transaction* t)
{
    if (arm(run, delay, t))
        return;
    run->held = false;
    run->cancelled = true;
    queueTimeout(*run);
}

void startRetransmission(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_transactionType which,
    const std::string& bytes, const SipTranspAddr& dest, bool isRequest, bool isInvite, int status,
    const NameTarget& to, bool inDialog)
{
    stopRetransmission(t);
    auto run = newRun(co, t, which, bytes, dest, isRequest, isInvite, status);
    run->target = to;
    run->inDialog = inDialog;
    if (inDialog)
        run->kept = co->pImpl->kept;
    armOrTimeOut(run, kT1, t);
}

// The same for an INVITE whose first send waits delay ms (a request retried after a 491).
void startRetransmissionAfter(Sdf_st_callObject* co, Sdf_st_transaction* t, const std::string& bytes,
    const SipTranspAddr& dest, Sdf_ty_u32bit delay)
{
    stopRetransmission(t);
    auto run = newRun(co, t, Sdf_en_uacTransaction, bytes, dest, true, true, 0);
    run->held = true;
    run->sent = 0;
    armOrTimeOut(run, delay, t);
}

bool retryWaiting(Sdf_st_transaction* t)
{
    if (t == nullptr || t->pImpl == nullptr)
        return false;
    std::lock_guard<std::mutex> g(g_transTimerMutex);
    SipTimerBuffer* buf = t->pImpl->timer;
    return buf && buf->pImpl && buf->pImpl->run && buf->pImpl->run->held;
}

static NameAnswered waiterOf(const std::shared_ptr<Run>& run, const SipTranspAddr* last = nullptr);

// The answer for a run that waited for its name: its first send and its retransmission, or its end. A
// request of a dialog whose name failed takes the name's last address, else its fallback hop (an ACK
// sent there is reported, so that its call ends), else it asks again when the name's back-off ends,
// until its deadline.
static void sendNamed(const std::shared_ptr<Run>& run, const SipTranspAddr* address)
{
    if (address == nullptr)
        address = instead(*run);
    if (address == nullptr && run->inDialog && !run->once && !run->cancelled && run->awaitingName && callLive(*run) &&
        askAgain(run))
        return;
    if (!run->awaitingName.exchange(false) || run->cancelled)
        return;
    const bool live = callLive(*run);
    if (!live || address == nullptr) {
        run->cancelled = true;
        if (live && (!run->once || run->inDialog))
            queueTimeout(*run);  // as when the request went unanswered
        return;
    }
    const bool viaHop = address == &run->target.hop;
    run->dest = *address;
    // The retransmission counts from this send; its timer is armed first, so that whoever sees the
    // datagram also finds the timer.
    run->sent = 1;
    const bool armed = !run->once && arm(run, run->interval, nullptr);
    Sdf_st_error err;
    if (viaHop)
        traceHop(run->target.host, *address);
    if (traceOn(5))
        trace(5, "send to " + std::string(address->dIpv4) + ":" + std::to_string(address->dPort) + "\n" + run->bytes);
    sip_sendToNetwork(run->bytes.data(), (Sdf_ty_u32bit)run->bytes.size(), &run->dest, Sdf_en_protoUdp, &err);
    if (run->once) {
        run->cancelled = true;
        if (viaHop)
            queueTimeout(*run);  // the ACK did not follow the route: its call ends
    } else if (!armed) {
        run->cancelled = true;
        queueTimeout(*run);
    }
}

// The waiter of a run; a run waiting for a fresh answer takes the name's last address first, for when
// none comes (made under the table's lock, before the lookup can answer).
static NameAnswered waiterOf(const std::shared_ptr<Run>& run, const SipTranspAddr* last)
{
    if (last) {
        run->last = *last;
        run->hasLast = true;
    }
    return [run](const SipTranspAddr* address) { sendNamed(run, address); };
}

// Asks again for the name a request of a dialog waits for: it goes at once when the name is known (or
// has a stale address) now, waits for a lookup started now, or tries again when the name's back-off
// ends (kFailFloorMs while the lookups are at their bound). False when nothing more can be done.
static bool askAgain(const std::shared_ptr<Run>& run)
{
    if (!usableHost(run->target.host))
        return false;
    SipTranspAddr address;
    uint64_t retryAt = 0;
    const NameState state = addressOrWait(
        run->target.host, run->target.port, &address, [&](const SipTranspAddr* last) { return waiterOf(run, last); },
        run->kept, &retryAt, selfOf(run->target));
    if (state == NameState::known || state == NameState::stale) {
        sendNamed(run, &address);
        return true;
    }
    if (state == NameState::refreshing)
        return arm(run, kFreshWaitMs, nullptr, true);
    if (state == NameState::waiting)
        return true;
    const uint64_t now = nowMs();
    const uint64_t delay = retryAt > now ? retryAt - now : kFailFloorMs;
    trace(3, "the request waits " + std::to_string(delay) + " ms to ask for " + run->target.host + " again");
    return arm(run, (Sdf_ty_u32bit)std::min<uint64_t>(delay, kTimerB), nullptr, false, true);
}

// A request of a dialog whose name has no address goes to its fallback hop.
static NameState toHop(const NameTarget& to, SipTranspAddr* dest)
{
    *dest = to.hop;
    traceHop(to.host, *dest);
    return NameState::fallback;
}

NameState startRetransmissionOnName(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_transactionType which,
    const std::string& bytes, const NameTarget& to, bool isInvite, bool inDialog, SipTranspAddr* dest)
{
    std::shared_ptr<Run> run;
    auto make = [&] {
        run = newRun(co, t, which, bytes, {}, true, isInvite, 0);
        run->target = to;
        run->inDialog = inDialog;
        if (inDialog)
            run->kept = co->pImpl->kept;
        run->sent = 0;
        run->awaitingName = true;
    };
    uint64_t retryAt = 0;
    NameState state = addressOrWait(
        to.host, to.port, dest,
        [&](const SipTranspAddr* last) -> NameAnswered {
            make();
            return waiterOf(run, last);
        },
        inDialog ? co->pImpl->kept : nullptr, &retryAt, inDialog ? selfOf(to) : nullptr);
    if (state == NameState::failed && inDialog && to.hop.dPort != 0)
        return toHop(to, dest);
    if (state == NameState::failed && inDialog && retryAt != 0) {
        // A request of a dialog without a fallback hop waits through its name's back-off.
        make();
        state = NameState::waiting;
        if (!arm(run, (Sdf_ty_u32bit)std::min<uint64_t>(retryAt - std::min(retryAt, nowMs()), kTimerB), nullptr, false,
                true))
            return NameState::failed;
    }
    if (state == NameState::refreshing)
        *dest = {};  // not sent yet
    if (state == NameState::waiting || state == NameState::refreshing) {
        // The wait is the transaction's: ending the transaction ends it, and Timer B (kFreshWaitMs for a
        // fresh answer) bounds it.
        stopRetransmission(t);
        if (!arm(run, run->hasLast ? kFreshWaitMs : kTimerB, t, true) && run->awaitingName.exchange(false)) {
            run->cancelled = true;
            queueTimeout(*run);
        }
        return NameState::waiting;
    }
    return state;
}

NameState sendOnName(
    Sdf_st_callObject* co, const std::string& bytes, const NameTarget& to, bool inDialog, SipTranspAddr* dest)
{
    std::shared_ptr<Run> run;
    NameState state = addressOrWait(
        to.host, to.port, dest,
        [&](const SipTranspAddr* last) -> NameAnswered {
            run = std::make_shared<Run>();
            run->bytes = bytes;
            run->call = co->pImpl->token;
            run->method = "ACK";
            run->once = true;
            run->inDialog = inDialog;
            run->target = to;
            if (inDialog)
                run->kept = co->pImpl->kept;
            run->awaitingName = true;
            return waiterOf(run, last);
        },
        inDialog ? co->pImpl->kept : nullptr, nullptr, inDialog ? selfOf(to) : nullptr);
    if (state == NameState::failed && inDialog && to.hop.dPort != 0)
        return toHop(to, dest);
    if (state == NameState::refreshing) {
        *dest = {};  // not sent yet
        state = NameState::waiting;
    }
    // An ACK of a dialog waits no longer than the far end re-sends its 2xx (kFreshWaitMs for a fresh
    // answer).
    if (state == NameState::waiting && inDialog && !arm(run, run->hasLast ? kFreshWaitMs : kTimerB, nullptr, true) &&
        run->awaitingName.exchange(false)) {
        run->cancelled = true;
        queueTimeout(*run);
    }
    return state;
}

void reportUnsent(Sdf_st_callObject* co)
{
    Run run;
    run.call = co->pImpl->token;
    run.method = "ACK";
    queueTimeout(run);
}

bool registerServer(
    const std::string& branch, const std::string& method, Sdf_st_callObject* co, const SipTranspAddr& dest)
{
    std::lock_guard<std::mutex> g(g_regMutex);
    std::string k = regKey(branch, method);
    auto it = g_registry.find(k);
    if (it == g_registry.end()) {
        if (g_registry.size() >= g_regMaxEntries || g_regBytes >= g_regMaxBytes)
            return false;
        it = g_registry.emplace(k, ServerEntry {}).first;
        it->second.generation = ++g_regGeneration;
    }
    ServerEntry& e = it->second;
    if (e.call != co) {
        if (e.call) {
            auto& keys = e.call->pImpl->serverKeys;
            keys.erase(std::remove(keys.begin(), keys.end(), k), keys.end());
        }
        e.call = co;
        co->pImpl->serverKeys.push_back(k);
    }
    e.dest = dest;
    e.method = method;
    return true;
}

void recordServerResponse(const std::string& branch, const std::string& method, const std::string& bytes)
{
    bool final = bytes.size() > 8 && bytes[8] >= '2';
    std::lock_guard<std::mutex> g(g_regMutex);
    auto it = g_registry.find(KeyParts {branch, method});
    if (it == g_registry.end())
        return;
    g_regBytes += bytes.size();
    g_regBytes -= it->second.response.size();
    it->second.response = bytes;
    if (!final || it->second.ending)
        return;
    it->second.ending = true;
    // Timer J / H: the entry goes 64*T1 after the first final response. The clock is read under the
    // lock, so that the ends are set in their order.
    const uint64_t now = g_clock.load()();
    g_lifetimes.push_back(Lifetime {now + kTimerJ, it->first, it->second.generation});
    if (g_lifetimes.size() > kKeptBuckets)
        g_lifetimesGrown = true;
    armLifetimeTimer(now);
}

// A retransmitted request: true when known (the last response, if any, is sent again).
bool answerRetransmission(std::string_view branch, std::string_view method)
{
    std::string bytes;
    SipTranspAddr dest;
    {
        std::lock_guard<std::mutex> g(g_regMutex);
        auto it = g_registry.find(KeyParts {branch, method});
        if (it == g_registry.end())
            return false;
        bytes = it->second.response;
        dest = it->second.dest;
    }
    if (!bytes.empty()) {
        Sdf_st_error err;
        sip_sendToNetwork(bytes.data(), (Sdf_ty_u32bit)bytes.size(), &dest, Sdf_en_protoUdp, &err);
    }
    return true;
}

// The call object of the server transaction with that branch and method, with a reference;
// none when the object is being freed (its count already at 0).
Sdf_st_callObject* serverCall(std::string_view branch, std::string_view method)
{
    std::lock_guard<std::mutex> g(g_regMutex);
    auto it = g_registry.find(KeyParts {branch, method});
    if (it == g_registry.end() || it->second.call == nullptr)
        return nullptr;
    Sdf_st_callObject* co = it->second.call;
    return takeReference(co) ? co : nullptr;
}

void forgetCall(Sdf_st_callObject* co)
{
    std::lock_guard<std::mutex> g(g_regMutex);
    for (const std::string& k : co->pImpl->serverKeys) {
        auto it = g_registry.find(k);
        if (it == g_registry.end() || it->second.call != co)
            continue;
        it->second.call = nullptr;
        // Without a final response no timer ends the entry: it goes with its call.
        if (!it->second.ending) {
            g_regBytes -= it->second.response.size();
            g_registry.erase(it);
        }
    }
    co->pImpl->serverKeys.clear();
    releaseWhenEmpty();
}

void setClock(uint64_t (*clock)()) { g_clock = clock ? clock : steadyMs; }

uint64_t nowMs() { return g_clock.load()(); }

void setServerLimits(size_t entries, size_t bytes)
{
    std::lock_guard<std::mutex> g(g_regMutex);
    g_regMaxEntries = entries;
    g_regMaxBytes = bytes;
}

size_t serverEntries()
{
    std::lock_guard<std::mutex> g(g_regMutex);
    return g_registry.size();
}

size_t serverBuckets()
{
    std::lock_guard<std::mutex> g(g_regMutex);
    return g_registry.bucket_count();
}

bool takeReference(Sdf_st_callObject* co)
{
    co->dCallObjectMutex.lock();
    bool alive = co->dRefCount > 0;
    if (alive)
        ++co->dRefCount;
    co->dCallObjectMutex.unlock();
    return alive;
}

}  // namespace sipkit

Sdf_ty_retVal sdf_ivk_uaSetRetransCount(Sdf_ty_u32bit dInvite, Sdf_ty_u32bit dNonInvite, Sdf_st_error* pErr) noexcept
{
    g_inviteRetrans = dInvite;
    g_nonInviteRetrans = dNonInvite;
    clearError(pErr);
    return Sdf_co_success;
}

namespace sipkit {
void installOsipTrace();
}

Sdf_ty_retVal sdf_ivk_uaInitToolkit(Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        installOsipTrace();
        std::lock_guard<std::mutex> g(g_jobMutex);
        if (g_reporter.joinable())
            return;
        g_stop = false;
        g_reporter = std::thread(reporterLoop);
    });
}

Sdf_ty_retVal sdf_ivk_uaCloseToolkit(Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        stopReporter();
        forgetServerMemory();
        forgetNames();
    });
}
