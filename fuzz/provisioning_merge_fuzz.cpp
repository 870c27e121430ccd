// Fuzz target: a provisioning file checked against the settings' rules and merged into the running
// configuration; the first byte chooses the provisioning level.
#include <cstdint>

#include "config/kx_config_manager.h"
#include "config/provisioning_merge.h"
#include "config/setting_rules.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size == 0)
        return 0;
    KXConfigManager::instance();
    provisioning_merge_options options;
    options.level = data[0] % 3;
    (void)config_text_problem(reinterpret_cast<const char*>(data + 1), size - 1, config_door::provisioning);
    merge_provisioning_text(reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1), options);
    KXConfigManager::instance()->CheckReboot();
    return 0;
}
