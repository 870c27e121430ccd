// A name server for tests of requests addressed to host names: every lookup waits until it is let go,
// or 10 s, then answers 127.0.0.1 or the address the test gave (nothing while it fails). Installed in the kit in place
// of the system's lookup, with a kit clock that tests can move on.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sipkit/call_internal.h"

namespace e2e {

struct HeldNames {
    std::mutex m;
    std::condition_variable changed;
    std::string asked;  // the last name asked for
    bool free = false;
    bool failing = false;  // lookups answer no address
    std::string address = "127.0.0.1";  // what they answer otherwise
    bool answered = false;  // a lookup returned
    int lookups = 0;  // asked so far
    std::atomic<uint64_t> shift {0};  // ms the kit's clock is ahead of the monotonic clock

    // Never destroyed: a lookup may outlive the test.
    static HeldNames& instance()
    {
        static HeldNames* h = new HeldNames;
        return *h;
    }
    static std::vector<in_addr_t> lookup(const std::string& host)
    {
        HeldNames& h = instance();
        std::unique_lock<std::mutex> g(h.m);
        h.asked = host;
        ++h.lookups;
        h.changed.notify_all();
        h.changed.wait_for(g, std::chrono::seconds(10), [&] { return h.free; });
        h.answered = true;
        h.changed.notify_all();
        if (h.failing)
            return {};
        return {inet_addr(h.address.c_str())};
    }
    static uint64_t clock()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + instance().shift;
    }
    // Installs the held lookup, nothing asked or answered yet.
    static void Install()
    {
        HeldNames& h = instance();
        {
            std::lock_guard<std::mutex> g(h.m);
            h.asked.clear();
            h.free = h.answered = h.failing = false;
            h.address = "127.0.0.1";
            h.lookups = 0;
            h.shift = 0;
        }
        sipkit::setNameLookup(lookup);
        sipkit::setClock(clock);
    }
    // Lets every lookup answer, and gives the kit back the system's lookup.
    static void Uninstall()
    {
        LetGo();
        sipkit::setNameLookup(nullptr);
        sipkit::setClock(nullptr);
    }
    static void LetGo()
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        h.free = true;
        h.changed.notify_all();
    }
    // Lookups wait again (the name server is silent), or answer at once.
    static void Hold()
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        h.free = false;
    }
    // Lookups answer no address (the name fails), or 127.0.0.1 again.
    static void Fail(bool failing)
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        h.failing = failing;
    }
    // Lookups answer this address from now on (when they do not fail).
    static void AnswerWith(const std::string& address)
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        h.address = address;
    }
    // Moves the kit's clock on, as if that time had passed.
    static void Pass(uint64_t ms) { instance().shift += ms; }
    // Waits (up to 5 s) until n lookups were asked for.
    static bool WaitLookups(int n)
    {
        HeldNames& h = instance();
        std::unique_lock<std::mutex> g(h.m);
        return h.changed.wait_for(g, std::chrono::seconds(5), [&] { return h.lookups >= n; });
    }
    // Waits (up to 5 s) until a name was asked for; the name, "" when none was.
    static std::string WaitAsked()
    {
        HeldNames& h = instance();
        std::unique_lock<std::mutex> g(h.m);
        h.changed.wait_for(g, std::chrono::seconds(5), [&] { return !h.asked.empty(); });
        return h.asked;
    }
    static int Lookups()
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        return h.lookups;
    }
    static bool Answered()
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        return h.answered;
    }
};

}  // namespace e2e
