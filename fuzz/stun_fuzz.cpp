// Fuzz target: a STUN datagram as the client parses it, and the checks of an answer.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net/stun_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    static KX::StunClient* client = new KX::StunClient;
    KX::StunMessage message;
    std::memset(&message, 0, sizeof(message));
    if (size > 0xFFFF)
        return 0;
    KX::is_stun_datagram(data, static_cast<int>(size));
    if (client->ParseMessage(data, static_cast<unsigned>(size), message) && message.hasErrorCode)
        (void)std::strlen(message.errorCode.reason);
    return 0;
}
