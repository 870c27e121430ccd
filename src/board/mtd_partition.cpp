// Flash partitions: lookup by name in /proc/mtd, device information, erase, read and write.
#include "board/mtd_partition.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/kernel_settings.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/errno_text.h"
#include "runtime/kx_time.h"
#include "sim/sim_board.h"
#include "sim/sim_flash.h"

namespace {

HXL_Debug_Group* trace() { return HXL_Singleton<MtdDebugGroup>::instance(); }

// The mtd number of the partition named name, -1 when /proc/mtd does not list it. Lines are read
// in pieces of at most 49 characters, and only a piece that holds the whole entry up to the
// closing quote counts, so longer names and names with blanks are never found.
int find_partition(const char* name)
{
    FILE* f = dev_fopen("/proc/mtd", "re");
    if (!f)
        return -1;
    char piece[50];
    int found = -1;
    while (found < 0 && fgets(piece, sizeof piece, f)) {
        int index;
        unsigned size;
        unsigned erase_size;
        char field[30];
        if (sscanf(piece, "mtd%d: %x %x \"%29s", &index, &size, &erase_size, field) != 4)
            continue;
        const size_t n = strlen(field);
        if (n == 0 || field[n - 1] != '"')
            continue;
        field[n - 1] = '\0';
        if (strcmp(field, name) == 0)
            found = index;
    }
    fclose(f);
    return found;
}

uint32_t get_u32(const unsigned char* record, unsigned offset)
{
    uint32_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

void put_u32(unsigned char* record, unsigned offset, uint32_t value) { memcpy(record + offset, &value, sizeof value); }

// Traces and throws a read or write of length bytes that failed (n < 0) or moved fewer bytes.
void check_transfer(int index, const char* op, const char* short_words, ssize_t n, uint32_t length)
{
    if (n < 0) {
        const int err = errno;
        trace()->print_if_enabled(
            HXL_DL_ERROR, "/dev/mtd%d: %s(%u) error %d (%s)\n", index, op, length, err, errno_text(err));
        throw HXL_Exception("/dev/mtd%d: %s(%u) error %d (%s)", index, op, length, err, errno_text(err));
    }
    if (static_cast<uint32_t>(n) != length) {
        trace()->print_if_enabled(
            HXL_DL_ERROR, "/dev/mtd%d: %s(%u), %s %d\n", index, op, length, short_words, static_cast<int>(n));
        throw HXL_Exception("/dev/mtd%d: %s(%u), %s %d", index, op, length, short_words, static_cast<int>(n));
    }
}

}  // namespace

MtdPartition::MtdPartition(const char* name, bool writable)
    : fd_(-1)
    , index_(-1)
    , flags_(0)
    , size_(0)
    , erase_size_(0)
{
    index_ = find_partition(name);
    if (index_ < 0) {
        trace()->print_if_enabled(HXL_DL_ERROR, "Cannot find MTD device '%s'\n", name);
        throw HXL_Exception("Cannot find MTD device '%s'", name);
    }
    char path[24];
    snprintf(path, sizeof path, "/dev/mtd%d", index_);
    trace()->print_if_enabled(HXL_DL_INFO, "'%s' mapped to '%s'\n", name, path);

    int err = 0;
    {
        RootPrivilegeGuard root;  // for the open call only
        fd_ = dev_open(path, writable ? O_RDWR : O_RDONLY);
        err = errno;
    }
    if (fd_ < 0) {
        trace()->print_if_enabled(HXL_DL_ERROR, "open('%s') failed, errno = %d (%s)\n", path, err, errno_text(err));
        throw HXL_Exception("Cannot open '%s', '%s'", path, errno_text(err));
    }
    unsigned char info[mtd::INFO_SIZE];
    if (dev_ioctl(fd_, mtd::MEMGETINFO, info) != 0) {
        const int err = errno;
        trace()->print_if_enabled(
            HXL_DL_ERROR, "Cannot get MTD info for '%s', errno = %d (%s)\n", path, err, errno_text(err));
        dev_close(fd_);
        throw HXL_Exception("Cannot get MTD info for '%s', errno = %d (%s)", path, err, errno_text(err));
    }
    flags_ = get_u32(info, mtd::INFO_FLAGS);
    size_ = get_u32(info, mtd::INFO_SIZE_FIELD);
    erase_size_ = get_u32(info, mtd::INFO_ERASE_SIZE);
    trace()->print_if_enabled(HXL_DL_INFO, "%s: type: %d, flags: 0x%08x, size: 0x%08x, erase: 0x%08x\n", path,
        info[mtd::INFO_TYPE], flags_, size_, erase_size_);
}

MtdPartition::~MtdPartition() { dev_close(fd_); }

void MtdPartition::Erase() { Erase(0, size_); }

void MtdPartition::Erase(uint32_t offset, uint32_t length)
{
    // A device that reports no erase block size could never advance: it cannot erase.
    if (!(flags_ & mtd::ERASEABLE) || erase_size_ == 0)
        throw HXL_Exception("/dev/mtd%d doesn't support erase", index_);
    HXL_Guard<HXL_Mutex> guard(lock_);
    trace()->print_if_enabled(HXL_DL_VERBOSE, "Begin erasing /dev/mtd%d\n", index_);
    const unsigned began = now_ms();
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    for (uint64_t start = offset; start < end && start < size_; start += erase_size_) {
        unsigned char request[mtd::ERASE_SIZE];
        put_u32(request, mtd::ERASE_START, static_cast<uint32_t>(start));
        put_u32(request, mtd::ERASE_LENGTH, erase_size_);
        if (dev_ioctl(fd_, mtd::MEMERASE, request) != 0) {
            const int err = errno;
            trace()->print_if_enabled(HXL_DL_ERROR, "/dev/mtd%d: erase error %d (%s)\n", index_, err, errno_text(err));
            throw HXL_Exception("/dev/mtd%d: erase error %d (%s)", index_, err, errno_text(err));
        }
    }
    trace()->print_if_enabled(HXL_DL_VERBOSE, "Erasing /dev/mtd%d finished, %u ms\n", index_, now_ms() - began);
}

void MtdPartition::Read(uint32_t offset, void* buffer, uint32_t length)
{
    trace()->print_if_enabled(HXL_DL_VERBOSE, "/dev/mtd%d: read(%u, 0x%08lx, %u)\n", index_, offset,
        reinterpret_cast<unsigned long>(buffer), length);
    HXL_Guard<HXL_Mutex> guard(lock_);
    Seek(offset);
    check_transfer(index_, "read", "read only", read(fd_, buffer, length), length);
}

void MtdPartition::Write(uint32_t offset, const void* buffer, uint32_t length)
{
    trace()->print_if_enabled(HXL_DL_VERBOSE, "/dev/mtd%d: write(%u, 0x%08lx, %u)\n", index_, offset,
        reinterpret_cast<unsigned long>(buffer), length);
    if (!(flags_ & (mtd::CLEAR_BITS | mtd::SET_BITS)))
        throw HXL_Exception("/dev/mtd%d doesn't support write", index_);
    HXL_Guard<HXL_Mutex> guard(lock_);
    Seek(offset);
    check_transfer(index_, "write", "written only", write(fd_, buffer, length), length);
}

void MtdPartition::Seek(uint32_t offset)
{
    const off_t at = lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) {
        const int err = errno;
        trace()->print_if_enabled(
            HXL_DL_ERROR, "/dev/mtd%d: lseek(%u) error %d (%s)\n", index_, offset, err, errno_text(err));
        throw HXL_Exception("/dev/mtd%d: lseek(%u) error %d (%s)", index_, offset, err, errno_text(err));
    }
    if (at != static_cast<off_t>(offset)) {
        trace()->print_if_enabled(
            HXL_DL_WARNING, "/dev/mtd%d: lseek(%u) returns %ld\n", index_, offset, static_cast<long>(at));
        throw HXL_Exception("/dev/mtd%d: lseek(%u) returns %d", index_, offset, static_cast<int>(at));
    }
}
