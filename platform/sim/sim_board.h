// The simulated board's device seam: device files and /proc entries under one root folder.
#pragma once

#include <cstdio>
#include <string>

#include <sys/time.h>
#include <sys/types.h>

namespace sim {

// Folder that holds the simulated board ("board" in the current folder until set).
void set_board_root(const char* folder);
std::string board_root();
// The file that stands for a device or /proc path of the board ("/dev/mtd0" is
// <root>/dev/mtd0); a relative path is the root's own file.
std::string board_path(const char* path);

}  // namespace sim

// The calls the drivers make on the board's devices. Paths are the board's; each call reaches
// the file under the board root, and a request on a simulated device is answered by its
// simulator. The descriptors are real, so read, write, lseek and select work on them as usual.
int dev_open(const char* path, int flags);
FILE* dev_fopen(const char* path, const char* mode);
// -1 with errno set when the request fails, as ioctl does.
int dev_ioctl(int fd, unsigned long request, void* arg);
// write(2) and read(2), answered by the simulator for its devices.
ssize_t dev_write(int fd, const void* data, size_t size);
ssize_t dev_read(int fd, void* data, size_t size);
int dev_close(int fd);
// fsync(2): a simulated device commits what it was given.
int dev_fsync(int fd);
// select(2) on one descriptor, for reading or for writing, within the time-out (null: no limit),
// repeating an interrupted wait: 1 ready, 0 timed out, -1 with errno set. A simulated device that
// knows its state answers without a system call when it is ready, or when it is not and the time-out
// is zero.
int dev_select(int fd, bool reading, const timeval* timeout);
