// Host-name resolver: the resolver, its lookup wrappers, its clients and the UI's lookup event.
#include "sip/dn_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>

#include "hxl/hxl_object_manager.h"
#include "runtime/host_lookup.h"
#include "runtime/upper_ports.h"

namespace {
// Atomic because SetLookup may swap the function while resolver workers read it in Run. Null, the
// initial value, selects TDnResolver::Lookup.
std::atomic<TDnResolver::LookupFunction> g_lookup {nullptr};

TDnResolver* Resolver() { return HXL_Singleton<TDnResolver>::instance(); }
}  // namespace

DnResDebugGroup::DnResDebugGroup()
    : HXL_Debug_Group("DnRes", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

// The monitor makes the increment and the read one step, so clients constructed on different
// threads can't get the same id. The counter starts at 0 and is raised before it is returned, so
// the first id is 1.
int32_t TKvClientsIDGen::NextId()
{
    KX::MonitorLock lock(*this);
    return ++counter_;
}

TKvCbClient::TKvCbClient()
    : id_(HXL_Singleton<TKvClientsIDGen>::instance()->NextId())
{
}

// True means only that the lookup was accepted. The wrapper keeps a bare pointer to this client,
// so the client must live until it has been answered or its request aborted. After false,
// ResolveCompleted isn't called.
bool TDnResolverClient::Resolve(const KX::String& host) { return Resolver()->AddRequest(host, this, false); }

void TDnResolverClient::ResolveCompleted(bool, const KX::String& address)
{
    // Nothing sets done_ back to false, so an object serves one accepted lookup; after a refusal
    // it can still be used. No waiter is woken here: a subclass whose Resolve waits must notify,
    // as TDnResolverClient_QelUI does.
    KX::MonitorLock lock(*this);
    done_ = true;
    result_ = address;
}

bool TDnResolverClient::IsResolved()
{
    KX::MonitorLock lock(*this);
    return done_;
}

KX::String TDnResolverClient::GetResult()
{
    KX::MonitorLock lock(*this);
    return result_;
}

bool TDnResolverClient_QelUI::Resolve(const KX::String& host)
{
    TDnResolver* log = Resolver();
    KX_LOG_AT(log, Info, "-->>>TDnResolverClient_QelUI::Resolve");
    KX_LOG_AT(log, Info, "-->>> ID=%d", GetId());
    if (!TDnResolverClient::Resolve(host))
        return false;
    {
        // The monitor is free during the wait, so the worker can deliver its answer. An answer
        // that came before this block is seen in done_ and skips the wait.
        KX::MonitorLock lock(*this);
        if (!done_)
            lock.wait(500);
    }
    {
        // done_ is tested again because the answer may have come between the two blocks. The
        // progress event is posted with the monitor held, and ResolveCompleted needs that monitor
        // to post its own event, so the UI can't be sent status 0 before status 1.
        KX::MonitorLock lock(*this);
        if (!done_) {
            KX::PostToUI(new DnResolveEvent(host, GetId(), 1), false);
            while (!done_)
                lock.wait(0);
        }
    }
    KX_LOG_AT(log, Info, "<<<--TDnResolverClient_QelUI::Resolve");
    KX_LOG_AT(log, Info, "<<<-- ID=%d", GetId());
    return true;
}

void TDnResolverClient_QelUI::ResolveCompleted(bool success, const KX::String& address)
{
    TDnResolver* log = Resolver();
    // Held to the end, so the waiting caller can't leave Resolve before the completion event is
    // posted. The base method locks the same monitor again, which therefore has to be re-entrant.
    KX::MonitorLock lock(*this);
    KX_LOG_AT(log, Info, "-->>>TDnResolverClient_QelUI::ResolveCompleted");
    KX_LOG_AT(log, Info, "-->>> ID=%d", GetId());
    TDnResolverClient::ResolveCompleted(success, address);
    KX::PostToUI(new DnResolveEvent(KX::String(), GetId(), 0), false);
    KX_LOG_AT(log, Info, "<<<--TDnResolverClient_QelUI::ResolveCompleted");
    KX_LOG_AT(log, Info, "<<<-- ID=%d", GetId());
    lock.notify_all();
}

DnResolveEvent::DnResolveEvent(const KX::String& text, int32_t request_id, uint8_t status)
    : KXEvent(KX_DnResolve_Event)
    , text_(text)
    , request_id_(request_id)
    , status_(status)
{
}

// The delay of 0 makes the event due at once. The client is dereferenced here, so AddRequest
// rejects null before it constructs a wrapper. The id is copied because Run needs it after the
// answer, when the client may already be destroyed.
TDnResolverProcWrapper::TDnResolverProcWrapper(const KX::String& host, TDnResolverClient* client)
    : KX::TimerEventT<TDnResolverProcWrapper>(0, this, &TDnResolverProcWrapper::Run)
    , host_(host)
    , client_(client)
    , client_id_(client->GetId())
{
    KX_LOG_AT(Resolver(), Info, "Create TDnResolverProcWrapper [Client = %p]", static_cast<void*>(client_));
}

TDnResolverProcWrapper::~TDnResolverProcWrapper()
{
    KX_LOG_AT(Resolver(), Info, "Destroy TDnResolverProcWrapper [Client = %p]", static_cast<void*>(client_));
}

void TDnResolverProcWrapper::Run()
{
    TDnResolver* log = Resolver();
    KX_LOG_AT(log, Info, "Starting gethostbyname");
    // Loaded once, so that the null test and the call use the same pointer. The lookup runs
    // without mutex_: it may block for long, and Abort must be able to answer the client
    // meanwhile.
    const TDnResolver::LookupFunction lookup = g_lookup.load();
    const KX::String address = lookup ? lookup(host_) : TDnResolver::Lookup(host_);
    KX_LOG_AT(log, Info, "After gethostbyname");
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        if (finished_) {
            // The abort informed the client and took the table entry; the client may be gone.
            KX_LOG_AT(log, Info, "Resolve procedure aborting.");
            return;
        }
        // Setting the flag and informing the client happen under one lock, so an abort either
        // comes first and silences this end, or waits until the client has been informed and then
        // does nothing.
        finished_ = true;
        if (!address.empty()) {
            KX_LOG_AT(log, Info, "Resolve procedure success: informing client, IP:%s", address.c_str());
            client_->ResolveCompleted(true, address);
        } else {
            KX_LOG_AT(log, Info, "Resolve procedure failure: informing client");
            client_->ResolveCompleted(false, KX::String());
        }
    }
    // Called after mutex_ is released. AbortRequest and Shutdown take table_mutex_ first and
    // mutex_ second; taking them here in the opposite order could deadlock.
    log->RequestCompleted(client_id_, false);
}

