// Configuration partitions over MtdPartition.
#include "board/mtd_config_flash.h"

#include "board/mtd_partition.h"

namespace {

// One open partition as the configuration stores use it.
class MtdConfigPartition : public ConfigPartition {
public:
    MtdConfigPartition(const char* name, bool writable)
        : partition_(name, writable)
    {
    }
    uint32_t size() const override { return partition_.size(); }
    uint32_t erase_size() const override { return partition_.erase_size(); }
    void Erase(uint32_t offset, uint32_t length) override { partition_.Erase(offset, length); }
    void Read(uint32_t offset, void* buffer, uint32_t length) override { partition_.Read(offset, buffer, length); }
    void Write(uint32_t offset, const void* buffer, uint32_t length) override
    {
        partition_.Write(offset, buffer, length);
    }

private:
    MtdPartition partition_;
};

}  // namespace

std::unique_ptr<ConfigPartition> MtdConfigFlash::Open(const char* name, bool writable)
{
    return std::make_unique<MtdConfigPartition>(name, writable);
}
