// Simulated flash partitions: the board's /proc/mtd list, erased device files and the MTD requests.
#include "sim/sim_flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_board.h"

namespace {

std::mutex flash_mutex;

struct partition {
    int index;
    uint32_t size;
    uint32_t erase_size;
    std::string name;
};

// The partitions /proc/mtd lists, in its order.
std::vector<partition> listed()
{
    std::vector<partition> parts;
    FILE* f = fopen(sim::board_path("/proc/mtd").c_str(), "r");
    if (!f)
        return parts;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        partition p;
        char name[128];
        if (sscanf(line, "mtd%d: %x %x \"%127[^\"]\"", &p.index, &p.size, &p.erase_size, name) == 4) {
            p.name = name;
            parts.push_back(p);
        }
    }
    fclose(f);
    return parts;
}

bool make_folder(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// Writes length bytes 0xFF from offset.
bool fill_erased(int fd, uint32_t offset, uint32_t length)
{
    const std::vector<char> ff(64 * 1024, '\xFF');
    while (length > 0) {
        const size_t n = length < ff.size() ? length : ff.size();
        if (pwrite(fd, ff.data(), n, offset) != static_cast<ssize_t>(n))
            return false;
        offset += static_cast<uint32_t>(n);
        length -= static_cast<uint32_t>(n);
    }
    return true;
}

bool add_locked(const char* name, uint32_t size, uint32_t erase_size)
{
    const std::vector<partition> parts = listed();
    int index = 0;
    for (const partition& p : parts)
        index = p.index >= index ? p.index + 1 : index;
    if (!make_folder(sim::board_path("/proc")) || !make_folder(sim::board_path("/dev")))
        return false;

    char device[32];
    snprintf(device, sizeof device, "/dev/mtd%d", index);
    const int fd = open(sim::board_path(device).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool erased = fill_erased(fd, 0, size);
    close(fd);
    if (!erased)
        return false;

    const std::string list = sim::board_path("/proc/mtd");
    struct stat st;
    const bool fresh = stat(list.c_str(), &st) != 0 || st.st_size == 0;
    FILE* f = fopen(list.c_str(), "a");
    if (!f)
        return false;
    if (fresh)
        fputs("dev:    size   erasesize  name\n", f);
    fprintf(f, "mtd%d: %08x %08x \"%s\"\n", index, size, erase_size, name);
    return fclose(f) == 0;
}

void put_u32(unsigned char* record, unsigned offset, uint32_t value) { memcpy(record + offset, &value, sizeof value); }

uint32_t get_u32(const unsigned char* record, unsigned offset)
{
    uint32_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

}  // namespace

namespace sim {

bool add_flash_partition(const char* name, uint32_t size, uint32_t erase_size)
{
    std::lock_guard<std::mutex> lock(flash_mutex);
    return add_locked(name, size, erase_size);
}

bool ensure_flash_partition(const char* name, uint32_t size, uint32_t erase_size)
{
    std::lock_guard<std::mutex> lock(flash_mutex);
    for (const partition& p : listed()) {
        if (p.name == name)
            return true;
    }
    return add_locked(name, size, erase_size);
}

int flash_ioctl(int fd, int index, unsigned long request, void* arg)
{
    partition part = {-1, 0, 0, std::string()};
    {
        std::lock_guard<std::mutex> lock(flash_mutex);
        for (const partition& p : listed()) {
            if (p.index == index) {
                part = p;
                break;
            }
        }
    }
    if (part.index < 0 || !arg) {
        errno = part.index < 0 ? ENODEV : EFAULT;
        return -1;
    }
    unsigned char* record = static_cast<unsigned char*>(arg);
    if (request == mtd::MEMGETINFO) {
        memset(record, 0, mtd::INFO_SIZE);
        record[mtd::INFO_TYPE] = mtd::NOR_FLASH;
        put_u32(record, mtd::INFO_FLAGS, mtd::CLEAR_BITS | mtd::ERASEABLE);
        put_u32(record, mtd::INFO_SIZE_FIELD, part.size);
        put_u32(record, mtd::INFO_ERASE_SIZE, part.erase_size);
        return 0;
    }
    if (request == mtd::MEMERASE) {
        const uint32_t start = get_u32(record, mtd::ERASE_START);
        uint32_t length = get_u32(record, mtd::ERASE_LENGTH);
        // Whole blocks from a block boundary; a last block that reaches past the end is cut.
        if (part.erase_size == 0 || start % part.erase_size != 0 || start >= part.size || length == 0) {
            errno = EINVAL;
            return -1;
        }
        if (length > part.size - start)
            length = part.size - start;
        if (!fill_erased(fd, start, length)) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

}  // namespace sim
