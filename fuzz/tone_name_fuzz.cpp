// Fuzz target: a custom tone's file name from the settings, through the name check and the URL builder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/text_checks.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!app::valid_tone_name(name.c_str()))
        return 0;
    const KX::String url = app::tone_url("http://sounds.example/tones", name.c_str());
    // The name stays inside the one path segment after the base: no separator, query or fragment.
    const char* tail = url.c_str() + std::strlen("http://sounds.example/tones/");
    for (const char* c = tail; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch == '/' || ch == '?' || ch == '#' || ch <= 0x20 || ch >= 0x7f)
            std::abort();
    }
    return 0;
}
