// Incoming calls of the wired phone against SIPp: the automatic answer 600 ms after the INVITE,
// honoured only for INVITEs from the configured proxy's address, a CANCEL crossing the phone's 200, and
// the caller's offer in the bodies it may come in (nested multipart, none, or one the phone cannot
// read); each ends with the call-object table empty.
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

// A caller straight to the phone asking for the automatic answer, its INVITE carrying `body` of `type`
// (none when the type is empty); `rest` follows the INVITE in the scenario.
std::string offering_caller(const std::string& type, const std::string& body, const std::string& rest)
{
    const std::string via = "SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]";
    std::string invite = direct_invite(via);
    const size_t from = invite.find("      Content-Type: application/sdp\n");
    const size_t to = invite.find("    ]]>", from);
    invite.replace(from, to - from,
        type.empty() ? std::string("      Content-Length: 0\n\n")
                     : "      Content-Type: " + type + "\n      Content-Length: [len]\n\n" + body + "\n");
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"offers\">\n") + invite +
        "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" optional=\"true\" />\n" + rest +
        "</scenario>\n";
}

// The caller's ACK of the phone's final answer, without a body.
std::string plain_ack()
{
    return "  <send>\n    <![CDATA[\n\n      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n"
           "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n" +
        std::string(kCallerDialog) +
        "      [last_To:]\n      Call-ID: [call_id]\n      CSeq: 1 ACK\n      Max-Forwards: 70\n"
        "      Content-Length: 0\n\n    ]]>\n  </send>\n";
}

// An SDP offer of PCMU on port 40100 as a multipart part, wrapped in `levels` - 1 further multipart
// bodies inside the INVITE's own (boundary "b1", a plain text part before the rest).
std::string nested_offer(int levels)
{
    std::string part = "Content-Type: application/sdp\n\nv=0\no=caller 1 1 IN IP4 127.0.0.1\ns=-\n"
                       "c=IN IP4 127.0.0.1\nt=0 0\nm=audio 40100 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    for (int level = levels; level >= 2; --level) {
        const std::string b = std::string("b").append(std::to_string(level));
        part = "Content-Type: multipart/alternative;boundary=" + b + "\n\n--" + b + "\n" + part + "\n--" + b + "--";
    }
    return "--b1\nContent-Type: text/plain\n\nhello\n--b1\n" + part + "\n--b1--";
}

// The caller stands as the phone's proxy too, so that the phone's own requests of the call reach it.
class Offers : public PeerCalls {
protected:
    void SetUp() override
    {
        proxy_port = e2e::freeUdpPort();
        PeerCalls::SetUp();
    }
    Run caller(const std::string& scenario) { return peer(scenario, proxy_port, 1, 8000, true); }
};

// The offer two multipart levels down is seen: the phone's 200 answers it (PCMU alone, where an offer
// of the phone's would list its codecs), the call's media go to the offer's port once the ACK (without
// a body, as the answer was the phone's) came, and the call stays until the caller hangs up.
TEST_F(Offers, OfferInANestedMultipartPartIsAnswered)
{
    const std::string rest = "  <recv response=\"200\" />\n" + plain_ack() + "  <pause milliseconds=\"1500\" />\n" +
        in_dialog("BYE", 2, "", "bye") + "  <recv response=\"200\" response_txn=\"bye\" />\n";
    std::string scenario = offering_caller("multipart/mixed;boundary=b1", nested_offer(3), rest);
    replace_all(scenario, "      [routes]\n", "");
    Run run = caller(scenario);
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    EXPECT_TRUE(waitFor([&] { return rtp.dest.port == 40100; })) << rtp.dest.port;
    ASSERT_EQ(finish(run), 0) << log << output();
    const std::vector<std::string> oks = received(log, "SIP/2.0 200");
    ASSERT_FALSE(oks.empty()) << log;
    const size_t m = oks.front().find("m=audio ");
    ASSERT_NE(m, std::string::npos) << oks.front();
    const std::string line = oks.front().substr(m, oks.front().find_first_of("\r\n", m) - m);
    EXPECT_EQ(line.substr(line.find(" RTP/AVP")), " RTP/AVP 0") << line;
    EXPECT_EQ(received(log, "BYE ").size(), 0u) << "the phone hung up";
    EXPECT_TRUE(tableEmpties());
}

// An INVITE without an offer gets the phone's in its 200; an ACK that brings no answer leaves the call
// without media agreed, and the phone ends it with BYE at once.
TEST_F(Offers, AckWithoutTheAnswerToThePhonesOfferIsEndedWithBye)
{
    const std::string rest =
        "  <recv response=\"200\" />\n" + plain_ack() + "  <recv request=\"BYE\" />\n" + kOkToRequest;
    Run run = caller(offering_caller("", "", rest));
    ASSERT_EQ(finish(run), 0) << log << output();
    const std::vector<std::string> oks = received(log, "SIP/2.0 200");
    ASSERT_FALSE(oks.empty()) << log;
    EXPECT_NE(oks.front().find("m=audio "), std::string::npos) << "the 200 made no offer:\n" << oks.front();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_In_Call; })) << lineState(1);
}

// An offer nested deeper than the phone opens multipart bodies cannot be read: the INVITE is refused
// with 415 and the phone never rings.
TEST_F(Offers, OfferNestedPastTheFourthLevelIsRefusedWith415)
{
    const std::string rest = "  <recv response=\"415\" />\n" + plain_ack();
    Run run = caller(offering_caller("multipart/mixed;boundary=b1", nested_offer(5), rest));
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(received(log, "SIP/2.0 180").empty()) << log;
    EXPECT_TRUE(tableEmpties());
    EXPECT_EQ(lineState(1), S_State_Idle);
}

}  // namespace
