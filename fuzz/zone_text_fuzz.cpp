// Fuzz target: a time-zone text from the PBX or a provisioning file, through the check that guards TZ.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/text_checks.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The check takes a C string: what it sees ends at the first NUL, and so does what is judged here.
    const std::string text(input.c_str());
    if (app::valid_zone_text(text.c_str())) {
        // What passes may never name a file by path or climb out of the zone folder.
        if (text[0] == '/' || text[0] == ':' || text.find("..") != std::string::npos || text.size() > 64)
            std::abort();
    }
    return 0;
}
