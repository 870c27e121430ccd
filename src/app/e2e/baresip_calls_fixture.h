// The wired phone with real RTP, registered as 2001 at a Kamailio registrar beside baresip user
// agents (3001, 3002): calls between them by user name, the phone's media fed by a test pump, and
// the RTP datagrams of each leg counted from a capture on loopback.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/e2e/call_e2e_fixture.h"
#include "net/net_ports.h"
#include "sip/profile_manager.h"
#include "rtp/rtp_manager.h"
#include "rtp/rtp_media_ports.h"

namespace {

// The phone's address: 127.0.0.1.
class LoopbackPhone : public NetLocalAddressPort {
public:
    uint32_t GetLocalAddress() override { return 0x7F000001; }
};

// The line sessions' media slots, as the program's paging binding tells them apart.
inline RtpListenerKind LineSlots(KX::RTPSessionListener* listener)
{
    return dynamic_cast<KX::RtpListenerAdapter*>(listener) != nullptr ? RtpListenerKind::LineSession
                                                                      : RtpListenerKind::Other;
}

class BaresipCalls : public PhoneCalls {
protected:
    void SetUp() override
    {
        AudioManagerTest::SetUp();
        for (const char* program : {"kamailio", "baresip", "tshark"})
            ASSERT_TRUE(e2e::programExists(program)) << program << " is needed";
        net_ports::install(&address);
        rtp_ports::install_listener_classifier(LineSlots);
        kamailio = std::make_unique<e2e::Kamailio>("^(2001|3001|3002)$", "secret", e2e::Kamailio::kLocation);
        capture = std::make_unique<e2e::Capture>(kamailio->port, "udp");
        const uint16_t base = MediaBase();
        {
            sip_config_WA guard;
            sip_config& c = KXConfigManager::instance()->sip_config();
            c.phone_sip_port = e2e::freeUdpPort();
            c.rtp_start_port = base;
            c.validate_sip_msg = false;
            c.use_dns_srv = false;
            c.proxy_addr = "127.0.0.1";
            c.proxy_port = kamailio->port;
            c.srv_proxy_addr = c.proxy_addr;
            c.srv_proxy_port = c.proxy_port;
            c.registrar_addr = KX::String();
            c.register_w_proxy = true;
            c.registration_expires = 600;
            c.device_id = "2001";
            c.auth_password = "secret";
            c.dnd_status = false;
            c.disable_dnd = false;
            c.fwd_condition = 0;
            c.mute_status = false;
            c.encryption = 1;
        }
        rtp_manager = std::make_unique<KX::KoRTPManager>(false, static_cast<uint16_t>(base + 16));
        rtp_manager->SetStartPort(base);
        rtp_manager->Start();
        audio = std::make_unique<PlainManager>();
        binding = std::make_unique<ProxiedBinding>(rtp_manager.get(), StartAudio());
        KX::SetCallControlPort(binding.get());
        KX::install_session_controller();
        manager = new KXSessionManager;
        manager->Start();
        ctl = KX::CurrentSessionController();
        ASSERT_NE(ctl, nullptr);
        ctl->SetSipState(1);
        manager->GetProxyList(true).Lookup();
        ASSERT_TRUE(dynamic_cast<KXProfileManager*>(manager->GetProfileManager())
                        ->SetOutboundProxy(0, "127.0.0.1", kamailio->port));
        ASSERT_EQ(manager->SendRegister(600, true), 1);
        ASSERT_TRUE(waitFor([&] { return manager->GetRegistrationRecord(true).GetStatus() == 0; })) << kamailio->Log();
        idle_objects = manager->HashTableLength();  // the registration's
        pump = std::thread([this] { Pump(); });
    }
    void TearDown() override
    {
        // What the phone logged (its warnings and errors) explains most failures.
        if (HasFailure())
            std::cerr << "The phone's log:\n" << output();
        pumping = false;
        if (pump.joinable())
            pump.join();
        // As the phone's own tear-down, with the RTP manager stopped before the runtime checks
        // that every thread ended.
        if (ctl != nullptr)
            ctl->SetSipState(2);
        if (manager != nullptr) {
            manager->Shutdown();
            manager->ForgetRegistrations();  // the unregistration's call object
        }
        delete manager;
        manager = nullptr;
        KX::SetSessionControllerFactory(nullptr);
        KX::SetCallControlPort(nullptr);
        binding.reset();
        audio.reset();
        StopAudio();
        rtp_manager->Shutdown();
        rtp_manager.reset();
        kamailio.reset();
        rtp_ports::install_listener_classifier(nullptr);
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        AudioManagerTest::TearDown();
    }
    // The first of the phone's media ports: its four line pairs from here, the paging port 16 above and
    // the four encrypted pairs 1000 above, all below the ports the system hands out for port 0. Kamailio's
    // port, the phone's SIP port and baresip's are drawn from those and released before they are bound
    // again, so a media port among them would be taken before the phone binds it, or the phone's SIP
    // socket would find it taken by the media. Spread by process, for runs that share the host's network.
    static uint16_t MediaBase()
    {
        constexpr unsigned first = 20000, block = 32, span = 1008;
        unsigned low = 32768;  // the kernel's default first port for port 0
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
        const unsigned bases = low > first + span + block ? (low - first - span) / block : 1;
        return static_cast<uint16_t>(first + static_cast<unsigned>(::getpid()) % bases * block);
    }
    // The audio manager the calls are bound to, started: the fake one here, whose media the test's
    // pump sends; a fixture with the phone's own audio path gives its own and stops it in StopAudio.
    virtual AudioManager* StartAudio() { return audio.get(); }
    virtual void StopAudio() { }
    // A baresip user agent registered at the Kamailio as `user`, sending a tone of `tone` Hz and,
    // with `record`, writing what it decodes to files.
    std::unique_ptr<e2e::Baresip> Agent(const char* user, unsigned tone = 440, bool record = false)
    {
        auto agent = std::make_unique<e2e::Baresip>(user, kamailio->port, "secret", tone, record);
        EXPECT_GE(agent->ctrl, 0) << agent->Log();
        // It may have registered before its control socket was connected: its log tells then.
        EXPECT_TRUE(waitFor([&] {
            return agent->Log().find("} 200 OK") != std::string::npos || agent->WaitEvent("REGISTER_OK", 50);
        })) << agent->Log()
            << kamailio->Log();
        return agent;
    }
    // The two media ports of a line's running stream: the phone's and the far end's.
    std::pair<uint16_t, uint16_t> MediaPorts(int line)
    {
        KX::RtpInfo info {};
        if (!ctl->GetSession(static_cast<uint8_t>(line))->GetRtpInfo(&info))
            return {0, 0};
        return {static_cast<uint16_t>(info.local_port), ntohs(info.remote.sin_port)};
    }
    // Waits until the phone's line has received `packets` more RTP datagrams than `from`.
    bool Receives(int line, uint32_t packets, uint32_t from = 0)
    {
        return waitFor([&] {
            KX::RtpInfo info {};
            return ctl->GetSession(static_cast<uint8_t>(line))->GetRtpInfo(&info) && info.received >= from + packets;
        });
    }
    uint32_t Received(int line)
    {
        KX::RtpInfo info {};
        return ctl->GetSession(static_cast<uint8_t>(line))->GetRtpInfo(&info) ? info.received : 0;
    }
    // One frame of the capture: its UDP ports and length, and the SIP fields the tests look at
    // (empty when absent; the first occurrence of each).
    struct Frame {
        uint16_t from = 0;
        uint16_t to = 0;
        unsigned length = 0;
        std::string method, status, cseq_method, cseq, call_id, from_tag, to_tag, to_user, refer_to, connection,
            sipfrag;
        std::string attributes;  // the SDP's media attributes, separated by '|'
        bool Media() const { return length > 160 && method.empty() && status.empty(); }
    };
    // Every frame captured so far, read in one pass. A SIP message sent again by the same side (a
    // retransmission, when its answer came late) is kept once: the tests count messages, not sends.
    std::vector<Frame> Frames()
    {
        // Everything sent before a marker datagram is in the file once the marker is.
        e2e::RawPeer marker;
        const std::string mark = "kx-capture-mark-" + std::to_string(++marks);
        for (int i = 0; i < 100 && e2e::readFile(capture->file).find(mark) == std::string::npos; ++i) {
            marker.Send(mark, kamailio->port);
            marker.Receive(50);
        }
        // The text fields after the three UDP numbers, in the order of the members they fill.
        static const std::pair<const char*, std::string Frame::*> texts[] = {{"sip.Method", &Frame::method},
            {"sip.Status-Code", &Frame::status}, {"sip.CSeq.method", &Frame::cseq_method},
            {"sip.CSeq.seq", &Frame::cseq}, {"sip.Call-ID", &Frame::call_id}, {"sip.from.tag", &Frame::from_tag},
            {"sip.to.tag", &Frame::to_tag}, {"sip.to.user", &Frame::to_user}, {"sip.Refer-To", &Frame::refer_to},
            {"sdp.connection_info.address", &Frame::connection}, {"sipfrag.line", &Frame::sipfrag},
            {"sdp.media_attr", &Frame::attributes}};
        std::vector<std::string> argv {"tshark", "-r", capture->file, "-T", "fields", "-E", "aggregator=|", "-e",
            "udp.srcport", "-e", "udp.dstport", "-e", "udp.length"};
        for (const auto& [field, member] : texts)
            argv.insert(argv.end(), {"-e", field});
        std::vector<Frame> frames;
        std::istringstream in(e2e::runCapture(argv));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            for (size_t start = 0;;) {
                const size_t tab = line.find('\t', start);
                f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            f.resize(3 + std::size(texts));
            // The first occurrence of each field, every one of the attributes (the last field).
            for (size_t i = 0; i + 1 < f.size(); ++i)
                f[i] = f[i].substr(0, f[i].find('|'));
            Frame frame;
            frame.from = static_cast<uint16_t>(std::atoi(f[0].c_str()));
            frame.to = static_cast<uint16_t>(std::atoi(f[1].c_str()));
            frame.length = static_cast<unsigned>(std::atoi(f[2].c_str()));
            for (size_t i = 0; i < std::size(texts); ++i)
                frame.*texts[i].second = f[3 + i];
            const bool sip = !frame.method.empty() || !frame.status.empty();
            if (!sip || std::none_of(frames.begin(), frames.end(), [&](const Frame& f) { return Resent(f, frame); }))
                frames.push_back(frame);
        }
        return frames;
    }
    // Whether the SIP message `again` repeats `first`: the same sender, receiver, dialog and transaction.
    static bool Resent(const Frame& first, const Frame& again)
    {
        return first.from == again.from && first.to == again.to && first.method == again.method &&
            first.status == again.status && first.cseq == again.cseq && first.cseq_method == again.cseq_method &&
            first.call_id == again.call_id && first.from_tag == again.from_tag && first.to_tag == again.to_tag &&
            first.length == again.length;
    }
    // The frames for which `match` holds.
    template <class Match> static std::vector<Frame> Select(const std::vector<Frame>& frames, Match match)
    {
        std::vector<Frame> out;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(out), match);
        return out;
    }
    // The media datagrams (a G.711 frame of 160 bytes and more) from port `from` to port `to`.
    static size_t Datagrams(const std::vector<Frame>& frames, uint16_t from, uint16_t to)
    {
        return Select(frames, [&](const Frame& f) { return f.Media() && f.from == from && f.to == to; }).size();
    }
    // Waits while the pump runs n more periods of 20 ms.
    bool Periods(unsigned n)
    {
        const unsigned until = ticks + n;
        return waitFor([&] { return ticks >= until; });
    }
    uint16_t PhonePort() { return manager->GetPublicSipPort(); }
    // The dialog and CSeq number of the phone's latest INVITE to `user` (empty before the first).
    struct Offer {
        std::string call_id;
        long cseq = 0;
    };
    Offer LastOffer(const std::string& user)
    {
        Offer last;
        for (const Frame& f : Frames())
            if (f.method == "INVITE" && f.from == PhonePort() && f.to_user == user)
                last = {f.call_id, std::atol(f.cseq.c_str())};
        return last;
    }
    // Whether a later INVITE of the phone in the dialog of `after` was answered with 200 and the phone
    // acknowledged the answer: the offer it made (a re-INVITE taking the call back) went through. The
    // line shows "in call" for a moment before such a re-INVITE is sent, so its state alone does not tell.
    bool Acknowledged(const Offer& after)
    {
        const std::vector<Frame> frames = Frames();
        for (const Frame& ack : frames) {
            if (ack.method != "ACK" || ack.from != PhonePort() || ack.call_id != after.call_id ||
                std::atol(ack.cseq.c_str()) <= after.cseq)
                continue;
            for (const Frame& f : frames)
                if (f.status == "200" && f.cseq_method == "INVITE" && f.to == PhonePort() && f.cseq == ack.cseq &&
                    f.call_id == ack.call_id)
                    return true;
        }
        return false;
    }
    // True once the call-object table holds only the registration again (within 10 s).
    bool CallsGone()
    {
        return waitFor([&] { return manager->HashTableLength() == idle_objects; }, 10000);
    }

