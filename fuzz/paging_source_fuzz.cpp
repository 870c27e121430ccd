// Fuzz target: the paging receiver's check of where a page comes from, with configured addresses
// from the input: a page sent to a group is taken only for the configured group, one sent to the
// phone only from the paging server or a proxy named by its dotted address.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "fuzz_support.h"
#include "sip/page_receiver.h"

namespace {

// A text of the input up to a zero byte (or its end).
std::string take_text(const uint8_t*& at, const uint8_t* end)
{
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (!stop)
        stop = end;
    std::string text(reinterpret_cast<const char*>(at), static_cast<size_t>(stop - at));
    at = stop < end ? stop + 1 : end;
    return text;
}

// The address a text names in dotted form (host order), or none.
bool dotted(const std::string& text, uint32_t& address)
{
    in_addr parsed {};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    return 0;
}

// Source and destination address (4 bytes each, big-endian), then the paging server, the proxy,
// the SRV proxy and the backup proxy, each ended by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const uint32_t source = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    const uint32_t destination =
        (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    const uint8_t* at = data + 8;
    const uint8_t* const end = data + size;
    std::string texts[4];
    for (std::string& text : texts)
        text = take_text(at, end);
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.page_server_addr = texts[0].c_str();
        c.proxy_addr = texts[1].c_str();
        c.srv_proxy_addr = texts[2].c_str();
        c.backup_proxy_addr = texts[3].c_str();
    }
    const bool allowed = KXPageReceiver::IsAllowedSource(source, destination);
    const uint32_t group = KXPageReceiver::ConfiguredGroup();
    uint32_t server = 0;
    const bool server_known = dotted(texts[0].c_str(), server);
    if (group != 0 && !(server_known && server == group && IN_MULTICAST(group)))
        std::abort();  // only a configured multicast address is a group
    bool expected = false;
    if (IN_MULTICAST(destination)) {
        expected = group != 0 && destination == group;
    } else {
        for (const std::string& text : texts) {
            uint32_t address = 0;
            expected = expected || (dotted(text.c_str(), address) && address == source);
        }
    }
    if (allowed != expected)
        std::abort();
    return 0;
}
