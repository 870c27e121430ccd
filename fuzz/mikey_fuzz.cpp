// Fuzz target: MIKEY messages from a peer, as SDP text and as decoded bytes, to an idle association
// and to one awaiting the answer to its own request.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "rtp/mikey_sa.h"
#include "runtime/base64.h"

namespace {

// Counting bytes instead of the kernel's: runs repeat exactly.
bool fixed_random(uint8_t* buffer, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        buffer[i] = uint8_t(i * 37 + 11);
    return true;
}

std::string encode(const uint8_t* data, size_t size)
{
    std::vector<char> text(2 * size + 8);
    if (base64_encode(data, size, text.data(), text.size(), 0) != 0)
        return std::string();
    return text.data();
}

MIKEY_SA* g_waiting = nullptr;  // has sent its request
std::vector<uint8_t> g_request;  // that request, decoded

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    g_waiting = new MIKEY_SA(fixed_random);
    g_waiting->init("fuzz@192.0.2.1");
    HXL_String request;
    g_waiting->create_request(0x01020304, 0, request);
    g_request.resize(request.length() + 1);
    const int n = base64_decode(request.c_str(), g_request.data(), g_request.size());
    g_request.resize(n > 0 ? size_t(n) : 0);
    return 0;
}

// First byte: 0 the rest is SDP text for an idle association; 1 the rest is a decoded message
// for an idle association; 2 the rest is a decoded answer, given the CSB ID and timestamp of
// the waiting association's request so that it reaches the payloads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> body(data + 1, data + size);
    if (mode == 0) {
        std::string text(body.begin(), body.end());
        text = text.c_str();  // the attribute value ends at a NUL
        MIKEY_SA sa(fixed_random);
        sa.init("bob@192.0.2.2");
        sa.process_message(text.c_str());
        return 0;
    }
    if (mode == 1) {
        MIKEY_SA sa(fixed_random);
        sa.init("bob@192.0.2.2");
        if (sa.process_message(encode(body.data(), body.size()).c_str()) == 0) {
            HXL_String response;
            sa.create_response(5, 6, response);
        }
        return 0;
    }
    for (size_t i = 4; i < 8 && i < body.size() && i < g_request.size(); ++i)
        body[i] = g_request[i];
    for (size_t i = 20; i < 28 && i < body.size() && i < g_request.size(); ++i)
        body[i] = g_request[i];
    MIKEY_SA sa(fixed_random);
    sa = *g_waiting;
    sa.process_message(encode(body.data(), body.size()).c_str());
    return 0;
}