void TDnResolverProcWrapper::Abort()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (!finished_)
        client_->ResolveCompleted(false, KX::String());
    finished_ = true;
}

TDnResolver::TDnResolver()
    : KX::KLog(HXL_Singleton<DnResDebugGroup>::instance())
{
}

TDnResolver::~TDnResolver() { Shutdown(); }

// A repeated call leaves the running workers alone. Shutdown resets started_, so the resolver can
// be started again afterwards.
void TDnResolver::Initialize()
{
    KX_INFO("Initialize DnResolver.");
    KX::MonitorLock lock(*this);
    if (!started_) {
        timer_.start(5, "DnRes");
        started_ = true;
    }
}

void TDnResolver::Shutdown()
{
    KX_INFO("Shutdown DnResolver.");
    // AddRequest takes this monitor too, so no lookup can be added between the emptying of the
    // table and the stop; a request that waited here then finds started_ false. A second Shutdown,
    // such as the destructor's, returns early.
    KX::MonitorLock lock(*this);
    if (!started_)
        return;
    {
        // A waiting caller would otherwise wait for ever for a lookup that never runs.
        HXL_Guard<HXL_Mutex> guard(table_mutex_);
        for (auto& entry : table_) {
            entry.second->Abort();
            timer_.cancel(entry.second->id());
        }
        table_.clear();
    }
    // Stopped outside the table lock: a worker that has just answered still needs table_mutex_ in
    // RequestCompleted, and joining it with that lock held would deadlock.
    timer_.stop();
    started_ = false;
}

