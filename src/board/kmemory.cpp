// Memory-mapped regions and the EPB bus driver.
#include "board/kmemory.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "board/kernel_settings.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/errno_text.h"
#include "sim/sim_board.h"

namespace {

// Keeps the mappings made from one device file in a doubly linked list and talks to the EPB driver
// through ioctl records. Mapping adds a region at the head, unmapping looks it up by address, and
// the destructor releases what is left before closing the descriptor. The list is changed under
// lock_ in map and unmap, while the system calls run outside it. EPB accesses share the descriptor
// but go through request, which turns a failed ioctl into an exception.
HXL_Debug_Group* kmem() { return HXL_Singleton<KmemDebugGroup>::instance(); }

HXL_Debug_Group* epb() { return HXL_Singleton<EpbDebugGroup>::instance(); }

}  // namespace

KMemory::KMemory(const char* path, bool writable, bool sync)
    : mem_fd_(-1)
    , regions_(nullptr)
{
    int err;
    {
        RootPrivilegeGuard root;  // the open call only
        mem_fd_ = dev_open(path, (writable ? O_RDWR : O_RDONLY) | (sync ? O_SYNC : 0) | O_CLOEXEC);
        // errno is taken before the guard leaves scope, so its destructor cannot disturb the value
        // used in the message.
        err = errno;
    }
    if (mem_fd_ < 0) {
        kmem()->print_if_enabled(HXL_DL_ERROR, "open('%s') failed, errno = %d (%s)\n", path, err, errno_text(err));
        throw HXL_Exception("Cannot open '%s', '%s'", path, errno_text(err));
    }
    kmem()->print_if_enabled(
        HXL_DL_INFO, "0x%lx created for '%s', mem_fd_ = %d\n", reinterpret_cast<unsigned long>(this), path, mem_fd_);
}

// The list is emptied without taking lock_, so no other thread may still be using the object.
// Regions go before the descriptor is closed, and pointers returned by map are dead afterwards.
KMemory::~KMemory()
{
    while (regions_) {
        Region* r = regions_;
        regions_ = r->next_;
        release(r);
    }
    HXL_ASSERT(mem_fd_ > 0);
    dev_close(mem_fd_);
    kmem()->print_if_enabled(HXL_DL_INFO, "0x%lx destroyed\n", reinterpret_cast<unsigned long>(this));
}

// The physical address is used as the file offset, so it must be a multiple of the page size or
// mmap refuses it. MAP_SHARED makes stores reach the device instead of a private copy. A writable
// mapping also needs a descriptor opened for writing.
void* KMemory::map(unsigned long physical, unsigned int size, bool writable)
{
    HXL_ASSERT(mem_fd_ > 0);
    const char* mode = writable ? "rw" : "ro";
    void* p =
        mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED | MAP_LOCKED, mem_fd_, off_t(physical));
    if (p == MAP_FAILED) {
        const int err = errno;
        kmem()->print_if_enabled(HXL_DL_ERROR, "0x%lx, mmap(0x%08lx, %u, %s) failed, errno = %d (%s)\n",
            reinterpret_cast<unsigned long>(this), physical, size, mode, err, errno_text(err));
        throw HXL_Exception("Cannot mmap %u bytes at 0x%08lx, (%s)", size, physical, errno_text(err));
    }
    kmem()->print_if_enabled(HXL_DL_INFO, "0x%lx, %u bytes at 0x%08lx mapped to 0x%08lx (%s)\n",
        reinterpret_cast<unsigned long>(this), size, physical, reinterpret_cast<unsigned long>(p), mode);
    // The region is built before the lock is taken. Its prev_ stays null, which is how unmap
    // recognises the head of the list.
    Region* r = new Region {nullptr, nullptr, p, size};
    HXL_Guard<HXL_Mutex> guard(lock_);
    r->next_ = regions_;
    if (regions_)
        regions_->prev_ = r;
    regions_ = r;
    return p;
}

// Takes exactly the address that map returned; an address inside a region is not found and fails
// the assertion. Once unlinked under the lock, the region belongs to this call alone, so it can be
// released with the lock free.
void KMemory::unmap(void* p)
{
    Region* it;
    {
        HXL_Guard<HXL_Mutex> guard(lock_);
        for (it = regions_; it && it->p_ != p; it = it->next_) { }
        HXL_ASSERT(it);
        // Without a predecessor the region must be the head, so regions_ moves on; otherwise the
        // predecessor is linked past it.
        if (!it->prev_) {
            HXL_ASSERT(regions_ == it);
            regions_ = it->next_;
        } else {
            HXL_ASSERT(it->prev_->next_ == it);
            it->prev_->next_ = it->next_;
        }
        if (it->next_) {
            HXL_ASSERT(it->next_->prev_ == it);
            it->next_->prev_ = it->prev_;
        }
    }
    release(it);
}

