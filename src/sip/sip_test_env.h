// Test fixture of the SIP layer: the support library, a recording controller, call objects made
// from message texts, and a UDP peer on loopback.
#pragma once

#include <memory>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/section_guards.h"
#include "runtime/events.h"
#include "runtime/runtime_test_library.h"
#include "runtime/sip_event.h"
#include "hxl/hxl_object_manager.h"
#include "net/stun_service.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_ports.h"

// A controller that records what it was handed ("button 34", "sip 8", "invalidated 8", ...).
class RecordingController : public KX::SessionControllerPort {
public:
    void DispatchHardwareEvent(ButtonEvent* e) override { note("button " + std::to_string(e->GetButton())); }
    void DispatchHardwareEvent(HookEvent* e) override { note("hook " + std::to_string(e->GetHook())); }
    void KXDispatchSipEvent(SipEvent* e) override
    {
        if (throw_on_sip)
            throw std::runtime_error("handler failed");
        last_call = static_cast<Sdf_st_callObject*>(e->GetCallObject());
        if (on_sip)
            on_sip(e);  // what call control does with the event, on the dispatch thread
        {
            std::lock_guard<std::mutex> g(m);
            failure_codes.push_back(e->GetFailureCode());
            media.push_back(e->GetMediaInfo() ? std::make_shared<SdpMediaInfo>(*e->GetMediaInfo()) : nullptr);
        }
        note("sip " + std::to_string(e->GetEventId()));
    }
    void ProcessInvalidatedTransaction(SipEvent* e) override
    {
        KX::SessionControllerPort::ProcessInvalidatedTransaction(e);
        note("invalidated " + std::to_string(e->GetEventId()));
    }
    void ProcessTimerEvent(KXEvent*) override { note("session"); }
    bool TakesCalls() override { return takes_calls; }
    bool IsDndActive() override { return dnd; }
    bool IsLineInConference(int line) override { return line >= 1 && line <= 2 && in_conference[line]; }
    bool IsConferenceOnHold() override { return conference_held; }
    bool GetTalonCallId(int line, std::string& id) override
    {
        if (line < 1 || line > 2 || !has_session[line])
            return false;
        id = talon_ids[line];
        return true;
    }
    bool OwnsCall(Sdf_st_callObject*) override { return owns_calls; }
    void SetSipState(int state) override { sip_states.push_back(state); }
    // The PBX's call features, recorded as "<feature> <arguments>".
    void ToggleDND(int on) override { note("dnd " + std::to_string(on)); }
    void NotifySessionsMute(bool on) override { note(std::string("mute ") + (on ? "1" : "0")); }
    bool StartMonitoring(Sdf_st_callObject*, const char* supervisor, const char* id, KX::String& code, KX::String& text,
        bool silent) override
    {
        note(std::string(silent ? "monitor " : "barge ") + supervisor + " " + id);
        code = "515";
        text = "No such call";
        return false;
    }
    bool ActionEncryptCall(const char* id, bool on) override { return feature("encrypt", id, on ? "on" : "off"); }
    bool DisconnectCall(const char* id, bool conference) override
    {
        return feature("disconnect", id, conference ? "conference" : "single");
    }
    bool HoldCall(const char* id, bool hold) override { return feature("hold", id, hold ? "on" : "off"); }
    bool SetAudioPath(const char* id, const char* path) override { return feature("answer", id, path); }
    bool PressButton(int button) override
    {
        note("press " + std::to_string(button));
        return true;
    }
    bool feature(const char* what, const char* id, const char* how)
    {
        note(std::string(what) + " " + id + " " + how);
        return true;
    }
    void ReleaseAllCalls(bool) override { ++releases; }

    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(s);
        cv.notify_all();
    }
    // Waits until n entries were recorded; false after 30 s, a bound only a fault reaches (a loaded
    // machine running a peer under the sanitizers may take seconds).
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return seen.size() >= n; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }

    static inline RecordingController* last = nullptr;
    static KX::SessionControllerPort* make()
    {
        last = new RecordingController;
        return last;
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;
    bool throw_on_sip = false;
    bool takes_calls = false;
    std::function<void(SipEvent*)> on_sip;  // run first for each SIP event
    bool owns_calls = false;
    std::vector<int> sip_states;  // SetSipState calls, in order
    int releases = 0;
    Sdf_st_callObject* last_call = nullptr;
    std::vector<int> failure_codes;  // of each SIP event, in order
    std::vector<std::shared_ptr<SdpMediaInfo>> media;  // a copy of each SIP event's media, or null
    bool dnd = false;
    bool conference_held = false;
    bool in_conference[3] = {};
    bool has_session[3] = {};
    std::string talon_ids[3];
};

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_udp_port()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The support library, the configuration with a free SIP port, and the recording controller.
class SipTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        KX::SetSessionControllerFactory(&RecordingController::make);
        HXL_Singleton<SIPDebugGroup>::instance()->settings().max_level = HXL_DL_DUMP;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.phone_sip_port = free_udp_port();
        c.validate_sip_msg = false;
        c.dnd_status = false;
        c.fwd_condition = 0;
        c.mute_status = false;
    }
    void TearDown() override
    {
        KX::SetSessionControllerFactory(nullptr);
        Runtime_Test::TearDown();
    }
};

