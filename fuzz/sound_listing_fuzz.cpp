// Fuzz target: a sound server's listing page through the file-name check into the file list's entries
// and the download address, which must hold plain names and encoded bytes only.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "settings/custom_ring_tones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    std::vector<char> page(data, data + size);
    page.push_back('\0');
    for (const KX::String& name : KX::listedFiles(page.data())) {
        if (!KX::isPlainFileName(name.c_str()) || name.length() < 5)
            __builtin_trap();
        const KX::String url = KX::percentEncode(name.c_str());
        for (const char* p = url.c_str(); *p; ++p)
            if (!std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%", *p))
                __builtin_trap();
    }
    return 0;
}
