// Byte access to one flash partition, found by its name in the board's partition list.
#pragma once

#include <cstdint>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"

// Trace channel "mtd" of the flash partitions: enabled, level WARNING, flags 35.
class MtdDebugGroup : public HXL_Debug_Group {
public:
    MtdDebugGroup()
        : HXL_Debug_Group("mtd", true, 1, 35)
    {
    }
};

// One partition, opened for one piece of work and closed with the object. Every failure throws
// HXL_Exception with its text after tracing it at level 0.
class MtdPartition {
public:
    MtdPartition(const char* name, bool writable);
    ~MtdPartition();
    MtdPartition(const MtdPartition&) = delete;
    MtdPartition& operator=(const MtdPartition&) = delete;

    // Erases the whole partition, block by block.
    void Erase();
    // Erases the blocks from offset (a block boundary) while they start below offset + length.
    void Erase(uint32_t offset, uint32_t length);
    // Exactly length bytes, or an exception.
    void Read(uint32_t offset, void* buffer, uint32_t length);
    void Write(uint32_t offset, const void* buffer, uint32_t length);

    int index() const { return index_; }
    uint32_t size() const { return size_; }
    uint32_t erase_size() const { return erase_size_; }

private:
    void Seek(uint32_t offset);

    HXL_Mutex lock_;
    int fd_;
    int index_;
    uint32_t flags_;
    uint32_t size_;
    uint32_t erase_size_;
};
