// Fuzz target: the stored configuration text of both stores, read into the sections at start-up.
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config_storage.h"
#include "config/kx_config_manager.h"
#include "fuzz_support.h"

namespace {

// Both stores hold the input.
class Input_Storage : public ConfigStorage {
public:
    uint32_t Load(int, char* buffer, uint32_t capacity) override
    {
        const uint32_t n = text.size() < capacity ? static_cast<uint32_t>(text.size()) : capacity;
        std::memcpy(buffer, text.data(), n);
        return n;
    }
    bool Save(int, const char*, uint32_t) override { return true; }
    std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    static Input_Storage storage;
    KXConfigManager* manager = KXConfigManager::instance();
    manager->SetStorage(&storage);
    storage.text.assign(reinterpret_cast<const char*>(data), size);
    manager->read_config_text();
    manager->CheckReboot();
    return 0;
}