// A call object decoded from a request text (its server side holds the request).
inline Sdf_st_callObject* call_from(const std::string& text)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = nullptr;
    sdf_ivk_uaInitCall(&call, &err);
    sdf_ivk_uaDecodeMessage(
        call, text.data(), static_cast<Sdf_ty_u32bit>(text.size()), Sdf_en_optDecodeBodies, nullptr, &err);
    return call;
}

// An INVITE of the given Call-ID and From tag.
inline std::string invite_text(const std::string& call_id, const std::string& tag = "a1")
{
    return "INVITE sip:phone@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK" +
        call_id +
        "\r\n"
        "From: <sip:peer@127.0.0.1>;tag=" +
        tag +
        "\r\n"
        "To: <sip:phone@127.0.0.1>\r\n"
        "Call-ID: " +
        call_id +
        "\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:peer@127.0.0.1:5999>\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n";
}

inline int ref_count_of(Sdf_st_callObject* call) { return static_cast<int>(call->dRefCount); }

// A UDP socket on 127.0.0.1 that sends to the phone and reads its answers.
class UdpPeer {
public:
    // On the given port (0: one the system chooses); bound() tells whether that worked.
    explicit UdpPeer(uint16_t on = 0, uint32_t host = INADDR_LOOPBACK)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(host);
        a.sin_port = htons(on);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~UdpPeer() { ::close(fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    void send(const std::string& text, uint16_t to)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram, or "" after ms.
    std::string receive(int ms)
    {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return {};
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    int fd = -1;
    uint16_t port = 0;
    bool ok = false;
};

// A session manager started on the configured SIP port (port_), deleted when the test ends.
class StartedSipTest : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        manager_ = new KXSessionManager;
        manager_->Start();
        port_ = manager_->GetPublicSipPort();
    }
    void TearDown() override
    {
        delete manager_;
        manager_ = nullptr;
        SipTest::TearDown();
    }

    KXSessionManager* manager_ = nullptr;
    uint16_t port_ = 0;
};

// A STUN service that only says whether it is up (the test may switch it while the receive thread asks).
class FakeStun : public KX::Stun {
public:
    bool Initialize() override { return true; }
    void Shutdown() override { }
    bool QueryBinding(std::uint16_t&, std::uint32_t&) override { return false; }
    bool AddBinding(std::uint16_t&, std::uint32_t&, int, bool) override { return false; }
    void RemoveBinding(std::uint16_t, std::uint32_t) override { }
    bool GetBinding(std::uint16_t&, std::uint32_t&) override { return false; }
    bool IsEnabled() override { return true; }
    bool IsActive() override { return active.load(); }
    bool IsNatSupported() override { return false; }
    void ServerConfigChanged(const HXL_String&) override { }
    std::atomic<bool> active {true};
};

class StunSignalling : public KX::SignallingPort {
public:
    KX::Stun* GetStun() override { return &stun; }
    FakeStun stun;
};
