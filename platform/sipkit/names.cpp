// Host names of request destinations: a small cache of answers, and lookups on threads of their own
// whose answers release the sends that wait for them. The thread that sends never asks the system's
// resolver itself.
#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "sipkit/call_internal.h"
#include "sipkit/name_lookup.h"

namespace sipkit {
namespace {

std::atomic<NameLookup> g_lookup {nullptr};

// Which of a name's answers a request may take: any outside a dialog; in one, only an address that can
// take it to its port from the phone's own address (usableAnswer).
struct Taker {
    Sdf_ty_u16bit port = 0;
    bool judged = false;  // a request of a dialog
    SipTranspAddr self;

    Taker(Sdf_ty_u16bit to, const SipTranspAddr* phone)
        : port(to)
        , judged(phone != nullptr)
    {
        if (phone)
            self = *phone;
    }
    bool takes(in_addr_t address) const { return !judged || usableAnswer(address, port, self); }
};

// A send waiting for a name's answer; the dialog it belongs to keeps the answer too.
struct Waiter {
    NameAnswered done;
    std::shared_ptr<KeptAddress> kept;
    Taker taker;
};

// What is known of one name. An answer is kept kAnswerMs; a name that failed is not asked again, and its
// requests fail at once, until its back-off ends (kFailFloorMs doubled for each failure in a row, at most
// kFailCapMs); an answer starts the back-off anew. The last address a name had stays kStaleMs past its
// answer's end for the requests of dialogs, whatever the name server does meanwhile.
struct Name {
    std::string host;
    bool answered = false;  // an address was had: fresh until knownUntil, stale until kStaleMs later
    in_addr_t address = 0;  // network order, once answered
    uint64_t knownUntil = 0;
    unsigned failures = 0;  // in a row
    uint64_t failedUntil = 0;
    bool looking = false;
    std::deque<Waiter> waiting;  // in the order the sends came
    uint64_t used = 0;  // the last time a send asked for it
};

struct State {
    std::mutex m;
    std::list<Name> names;  // at most kMaxNames
    size_t waiting = 0;  // sends waiting, over all names
    size_t lookups = 0;  // lookups running
    uint64_t generation = 0;  // a closed kit drops what its lookups answer
};

// Never destroyed: a lookup that a silent name server holds may outlive everything else.
State& state()
{
    static State* s = new State;
    return *s;
}

uint64_t backOff(unsigned failures)
{
    uint64_t delay = kFailFloorMs;
    for (unsigned i = 1; i < failures && delay < kFailCapMs; ++i)
        delay *= 2;
    return std::min(delay, kFailCapMs);
}

void fill(SipTranspAddr* out, in_addr_t address, Sdf_ty_u16bit port)
{
    in_addr a {};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, out->dIpv4, sizeof out->dIpv4);
    out->dPort = port ? port : 5060;
}

// The entry of the host, made when there is room (one idle entry, the least recently used, makes way);
// null when every entry is busy.
Name* entryOf(State& s, const std::string& host, uint64_t now)
{
    for (Name& n : s.names)
        if (n.host == host)
            return &n;
    if (s.names.size() >= kMaxNames) {
        auto idle = s.names.end();
        for (auto i = s.names.begin(); i != s.names.end(); ++i)
            if (!i->looking && i->waiting.empty() && (idle == s.names.end() || i->used < idle->used))
                idle = i;
        if (idle == s.names.end())
            return nullptr;
        s.names.erase(idle);
    }
    s.names.push_back(Name {});
    s.names.back().host = host;
    s.names.back().used = now;
    return &s.names.back();
}

// The dialog keeps the name's answer (under the table's lock), when its requests may take it.
void keep(const std::shared_ptr<KeptAddress>& kept, const Name& n, const Taker& taker)
{
    if (!kept || !taker.takes(n.address))
        return;
    kept->host = n.host;
    kept->address = n.address;
    kept->until = n.knownUntil + kStaleMs;
}

// The name's last address that a dialog's request may take while it is less than kStaleMs past its
// answer's end: the table's, or, once the table let the name go (or while its answer is one the request
// may not take), the one the dialog kept. Null when neither, or outside a dialog (no `kept`).
const in_addr_t* lastAddressOf(
    const Name* n, const KeptAddress* kept, const std::string& host, uint64_t now, const Taker& taker)
{
    if (kept == nullptr)
        return nullptr;
    if (n && n->answered && now < n->knownUntil + kStaleMs && taker.takes(n->address))
        return &n->address;
    if (kept->host == host && now < kept->until)
        return &kept->address;
    return nullptr;
}

void answer(const std::string& host, uint64_t generation, const std::vector<in_addr_t>& found);

void lookupThread(std::string host, uint64_t generation)
{
    pthread_setname_np(pthread_self(), "SipKitDns");
    std::vector<in_addr_t> found;
    try {
        const NameLookup hook = g_lookup.load();
        found = hook ? hook(host) : systemLookup(host);
    } catch (...) {
        found.clear();
    }
    answer(host, generation, found);
}

// The lookup's end: the entry takes the answer, and the sends that waited for it go in their order.
void answer(const std::string& host, uint64_t generation, const std::vector<in_addr_t>& found)
{
    State& s = state();
    std::deque<Waiter> released;
    SipTranspAddr address;
    {
        std::lock_guard<std::mutex> g(s.m);
        auto n = std::find_if(s.names.begin(), s.names.end(), [&](const Name& e) { return e.host == host; });
        if (generation != s.generation || n == s.names.end()) {
            --s.lookups;
            return;
        }
        const uint64_t now = nowMs();
        n->looking = false;
        if (found.empty()) {
            ++n->failures;
            n->failedUntil = now + backOff(n->failures);
            trace(3, "host name " + host + " does not resolve");
        } else {
            n->answered = true;
            n->address = found.front();
            n->knownUntil = now + kAnswerMs;
            n->failures = 0;
            n->failedUntil = 0;
            fill(&address, n->address, 0);
            for (const Waiter& w : n->waiting)
                keep(w.kept, *n, w.taker);
        }
        released.swap(n->waiting);
        s.waiting -= released.size();
    }
    bool refused = false;
    for (Waiter& w : released) {
        // A request that may not take the answer is released as by a name without one.
        const bool takes = !found.empty() && w.taker.takes(found.front());
        refused = refused || (!found.empty() && !takes);
        try {
            w.done(takes ? &address : nullptr);
        } catch (...) {
            trace(1, "a send waiting for " + host + " failed");
        }
    }
    released.clear();
    if (refused)
        trace(3, "host name " + host + " answers " + address.dIpv4 + ", where a request of a call cannot go");
    // Counted until its sends are out, so that a lookup of the name started meanwhile waits its turn
    // among the bound, and the kit's close finds it done.
    std::lock_guard<std::mutex> g(s.m);
    --s.lookups;
}

}  // namespace

