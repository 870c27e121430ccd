// Fuzz target: a memory image searched for a build-information record, whole and behind a marker.
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/build_info.h"

namespace {

void read_fields(const char* image, size_t size)
{
    BuildInfo* info = find_build_info_in_memory(image, int(size));
    for (unsigned i = 0; i < 7; ++i)
        (void)std::strlen(build_info_field(info, i));
    free_build_info(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    read_fields(reinterpret_cast<const char*>(data), size);
    // The same bytes as a record body: every field layout is reached.
    std::vector<char> image(build_record(), build_record() + BUILD_MARKER_SIZE);
    image.insert(image.end(), data, data + size);
    read_fields(image.data(), image.size());
    return 0;
}
