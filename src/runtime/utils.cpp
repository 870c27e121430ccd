// DTMF conversions, kstrftime, memory figures, random bytes and socket set-up helpers.
#include "runtime/utils.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hxl/hxl_exception.h"
#include "runtime/reg_ex.h"

// Small helpers over the C library and the kernel, independent of each other and without shared
// state. The DTMF pair maps codes 0 to 15 to characters and back, and throws on anything else. The
// memory and random helpers read from the kernel, and the socket helpers return 0 or an errno
// value.
char digitToChar(int digit)
{
    if (digit >= 0 && digit <= 9)
        return static_cast<char>('0' + digit);
    if (digit == 10)
        return '*';
    if (digit == 11)
        return '#';
    if (digit >= 12 && digit <= 15)
        return static_cast<char>('A' + digit - 12);
    throw HXL_Exception("unknown digit %d", digit);
}

int dtmf_to_code(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    // 'D' gives 15; lower-case letters are not accepted and reach the throw.
    if (c >= 'A' && c <= 'D')
        return 12 + (c - 'A');
    throw HXL_Exception("unknown dtmf '%c'", c);
}

size_t kstrftime(char* buffer, size_t size, const char* format, const struct tm* tm)
{
    const size_t count = std::strftime(buffer, size, format, tm);
    // When strftime returns 0 the buffer contents are unspecified, so they must not be searched.
    if (count == 0)
        return 0;
    const char marker = tm->tm_hour < 12 ? 'a' : 'p';
    char* p = buffer;
    while ((p = std::strstr(p, "%f")) != nullptr) {
        *p = marker;
        // Closes the gap, moving the terminator too. Each replacement shortens the text by one, so
        // a returned count of 8 for "10:05 %f" goes with 7 characters.
        std::memmove(p + 1, p + 2, std::strlen(p + 2) + 1);
        ++p;
    }
    return count;
}

namespace {

// The number after a "<label>:" line of /proc/meminfo, in kB; false when absent.
bool meminfo_kb(const char* text, const char* pattern, unsigned long& kb)
{
    // REG_NEWLINE lets ^ match at each line start, so "^Cached:" does not pick up the
    // "SwapCached:" line.
    KX::RegEx re(pattern, REG_EXTENDED | REG_NEWLINE);
    std::vector<KX::String> texts;
    if (re.match(text, texts, 2) != 2)
        return false;
    kb = std::strtoul(texts[1].c_str(), nullptr, 10);
    return true;
}

}  // namespace

int freeMemory(unsigned long& free_bytes, unsigned long& arena, unsigned long& in_use, unsigned long& free_chunks)
{
    HXL_String text;
    // If the file cannot be read, free_bytes keeps the caller's value, while the heap figures are
    // still filled in and 0 is returned.
    if (text.load_file("/proc/meminfo")) {
        KX::RegEx re("Mem:[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)"
                     "[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)[[:space:]]+([[:digit:]]+)",
            REG_EXTENDED);
        std::vector<KX::String> texts;
        unsigned long mem_free = 0;
        unsigned long cached = 0;
        // Seven texts are the whole match plus six columns; the third is free memory and the sixth
        // cached, both in bytes.
        if (re.match(text.c_str(), texts, 64) == 7) {
            free_bytes = std::strtoul(texts[3].c_str(), nullptr, 10) + std::strtoul(texts[6].c_str(), nullptr, 10);
        } else if (meminfo_kb(text.c_str(), "^MemFree:[[:space:]]+([[:digit:]]+)", mem_free) &&
            meminfo_kb(text.c_str(), "^Cached:[[:space:]]+([[:digit:]]+)", cached)) {
            // Kernels without the old "Mem:" summary line report kB per field.
            free_bytes = (mem_free + cached) * 1024UL;
        }
    }
    const struct mallinfo2 mi = mallinfo2();
    arena = mi.arena;
    in_use = mi.uordblks;
    free_chunks = mi.ordblks;
    return 0;
}

bool get_random_bytes(void* buffer, size_t n)
{
    // The kernel's generator without a descriptor (the same source as /dev/urandom); calls run per call
    // set-up, so an open and close each time would cost three system calls.
    auto* out = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < n) {
        // One call may deliver fewer bytes than asked, so the loop continues behind those already
        // stored. A signal only causes a retry, and n = 0 succeeds without a call.
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

int set_nonblocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

int set_socket_nonblocking(int fd, int seconds)
{
    timeval tv {};
    tv.tv_sec = seconds;
    // If this fails the descriptor stays in its earlier blocking mode. Zero seconds means no
    // time-out.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
        return errno;
    return set_nonblocking(fd);
}

int get_errno() { return errno; }