void KMemory::release(Region* r)
{
    HXL_ASSERT(!::munmap(r->p_, r->size_));
    kmem()->print_if_enabled(HXL_DL_INFO, "0x%lx, %u bytes unmapped from 0x%08lx\n",
        reinterpret_cast<unsigned long>(this), r->size_, reinterpret_cast<unsigned long>(r->p_));
    delete r;
}

unsigned KMemory::region_count()
{
    HXL_Guard<HXL_Mutex> guard(lock_);
    unsigned n = 0;
    // The walk also asserts that each successor points back to its predecessor, so counting
    // doubles as a check of the links.
    for (Region* r = regions_; r; r = r->next_) {
        HXL_ASSERT(!r->next_ || r->next_->prev_ == r);
        ++n;
    }
    return n;
}

EPB_Memory::EPB_Memory()
    : KMemory("/dev/epb", true, false)
{
}

// The record is used in place: the caller fills it beforehand and, for requests that answer, reads
// the result from the same bytes.
void EPB_Memory::request(unsigned long code, void* record)
{
    if (dev_ioctl(mem_fd_, code, record) != 0) {
        const int err = errno;
        epb()->print_if_enabled(
            HXL_DL_ERROR, "ioctl('/dev/epb', 0x%08lx) failed, errno = %d (%s)\n", code, err, errno_text(err));
        throw HXL_Exception("ioctl '/dev/epb' failed, '%s'", errno_text(err));
    }
}

unsigned long EPB_Memory::bank_base(unsigned int bank)
{
    HXL_ASSERT(bank < EPB_BANK_COUNT);
    uint32_t words[5] = {bank, 0, 0, 0, 0};
    unsigned char record[20];
    memcpy(record, words, sizeof record);
    request(0xc014eb01, record);
    memcpy(words, record, sizeof record);
    // Word 0 carries the bank number in and the validity out, with 0 meaning not valid. The base
    // address comes back in word 1.
    if (words[0] == 0) {
        epb()->print_if_enabled(HXL_DL_ERROR, "Bank %d is not valid\n", int(bank));
        throw HXL_Exception("Bank %d is not valid", int(bank));
    }
    epb()->print_if_enabled(HXL_DL_VERBOSE, "Bank %d: 0x1%08lx, 0x%08lx, %d, %s\n", int(bank), (unsigned long)words[1],
        (unsigned long)words[2], int(words[3]), words[4] ? "rw" : "");
    return words[1];
}

// The record is three 32-bit words: address, first, second. An address wider than 32 bits loses
// its upper part.
void EPB_Memory::write(unsigned long code, unsigned long address, uint32_t first, uint32_t second)
{
    const uint32_t words[3] = {uint32_t(address), first, second};
    unsigned char record[12];
    memcpy(record, words, sizeof record);
    request(code, record);
}

// One word serves both ways, holding the address before the request and the value after it.
uint32_t EPB_Memory::read(unsigned long code, unsigned long address)
{
    uint32_t word = uint32_t(address);
    unsigned char record[4];
    memcpy(record, &word, 4);
    request(code, record);
    memcpy(&word, record, 4);
    return word;
}

void EPB_Memory::write8(unsigned long address, unsigned long first, unsigned long second)
{
    // Both values are cut to the access width: 0x1FF is passed as 0xFF here, and write16 passes
    // 0x12345 as 0x2345.
    write(0x800ceb0a, address, uint32_t(first & 0xff), uint32_t(second & 0xff));
}

void EPB_Memory::write16(unsigned long address, unsigned long first, unsigned long second)
{
    write(0x800ceb0b, address, uint32_t(first & 0xffff), uint32_t(second & 0xffff));
}

void EPB_Memory::write32(unsigned long address, unsigned long first, unsigned long second)
{
    write(0x800ceb0c, address, uint32_t(first), uint32_t(second));
}

// The driver answers with a full word, of which the low 8 bits are kept; read16 keeps the low 16.
uint8_t EPB_Memory::read8(unsigned long address) { return uint8_t(read(0xc004eb0d, address)); }

uint16_t EPB_Memory::read16(unsigned long address) { return uint16_t(read(0xc004eb0e, address)); }

uint32_t EPB_Memory::read32(unsigned long address) { return read(0xc004eb0f, address); }
