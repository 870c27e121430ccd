// Fuzz target: a Contact value of a registrar's answer, read for the binding's host, port and expiry.
#include <cstdint>
#include <string>

#include "sip/session_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    std::string host;
    uint16_t port = 0;
    int64_t expires = 0;
    if (ContactBinding(value, host, port, expires) && (expires < -1 || host.size() > value.size()))
        __builtin_trap();  // an expiry is -1 (none) or read from digits; the host is part of the value
    return 0;
}
