// The proxies' transport addresses: configured hosts resolved, destinations noted, the source check.
#include "sip/proxy_sources.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "runtime/host_lookup.h"
#include "sipkit/hooks.h"

namespace {
std::atomic<ProxySources::LookupFunction> g_lookup {nullptr};

// The IPv4 addresses of a dotted address or a host name (none when it does not resolve).
std::vector<in_addr_t> addresses_of(const std::string& host)
{
    in_addr a {};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1)
        return {a.s_addr};
    const ProxySources::LookupFunction lookup = g_lookup.load();
    // A silent name server never holds up the shutdown: the lookup's wait ends at the stop.
    return lookup ? lookup(host) : KX::LookupHost(host);
}
}  // namespace

void ProxySources::SetLookup(LookupFunction lookup) { g_lookup.store(lookup); }

ProxySources::~ProxySources() { Stop(); }

std::vector<ProxySources::Entry> ProxySources::resolve(const Hosts& hosts)
{
    std::vector<Entry> entries;
    for (const auto& [host, port] : hosts) {
        if (host.empty() || port == 0)
            continue;
        for (in_addr_t a : addresses_of(host))
            if (std::find(entries.begin(), entries.end(), Entry {a, port}) == entries.end())
                entries.push_back(Entry {a, port});
    }
    return entries;
}

void ProxySources::SetConfigured(const Hosts& hosts)
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> work(work_mutex_);
        generation = ++generation_;
        pending_ = false;
        last_hosts_ = hosts;
    }
    std::vector<Entry> entries = resolve(hosts);
    std::lock_guard<std::mutex> work(work_mutex_);
    if (generation != generation_)
        return;  // a later set was given meanwhile
    std::lock_guard<std::mutex> lock(mutex_);
    configured_.swap(entries);
    work_changed_.notify_all();
}

void ProxySources::SetConfiguredLater(const Hosts& hosts)
{
    std::lock_guard<std::mutex> work(work_mutex_);
    if (hosts == last_hosts_)
        return;
    last_hosts_ = hosts;
    pending_hosts_ = hosts;
    pending_ = true;
    ++generation_;
    stopping_ = false;
    if (!worker_.joinable())
        worker_ = std::thread(&ProxySources::run, this);
    work_changed_.notify_all();
}

void ProxySources::WaitResolved()
{
    std::unique_lock<std::mutex> work(work_mutex_);
    work_changed_.wait(work, [this] { return (!pending_ && !busy_) || !worker_.joinable(); });
}

void ProxySources::Stop()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> work(work_mutex_);
        stopping_ = true;
        pending_ = false;
        worker.swap(worker_);
        work_changed_.notify_all();
    }
    if (worker.joinable())
        worker.join();
    std::lock_guard<std::mutex> work(work_mutex_);
    work_changed_.notify_all();
}

void ProxySources::run()
{
    pthread_setname_np(pthread_self(), "SIP_proxy_dns");
    std::unique_lock<std::mutex> work(work_mutex_);
    for (;;) {
        work_changed_.wait(work, [this] { return stopping_ || pending_; });
        if (stopping_)
            return;
        const Hosts hosts = pending_hosts_;
        const uint64_t generation = generation_;
        pending_ = false;
        busy_ = true;
        work.unlock();
        std::vector<Entry> entries = resolve(hosts);
        work.lock();
        busy_ = false;
        // A set given meanwhile (by either way) wins over this one.
        if (generation == generation_) {
            std::lock_guard<std::mutex> lock(mutex_);
            configured_.swap(entries);
        }
        work_changed_.notify_all();
    }
}

void ProxySources::Note(const SipTranspAddr& where)
{
    in_addr a {};
    if (where.dPort == 0 || inet_pton(AF_INET, where.dIpv4, &a) != 1)
        return;
    const Entry entry {a.s_addr, where.dPort};
    std::lock_guard<std::mutex> lock(mutex_);
    noted_.erase(std::remove(noted_.begin(), noted_.end(), entry), noted_.end());
    if (noted_.size() >= kMaxNoted)
        noted_.erase(noted_.begin());
    noted_.push_back(entry);
}

bool ProxySources::Contains(const SipTranspAddr& source) const
{
    in_addr a {};
    if (source.dPort == 0 || inet_pton(AF_INET, source.dIpv4, &a) != 1)
        return false;
    const Entry entry {a.s_addr, source.dPort};
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(configured_.begin(), configured_.end(), entry) != configured_.end() ||
        std::find(noted_.begin(), noted_.end(), entry) != noted_.end();
}

size_t ProxySources::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return configured_.size() + noted_.size();
}
