// The phone wired for calls against SIPp: the session manager with the session controller, call
// control bound to the audio manager over fakes, Kamailio as its proxy, and SIPp scenarios.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/call_binding.h"
#include "app/call_binding_test_env.h"
#include "app/controller_binding.h"
#include "app/kx7_e2e_support.h"
#include "audio/audio_manager_test_env.h"
#include "board/hardware.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "sip/session_manager.h"
#include "sipkit/e2e/peers.h"

namespace {

// A caller that authenticates at the proxy, then expects the phone's answer; on 200 it
// acknowledges and hangs up. @EXTRA@ adds header lines, @FINAL@ is the expected final response.
const char* const kCaller = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="admission">
  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:caller@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="407" auth="true" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 2 INVITE
      Contact: sip:caller@[local_ip]:[local_port]
      Max-Forwards: 70
      [authentication username=2001 password=secret]
@EXTRA@      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=caller 53655765 2353687637 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] @PROTO@ 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="@FINAL@" rrs="true" />
@AFTER@</scenario>
)";

const char* const kAckNonSuccess = R"(  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

using kx7_e2e::replace_all;

// One request inside the dialog the caller opened (through the proxy's Record-Route); a body
// makes it an SDP offer. A named transaction takes its own response only.
inline std::string in_dialog(
    const std::string& method, int cseq, const std::string& sdp = "", const std::string& txn = "")
{
    std::string text = "  <send retrans=\"500\"" + (txn.empty() ? std::string() : " start_txn=\"" + txn + "\"") +
        ">\n    <![CDATA[\n\n      " + method +
        " sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n"
        "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "      [routes]\n"
        "      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
        "      [last_To:]\n"
        "      Call-ID: [call_id]\n"
        "      CSeq: " +
        std::to_string(cseq) + " " + method +
        "\n"
        "      Contact: sip:caller@[local_ip]:[local_port]\n"
        "      Max-Forwards: 70\n";
    if (sdp.empty())
        text += "      Content-Length: 0\n\n";
    else
        text += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + sdp;
    return text + "    ]]>\n  </send>\n";
}

const char* const kAck = R"(  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: @CSEQ@ ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

inline std::string ack(int cseq)
{
    std::string text = kAck;
    replace_all(text, "@CSEQ@", std::to_string(cseq));
    return text;
}

// The peer's 200 to the request of the phone it just received (its BYE).
const char* const kOkToRequest = R"(  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)";

// The caller's ACK of the answer, then its BYE and the BYE's own 200.
inline std::string ack_and_bye()
{
    return ack(2) + "  <pause milliseconds=\"200\" />\n" + in_dialog("BYE", 3, "", "bye") +
        "  <recv response=\"200\" response_txn=\"bye\" />\n";
}

// Call control's port over the test managers; every request reaches the phone through Kamailio,
// the only peer that sends to it, which stands for the configured proxy.
class ProxiedBinding : public KX::CallControlBinding {
public:
    using KX::CallControlBinding::CallControlBinding;
    bool IsFromProxy(Sdf_st_callObject*) override { return true; }
};

// The hardware's reset marker, made with the hardware object on its first use (a volume set by call
// control), in a folder of the test's own rather than the one every test of the program runs in.
struct OwnResetMarker {
    OwnResetMarker() { TRealHardware::reset_marker_path = e2e::tempDir() + "/reset.conf"; }
    ~OwnResetMarker() { TRealHardware::reset_marker_path = "reset.conf"; }
};