bool usableAnswer(in_addr_t address, Sdf_ty_u16bit port, const SipTranspAddr& self)
{
    const uint32_t a = ntohl(address);
    if ((a >> 24) == 0 || a == INADDR_BROADCAST)
        return false;
    in_addr phone {};
    const bool known = inet_pton(AF_INET, self.dIpv4, &phone) == 1;
    const uint32_t own = ntohl(phone.s_addr);
    if ((a >> 24) == 127 && !(known && (own >> 24) == 127))
        return false;
    const auto portOf = [](Sdf_ty_u16bit p) { return p ? p : Sdf_ty_u16bit(5060); };
    return !(known && a == own && portOf(port) == portOf(self.dPort));
}

bool usableHost(const std::string& host)
{
    in_addr dotted {};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        return true;
    const size_t length = !host.empty() && host.back() == '.' ? host.size() - 1 : host.size();
    if (length == 0 || length > kMaxHostLength)
        return false;
    // Labels of letters, digits and hyphens, 1-63 long, neither starting nor ending with a hyphen.
    size_t label = 0;
    for (size_t i = 0; i <= length; ++i) {
        const char c = i < length ? host[i] : '.';
        if (c == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-')
                return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || (c == '-' && label > 0)) {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

NameState addressOrWait(const std::string& host, Sdf_ty_u16bit port, SipTranspAddr* out,
    const std::function<NameAnswered(const SipTranspAddr* last)>& waiter, const std::shared_ptr<KeptAddress>& kept,
    uint64_t* retryAt, const SipTranspAddr* self)
{
    if (retryAt)
        *retryAt = 0;
    in_addr dotted {};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        fill(out, dotted.s_addr, port);
        return NameState::known;
    }
    if (!usableHost(host))
        return NameState::failed;
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    const uint64_t now = nowMs();
    Name* n = entryOf(s, host, now);
    const Taker taker(port, self);
    const in_addr_t* last = lastAddressOf(n, kept.get(), host, now, taker);
    if (n == nullptr) {
        if (last == nullptr)
            return NameState::failed;
        fill(out, *last, port);
        return NameState::stale;
    }
    n->used = now;
    if (n->answered && now < n->knownUntil) {
        if (taker.takes(n->address)) {
            keep(kept, *n, taker);
            fill(out, n->address, port);
            return NameState::known;
        }
        // An answer the request may not take serves as none until it ends: the last address, else the
        // fallback hop.
        trace(3, "host name " + host + " has no address where a request of a call can go");
        if (last == nullptr)
            return NameState::failed;
        fill(out, *last, port);
        return NameState::stale;
    }
    const bool backingOff = !n->looking && n->failures > 0 && now < n->failedUntil;
    const bool lookupRoom = n->looking || s.lookups < kMaxLookups;
    auto startLookup = [&] {
        if (n->looking)
            return true;
        try {
            std::thread(lookupThread, host, s.generation).detach();
        } catch (const std::system_error&) {
            return false;
        }
        n->looking = true;
        ++s.lookups;
        return true;
    };
    // Waits for the name's answer, when a send may.
    auto wait = [&](NameState waiting) {
        NameAnswered done = waiter(waiting == NameState::refreshing ? out : nullptr);
        if (!done)
            return waiting == NameState::refreshing ? NameState::stale : NameState::waiting;  // nobody waits
        n->waiting.push_back({[done, port](const SipTranspAddr* a) {
                                  if (a == nullptr)
                                      return done(nullptr);
                                  SipTranspAddr withPort = *a;
                                  withPort.dPort = port ? port : 5060;
                                  done(&withPort);
                              },
            kept, taker});
        ++s.waiting;
        return waiting;
    };
    if (last) {
        // The name is asked again (when its back-off and the bounds let it) and the request waits for the
        // fresh answer; the last address serves when none comes.
        fill(out, *last, port);
        if (backingOff || !lookupRoom || !startLookup() || s.waiting >= kMaxWaiting)
            return NameState::stale;
        return wait(NameState::refreshing);
    }
    if (backingOff) {
        if (retryAt)
            *retryAt = n->failedUntil;
        return NameState::failed;
    }
    if (s.waiting >= kMaxWaiting || !lookupRoom || !startLookup())
        return NameState::failed;
    return wait(NameState::waiting);
}

bool cachedAddress(const std::string& host, Sdf_ty_u16bit port, SipTranspAddr* out, const SipTranspAddr* self)
{
    in_addr dotted {};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        fill(out, dotted.s_addr, port);
        return true;
    }
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    const uint64_t now = nowMs();
    const Taker taker(port, self);
    for (const Name& n : s.names)
        if (n.host == host && n.answered && now < n.knownUntil && taker.takes(n.address)) {
            fill(out, n.address, port);
            return true;
        }
    return false;
}

bool staleAddress(const std::string& host, Sdf_ty_u16bit port, const std::shared_ptr<KeptAddress>& kept,
    SipTranspAddr* out, const SipTranspAddr* self)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    const auto n = std::find_if(s.names.begin(), s.names.end(), [&](const Name& e) { return e.host == host; });
    const in_addr_t* last =
        lastAddressOf(n == s.names.end() ? nullptr : &*n, kept.get(), host, nowMs(), Taker(port, self));
    if (last == nullptr)
        return false;
    fill(out, *last, port);
    return true;
}

bool knownDestination(Sdf_st_transaction* t)
{
    if (t == nullptr || t->pImpl == nullptr)
        return false;
    if (t->pImpl->dest.dPort != 0)
        return true;
    const NameTarget& to = t->pImpl->target;
    return !to.host.empty() && cachedAddress(to.host, to.port, &t->pImpl->dest, selfOf(to));
}

void setNameLookup(NameLookup lookup) { g_lookup.store(lookup); }

size_t namesWaiting()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    return s.waiting;
}

size_t lookupsRunning()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    return s.lookups;
}

void forgetNames()
{
    State& s = state();
    std::deque<Waiter> dropped;
    {
        std::lock_guard<std::mutex> g(s.m);
        ++s.generation;
        for (Name& n : s.names)
            for (Waiter& w : n.waiting)
                dropped.push_back(std::move(w));
        s.names.clear();
        s.waiting = 0;
    }
    // Their calls go with the kit; what they hold is let go outside the lock.
    dropped.clear();
}

}  // namespace sipkit