    LoopbackPhone address;
    std::unique_ptr<KX::KoRTPManager> rtp_manager;
    std::unique_ptr<e2e::Capture> capture;
    unsigned idle_objects = 0;
    unsigned marks = 0;
    std::atomic<unsigned> ticks {0};  // 20 ms periods the pump has run
    bool pump_media = true;  // false: the pump only counts periods
    std::atomic<bool> pumping {true};
    std::thread pump;

private:
    // Sends a PCMU frame every 20 ms on each line's stream, as the audio pump does, and drains
    // what arrived.
    void Pump()
    {
        uint8_t frame[160];
        std::memset(frame, 0x55, sizeof frame);
        uint8_t header[12] = {0x80, 0};
        uint8_t in[400];
        uint8_t in_header[12];
        auto next = std::chrono::steady_clock::now();
        while (pumping) {
            for (uint8_t line = 1; pump_media && line <= 2; ++line) {
                KXSession* session = ctl->GetSession(line);
                const int32_t id = session ? session->GetRtpId() : -1;
                if (id < 0 || session->IsRtpClosed())
                    continue;
                rtp_manager->Write(id, frame, sizeof frame, header);
                while (rtp_manager->Read(id, in, sizeof in, in_header) > 0) { }
            }
            ++ticks;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
};

}  // namespace
