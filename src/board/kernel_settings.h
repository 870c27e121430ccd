// The board driver's integer entries under /proc/sys/dev, and the scoped privilege guard of device access.
#pragma once

#include <sys/types.h>

#include "runtime/errno_text.h"

// The number in "/proc/sys/dev/" + name (decimal, 0x hexadecimal or leading-zero octal), or the default
// when the entry cannot be opened, is empty or holds a number out of range. Text that starts with no
// number gives 0. A failed open prints "Cannot open (r) ..." on standard error.
long read_proc_sys_dev(const char* name, long default_value);
// Writes the value as decimal text, without a newline; true when every character was written.
bool write_proc_sys_dev(const char* name, long value);

// Marks a stretch of device access that needs privileges. It records the effective user and group ids
// and never changes them: the process keeps its own ids, and device access that needs more is granted
// through capabilities given to the program. restore() leaves the ids as recorded.
class RootPrivilegeGuard {
public:
    RootPrivilegeGuard();
    ~RootPrivilegeGuard() { restore(); }
    RootPrivilegeGuard(const RootPrivilegeGuard&) = delete;
    RootPrivilegeGuard& operator=(const RootPrivilegeGuard&) = delete;

    void restore() { }

private:
    uid_t euid_;
    gid_t egid_;
};
