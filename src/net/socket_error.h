// The exception of the socket classes and the descriptor creation and binding they share.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "hxl/hxl_exception.h"
#include "net/ip_utils.h"

// A failed socket call: the message completed with ", error <n> (<text>)"; code is the error number,
// negative only for an interrupted call (-EINTR).
class Socket_Error : public HXL_Exception {
public:
    // Takes the code from errno at construction.
    Socket_Error(const char* format, ...);
    Socket_Error(int error_code, const char* format, ...);

    int code;

private:
    void complete(const char* format, va_list args);
};

// A new descriptor of the family that the local address (IPv4) or the system IP mode chooses; -1 with
// errno set on failure. Never throws.
int ip_socket(int type, int protocol, const IP_Address* local, int* version);

// Binds to the port and local address; ports 1 to 1023 bind with the effective user id 0, restored
// right after. Returns bind's result with its errno.
int ip_bind(int fd, std::uint16_t port, const IP_Address* local);

// The code of a failed wait or call: -EINTR for an interrupted one, else the error number.
inline int socket_error_code(int err) { return err == EINTR ? -EINTR : err; }

// Waits until fd is ready for events (POLLIN/POLLOUT) or the absolute monotonic deadline in ms passes
// (deadline -1: no limit). 1 ready, 0 timed out, -1 failed with errno set.
int wait_fd(int fd, short events, long long deadline_ms);
// The monotonic clock in ms, and the deadline of a time-out in ms (-1 stays -1).
long long monotonic_ms();
long long deadline_of(int timeout_ms);
