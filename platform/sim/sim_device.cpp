// The registry of simulated character devices and the calls on their descriptors.
#include "sim/sim_device.h"

#include <sys/eventfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "sim/sim_board.h"

namespace {

std::mutex registry_mutex;
std::map<std::string, sim::Device*> served;
std::map<int, sim::Device*> open_descriptors;

sim::Device* device_of(int fd)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto it = open_descriptors.find(fd);
    return it == open_descriptors.end() ? nullptr : it->second;
}

}  // namespace

namespace sim {

int Device::make_descriptor() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

int Device::ioctl(int, unsigned long, void*)
{
    errno = ENOTTY;
    return -1;
}

ssize_t Device::write(int, const void*, size_t)
{
    errno = EINVAL;
    return -1;
}

ssize_t Device::read(int, void*, size_t)
{
    errno = EINVAL;
    return -1;
}

void register_device(const char* path, Device* device)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (device)
        served[path] = device;
    else
        served.erase(path);
}

int device_open(const char* path, int flags)
{
    (void)flags;
    Device* device;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        auto it = served.find(path);
        if (it == served.end())
            return -2;
        device = it->second;
    }
    struct stat st;
    if (stat(board_path(path).c_str(), &st) != 0)
        return -1;
    const int fd = device->make_descriptor();
    if (fd < 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        open_descriptors[fd] = device;
    }
    device->opened(fd);
    return fd;
}

bool device_ioctl(int fd, unsigned long request, void* arg, int* result)
{
    Device* device = device_of(fd);
    if (!device)
        return false;
    *result = device->ioctl(fd, request, arg);
    return true;
}

bool device_write(int fd, const void* data, size_t size, ssize_t* result)
{
    Device* device = device_of(fd);
    if (!device)
        return false;
    *result = device->write(fd, data, size);
    return true;
}

int Device::fsync(int) { return 0; }

bool device_fsync(int fd, int* result)
{
    Device* device = device_of(fd);
    if (!device)
        return false;
    *result = device->fsync(fd);
    return true;
}

bool device_read(int fd, void* data, size_t size, ssize_t* result)
{
    Device* device = device_of(fd);
    if (!device)
        return false;
    *result = device->read(fd, data, size);
    return true;
}

int Device::ready(int, bool) { return -1; }

bool device_ready(int fd, bool reading, int* result)
{
    Device* device = device_of(fd);
    if (!device)
        return false;
    *result = device->ready(fd, reading);
    return true;
}

void device_close(int fd)
{
    Device* device;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        auto it = open_descriptors.find(fd);
        if (it == open_descriptors.end())
            return;
        device = it->second;
        open_descriptors.erase(it);
    }
    device->closed(fd);
}

}  // namespace sim
