// Fuzz target: an HTTP reply as the client splits it into header and body, and the body read as a
// directory listing; the first byte chooses the listing's extension.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size == 0)
        return 0;
    static const char* const extensions[] = {"wav", "cfg", "", "x"};
    const char* extension = extensions[data[0] % 4];
    std::vector<char> reply(data + 1, data + size);
    reply.push_back('\0');
    const long length = static_cast<long>(size - 1);
    const long body = HTTP_client::findBody(reply.data(), length);
    HTTP_client::parseDirectory(reply.data() + (body >= 0 && body <= length ? body : 0), extension);
    return 0;
}