// The phone: the session manager with the session controller, call control bound to the audio
// manager over the fakes and a recording RTP manager, SIP up; Kamailio as its proxy, or the peer
// on proxy_port when a test sets it before SetUp.
class PhoneCalls : public AudioManagerTest {
protected:
    void SetUp() override
    {
        AudioManagerTest::SetUp();
        ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("sipp")) << "kamailio and sipp are needed";
        audio = std::make_unique<PlainManager>();
        binding = std::make_unique<ProxiedBinding>(&rtp, audio.get());
        KX::SetCallControlPort(binding.get());
        KX::install_session_controller();
        kamailio = std::make_unique<e2e::Kamailio>("2001", "secret");
        {
            sip_config_WA guard;
            sip_config& c = KXConfigManager::instance()->sip_config();
            c.phone_sip_port = e2e::freeUdpPort();
            c.validate_sip_msg = false;
            c.use_dns_srv = false;
            c.proxy_addr = "127.0.0.1";
            c.proxy_port = proxy_port != 0 ? proxy_port : kamailio->port;
            c.srv_proxy_addr = c.proxy_addr;  // the proxy in use, as the proxy list would choose it
            c.srv_proxy_port = c.proxy_port;
            c.device_id = "2001";
            c.auth_password = "secret";  // a registration the phone may start succeeds
            c.register_w_proxy = true;
            c.dnd_status = false;
            c.disable_dnd = false;
            c.fwd_condition = 0;
            c.fwd_address = "3000";
            c.fwd_timeout = 10000;
            c.mute_status = false;
            c.encryption = 1;
        }
        manager = new KXSessionManager;
        manager->Start();
        ctl = KX::CurrentSessionController();
        ASSERT_NE(ctl, nullptr);
        ctl->SetSipState(1);
        ASSERT_EQ(KXMediaHookController::instance()->GetLineState(1), LS_IDLE);
        ASSERT_NE(KXMediaHookController::GetLineSession(1), nullptr);
    }
    void TearDown() override
    {
        if (ctl != nullptr)
            ctl->SetSipState(2);  // the lines go back to the hook controller's first state
        if (manager != nullptr)
            manager->Shutdown();
        delete manager;
        KX::SetSessionControllerFactory(nullptr);
        KX::SetCallControlPort(nullptr);
        binding.reset();
        audio.reset();
        kamailio.reset();
        AudioManagerTest::TearDown();
    }
    // Posts a key as the keypad does, and waits (at most 5 s) until the controller shows its effect.
    template <class Done> void press(int button, Done done)
    {
        manager->PostEvent(new ButtonEvent(button, -1), false);
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(done()) << button_name(button) << " was not handled";
    }
    // Runs the caller once; its exit code (0: the expected final response came), with its log.
    int call(const std::string& final, const std::string& extra = "", const char* proto = "RTP/AVP", int ms = 8000)
    {
        std::string scenario = kCaller;
        replace_all(scenario, "@EXTRA@", extra);
        replace_all(scenario, "@AFTER@", final == "200" ? ack_and_bye() : kAckNonSuccess);
        replace_all(scenario, "@FINAL@", final);
        replace_all(scenario, "@PROTO@", proto);
        return play(scenario, true, ms);
    }
    // A SIPp run of one call: the scenario's text, its folder and process.
    struct Run {
        std::string dir;
        std::unique_ptr<e2e::Peer> sipp;
        int ms = 0;
    };
    // Starts SIPp on a scenario text (@PHONE@ becomes the phone's port) bound to `ip`:`port`, running
    // `calls` calls: a caller sending to the phone (through Kamailio when viaProxy), or a callee.
    Run start(std::string scenario, bool viaProxy = true, int ms = 8000, unsigned short port = 0, bool callee = false,
        int calls = 1, const char* ip = "127.0.0.1")
    {
        Run run;
        run.ms = ms;
        run.dir = e2e::tempDir();
        replace_all(scenario, "@PHONE@", std::to_string(manager->GetPublicSipPort()));
        e2e::writeFile(run.dir + "/scenario.xml", scenario);
        std::vector<std::string> argv {"sipp", "-sf", run.dir + "/scenario.xml"};
        if (!callee)
            argv.push_back("127.0.0.1:" + std::to_string(manager->GetPublicSipPort()));
        if (!callee && viaProxy)
            argv.insert(argv.end(), {"-rsa", "127.0.0.1:" + std::to_string(kamailio->port)});
        argv.insert(argv.end(),
            {"-i", ip, "-p", std::to_string(port != 0 ? port : e2e::freeUdpPort()), "-m", std::to_string(calls),
                "-timeout", std::to_string(ms / 1000) + "s", "-timeout_error", "-nostdin", "-trace_msg",
                "-message_file", run.dir + "/messages.log"});
        run.sipp = std::make_unique<e2e::Peer>(argv, run.dir + "/sipp.log");
        return run;
    }
    // Waits for the run to end: its exit code (0: the scenario went through), its log in `log`.
    int finish(Run& run)
    {
        const int code = run.sipp->wait(run.ms + 2000);
        log = e2e::readFile(run.dir + "/sipp.log") + e2e::readFile(run.dir + "/messages.log");
        return code;
    }
    int play(const std::string& scenario, bool viaProxy = true, int ms = 8000)
    {
        Run run = start(scenario, viaProxy, ms);
        return finish(run);
    }
    // Waits (at most ms) until the condition holds; its last value.
    template <class Done> static bool waitFor(Done done, int ms = 5000) { return kx7_e2e::wait_ms(done, ms); }
    // True once the call-object table is empty again (the ended call's objects went).
    bool tableEmpties()
    {
        return waitFor([&] { return manager->HashTableLength() == 0; }, 3000);
    }
    int lineState(int line) { return ctl->GetSession(static_cast<uint8_t>(line))->GetState(); }

    OwnResetMarker reset_marker;
    RecordingRtp rtp;
    std::unique_ptr<PlainManager> audio;
    std::unique_ptr<KX::CallControlBinding> binding;
    std::unique_ptr<e2e::Kamailio> kamailio;
    KXSessionManager* manager = nullptr;
    KXSessionController* ctl = nullptr;
    unsigned short proxy_port = 0;
    std::string log;
};

}  // namespace
