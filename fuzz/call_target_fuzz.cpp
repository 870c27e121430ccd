// Fuzz target: a transfer or redirection target turned into a request URI, port and name, and a
// REFER's sipfrag body read for its final status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/session.h"
#include "fuzz_support.h"
#include "sipkit/null_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as the SIP layer hands texts on
    for (bool display : {false, true}) {
        const CallTarget t = KXSession::BuildCallTarget(text.c_str(), display, "pbx.example", 5060);
        // The URI text never holds a ':' and the port is never 0.
        if (std::strchr(t.text.c_str(), ':') != nullptr || t.port == 0)
            std::abort();
    }
    (void)KXSession::IsFinalSuccessFrag(text.c_str());
    return 0;
}
