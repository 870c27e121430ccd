// Name-server lookups on threads of their own, whose waits a stop ends.
#include "runtime/host_lookup.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "sipkit/name_lookup.h"

namespace KX {
namespace {

std::atomic<SystemLookup> g_system_lookup {nullptr};

// One lookup: shared by its caller and its thread, so that either may go first.
struct Lookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool abandoned = false;
};

// The lookups waited on, and the stop. Plain statics: the lookups' threads never touch them.
std::mutex waiting_mutex;
std::set<Lookup*> waiting;
bool stopped = false;

}  // namespace

bool RunLookup(const char* name, const std::function<void()>& work)
{
    auto lookup = std::make_shared<Lookup>();
    {
        std::lock_guard<std::mutex> lock(waiting_mutex);
        if (stopped)
            return false;
        waiting.insert(lookup.get());
    }
    std::thread worker;
    try {
        worker = std::thread([lookup, work, thread_name = std::string(name)] {
            ::pthread_setname_np(::pthread_self(), thread_name.c_str());
            work();
            {
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->answered = true;
            }
            lookup->changed.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the lookup runs here, as it would without a stop.
        {
            std::lock_guard<std::mutex> lock(waiting_mutex);
            waiting.erase(lookup.get());
        }
        work();
        return true;
    }
    bool answered;
    {
        std::unique_lock<std::mutex> lock(lookup->mutex);
        lookup->changed.wait(lock, [&] { return lookup->answered || lookup->abandoned; });
        answered = lookup->answered;
    }
    // An answered lookup's thread is at its end: joined, it has given back what the resolver kept for it.
    // One abandoned at a stop goes on alone until the resolver gives up.
    if (answered)
        worker.join();
    else
        worker.detach();
    std::lock_guard<std::mutex> lock(waiting_mutex);
    waiting.erase(lookup.get());
    return answered;
}

std::vector<in_addr_t> LookupHost(const std::string& host)
{
    in_addr dotted {};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        return {dotted.s_addr};
    const SystemLookup hook = g_system_lookup.load();
    const SystemLookup resolve = hook ? hook : &sipkit::systemLookup;
    auto found = std::make_shared<std::vector<in_addr_t>>();
    if (!RunLookup("HostLookup", [found, host, resolve] { *found = resolve(host); }))
        return {};
    return *found;
}

void StopHostLookups()
{
    std::lock_guard<std::mutex> lock(waiting_mutex);
    stopped = true;
    for (Lookup* lookup : waiting) {
        {
            std::lock_guard<std::mutex> held(lookup->mutex);
            lookup->abandoned = true;
        }
        lookup->changed.notify_all();
    }
}

void AllowHostLookups()
{
    std::lock_guard<std::mutex> lock(waiting_mutex);
    stopped = false;
}

void SetSystemLookup(SystemLookup lookup) { g_system_lookup.store(lookup); }

}  // namespace KX
