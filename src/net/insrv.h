// DNS SRV lookups (RFC 2782) through the C library resolver, with the well-known-port fallback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Receives the servers a lookup finds, one call each, in the order they should be tried.
class insrv_customer {
public:
    // The name is valid only during the call; the port is in host order.
    virtual void add_server(const char* host_name, std::uint16_t port) = 0;

protected:
    insrv_customer() = default;
    ~insrv_customer() = default;
};

// Bits 4 to 7 of the lookup flag word: where the last lookup's servers came from.
enum : std::uint32_t { INSRV_FROM_ANSWER = 0x10, INSRV_FROM_FALLBACK = 0x20, INSRV_SOURCE_MASK = 0xF0 };

// Looks up _service._protocol[.domain] and hands each server to the customer. 0 when the DNS answer was used;
// otherwise a negated error number, with the fallback servers delivered when the answer was unusable. The
// query runs on a thread of its own: at KX::StopHostLookups the wait ends at once with -ECANCELED and nothing
// delivered, and later lookups end so without asking.
int insrv_lookup(insrv_customer* customer, const char* service, const char* protocol, const char* domain);
// Sets the flag word and re-initialises the resolver.
void insrv_init(std::uint32_t flags);
// True when every bit of mask is set in the flag word.
bool insrv_test(std::uint32_t mask);

// One SRV record of an answer or of the fallback.
struct insrv_record {
    std::uint16_t priority;
    std::uint16_t weight;
    std::uint16_t port;
    std::string target;
};

// Draws a number from 0 to total (both included) for the weighted choice.
using insrv_random = std::function<unsigned(unsigned total)>;

// Examines an answer of the given length (a negative length: the resolver failed) and delivers its servers,
// or the fallback's; the result as insrv_lookup's. The lookup's second half, open to tests.
int insrv_deliver(insrv_customer* customer, const unsigned char* answer, int length, const char* service,
    const char* protocol, const char* domain, const insrv_random& random);
// Orders records by priority, and within one priority by the weighted random choice of RFC 2782.
void insrv_order(std::vector<insrv_record>& records, const insrv_random& random);
