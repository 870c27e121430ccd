// Fuzz target: the SIP kit's queue of requests waiting on host names, driven by a script of asks (host
// names from the input, in or outside a dialog), answers and failures of the lookups, passing time,
// kept-answer reads and the kit's close; the table's bounds and each waiter's single answer are checked.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sipkit/call_internal.h"
#include "sipkit/null_hooks.h"

namespace {

// The name server: each lookup takes a ticket and waits until the script lets that many through (or
// the input ends), then answers what the script gave for it.
struct Server {
    std::mutex m;
    std::condition_variable changed;
    int tickets = 0, released = 0;
    bool all = false;
    std::map<int, in_addr_t> answers;  // 0: the name fails
};
Server& server()
{
    static Server* s = new Server;  // lookups may outlive an input
    return *s;
}

std::vector<in_addr_t> lookup(const std::string&)
{
    Server& s = server();
    std::unique_lock<std::mutex> g(s.m);
    const int ticket = ++s.tickets;
    s.changed.wait_for(g, std::chrono::seconds(10), [&] { return s.all || s.released >= ticket; });
    const in_addr_t a = s.answers.count(ticket) ? s.answers[ticket] : 0;
    return a ? std::vector<in_addr_t> {a} : std::vector<in_addr_t> {};
}

std::atomic<uint64_t> g_now {0};
uint64_t clock() { return g_now; }

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "name queue: %s\n", what);
        std::abort();
    }
}

// One waiting request: answered at most once.
struct Waiter {
    std::atomic<int> calls {0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        Sdf_st_error e;
        sdf_ivk_uaInitToolkit(&e);
        sipkit::setNameLookup(lookup);
        sipkit::setClock(clock);
        return true;
    }();
    (void)started;
    std::vector<std::shared_ptr<Waiter>> waiters;
    // Two dialogs, each keeping its name's last address.
    const std::shared_ptr<KeptAddress> dialogs[] = {std::make_shared<KeptAddress>(), std::make_shared<KeptAddress>()};
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    auto host = [&] {
        // A length byte (up to 255, past the bound of 253) and the name's bytes; a few short names
        // from the low bits, so that asks meet on one entry.
        const uint8_t n = next();
        if (n < 8)
            return std::string(1, char('a' + n)) + ".test";
        std::string h;
        for (uint8_t i = 0; i < n && at < size; ++i)
            h += char(next());
        return h;
    };
    while (at < size) {
        const uint8_t op = next();
        switch (op % 6) {
        case 0:
        case 1: {
            const bool inDialog = op % 6 == 1;
            const std::shared_ptr<KeptAddress> kept = inDialog ? dialogs[op / 6 % 2] : nullptr;
            const std::string name = host();
            auto w = std::make_shared<Waiter>();
            SipTranspAddr out;
            uint64_t retryAt = 0;
            bool lastGiven = false;
            const sipkit::NameState state = sipkit::addressOrWait(
                name, 5060, &out,
                [w, &lastGiven](const SipTranspAddr* last) -> sipkit::NameAnswered {
                    lastGiven = last != nullptr;
                    return [w](const SipTranspAddr*) { ++w->calls; };
                },
                kept, &retryAt);
            const bool waits = state == sipkit::NameState::waiting || state == sipkit::NameState::refreshing;
            if (waits)
                waiters.push_back(w);
            check(!waits || sipkit::usableHost(name), "an unusable host waits");
            check(lastGiven == (state == sipkit::NameState::refreshing), "a last address given to a plain wait");
            check((state != sipkit::NameState::stale && state != sipkit::NameState::refreshing) || inDialog,
                "a stale address outside a dialog");
            check(retryAt == 0 || retryAt > g_now, "a back-off that has ended");
            break;
        }
        case 2: {
            Server& s = server();
            std::lock_guard<std::mutex> g(s.m);
            ++s.released;
            const uint8_t a = next();
            s.answers[s.released] = a % 3 == 0 ? 0 : htonl(0xC0000200u | a);
            s.changed.notify_all();
            break;
        }
        case 3:
            g_now += uint64_t(next()) * 997;
            break;
        case 4: {
            SipTranspAddr out;
            sipkit::cachedAddress(host(), 5060, &out);
            break;
        }
        default:
            if (next() % 4 == 0)
                sipkit::forgetNames();
            break;
        }
        check(sipkit::namesWaiting() <= sipkit::kMaxWaiting, "more requests wait than the bound");
        check(sipkit::lookupsRunning() <= sipkit::kMaxLookups, "more lookups than the bound");
    }
    // The input ends: every lookup answers, and the table starts the next input empty.
    Server& s = server();
    {
        std::unique_lock<std::mutex> g(s.m);
        s.all = true;
        s.changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sipkit::lookupsRunning() > 0 && std::chrono::steady_clock::now() < deadline)
            s.changed.wait_for(g, std::chrono::milliseconds(1));
    }
    check(sipkit::lookupsRunning() == 0, "a lookup that never ended");
    check(sipkit::namesWaiting() == 0, "a request still waiting after its lookup ended");
    for (const auto& w : waiters)
        check(w->calls <= 1, "a waiter answered twice");
    sipkit::forgetNames();
    std::lock_guard<std::mutex> g(s.m);
    s.tickets = s.released = 0;
    s.all = false;
    s.answers.clear();
    g_now = 0;
    return 0;
}
