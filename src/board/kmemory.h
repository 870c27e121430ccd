// Mapped regions of a physical-memory device, and the EPB bus driver's register accesses.
#pragma once

#include <cstdint>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"

// Trace channels "kmem" and "epb": enabled, level WARNING, flags 0x23.
class KmemDebugGroup : public HXL_Debug_Group {
public:
    KmemDebugGroup()
        : HXL_Debug_Group("kmem", true, HXL_DL_WARNING, 0x23)
    {
    }
};
class EpbDebugGroup : public HXL_Debug_Group {
public:
    EpbDebugGroup()
        : HXL_Debug_Group("epb", true, HXL_DL_WARNING, 0x23)
    {
    }
};

// A device file that supports mapping, and the regions mapped from it; every region is unmapped when
// the object goes. Failures throw HXL_Exception; misuse (an address never mapped) fails an assertion.
class KMemory {
public:
    KMemory(const char* path, bool writable, bool sync);
    ~KMemory();
    KMemory(const KMemory&) = delete;
    KMemory& operator=(const KMemory&) = delete;

    void* map(unsigned long physical, unsigned int size, bool writable);
    void unmap(void* p);

    // One mapped region, linked into the list (newest first).
    struct Region {
        Region* prev_;
        Region* next_;
        void* p_;
        unsigned size_;
    };
    // Regions in list order, for checks.
    unsigned region_count();

protected:
    void release(Region* r);

    HXL_Mutex lock_;
    int mem_fd_;
    Region* regions_;
};

constexpr unsigned EPB_BANK_COUNT = 8;

// The EPB bus through "/dev/epb": bank descriptions and 8/16/32-bit reads and writes.
class EPB_Memory : public KMemory {
public:
    EPB_Memory();
    unsigned long bank_base(unsigned int bank);
    void write8(unsigned long address, unsigned long first, unsigned long second);
    void write16(unsigned long address, unsigned long first, unsigned long second);
    void write32(unsigned long address, unsigned long first, unsigned long second);
    uint8_t read8(unsigned long address);
    uint16_t read16(unsigned long address);
    uint32_t read32(unsigned long address);

private:
    void request(unsigned long code, void* record);
    void write(unsigned long code, unsigned long address, uint32_t first, uint32_t second);
    uint32_t read(unsigned long code, unsigned long address);
};
