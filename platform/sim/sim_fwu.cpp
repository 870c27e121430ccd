// The simulated firmware update device: ordered writes, a commit that checks the package on fsync.
#include "sim/sim_fwu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "sim/sim_board.h"
#include "sim/sim_device.h"

namespace sim {
namespace {

class FirmwareDevice : public Device {
public:
    void opened(int fd) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        open_fds[fd] = true;
        received.clear();
    }
    void closed(int fd) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        open_fds.erase(fd);
    }
    ssize_t write(int, const void* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fail_write) {
            fail_write = false;
            errno = EIO;
            return -1;
        }
        const uint8_t* p = static_cast<const uint8_t*>(data);
        received.insert(received.end(), p, p + size);
        return ssize_t(size);
    }
    int fsync(int) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++commits;
        if (fail_fsync || !commit()) {
            fail_fsync = false;
            errno = EIO;
            return -1;
        }
        return 0;
    }

    // Checks the package and writes the payload as the board's image.
    bool commit()
    {
        if (received.size() < 12 || std::memcmp(received.data(), "Q9RT", 4) != 0)
            return false;
        const uint32_t length = uint32_t(received[4]) | uint32_t(received[5]) << 8 | uint32_t(received[6]) << 16 |
            uint32_t(received[7]) << 24;
        if (received.size() != size_t(length) + 12)
            return false;
        const uint8_t* payload = received.data() + 8;
        const uint8_t* c = payload + length;
        const uint32_t crc = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        if (crc != crc32(payload, length))
            return false;
        const std::string path = board_path(FIRMWARE_IMAGE);
        const std::string temp = path + ".new";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(payload), std::streamsize(length));
            if (!out)
                return false;
        }
        return std::rename(temp.c_str(), path.c_str()) == 0;
    }

    std::mutex mutex;
    std::vector<uint8_t> received;
    std::map<int, bool> open_fds;
    int commits = 0;
    bool fail_write = false;
    bool fail_fsync = false;
};

FirmwareDevice& device()
{
    static FirmwareDevice* d = new FirmwareDevice;
    return *d;
}

const char kNode[] = "/dev/fwu";

bool make_node()
{
    mkdir(board_path("/dev").c_str(), 0755);
    std::ofstream(board_path(kNode), std::ios::app).close();
    return access(board_path(kNode).c_str(), F_OK) == 0;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> firmware_package(const std::string& payload)
{
    std::vector<uint8_t> p = {'Q', '9', 'R', 'T'};
    const uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(n >> (8 * i)));
    p.insert(p.end(), payload.begin(), payload.end());
    const uint32_t crc = crc32(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(crc >> (8 * i)));
    return p;
}

bool add_firmware_device()
{
    FirmwareDevice& d = device();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.received.clear();
        d.open_fds.clear();
        d.commits = 0;
        d.fail_write = d.fail_fsync = false;
    }
    register_device(kNode, &d);
    return make_node();
}

void fwu_fail_next(FwuFault fault)
{
    FirmwareDevice& d = device();
    std::lock_guard<std::mutex> lock(d.mutex);
    switch (fault) {
    case FWU_OPEN:
        unlink(board_path(kNode).c_str());
        break;
    case FWU_WRITE:
        d.fail_write = true;
        break;
    case FWU_FSYNC:
        d.fail_fsync = true;
        break;
    }
}

std::vector<uint8_t> fwu_received()
{
    std::lock_guard<std::mutex> lock(device().mutex);
    return device().received;
}

int fwu_commits()
{
    std::lock_guard<std::mutex> lock(device().mutex);
    return device().commits;
}

int fwu_open_count()
{
    std::lock_guard<std::mutex> lock(device().mutex);
    return int(device().open_fds.size());
}

std::string firmware_image()
{
    std::ifstream in(board_path(FIRMWARE_IMAGE), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sim
