// Fuzz target: ini text from a file, read section by section.
#include <cstdint>
#include <cstring>
#include <vector>

#include "hxl/hxl_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> out(4096);
    ini_buffer buf {reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size};
    size_t n = ini_get_section_names(&buf, out.data(), out.size());
    std::vector<char> names(out.begin(), out.begin() + n + 1);
    for (const char* name = names.data(); *name; name += std::strlen(name) + 1) {
        ini_buffer again {reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size};
        ini_read_section(&again, name, out.data(), out.size());
    }
    ini_buffer unnamed {reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size};
    ini_read_unnamed_section(&unnamed, out.data(), out.size());
    return 0;
}