// A test of characters, not of a valid address: a leading digit followed by digits and dots is
// enough. "1." and "999.1" pass, while "1a.example" fails at the 'a' and is looked up as a name.
// The casts are needed because isdigit is undefined for negative char values.
bool TDnResolver::IsIpAddress(const KX::String& host)
{
    const char* s = host.c_str();
    if (!*s || !std::isdigit(static_cast<unsigned char>(*s)))
        return false;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s)) && *s != '.')
            return false;
    return true;
}

void TDnResolver::SetLookup(LookupFunction lookup) { g_lookup = lookup; }

KX::String TDnResolver::Lookup(const KX::String& host)
{
    // The worker's wait ends at the shutdown's stop, so the resolver's workers are joined at once.
    const std::vector<in_addr_t> found = KX::LookupHost(host.c_str());
    char text[INET_ADDRSTRLEN] = {};
    in_addr first {};
    if (!found.empty())
        first.s_addr = found.front();
    return !found.empty() && ::inet_ntop(AF_INET, &first, text, sizeof text) ? KX::String(text) : KX::String();
}

bool TDnResolver::AddRequest(const KX::String& host, TDnResolverClient* client, bool dump)
{
    KX_INFO("Adding resolve request,  host: %s client: %X", host.c_str(),
        client ? static_cast<unsigned>(client->GetId()) : 0u);
    if (!client) {
        Err("Null resolve client pointer");
        return false;
    }
    if (IsIpAddress(host)) {
        Warn("host name is an IP address %s", host.c_str());
        return false;
    }
    KX::MonitorLock lock(*this);
    if (!started_) {
        Warn("DnResolver is't running.");
        return false;
    }
    // Held over both the entry and the add. A worker that finishes at once has to wait in
    // RequestCompleted until this method is done, so it can't miss its entry. DumpTable locks the
    // same mutex again, which therefore has to be recursive.
    HXL_Guard<HXL_Mutex> guard(table_mutex_);
    if (table_.count(client->GetId())) {
        Err("There is already one active resolving procedure for this client");
        return false;
    }
    auto* wrapper = new TDnResolverProcWrapper(host, client);
    table_[client->GetId()] = wrapper;
    // A negative result means the timer didn't take the event, so the entry and the wrapper are
    // undone here. Once it is accepted, this class no longer deletes the wrapper.
    if (timer_.add(wrapper) < 0) {
        table_.erase(client->GetId());
        delete wrapper;
        return false;
    }
    if (dump)
        DumpTable();
    return true;
}

// Answers the client on the calling thread. Abort waits for an answer that is just being
// delivered, and a missing entry means the worker is past the client, so after either result the
// earlier lookup no longer touches it. A lookup already answered but still listed also gives true,
// without a second answer.
bool TDnResolver::AbortRequest(int32_t client_id, bool dump)
{
    KX_INFO("Aborting resolve request, client ID: %d", client_id);
    HXL_Guard<HXL_Mutex> guard(table_mutex_);
    auto it = table_.find(client_id);
    if (it == table_.end()) {
        KX_INFO("No such active resolve procedure");
        return false;
    }
    it->second->Abort();
    timer_.cancel(it->second->id());
    table_.erase(it);
    if (dump)
        DumpTable();
    return true;
}

void TDnResolver::RequestCompleted(int32_t client_id, bool dump)
{
    KX_INFO("Resolve request completed, client ID: %d", client_id);
    HXL_Guard<HXL_Mutex> guard(table_mutex_);
    // Not an error: an abort or a shutdown can take the entry between the worker's answer and this
    // call.
    if (table_.erase(client_id) == 0) {
        KX_INFO("No such active resolve procedure");
        return;
    }
    if (dump)
        DumpTable();
}

bool TDnResolver::IsListed(int32_t client_id)
{
    HXL_Guard<HXL_Mutex> guard(table_mutex_);
    return table_.count(client_id) != 0;
}

void TDnResolver::DumpTable()
{
    HXL_Guard<HXL_Mutex> guard(table_mutex_);
    KX_DEBG(">Resolve reqs table :");
    KX_DEBG("---------------------------");
    for (const auto& entry : table_)
        KX_DEBG("| client: %X | thread: %p", static_cast<unsigned>(entry.first), static_cast<void*>(entry.second));
    KX_DEBG("---------------------------");
}
