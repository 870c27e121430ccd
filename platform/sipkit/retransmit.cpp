// Retransmission over UDP through the application's timer hooks, the server-transaction
// registry that answers retransmitted requests, and the thread that reports time-outs.
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "sipkit/call_internal.h"

using namespace sipkit;

namespace {

constexpr Sdf_ty_u32bit kT1 = 500, kT2 = 4000, kTimerB = 64 * kT1;
std::atomic<Sdf_ty_u32bit> g_inviteRetrans{5}, g_nonInviteRetrans{9};
std::atomic<Sdf_ty_u32bit> g_timerSeq{0};

enum TimerType : Sdf_ty_u32bit { kTimerA = 1, kTimerE = 2, kTimer2xx = 3, kTimerG = 4 };

// Data of one retransmission run; cancelled lazily by the flag.
struct Run {
  std::atomic<bool> cancelled{false};
  std::string bytes;
  SipTranspAddr dest;
  TimerType type = kTimerE;
  Sdf_ty_u32bit interval = kT1;
  Sdf_ty_u32bit sent = 1;     // sends so far
  Sdf_ty_u32bit elapsed = 0;  // ms since the first send
  bool isRequest = true;
  Sdf_ty_transactionType trans = Sdf_en_uacTransaction;
  std::weak_ptr<CallToken> call;
  std::string callId, method, branch;
  Sdf_ty_u32bit cseq = 0;
};

}  // namespace

struct SipTimerBufferImpl {
  std::shared_ptr<Run> run;
};

