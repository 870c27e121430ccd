// Incoming calls of the wired phone against SIPp: the automatic answer 600 ms after the INVITE,
// honoured only for INVITEs from the configured proxy's address, and a CANCEL crossing the phone's
// 200; each ends with the call-object table empty.
#include "app/e2e/call_peer_scripts.h"
#include "runtime/timer.h"

namespace {

const char* const kCallerDialog =
    "      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n";

// A caller's INVITE straight to the phone with the given top Via, asking for the automatic answer.
std::string direct_invite(const std::string& via)
{
    return "  <send retrans=\"500\">\n    <![CDATA[\n\n      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n      Via: " +
        via + "\n" + kCallerDialog +
        "      To: <sip:2001@127.0.0.1:@PHONE@>\n      Call-ID: [call_id]\n      CSeq: 1 INVITE\n"
        "      Contact: sip:caller@[local_ip]:[local_port]\n      Max-Forwards: 70\n"
        "      Alert-Info: <http://127.0.0.1/>;info=alert-autoanswer\n      Content-Type: application/sdp\n"
        "      Content-Length: [len]\n\n      v=0\n      o=caller 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 "
        "[media_ip]\n"
        "      t=0 0\n      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n\n    ]]>\n  </send>\n";
}

// Its CANCEL (same Via, so the same transaction).
std::string direct_cancel(const std::string& via)
{
    return "  <send>\n    <![CDATA[\n\n      CANCEL sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n      Via: " + via + "\n" +
        kCallerDialog +
        "      To: <sip:2001@127.0.0.1:@PHONE@>\n      Call-ID: [call_id]\n      CSeq: 1 CANCEL\n      Max-Forwards: "
        "70\n"
        "      Content-Length: 0\n\n    ]]>\n  </send>\n";
}

// A caller straight to the phone with the given top Via; the phone rings (and must not answer
// within 1.5 s, more than twice the automatic answer's delay), then the caller gives up.
std::string unanswered_caller(const std::string& via)
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"stranger\">\n") +
        direct_invite(via) +
        "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" />\n  <pause milliseconds=\"1500\" "
        "/>\n" +
        direct_cancel(via) +
        "  <recv response=\"200\" />\n  <recv response=\"487\" />\n"
        "  <send>\n    <![CDATA[\n\n      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n      Via: " +
        via + "\n" + kCallerDialog +
        "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n      Max-Forwards: 70\n      Content-Length: "
        "0\n\n"
        "    ]]>\n  </send>\n</scenario>\n";
}

// The phone with its own check of the proxy's address (the datagram's source, which the SIP stack
// writes into the top Via), both automatic-answer settings on (through the speaker), and the timer
// service that paces the automatic answer.
class AutoAnswer : public PeerCalls {
protected:
    void SetUp() override
    {
        PeerCalls::SetUp();
        if (HasFatalFailure())
            return;
        HXL_Singleton<KX::Timer>::instance()->start(1, "answertest");
        checked = std::make_unique<KX::CallControlBinding>(&rtp, audio.get());
        KX::SetCallControlPort(checked.get());
        audio_info_WA guard;
        KXConfigManager::instance()->audio_info().int_call_answer = 1;
        KXConfigManager::instance()->audio_info().ext_call_answer = 1;
    }
    void TearDown() override
    {
        HXL_Singleton<KX::Timer>::instance()->stop();
        KX::SetCallControlPort(binding.get());
        PhoneCalls::TearDown();
        checked.reset();
    }
    std::unique_ptr<KX::CallControlBinding> checked;
};

// Through the proxy the phone answers by itself, 600 ms after the INVITE reached it: SIPp sees the
// 200 no sooner than 600 ms after it sent the INVITE (and well within a loaded machine's delay).
TEST_F(AutoAnswer, ProxiedCallIsAnswered600MsAfterTheInvite)
{
    ASSERT_EQ(call("200"), 0) << log;
    const double sent = traced_at(log, "INVITE ", "CSeq: 2 INVITE");
    const double answered = traced_at(log, "SIP/2.0 200", "CSeq: 2 INVITE");
    ASSERT_GT(sent, 0) << log;
    ASSERT_GT(answered, 0) << log;
    const double ms = (answered - sent) * 1000;
    EXPECT_GE(ms, 600.0) << log;
    EXPECT_LT(ms, 2600.0) << log;
    EXPECT_NE(log.find("SIP/2.0 180"), std::string::npos) << "the phone answered without ringing first";
    EXPECT_TRUE(tableEmpties());
}

// An INVITE from any other address only rings, whatever its Via claims (a "received" naming the
// proxy is replaced by the real source); the caller's CANCEL ends it.
TEST_F(AutoAnswer, CallsFromElsewhereOnlyRing)
{
    const struct {
        const char* name;
        const char* via;
    } rows[] = {
        {"own address", "SIP/2.0/UDP 127.0.0.2:[local_port];branch=[branch]"},
        {"claims the proxy", "SIP/2.0/UDP 127.0.0.1:[local_port];received=127.0.0.1;branch=[branch]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Run run = peer(unanswered_caller(row.via), 0, 1, 8000, true, "127.0.0.2");
        EXPECT_EQ(finish(run), 0) << log << output();
        for (const std::string& ok : received(log, "SIP/2.0 200"))
            EXPECT_EQ(ok.find("CSeq: 1 INVITE"), std::string::npos) << "answered:\n" << ok;
        EXPECT_TRUE(tableEmpties());
        EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    }
}

class CrossingCancel : public PeerCalls { };

// The caller's CANCEL crosses the phone's 200: it is answered 200 and nothing more (no 487, the
// INVITE having its final answer already); the call stays up and the caller's BYE ends it.
TEST_F(CrossingCancel, CancelAfterTheAnswerLeavesTheCallUp)
{
    const std::string via = "SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-crossing";
    std::string scenario =
        std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"crossing\">\n") +
        direct_invite(via) +
        "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" optional=\"true\" />\n"
        "  <recv response=\"200\">\n    <action>\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"to\" />\n    </action>\n  </recv>\n" +
        direct_cancel(via) +
        "  <recv response=\"200\">\n    <action>\n"
        "      <ereg regexp=\"CANCEL\" search_in=\"hdr\" header=\"CSeq:\" check_it=\"true\" assign_to=\"cancel\" />\n"
        "    </action>\n  </recv>\n  <Reference variables=\"cancel\" />\n" +
        ack(1) + "  <pause milliseconds=\"1000\" />\n" + in_dialog("BYE", 2, "", "bye") +
        "  <recv response=\"200\" response_txn=\"bye\" />\n</scenario>\n";
    replace_all(scenario, "      [routes]\n", "");
    replace_all(scenario, "[last_To:]", "To: [$to]");
    Run run = peer(scenario, 0, 1, 8000, true);
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    // Once the CANCEL was answered the call is still up (the caller's BYE comes a second later).
    const auto cancelAnswered = [&] {
        for (const std::string& response : received(e2e::readFile(run.dir + "/messages.log"), "SIP/2.0 "))
            if (response.find("CSeq: 1 CANCEL") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(cancelAnswered));
    EXPECT_EQ(lineState(1), S_State_In_Call);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_EQ(log.find("SIP/2.0 487"), std::string::npos) << log;
    EXPECT_TRUE(tableEmpties());
}

}  // namespace
