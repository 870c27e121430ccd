// Fuzz target: a SIP party (display name and address, split at the first NUL) named for the display.
#include <cstdint>
#include <cstring>
#include <string>

#include "call/session.h"
#include "fuzz_support.h"
#include "sipkit/call.h"
#include "sipkit/null_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('\0');
    std::string display = text.substr(0, cut);
    std::string address = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    address = address.c_str();  // up to a second NUL
    Sdf_st_nameInfo info;
    info.pName = display.data();
    info.pAddress = address.data();
    (void)KXSession::MakePartyName(&info, true);
    (void)KXSession::MakePartyName(&info, false);
    (void)KXSession::FindExternalMarker(display.c_str());
    (void)KXSession::UnescapeUrl(address.c_str());
    info.pName = info.pAddress = nullptr;
    return 0;
}
