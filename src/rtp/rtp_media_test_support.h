// Test fixture of the RTP media classes: the phone on 127.0.0.1, traces captured, UDP peers and RTP packet bytes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/net_ports.h"
#include "runtime/runtime_test_library.h"
#include "sipkit/e2e/process_group.h"

// Fixed ports of one test process, apart from those of other test processes run at the same time: a block
// of 32 ports per process (by its pid) holds the plain pairs (0-7), the paging pair (16-17) and the far ends
// (18-31); the encrypted pairs sit 1000 higher, at offset 8 of a block no other process uses for them. Every
// block stays below 32768, where the system's own ephemeral ports begin, so that no client socket of another
// process holds one of them.
inline uint16_t test_base_port()
{
    static const uint16_t base = static_cast<uint16_t>(10000 + (::getpid() % 660) * 32);
    return base;
}
inline const int B = test_base_port();  // first plain pair
inline const int E = B + 1000;  // first encrypted pair
inline const int G = B + 16;  // paging pair
inline uint16_t port_of(int value) { return static_cast<uint16_t>(value); }
inline std::string port_text(int value) { return std::to_string(value); }

// The phone's own address as the application would give it.
class RtpTestAddress : public NetLocalAddressPort {
public:
    uint32_t GetLocalAddress() override { return 0x7F000001; }
};

// Runs the support library with the phone's address at 127.0.0.1; tests raise the trace levels they read.
class RtpMediaTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        net_ports::install(&address_);
    }
    void TearDown() override
    {
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        Runtime_Test::TearDown();
    }
    // Raises a group to the given level (made on first use by the class under test).
    template <class Group> static void trace(int level = HXL_DL_DUMP)
    {
        HXL_Singleton<Group>::instance()->settings().max_level = level;
    }

private:
    RtpTestAddress address_;
};

// A UDP socket on 127.0.0.1 standing for the far end.
class UdpPeer {
public:
    explicit UdpPeer(uint16_t port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = address(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "bind " << port;
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    static sockaddr_in address(uint16_t port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(0x7F000001);
        return a;
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    void send_to(uint16_t port, const std::vector<uint8_t>& bytes) const
    {
        sockaddr_in a = address(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram, waiting at most timeout_ms; empty when none came.
    std::vector<uint8_t> receive(int timeout_ms = 2000, sockaddr_in* from = nullptr) const
    {
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return {};
        uint8_t buffer[4096];
        sockaddr_in source {};
        socklen_t n = sizeof source;
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &n);
        if (from)
            *from = source;
        return got < 0 ? std::vector<uint8_t> {} : std::vector<uint8_t>(buffer, buffer + got);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

inline uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
        static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// An RTP packet: version 2 header (no CSRC, no extension), then the payload.
inline std::vector<uint8_t> rtp_packet(uint8_t type, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
    std::vector<uint8_t> payload, bool marker = false, uint8_t first_byte = 0x80)
{
    const uint8_t header[] = {first_byte, static_cast<uint8_t>((marker ? 0x80 : 0) | type),
        static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), static_cast<uint8_t>(timestamp >> 24),
        static_cast<uint8_t>(timestamp >> 16), static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp),
        static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
        static_cast<uint8_t>(ssrc)};
    // Made at its full size: growing a vector of the header trips a false -Warray-bounds of g++ 12 at -O3.
    std::vector<uint8_t> p(sizeof header + payload.size());
    std::copy(std::begin(header), std::end(header), p.begin());
    std::copy(payload.begin(), payload.end(), p.begin() + sizeof header);
    return p;
}

// A telephone-event payload: event, end flag with volume 10, duration.
inline std::vector<uint8_t> dtmf_payload(uint8_t event, bool end, uint16_t duration)
{
    return {event, static_cast<uint8_t>((end ? 0x80 : 0) | 10), static_cast<uint8_t>(duration >> 8),
        static_cast<uint8_t>(duration)};
}

// Sets configuration values the RTP classes read.
inline void set_rtp_config(
    uint16_t start_port, int sym_policy = 0, int max_jitter = 4, int jb_mode = 0, uint16_t dtmf = 101)
{
    {
        sip_config_WA guard;
        auto& sip = KXConfigManager::instance()->sip_config();
        sip.rtp_start_port = start_port;
        sip.sym_rtp_policy = sym_policy;
        sip.set_dtmf_payload(dtmf);
    }
    audio_info_WA guard;
    auto& audio = KXConfigManager::instance()->audio_info();
    audio.max_jitter = max_jitter;
    audio.jb_mode = jb_mode;
}

// A SIP answerer just able to take baresip's INVITE and answer it with our session's address.
class MiniUas {
public:
    explicit MiniUas(uint16_t port)
        : socket_(port)
    {
    }
    uint16_t port() const { return socket_.port(); }
    // Answers the INVITE (waiting at most timeout_ms); the far end's RTP port from its offer, or 0.
    uint16_t answer(uint16_t media_port, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 500) {
            sockaddr_in from {};
            const auto bytes = socket_.receive(500, &from);
            if (bytes.empty())
                continue;
            const std::string request(bytes.begin(), bytes.end());
            if (request.rfind("INVITE ", 0) != 0)
                continue;
            std::string reply = "SIP/2.0 200 OK\r\n";
            for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:"})
                reply += header(request, name) + "\r\n";
            reply += header(request, "To:") + ";tag=kx7e2e\r\n";
            reply +=
                "Contact: <sip:phone@127.0.0.1:" + std::to_string(port()) + ">\r\nContent-Type: application/sdp\r\n";
            const std::string sdp =
                "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                std::to_string(media_port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
            reply += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
            ::sendto(socket_.fd(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            const size_t m = request.find("m=audio ");
            return m == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(request.c_str() + m + 8));
        }
        return 0;
    }

private:
    static std::string header(const std::string& message, const char* name)
    {
        const size_t at = message.find(std::string("\n") + name);
        if (at == std::string::npos)
            return name;
        return message.substr(at + 1, message.find('\r', at + 1) - at - 1);
    }
    UdpPeer socket_;
};

// Starts baresip with the configuration in `folder`, output to `log`, dialling the answerer on uas_port;
// in a process group of its own, which test_peers::end_group ends.
inline pid_t spawn_baresip(const std::string& folder, uint16_t uas_port, const std::string& log)
{
    const std::string dial = "/dial sip:phone@127.0.0.1:" + std::to_string(uas_port);
    const pid_t pid = test_peers::fork_in_own_group();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl("/usr/bin/baresip", "baresip", "-f", folder.c_str(), "-e", dial.c_str(), "-t", "30",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}
