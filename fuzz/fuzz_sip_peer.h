// What the SIP fuzz targets share: the phone's session manager on a free loopback port, the peer's
// socket that talks to it, and the OPTIONS sentinel whose answer shows every earlier datagram handled.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "config/section_guards.h"
#include "fuzz_support.h"
#include "sip/session_manager.h"
#include "sip/sip_ports.h"

namespace fuzz {

class Sip_Peer {
public:
    // Each datagram of the phone's that the peer reads, before it is looked at.
    using Seen = std::function<void(const std::string&)>;

    // Binds the peer's socket on loopback, gives the phone a port that was free a moment ago (its
    // messages are not validated, so that inputs reach past the port check), lets configure change
    // more settings and starts the session manager with call control from the factory.
    Sip_Peer(KX::SessionControllerPort* (*factory)(), const std::function<void(sip_config&)>& configure, Seen seen)
        : seen_(std::move(seen))
    {
        start_support_library();
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me {};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t n = sizeof me;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &n);
        own_port_ = ntohs(me.sin_port);
        me.sin_port = 0;
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&me), sizeof me);
        n = sizeof phone_;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&phone_), &n);
        ::close(probe);
        {
            sip_config_WA guard;
            sip_config& c = KXConfigManager::instance()->sip_config();
            c.phone_sip_port = ntohs(phone_.sin_port);
            c.validate_sip_msg = false;
            configure(c);
        }
        KX::SetSessionControllerFactory(factory);
        KXSessionManager::instance()->Start();
    }

    // Stops the phone's threads before the stack's own objects go at exit.
    ~Sip_Peer() { KXSessionManager::instance()->Shutdown(); }

    Sip_Peer(const Sip_Peer&) = delete;
    Sip_Peer& operator=(const Sip_Peer&) = delete;

    // The peer's port, where the phone's answers go.
    uint16_t port() const { return own_port_; }

    void send(const std::string& datagram)
    {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&phone_), sizeof phone_);
    }

    // Reads the phone's datagrams, each shown to the target, until one holds the text or the wait
    // ends; false then.
    bool read_until(const std::string& text, int wait_ms) { return read(text, wait_ms, true); }

    // Sends an OPTIONS and waits for its answer: everything sent before it has been handled.
    void settle()
    {
        // Unpredictable, so that no input can carry the branch of a sentinel still to come.
        const std::string id = "fuzz-sentinel-" + std::to_string(random_()) + "-" + std::to_string(++sentinel_);
        send("OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(own_port_) +
            ";branch=z9hG4bK" + id + "\r\nFrom: <sip:f@127.0.0.1>;tag=f\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " +
            id + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        // Long enough for the slowest input on a loaded machine (a shared CPU took 21 s for one); a
        // phone that stopped answering is still reported.
        if (!read("Call-ID: " + id, 50000, false)) {
            std::fprintf(stderr, "the phone stopped answering\n");
            std::abort();
        }
    }

private:
    // As read_until; the datagram that holds the text is shown only when show_match.
    bool read(const std::string& text, int wait_ms, bool show_match)
    {
        char buffer[65536];
        for (;;) {
            if (poll_until(fd_, POLLIN, wait_ms) <= 0)
                return false;
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            const std::string message(buffer, static_cast<size_t>(got));
            const bool match = message.find(text) != std::string::npos;
            if (!match || show_match)
                seen_(message);
            if (match)
                return true;
        }
    }

    int fd_ = -1;
    sockaddr_in phone_ {};
    uint16_t own_port_ = 0;
    unsigned sentinel_ = 0;
    std::random_device random_;
    Seen seen_;
};

}  // namespace fuzz
