// Fuzz target: arbitrary byte streams in pieces (TCP) and datagrams (UDP) at an endpoint with the link's functions.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "diag/srpc.h"
#include "diag/utm_link.h"
#include "fuzz_support.h"

using namespace VF_Srpc;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

struct Endpoints {
    Srpc udp {1, Srpc::kUdp, 0, kLoopback, 3};
    Srpc tcp {4, 0, 0, kLoopback, 3};
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    // The functions are registered before either endpoint starts, so they are in place for the
    // first packet.
    Endpoints()
    {
        D_Ulctrl_::Register(&udp, srv_Ulctrl);
        D_Ulctrl_::Register(&tcp, srv_Ulctrl);
        udp.Start(false, 0);
        tcp.Start(false, 0);
    }
};

// Allocated once and never deleted, so both endpoints keep their ports and state from one input to
// the next.
Endpoints& endpoints()
{
    static Endpoints* e = new Endpoints();
    return *e;
}

sockaddr_in to(uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopback);
    return a;
}

// Discards waiting replies without blocking, so they do not pile up in the socket buffer; an empty
// datagram or a closed connection also ends the loop.
void drain(int fd)
{
    char buffer[2048];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Endpoints& e = endpoints();
    bool stream = data[0] & 1;
    // The rest is pieces: one length byte, then that many bytes.
    std::vector<std::vector<uint8_t>> pieces;
    // A length beyond the input is cut to what is left. For 01 02 AA BB 05 CC the pieces are AA BB
    // and CC, the 5 becoming 1. A zero length gives an empty piece.
    for (size_t i = 1; i < size;) {
        size_t n = data[i++];
        if (n > size - i)
            n = size - i;
        pieces.emplace_back(data + i, data + i + n);
        i += n;
    }
    if (!stream) {
        sockaddr_in a = to(e.udp.LocalPort());
        for (const auto& p : pieces) {
            sendto(e.sender, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            SrpcSelect(&e.udp, 0);
            drain(e.sender);
        }
        return 0;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = to(e.tcp.LocalPort());
    if (fuzz::connect_to(fd, &a, sizeof a)) {
        // Runs once before any data, giving the endpoint a turn with the bare connection.
        SrpcSelect(&e.tcp, 0);
        for (const auto& p : pieces) {
            // A failed write ends the input's remaining pieces, but the socket is still closed
            // below.
            if (!fuzz::write_all(fd, p.data(), p.size()))
                break;
            SrpcSelect(&e.tcp, 0);
            drain(fd);
        }
    }
    close(fd);
    // The close reaches the endpoint: its connection goes.
    SrpcSelect(&e.tcp, 0);
    return 0;
}
