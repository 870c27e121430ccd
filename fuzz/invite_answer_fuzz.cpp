// Fuzz target: the answers to the phone's own INVITE. The phone calls a peer on loopback, and the
// input is what the peer answers: provisional responses, a 200 (call control acknowledges it), a
// failure, a challenge (the phone sends the INVITE again with credentials), and whatever follows.
//
// Input: one datagram, or several split at the line "~~next~~" (each handled before the next is
// sent). In every datagram "{via}", "{from}", "{to}", "{call-id}" and "{cseq}" become the values of
// the phone's last INVITE (its Via, From, To, Call-ID and CSeq number), and "{port}" the peer's port.
// The phone's threads keep state across inputs: run the libFuzzer program with -detect_leaks=0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "config/section_guards.h"
#include "fuzz_support.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_ports.h"
#include "sip/sip_utils.h"

namespace {

// Call control of a caller: acknowledges the 200 and lets a failed or ended call go.
class Calling_Controller : public KX::SessionControllerPort {
public:
    bool TakesCalls() override { return true; }
    void KXDispatchSipEvent(SipEvent* event) override
    {
        auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
        KXSessionManager* manager = KXSessionManager::instance();
        switch (event->GetEventId()) {
        case KX_Sip_Ok:
            manager->SendAck(call);
            break;
        case KX_Sip_Call_Failed:
        case KX_Sip_Bye:
        case KX_Sip_Timeout:
            manager->DeleteCallFromHash(call);
            break;
        default:
            break;
        }
    }
};

// The value of a header line of a message ("none" when absent).
std::string header(const std::string& message, const char* name)
{
    const std::string mark = std::string("\r\n") + name + ": ";
    const size_t at = message.find(mark);
    if (at == std::string::npos)
        return "none";
    const size_t from = at + mark.size();
    return message.substr(from, message.find("\r\n", from) - from);
}

struct Phone {
    int fd = -1;
    sockaddr_in to {};
    uint16_t own_port = 0;
    unsigned sentinel = 0;
    std::random_device random;
    std::string via = "none", from = "none", to_header = "none", call_id = "none", cseq = "0";

    Phone()
    {
        fuzz::start_support_library();
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me {};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t n = sizeof me;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n);
        own_port = ntohs(me.sin_port);
        // The phone's port: one that was free a moment ago.
        me.sin_port = 0;
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&me), sizeof me);
        n = sizeof to;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&to), &n);
        ::close(probe);
        {
            sip_config_WA guard;
            sip_config& c = KXConfigManager::instance()->sip_config();
            c.phone_sip_port = ntohs(to.sin_port);
            c.validate_sip_msg = false;
            c.device_id = "2001";
            c.auth_password = "secret";
        }
        KX::SetSessionControllerFactory([]() -> KX::SessionControllerPort* { return new Calling_Controller; });
        KXSessionManager::instance()->Start();
    }

    ~Phone() { KXSessionManager::instance()->Shutdown(); }

    void send(const std::string& text)
    {
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Takes a datagram of the phone's: an INVITE gives the values the inputs' marks stand for.
    void note(const std::string& message)
    {
        if (message.compare(0, 7, "INVITE ") != 0)
            return;
        via = header(message, "Via");
        from = header(message, "From");
        to_header = header(message, "To");
        call_id = header(message, "Call-ID");
        const std::string c = header(message, "CSeq");
        cseq = c.substr(0, c.find(' '));
    }

    // Reads the phone's datagrams until one holds the text or the wait ends; false then.
    bool read_until(const std::string& text, int wait_ms)
    {
        char buffer[65536];
        for (;;) {
            if (fuzz::poll_until(fd, POLLIN, wait_ms) <= 0)
                return false;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            const std::string message(buffer, static_cast<size_t>(got));
            note(message);
            if (message.find(text) != std::string::npos)
                return true;
        }
    }

    // Sends an OPTIONS and waits for its answer: everything sent before it has been handled.
    void settle()
    {
        const std::string id = "fuzz-sentinel-" + std::to_string(random()) + "-" + std::to_string(++sentinel);
        send("OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(own_port) +
            ";branch=z9hG4bK" + id + "\r\nFrom: <sip:f@127.0.0.1>;tag=f\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " +
            id + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        if (!read_until("Call-ID: " + id, 50000)) {
            std::fprintf(stderr, "the phone stopped answering\n");
            std::abort();
        }
    }

    // A new call of profile 0 to the peer; the phone's INVITE is read. The caller holds a reference.
    Sdf_st_callObject* call()
    {
        KXSessionManager* manager = KXSessionManager::instance();
        Sdf_st_error err;
        Sdf_st_callObject* call = nullptr;
        sdf_ivk_uaInitCall(&call, &err);
        SetProfileInCallObject(call, manager->GetProfileManager(), 0, &err);
        sdf_ivk_uaSetTo(call, nullptr, "peer@127.0.0.1", own_port, "sip", &err);
        sdf_fn_uaLockMutex(&call->dCallObjectMutex);
        ++call->dRefCount;
        sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
        manager->MakeCall(CallObjectRef::Adopt(call), 40000, "127.0.0.7", "RTP/AVP", "", nullptr);
        read_until("INVITE ", 50000);
        return call;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Phone phone;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Sdf_st_callObject* call = phone.call();
    for (std::string datagram : fuzz::split_parts(input, 8)) {
        fuzz::replace_all(datagram, "{via}", phone.via);
        fuzz::replace_all(datagram, "{from}", phone.from);
        fuzz::replace_all(datagram, "{to}", phone.to_header);
        fuzz::replace_all(datagram, "{call-id}", phone.call_id);
        fuzz::replace_all(datagram, "{cseq}", phone.cseq);
        fuzz::replace_all(datagram, "{port}", std::to_string(phone.own_port));
        phone.send(datagram);
        // Twice: what the callbacks posted for call control is handled before the second sentinel.
        phone.settle();
        phone.settle();
    }
    KXSessionManager::instance()->DeleteCallFromHash(call);
    sdf_ivk_uaFreeCallObject(&call);
    phone.via = std::string("none");
    return 0;
}
