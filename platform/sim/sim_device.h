// The registry of simulated character devices: each board path is served by one device object.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace sim {

// A simulated character device. Every open gives a real descriptor that poll can wait on (by default an
// eventfd, which the device may signal to make it readable); calls on it reach the device. Errors return
// -1 with errno set.
class Device {
public:
    virtual ~Device() = default;
    // A new descriptor for an open, -1 with errno when none can be made. Default: a non-blocking eventfd.
    virtual int make_descriptor();
    virtual void opened(int fd) { (void)fd; }
    virtual void closed(int fd) { (void)fd; }
    // Defaults: ENOTTY for requests, EINVAL for writes and reads.
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual ssize_t read(int fd, void* data, size_t size);
    // Default: nothing to commit, 0.
    virtual int fsync(int fd);
    // Whether a read (or a write) would find the device ready now: 1 or 0 when the device knows it
    // without a wait; default -1, the descriptor's own state tells.
    virtual int ready(int fd, bool reading);
};

// Serves the board path with the device from now on; null stops serving it. Opening also needs the
// path's node under the board root, as on a board whose driver is loaded. The device outlives its use.
void register_device(const char* path, Device* device);

// Seam side. A descriptor for a served path, -1 with errno when its node is missing, or -2 when no
// device serves the path.
int device_open(const char* path, int flags);
// True when the descriptor belongs to a served device; *result is the call's result.
bool device_ioctl(int fd, unsigned long request, void* arg, int* result);
bool device_write(int fd, const void* data, size_t size, ssize_t* result);
bool device_read(int fd, void* data, size_t size, ssize_t* result);
bool device_fsync(int fd, int* result);
bool device_ready(int fd, bool reading, int* result);
// Forgets the descriptor (the caller closes it).
void device_close(int fd);

}  // namespace sim
