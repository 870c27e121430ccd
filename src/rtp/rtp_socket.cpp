// Opening and closing of the UDP media sockets.
#include "rtp/rtp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/section_guards.h"
#include "net/net_ports.h"
#include "rtp/rtp_exception.h"
#include "runtime/utils.h"

namespace {
// Opens an IPv4 UDP socket in fixed steps (create, non-blocking, type of service, bind) and fills
// the caller's record only after the last one succeeds. A step that fails closes the descriptor
// and throws, so the record keeps its earlier contents.
int configured_type_of_service()
{
    net_config_RA guard;
    // DSCP takes the upper six bits of the type-of-service byte, so a setting of 46 becomes 184.
    return KXConfigManager::instance()->net_config().dscp_setting << 2;
}

// Closes the descriptor and throws the failure with the errno of the step that failed.
[[noreturn]] void fail(int fd, const char* format, int code)
{
    ::close(fd);
    throw RTP_Exception(format, code);
}
}  // namespace

void RTP_Socket::Open(RTP_Socket& socket, uint16_t port, uint32_t address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw RTP_Exception("socket() failed, error code %d", get_errno());
    if (set_nonblocking(fd) != 0)
        fail(fd, "fcntl() failed, error code %d", get_errno());
    const int tos = configured_type_of_service();
    if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0)
        fail(fd, "setsockopt() failed, error code %d", get_errno());
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Read before close, which may itself change errno.
        const int code = get_errno();
        ::close(fd);
        throw RTP_Exception("RTP bind(port=%d) error code %d", static_cast<int>(port), code);
    }
    socket.descriptor = fd;
    socket.local_port = socket.public_port = port;
    // Public and local values start equal, so they serve as they are when no STUN mapping follows.
    socket.local_address = socket.public_address = address ? address : net_ports::local_address();
}

int32_t RTP_Socket::Close(RTP_Socket& socket)
{
    // A record never opened holds 0 and one already closed holds -1; both skip the close and keep
    // their value.
    if (socket.descriptor > 0) {
        ::close(socket.descriptor);
        socket.descriptor = -1;
    }
    return socket.descriptor;
}
