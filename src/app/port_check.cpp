// The start's port check: each of the phone's UDP ports is bound once, as the phone will bind it.
#include "app/port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "rtp/rtp_socket_pool.h"

namespace {

// Whether binding the port on the address fails because another socket holds it. The probe sets no
// SO_REUSEADDR, as neither the SIP nor the RTP sockets do.
bool held(uint32_t address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    const bool in_use = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return in_use;
}

}  // namespace

bool find_port_in_use(uint32_t address, uint16_t sip_port, uint16_t rtp_base, std::string& text,
    uint32_t paging_address, uint16_t paging_port)
{
    struct Port {
        uint32_t number;
        const char* what;
        uint32_t address;
    };
    Port ports[3 + 4 * KX::KoRTPSocketPool::kPairs];
    int n = 0;
    if (sip_port != 0)
        ports[n++] = Port {sip_port, "SIP", address};
    for (uint32_t group : {0u, 1000u}) {
        for (uint32_t i = 0; i < 2 * KX::KoRTPSocketPool::kPairs; ++i)
            ports[n++] = Port {rtp_base + group + i, i % 2 ? "RTCP" : "RTP", address};
    }
    if (paging_port != 0) {
        ports[n++] = Port {paging_port, "paging", paging_address};
        ports[n++] = Port {paging_port + 1u, "paging", paging_address};
    }
    for (int i = 0; i < n; ++i) {
        if (ports[i].number > 65535 || !held(ports[i].address, static_cast<uint16_t>(ports[i].number)))
            continue;
        char where[INET_ADDRSTRLEN] = "0.0.0.0";
        const in_addr in {htonl(ports[i].address)};
        inet_ntop(AF_INET, &in, where, sizeof where);
        text = "Port " + std::to_string(ports[i].number) + " (" + ports[i].what + ") is already in use on " + where +
            ": another program holds it (is a second phone running?). The phone does not start.";
        return true;
    }
    return false;
}
