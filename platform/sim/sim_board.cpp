// The simulated board's root folder and the device calls of the drivers.
#include "sim/sim_board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "sim/sim_device.h"
#include "sim/sim_devices.h"
#include "sim/sim_flash.h"

namespace {

// Maps the drivers' device calls onto files under one root folder, letting the simulators answer
// first. dev_open offers the path to the simulated devices, then opens the real file and notes the
// mtd number of a flash descriptor. Later calls on a descriptor ask the simulators and fall back
// to the system call when none takes it. The root and the flash map each have their own mutex.
std::mutex root_mutex;
std::string root = "board";

// Simulated devices by descriptor: the mtd number of each open flash device.
std::mutex devices_mutex;
std::map<int, int> flash_devices;

// The mtd number of a path "/dev/mtd<n>", -1 for any other path.
int mtd_index(const char* path)
{
    int index = -1;
    int end = 0;
    // %n stores where the number ended, so trailing text is refused: "/dev/mtd0" gives 0,
    // "/dev/mtd0ro" gives -1. sscanf does not count %n in its result, hence the 1.
    if (sscanf(path, "/dev/mtd%d%n", &index, &end) == 1 && path[end] == '\0' && index >= 0)
        return index;
    return -1;
}

}  // namespace

namespace sim {

void set_board_root(const char* folder)
{
    std::lock_guard<std::mutex> lock(root_mutex);
    root = folder;
}

std::string board_root()
{
    // Returns a copy made under the lock, so a caller's text survives a later set_board_root.
    std::lock_guard<std::mutex> lock(root_mutex);
    return root;
}

std::string board_path(const char* path)
{
    std::string p = board_root();
    if (path[0] != '/')
        p += '/';
    return p + path;
}

}  // namespace sim

int dev_open(const char* path, int flags)
{
    const int device = sim::device_open(path, flags);
    // -2 means that no simulated device took the path. Any other value, -1 included, is the final
    // answer.
    if (device != -2)
        return device;
    const int fd = open(sim::board_path(path).c_str(), flags | O_CLOEXEC);
    const int index = mtd_index(path);
    // This entry is what later routes dev_ioctl to the flash simulator; a failed open must not
    // leave one.
    if (fd >= 0 && index >= 0) {
        std::lock_guard<std::mutex> lock(devices_mutex);
        flash_devices[fd] = index;
    }
    return fd;
}

FILE* dev_fopen(const char* path, const char* mode) { return fopen(sim::board_path(path).c_str(), mode); }

int dev_ioctl(int fd, unsigned long request, void* arg)
{
    int index = -1;
    {
        // The lock covers the lookup alone, so a flash request does not hold up other descriptors.
        std::lock_guard<std::mutex> lock(devices_mutex);
        auto it = flash_devices.find(fd);
        if (it != flash_devices.end())
            index = it->second;
    }
    if (index >= 0)
        return sim::flash_ioctl(fd, index, request, arg);
    int result;
    // net_ioctl is given no descriptor and judges by the request alone, so it comes after the
    // device that owns fd has had its chance.
    if (sim::device_ioctl(fd, request, arg, &result) || sim::net_ioctl(request, arg, &result))
        return result;
    return ioctl(fd, request, arg);
}

ssize_t dev_write(int fd, const void* data, size_t size)
{
    ssize_t result;
    if (sim::device_write(fd, data, size, &result))
        return result;
    return write(fd, data, size);
}

ssize_t dev_read(int fd, void* data, size_t size)
{
    ssize_t result;
    if (sim::device_read(fd, data, size, &result))
        return result;
    return read(fd, data, size);
}

int dev_fsync(int fd)
{
    int result;
    if (sim::device_fsync(fd, &result))
        return result;
    return fsync(fd);
}

int dev_select(int fd, bool reading, const timeval* timeout)
{
    int known = -1;
    // A known "not ready" is final just for a zero time-out; with a longer or null one the wait
    // goes on in select.
    if (sim::device_ready(fd, reading, &known) && known >= 0 &&
        (known == 1 || (timeout && timeout->tv_sec == 0 && timeout->tv_usec == 0)))
        return known;
    for (;;) {
        // select overwrites the set and, on Linux, the time-out, so both are built anew for each
        // try.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval left = timeout ? *timeout : timeval {};
        const int r =
            select(fd + 1, reading ? &set : nullptr, reading ? nullptr : &set, nullptr, timeout ? &left : nullptr);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int dev_close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(devices_mutex);
        // Erased before close: once closed, the number can be handed to another thread's open,
        // whose new entry would then be lost.
        flash_devices.erase(fd);
    }
    sim::device_close(fd);
    return close(fd);
}
