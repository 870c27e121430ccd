// The session controller against SIPp through Kamailio: an incoming INVITE is refused, forwarded or
// answered as the phone's state and settings say, with the wired SIP stack, call control and audio.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/call_binding.h"
#include "app/call_binding_test_env.h"
#include "app/controller_binding.h"
#include "audio/audio_manager_test_env.h"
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

const char* const kAckAndBye = R"(  <send>
    <![CDATA[

      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="200" />
  <send retrans="500">
    <![CDATA[

      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 3 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
)";

void replace_all(std::string& text, const std::string& key, const std::string& value)
{
    for (size_t p; (p = text.find(key)) != std::string::npos;)
        text.replace(p, key.size(), value);
}

// Call control's port over the test managers; every request reaches the phone through Kamailio,
// the only peer that sends to it, which stands for the configured proxy.
class ProxiedBinding : public KX::CallControlBinding {
public:
    using KX::CallControlBinding::CallControlBinding;
    bool IsFromProxy(Sdf_st_callObject*) override { return true; }
};

// The phone: the session manager with the session controller, call control bound to the audio
// manager over the fakes and a recording RTP manager, SIP up; Kamailio as its proxy.
class CallAdmission : public AudioManagerTest {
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
            c.proxy_port = kamailio->port;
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
    template <class Done>
    void press(int button, Done done)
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
        replace_all(scenario, "@AFTER@", final == "200" ? kAckAndBye : kAckNonSuccess);
        replace_all(scenario, "@FINAL@", final);
        replace_all(scenario, "@PROTO@", proto);
        replace_all(scenario, "@PHONE@", std::to_string(manager->GetPublicSipPort()));
        const std::string dir = e2e::tempDir();
        e2e::writeFile(dir + "/caller.xml", scenario);
        const unsigned short port = e2e::freeUdpPort();
        e2e::Peer sipp({"sipp", "-sf", dir + "/caller.xml", "127.0.0.1:" + std::to_string(manager->GetPublicSipPort()),
                        "-rsa", "127.0.0.1:" + std::to_string(kamailio->port), "-i", "127.0.0.1", "-p",
                        std::to_string(port), "-m", "1", "-timeout", std::to_string(ms / 1000) + "s",
                        "-timeout_error", "-nostdin", "-trace_msg", "-message_file", dir + "/messages.log"},
                       dir + "/sipp.log");
        const int code = sipp.wait(ms + 2000);
        log = e2e::readFile(dir + "/sipp.log") + e2e::readFile(dir + "/messages.log");
        return code;
    }

    RecordingRtp rtp;
    std::unique_ptr<PlainManager> audio;
    std::unique_ptr<KX::CallControlBinding> binding;
    std::unique_ptr<e2e::Kamailio> kamailio;
    KXSessionManager* manager = nullptr;
    KXSessionController* ctl = nullptr;
    std::string log;
};

TEST_F(CallAdmission, DoNotDisturbDeclinesWith603)
{
    press(BN_DND, [&] { return ctl->IsDndActive(); });
    ASSERT_EQ(call("603"), 0) << log << kamailio->Log();
}

TEST_F(CallAdmission, ForwardAllRedirectsWith302ToTheTarget)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().fwd_condition = 1;
    }
    press(BN_FWD, [&] { return ctl->IsForwardActive(); });
    ASSERT_EQ(call("302"), 0) << log;
    EXPECT_NE(log.find("Contact: <sip:3000"), std::string::npos) << log;
}

TEST_F(CallAdmission, BothLinesTakenAnswers486)
{
    KXMediaHookController::instance()->SetLineState(1, LS_RINGING, false);
    KXMediaHookController::instance()->SetLineState(2, LS_RINGING, false);
    ASSERT_EQ(call("486"), 0) << log;
}

TEST_F(CallAdmission, PagingDeclinesWith603)
{
    ctl->GetSession(1)->SetCallPurpose(KXSession::CP_PAGING);
    ASSERT_EQ(call("603"), 0) << log;
}

TEST_F(CallAdmission, EncryptionMismatchIsRefusedWith606)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().encryption = 2;
    }
    ASSERT_EQ(call("606"), 0) << log;
}

TEST_F(CallAdmission, NoAnswerForwardsWith302AfterTheDelay)
{
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.fwd_condition = 2;
        c.fwd_timeout = 1500;
    }
    press(BN_FWD, [&] { return ctl->IsForwardActive(); });
    ASSERT_EQ(call("302"), 0) << log;
    EXPECT_NE(log.find("SIP/2.0 180"), std::string::npos) << log;
}

// The call is answered, acknowledged and ended as it should be, but the answered call's object stays
// in the call-object table after the BYE and is reported as a leak at exit: enabled again once the
// SIP layer frees it.
TEST_F(CallAdmission, DISABLED_AlertInfoAutoAnswerAnswersAndTheCallEnds)
{
    ASSERT_EQ(call("200", "      Alert-Info: <http://127.0.0.1/>;info=alert-autoanswer\n"), 0) << log;
    EXPECT_NE(log.find("m=audio"), std::string::npos) << log;
    // The phone's call object leaves the table once the call ended.
    for (int i = 0; i < 300 && manager->HashTableLength() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->HashTableLength(), 0u);
    EXPECT_NE(ctl->GetSession(1)->GetState(), S_State_In_Call);
}

}  // namespace
