// Fuzz target: an uploaded configuration text handed to the restore callback in blocks, then judged.
#include <cstdint>

#include "config/kx_config_manager.h"
#include "fuzz_support.h"
#include "web/web_maint_pages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the block size, as the upload parser's blocks vary.
    const size_t block = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    resetRestoreState();
    for (size_t at = 0; at < length; at += block)
        if (!RestoreCfg_cbk(text + at, int(length - at < block ? length - at : block)))
            break;
    (void)restoreTextProblem(text, int(length), KXConfigManager::instance()->GetMacAddress().c_str());
    resetRestoreState();
    return 0;
}
