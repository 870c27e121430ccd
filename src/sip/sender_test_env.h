// Test fixture of the session manager's senders: a started manager, a UDP peer on loopback,
// message-text helpers, a line session's media and callbacks that report completed requests.
#pragma once

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "sip/profile_manager.h"
#include "sip/sip_test_env.h"
#include "sip/sip_utils.h"

// One header's value of a message text ("" when absent); name is matched at a line start.
inline std::string HeaderOf(const std::string& msg, const std::string& name)
{
    const size_t at = msg.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 4;
    return msg.substr(start, msg.find("\r\n", start) - start);
}

inline std::string BodyOf(const std::string& msg)
{
    const size_t at = msg.find("\r\n\r\n");
    return at == std::string::npos ? "" : msg.substr(at + 4);
}

inline std::string SdpLine(const std::string& msg, const std::string& prefix)
{
    const std::string body = BodyOf(msg);
    const size_t at = body.find(prefix);
    return at == std::string::npos ? "" : body.substr(at, body.find("\r\n", at) - at);
}

// The origin version of an SDP body.
inline unsigned long OriginVersion(const std::string& msg)
{
    std::istringstream in(SdpLine(msg, "o="));
    std::string user, id, version;
    in >> user >> id >> version;
    return std::stoul(version);
}

const char* const kPeerSdp =
    "v=0\r\no=peer 5 9 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 6000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";

// A response of the peer to a request text, with a To tag and an optional SDP body.
inline std::string Answer(const std::string& request, int code, const std::string& reason, const std::string& body = "")
{
    std::string to = HeaderOf(request, "To");
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=peer1";
    std::string r = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (size_t at = request.find("\r\nVia: "); at != std::string::npos; at = request.find("\r\nVia: ", at + 1))
        r += request.substr(at + 2, request.find("\r\n", at + 2) - at - 2) + "\r\n";
    r += "From: " + HeaderOf(request, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + HeaderOf(request, "Call-ID") +
        "\r\nCSeq: " + HeaderOf(request, "CSeq") + "\r\nContact: <sip:peer@127.0.0.1:" + "PORT" + ">\r\n";
    r += body.empty()
        ? "Content-Length: 0\r\n\r\n"
        : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// The peer on that port as the primary proxy and registrar of the PBX's subscription tests (no DNS
// SRV, no backup, expiries of an hour).
inline void UseProxyAt(uint16_t port)
{
    sip_config_WA guard;
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.subscription_expires = 3600;
    c.registration_expires = 3600;
    c.use_dns_srv = false;
    c.register_w_proxy = true;
    c.proxy_addr = "127.0.0.1";
    c.proxy_port = port;
    c.backup_proxy_addr = "";
}

// A line session's media as the senders read it.
struct StubSession : KX::SipSessionMedia {
    uint16_t GetLocalMediaPort() override { return encrypted ? 41002 : 41000; }
    uint16_t GetLocalMediaPortFor(bool e) override { return e ? 41002 : 41000; }
    std::string GetLocalMediaAddr() override { return address; }
    std::string GetLocalMediaProto() override { return encrypted ? "RTP/SAVP" : "RTP/AVP"; }
    bool IsEncrypted() override { return encrypted; }
    std::string GetMikeyMessage() override { return "AQEFgAAAAA"; }
    bool encrypted = false;
    std::string address = "127.0.0.9";
};

// The default callbacks, telling the controller when a request of the phone got its final answer.
struct NotingCallbacks : KX::SipCallbackPort {
    Sdf_ty_retVal Callback(
        const char* name, Sdf_st_callObject** call, Sdf_st_eventContext* ctx, Sdf_st_error* err) override
    {
        const Sdf_ty_retVal r = KX::SipCallbackPort::Callback(name, call, ctx, err);
        if (std::strcmp(name, "sdf_cbk_uaTransactionCompleted") == 0)
            RecordingController::last->note("completed");
        return r;
    }
};

class SenderTest : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        manager = new KXSessionManager;
        manager->Start();
        controller = RecordingController::last;
        controller->takes_calls = true;
        KX::SetSipCallbackPort(&callbacks);
        port = manager->GetPublicSipPort();
        profiles = dynamic_cast<KXProfileManager*>(manager->GetProfileManager());
    }
    void TearDown() override
    {
        KX::SetSipCallbackPort(nullptr);
        delete manager;
        SipTest::TearDown();
    }
    // The next datagram the peer receives whose first line starts with start (others skipped).
    std::string Next(const std::string& start)
    {
        for (int i = 0; i < 20; ++i) {
            std::string m = peer.receive(5000);
            if (m.empty())
                return "";
            if (m.compare(0, start.size(), start) == 0)
                return m;
        }
        return "";
    }
    void Reply(const std::string& request, int code, const std::string& reason, const std::string& body = "")
    {
        std::string r = Answer(request, code, reason, body);
        r.replace(r.find("PORT"), 4, std::to_string(peer.port));
        peer.send(r, port);
    }
    // The controller's next event ("sip <id>"), waiting for it; "" after 5 s.
    std::string NextEvent()
    {
        if (!controller->wait_for(events + 1))
            return "";
        return controller->snapshot()[events++];
    }
    // The next event other than the idle mute-off, which the dispatch loop sends after any event it
    // handles while the phone is muted with every line idle.
    std::string NextEventExceptMute()
    {
        std::string e;
        do
            e = NextEvent();
        while (e.rfind("mute ", 0) == 0);
        return e;
    }
    // A new call object towards the peer, with profile 0.
    Sdf_st_callObject* NewCall(uint16_t to_port = 0)
    {
        Sdf_st_callObject* call = nullptr;
        Sdf_st_error err;
        sdf_ivk_uaInitCall(&call, &err);
        EXPECT_TRUE(SetProfileInCallObject(call, profiles, 0, &err));
        sdf_ivk_uaSetTo(call, nullptr, "peer@127.0.0.1", to_port ? to_port : peer.port, "sip", &err);
        return call;
    }
    // An INVITE (or another method) from the peer; the call object call control was handed.
    Sdf_st_callObject* Incoming(const std::string& call_id, const std::string& body = kPeerSdp)
    {
        std::string text = "INVITE sip:phone@127.0.0.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:" +
            std::to_string(peer.port) + ";branch=z9hG4bK" + call_id +
            "\r\n"
            "From: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " +
            call_id +
            "\r\n"
            "CSeq: 1 INVITE\r\nContact: <sip:peer@127.0.0.1:" +
            std::to_string(peer.port) +
            ">\r\nMax-Forwards: 70\r\n"
            "Content-Type: application/sdp\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        peer.send(text, port);
        if (NextEvent() != "sip " + std::to_string(KX_Sip_Invite))
            return nullptr;
        return controller->last_call;
    }

    KXSessionManager* manager = nullptr;
    RecordingController* controller = nullptr;
    KXProfileManager* profiles = nullptr;
    uint16_t port = 0;
    size_t events = 0;  // controller events already taken
    NotingCallbacks callbacks;
    UdpPeer peer;
};
