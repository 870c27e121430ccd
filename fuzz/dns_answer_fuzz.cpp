// Fuzz target: a DNS answer to an SRV query as the lookup walks it, with the fallback it may lead to.
#include <cstdint>

#include "fuzz_support.h"
#include "net/insrv.h"

namespace {

struct Ignore_Servers : insrv_customer {
    void add_server(const char*, std::uint16_t) override { }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size > 0xFFFF)
        return 0;
    Ignore_Servers servers;
    insrv_deliver(
        &servers, data, static_cast<int>(size), "sip", "udp", "example.com", [](unsigned total) { return total / 2; });
    return 0;
}
