// A name server for tests of requests addressed to host names: every lookup waits until it is let go,
// or 10 s, then answers 127.0.0.1. Installed in the kit in place of the system's lookup.
#pragma once

#include <arpa/inet.h>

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
    bool answered = false;  // a lookup returned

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
        h.changed.notify_all();
        h.changed.wait_for(g, std::chrono::seconds(10), [&] { return h.free; });
        h.answered = true;
        return {inet_addr("127.0.0.1")};
    }
    // Installs the held lookup, nothing asked or answered yet.
    static void Install()
    {
        HeldNames& h = instance();
        {
            std::lock_guard<std::mutex> g(h.m);
            h.asked.clear();
            h.free = h.answered = false;
        }
        sipkit::setNameLookup(lookup);
    }
    // Lets every lookup answer, and gives the kit back the system's lookup.
    static void Uninstall()
    {
        LetGo();
        sipkit::setNameLookup(nullptr);
    }
    static void LetGo()
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        h.free = true;
        h.changed.notify_all();
    }
    // Waits (up to 5 s) until a name was asked for; the name, "" when none was.
    static std::string WaitAsked()
    {
        HeldNames& h = instance();
        std::unique_lock<std::mutex> g(h.m);
        h.changed.wait_for(g, std::chrono::seconds(5), [&] { return !h.asked.empty(); });
        return h.asked;
    }
    static bool Answered()
    {
        HeldNames& h = instance();
        std::lock_guard<std::mutex> g(h.m);
        return h.answered;
    }
};

}  // namespace e2e