namespace {

// ---- time-out reporting thread ----
struct TimeoutJob {
  std::weak_ptr<CallToken> call;
  Sdf_ty_transactionType trans;
};
std::mutex g_jobMutex;
std::condition_variable g_jobCv;
std::deque<TimeoutJob> g_jobs;
std::thread g_reporter;
bool g_stop = false;

void reportOne(const TimeoutJob& job) {
  auto token = job.call.lock();
  if (!token) return;
  Sdf_st_callObject* co = nullptr;
  {
    std::lock_guard<std::mutex> g(token->m);
    co = token->call;
    if (co == nullptr) return;
    co->dCallObjectMutex.lock();
    ++co->dRefCount;
    co->dCallObjectMutex.unlock();
  }
  Sdf_st_eventContext* ctx = new Sdf_st_eventContext;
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

void reporterLoop() {
  pthread_setname_np(pthread_self(), "SipKitTimeout");  // as top -H and profilers show it
  std::unique_lock<std::mutex> g(g_jobMutex);
  for (;;) {
    g_jobCv.wait(g, [] { return g_stop || !g_jobs.empty(); });
    if (g_jobs.empty() && g_stop) return;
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

void stopReporter() {
  {
    std::lock_guard<std::mutex> g(g_jobMutex);
    if (!g_reporter.joinable()) return;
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

void queueTimeout(const Run& r) {
  std::lock_guard<std::mutex> g(g_jobMutex);
  g_jobs.push_back({r.call, r.trans});
  g_jobCv.notify_one();
}

SipTimerKey* makeKey(const Run& r) {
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

// Arms the next expiry of a run; the transaction (when given) remembers buffer and key.
bool arm(const std::shared_ptr<Run>& run, Sdf_ty_u32bit delay, Sdf_st_transaction* t) {
  auto* buf = new SipTimerBuffer;
  buf->pImpl = new SipTimerBufferImpl{run};
  SipTimerKey* key = makeKey(*run);
  Sdf_st_error err;
  bool ok = sip_startTimer(delay, 0, expired, buf, key, &err);
  if (ok && t) {
    t->pImpl->timer = buf;
    t->pImpl->timerKey = key;
    sip_addRefTimerBuffer(buf);
    sip_addRefTimerKey(key);
  }
  sip_freeTimerBuffer(buf);
  sip_freeTimerKey(key);
  return ok;
}

Sdf_ty_u32bit limitOf(const Run& r) { return r.type == kTimerA ? g_inviteRetrans.load() : g_nonInviteRetrans.load(); }

void expired(SipTimerKey*, SipTimerBuffer* buf) {
  if (buf == nullptr || buf->pImpl == nullptr) return;
  std::shared_ptr<Run> run = buf->pImpl->run;
  if (run->cancelled) return;
  run->elapsed += run->interval;
  bool giveUp = run->type == kTimerA || run->type == kTimerE ? run->sent > limitOf(*run) : run->elapsed >= kTimerB;
  if (giveUp) {
    run->cancelled = true;
    queueTimeout(*run);
    return;
  }
  Sdf_st_error err;
  sip_sendToNetwork(run->bytes.data(), (Sdf_ty_u32bit)run->bytes.size(), &run->dest, Sdf_en_protoUdp, &err);
  ++run->sent;
  Sdf_ty_u32bit next = run->type == kTimerA ? run->interval * 2 : std::min(run->interval * 2, kT2);
  // The last wait before giving up is the one a further retransmission would have used.
  run->interval = next;
  arm(run, next, nullptr);
}

// ---- server transactions by branch: answers to retransmitted requests, CANCEL matching ----
struct ServerEntry {
  std::string response;  // last response sent, empty before
  SipTranspAddr dest;
  Sdf_st_callObject* call = nullptr;  // cleared when the call object goes
  std::string method;
};
std::mutex g_regMutex;
std::map<std::string, ServerEntry> g_registry;
std::deque<std::string> g_regOrder;

std::string regKey(const std::string& branch, const std::string& method) { return branch + "|" + method; }

}  // namespace

void sip_addRefTimerBuffer(SipTimerBuffer* pBuffer) noexcept {
  if (pBuffer) ++pBuffer->dRefCount;
}
void sip_freeTimerBuffer(SipTimerBuffer* pBuffer) noexcept {
  if (pBuffer == nullptr || --pBuffer->dRefCount > 0) return;
  delete pBuffer->pImpl;
  delete pBuffer;
}

namespace sipkit {

void stopRetransmission(Sdf_st_transaction* t) {
  if (t == nullptr || t->pImpl == nullptr || t->pImpl->timer == nullptr) return;
  SipTimerBuffer* buf = t->pImpl->timer;
  SipTimerKey* key = t->pImpl->timerKey;
  t->pImpl->timer = nullptr;
  t->pImpl->timerKey = nullptr;
  if (buf->pImpl && buf->pImpl->run) buf->pImpl->run->cancelled = true;
  // The run may have re-armed under newer keys; the flag stops those, this stop is a courtesy.
  SipTimerKey* k = nullptr;
  SipTimerBuffer* b = nullptr;
  Sdf_st_error err;
  sip_stopTimer(key, &k, &b, &err);
  sip_freeTimerBuffer(buf);
  sip_freeTimerKey(key);
}

// Starts the retransmission of what was just sent on a transaction.
void startRetransmission(Sdf_st_callObject* co, Sdf_st_transaction* t, Sdf_ty_transactionType which, const std::string& bytes, const SipTranspAddr& dest,
                         bool isRequest, bool isInvite, int status) {
  stopRetransmission(t);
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
  arm(run, kT1, t);
}

void registerServer(const std::string& branch, const std::string& method, Sdf_st_callObject* co, const SipTranspAddr& dest) {
  std::lock_guard<std::mutex> g(g_regMutex);
  std::string k = regKey(branch, method);
  auto [it, fresh] = g_registry.try_emplace(k);
  it->second.call = co;
  it->second.dest = dest;
  it->second.method = method;
  if (fresh) {
    g_regOrder.push_back(k);
    if (g_regOrder.size() > 2048) {
      g_registry.erase(g_regOrder.front());
      g_regOrder.pop_front();
    }
  }
}

void recordServerResponse(const std::string& branch, const std::string& method, const std::string& bytes) {
  std::lock_guard<std::mutex> g(g_regMutex);
  auto it = g_registry.find(regKey(branch, method));
  if (it != g_registry.end()) it->second.response = bytes;
}

// A retransmitted request: true when known (the last response, if any, is sent again).
bool answerRetransmission(const std::string& branch, const std::string& method) {
  std::string bytes;
  SipTranspAddr dest;
  {
    std::lock_guard<std::mutex> g(g_regMutex);
    auto it = g_registry.find(regKey(branch, method));
    if (it == g_registry.end()) return false;
    bytes = it->second.response;
    dest = it->second.dest;
  }
  if (!bytes.empty()) {
    Sdf_st_error err;
    sip_sendToNetwork(bytes.data(), (Sdf_ty_u32bit)bytes.size(), &dest, Sdf_en_protoUdp, &err);
  }
  return true;
}

// The call object of the server transaction with that branch and method, with a reference.
Sdf_st_callObject* serverCall(const std::string& branch, const std::string& method) {
  std::lock_guard<std::mutex> g(g_regMutex);
  auto it = g_registry.find(regKey(branch, method));
  if (it == g_registry.end() || it->second.call == nullptr) return nullptr;
  Sdf_st_callObject* co = it->second.call;
  co->dCallObjectMutex.lock();
  ++co->dRefCount;
  co->dCallObjectMutex.unlock();
  return co;
}

void forgetCall(Sdf_st_callObject* co) {
  std::lock_guard<std::mutex> g(g_regMutex);
  for (auto& [k, e] : g_registry)
    if (e.call == co) e.call = nullptr;
}

}  // namespace sipkit

Sdf_ty_retVal sdf_ivk_uaSetRetransCount(Sdf_ty_u32bit dInvite, Sdf_ty_u32bit dNonInvite, Sdf_st_error* pErr) noexcept {
  g_inviteRetrans = dInvite;
  g_nonInviteRetrans = dNonInvite;
  setError(pErr, Sdf_en_noUaError);
  return Sdf_co_success;
}

namespace sipkit {
void installOsipTrace();
}

Sdf_ty_retVal sdf_ivk_uaInitToolkit(Sdf_st_error* pErr) noexcept {
  return guarded(pErr, [&] {
    installOsipTrace();
    std::lock_guard<std::mutex> g(g_jobMutex);
    if (g_reporter.joinable()) return;
    g_stop = false;
    g_reporter = std::thread(reporterLoop);
  });
}

Sdf_ty_retVal sdf_ivk_uaCloseToolkit(Sdf_st_error* pErr) noexcept {
  return guarded(pErr, [&] { stopReporter(); });
}
