// Fuzz target: an upload body fed to the multipart parser in blocks of the sizes the input chooses.
#include <cstdint>

#include "hxl/hxl_object_manager.h"
#include <cstdlib>
#include <string>

#include "web/mparser.h"

namespace {
size_t delivered = 0;
int take(const char*, int length)
{
    delivered += static_cast<size_t>(length);
    return length != 7;  // a callback that refuses now and then
}
}  // namespace

// Strings and debug groups need the support library running.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static Mparser parser;
    delivered = 0;
    parser.Init("fname", take);
    // Byte 0 seeds the block sizes; the rest is the body.
    unsigned seed = data[0];
    const char* body = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    for (size_t at = 0; at < n;) {
        seed = seed * 1103515245u + 12345u;
        size_t block = 1 + (seed >> 16) % 3000;
        if (block > n - at)
            block = n - at;
        parser.ProcessBlock(body + at, static_cast<int>(block));
        at += block;
    }
    if (delivered > n)
        abort();
    parser.Fini();
    return 0;
}
