// Reading and writing the board driver's /proc/sys/dev entries; the privilege guard.
#include "board/kernel_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hxl/hxl_assert.h"
#include "sim/sim_board.h"

namespace {

// "/proc/sys/dev/" + name in a 64-character buffer; false when it does not fit.
bool entry_path(char (&path)[64], const char* name)
{
    const int n = snprintf(path, sizeof path, "/proc/sys/dev/%s", name);
    if (n < 0 || n >= int(sizeof path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

}  // namespace

long read_proc_sys_dev(const char* name, long default_value)
{
    char path[64];
    const int fd = entry_path(path, name) ? dev_open(path, O_RDONLY) : -1;
    if (fd < 0) {
        const int error = errno;
        hxl_eprintf("Cannot open (r) '%s', errno = %d (%s)\n", path, error, errno_text(error));
        return default_value;
    }
    char text[64];
    const ssize_t n = dev_read(fd, text, sizeof text - 1);
    dev_close(fd);
    if (n <= 0)
        return default_value;
    text[n] = '\0';
    errno = 0;
    const long value = strtol(text, nullptr, 0);
    if (errno != 0)
        return default_value;
    return value;
}

bool write_proc_sys_dev(const char* name, long value)
{
    char path[64];
    const int fd = entry_path(path, name) ? dev_open(path, O_WRONLY | O_TRUNC) : -1;
    if (fd < 0) {
        const int error = errno;
        hxl_eprintf("Cannot open (w) '%s', errno = %d (%s)\n", path, error, errno_text(error));
        return false;
    }
    char text[32];
    const int length = snprintf(text, sizeof text, "%ld", value);
    const bool ok = dev_write(fd, text, size_t(length)) == length;
    dev_close(fd);
    return ok;
}

RootPrivilegeGuard::RootPrivilegeGuard()
    : euid_(geteuid())
    , egid_(getegid())
{
    (void)euid_;
    (void)egid_;
}
