// Fuzz target: a datagram at the phone's SIP port, through the network manager, the decoder and the
// dispatch loop; an OPTIONS sent after it must still be answered. Call control takes calls, so that an
// INVITE goes through the call callbacks (its offer matched and answered), and refuses each as busy.
// The phone's threads keep state across inputs: run the libFuzzer program with -detect_leaks=0 (its
// per-input leak runs are slow and unreliable with threads; leaks are the unit tests' concern).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "config/section_guards.h"
#include "fuzz_support.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_ports.h"

namespace {

// Call control that takes every call and refuses it as busy, as a phone with both lines in use does.
class Busy_Controller : public KX::SessionControllerPort {
public:
    bool TakesCalls() override { return true; }
    void KXDispatchSipEvent(SipEvent* event) override
    {
        if (event->GetEventId() != KX_Sip_Invite)
            return;
        auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
        Sdf_st_error err;
        KXSessionManager::instance()->SendErrorResponse(call, "INVITE", 486, err);
        KXSessionManager::instance()->DeleteCallFromHash(call);
    }
};

struct Phone {
    int fd = -1;
    sockaddr_in to {};
    unsigned sentinel = 0;
    std::random_device random;

    Phone()
    {
        fuzz::start_support_library();
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me {};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        // The phone's port: one that was free a moment ago.
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t n = sizeof to;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&to), &n);
        ::close(probe);
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.phone_sip_port = ntohs(to.sin_port);
        c.validate_sip_msg = false;  // reach past the port check
        KX::SetSessionControllerFactory([]() -> KX::SessionControllerPort* { return new Busy_Controller; });
        KXSessionManager::instance()->Start();
    }

    // Stops the phone's threads before the stack's own objects go at exit.
    ~Phone() { KXSessionManager::instance()->Shutdown(); }

    void send(const void* data, size_t size)
    {
        ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Sends an OPTIONS and waits for its answer: everything sent before it has been handled.
    void settle()
    {
        // Unpredictable, so that no input can carry the branch of a sentinel still to come.
        const std::string id = "fuzz-sentinel-" + std::to_string(random()) + "-" + std::to_string(++sentinel);
        sockaddr_in me {};
        socklen_t n = sizeof me;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n);
        const std::string options =
            "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(me.sin_port)) +
            ";branch=z9hG4bK" + id +
            "\r\nFrom: <sip:f@127.0.0.1>;tag=f\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " + id +
            "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        send(options.data(), options.size());
        char buffer[65536];
        for (;;) {
            if (fuzz::poll_until(fd, POLLIN, 10000) <= 0) {
                std::fprintf(stderr, "the phone stopped answering\n");
                std::abort();
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer - 1, 0);
            if (got > 0 && std::string(buffer, static_cast<size_t>(got)).find("Call-ID: " + id) != std::string::npos)
                return;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Phone phone;
    phone.send(data, size);
    phone.settle();
    return 0;
}
