// Simulated flash: MTD partitions backed by files, listed in the board's /proc/mtd.
#pragma once

#include <cstdint>

// MTD requests of the flash devices and their record layouts, as the driver and the simulator
// both use them. Records are in the host's byte order, read and written field by field.
namespace mtd {
constexpr unsigned long MEMGETINFO = 0x40204D01;  // fills an info record
constexpr unsigned long MEMERASE = 0x80084D02;  // takes an erase record

// Info record (32 bytes): type u8 (+3 padding), flags, size, erase size, then four unused u32.
constexpr unsigned INFO_SIZE = 32;
constexpr unsigned INFO_TYPE = 0;
constexpr unsigned INFO_FLAGS = 4;
constexpr unsigned INFO_SIZE_FIELD = 8;
constexpr unsigned INFO_ERASE_SIZE = 12;
// Erase record (8 bytes): start, length.
constexpr unsigned ERASE_SIZE = 8;
constexpr unsigned ERASE_START = 0;
constexpr unsigned ERASE_LENGTH = 4;

// Capability flags.
constexpr uint32_t CLEAR_BITS = 0x1;
constexpr uint32_t SET_BITS = 0x2;
constexpr uint32_t ERASEABLE = 0x4;
constexpr uint8_t NOR_FLASH = 3;
}  // namespace mtd

namespace sim {

// Adds a partition of that name, size and erase size to the board (the next mtd number), its
// device file fully erased; false when the files cannot be written. Existing ones stay.
bool add_flash_partition(const char* name, uint32_t size, uint32_t erase_size);
// Adds the partition unless /proc/mtd already lists the name.
bool ensure_flash_partition(const char* name, uint32_t size, uint32_t erase_size);
// Simulator side of a request on /dev/mtd<index>: 0, or -1 with errno set.
int flash_ioctl(int fd, int index, unsigned long request, void* arg);

}  // namespace sim
