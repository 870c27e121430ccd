// What the fuzz targets share: the support library started once, with its debug output silenced, and a
// folder of their own that goes when the program ends.
#pragma once

#include <ftw.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_object_manager.h"

namespace fuzz {

// A debug device that drops everything: traces of refused input would flood the fuzzer's output.
class Quiet_Device : public HXL_Debug_Device {
public:
    void lock(int) override { }
    void unlock() override { }
    void vprintf(const char*, va_list) override { }
    bool enabled() override { return false; }
    void enable(bool) override { }
    void shutdown() override { }
};

inline void start_support_library()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    HXL_Debug_Manager::set_device_factory([](const char*) -> HXL_Debug_Device* { return new Quiet_Device; });
    HXL_Object_Manager::start();
}

// The target's own folder under TMPDIR (else /tmp), named from prefix, made on the first call and
// removed with everything in it when the program exits; "" when it could not be made.
inline const std::string& private_folder(const char* prefix)
{
    // Never destroyed: the removal at exit still reads it.
    static const std::string* const folder = [prefix] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return new std::string;
        std::atexit([] {
            // Links are removed, never followed.
            ::nftw(
                private_folder("").c_str(),
                [](const char* path, const struct stat*, int, FTW*) { return std::remove(path); }, 8,
                FTW_DEPTH | FTW_PHYS);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

// Waits up to timeout_ms for the events on fd, as poll() does; a signal (libFuzzer's watchdog alarm
// comes every second) does not end the wait, which goes on for the time that remains.
inline int poll_until(int fd, short events, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p {fd, events, 0};
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

// Makes the system call again while a signal interrupts it before it did anything (libFuzzer's alarm
// comes every second); its last result.
template <typename Call> auto retry_interrupted(Call call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Connects the stream socket; a connection a signal interrupted goes on in the kernel and is waited for
// (at most 30 s). False, with errno set, when it was not made.
inline bool connect_to(int fd, const void* address, socklen_t length)
{
    if (::connect(fd, static_cast<const sockaddr*>(address), length) == 0)
        return true;
    if (errno != EINTR)
        return false;
    if (poll_until(fd, POLLOUT, 30000) != 1) {
        errno = ETIMEDOUT;
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return false;
    errno = error;
    return error == 0;
}

// Writes all the bytes to the descriptor (send() without SIGPIPE on a socket, write() on anything
// else), going on after a signal or a short write; false when the other end took no more.
inline bool write_all(int fd, const void* data, size_t size, bool socket = true)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n =
            retry_interrupted([&] { return socket ? ::send(fd, at, size, MSG_NOSIGNAL) : ::write(fd, at, size); });
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces every occurrence of what in text.
inline void replace_all(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

// The parts of an input that holds several, split at the line "~~next~~"; at most max of them.
inline std::vector<std::string> split_parts(const std::string& input, size_t max)
{
    static const char kNext[] = "~~next~~\n";
    std::vector<std::string> parts;
    for (size_t start = 0; start <= input.size() && parts.size() < max;) {
        size_t end = input.find(kNext, start);
        if (end == std::string::npos)
            end = input.size();
        parts.push_back(input.substr(start, end - start));
        start = end + sizeof kNext - 1;
    }
    return parts;
}

}  // namespace fuzz
