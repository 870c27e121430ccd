// Call flows of the wired phone against SIPp: incoming calls answered and ended by either side,
// cancelled, held and resumed by the peer, re-INVITEs the policy refuses, retransmitted INVITEs;
// each ends with the call-object table empty again.
#include "app/e2e/call_e2e_fixture.h"

namespace {

// The caller's offer: its origin version, connection address, protocol and direction line.
std::string offer(unsigned long long version, const std::string& address, const std::string& proto = "RTP/AVP",
    const std::string& direction = "")
{
    std::string sdp = "      v=0\n      o=caller 53655765 " + std::to_string(version) +
        " IN IP4 [local_ip]\n      s=-\n      c=IN IP4 " + address + "\n      t=0 0\n      m=audio [media_port] " +
        proto + " 0\n      a=rtpmap:0 PCMU/8000\n";
    if (!direction.empty())
        sdp += "      a=" + direction + "\n";
    if (proto == "RTP/SAVP")
        sdp += "      a=key-mgmt:mikey AQAFgM0XVAEBAAAA\n";
    return sdp + "\n";
}

// A final response that must carry `pattern` in its body (a regular expression).
std::string expect_answer(const std::string& code, const std::string& pattern, const std::string& name)
{
    return "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"" + code +
        "\">\n    <action>\n"
        "      <ereg regexp=\"" +
        pattern + "\" search_in=\"body\" check_it=\"true\" assign_to=\"" + name +
        "\" />\n"
        "    </action>\n  </recv>\n  <Reference variables=\"" +
        name + "\" />\n";
}

// The phone ends the call: its BYE comes through the proxy and is answered.
const std::string kPhoneHangsUp = std::string("  <recv request=\"BYE\" />\n") + kOkToRequest;

const char* const kAutoAnswer = "      Alert-Info: <http://127.0.0.1/>;info=alert-autoanswer\n";

class CallFlows : public PhoneCalls {
protected:
    // An incoming call that the phone answers at once: INVITE (CSeq 2) through Kamailio, its 200, the
    // ACK, then `middle` (requests from CSeq 3 on) and `end`.
    static std::string answered(const std::string& middle, const std::string& end)
    {
        std::string scenario = kCaller;
        replace_all(scenario, "@EXTRA@", kAutoAnswer);
        replace_all(scenario, "@FINAL@", "200");
        replace_all(scenario, "@PROTO@", "RTP/AVP");
        replace_all(scenario, "@AFTER@", ack(2) + middle + end);
        return scenario;
    }
    // A caller whose INVITE (CSeq 2, through Kamailio) rings, then `after`; nothing answers it.
    static std::string ringing(const std::string& after)
    {
        std::string scenario = kCaller;
        replace_all(scenario,
            "  <recv response=\"180\" optional=\"true\" />\n  <recv response=\"@FINAL@\" rrs=\"true\" />\n",
            "  <recv response=\"180\" />\n");
        replace_all(scenario, "@EXTRA@", "");
        replace_all(scenario, "@PROTO@", "RTP/AVP");
        replace_all(scenario, "@AFTER@", after);
        return scenario;
    }
    static std::string far_end_hangs_up(int cseq)
    {
        return in_dialog("BYE", cseq, "", "bye") + "  <recv response=\"200\" response_txn=\"bye\" />\n";
    }
};

// An answered call that the far end ends: the call-object table is empty afterwards and the line
// shows the far end's disconnect until the user hangs up.
TEST_F(CallFlows, FarEndByeEndsTheAnsweredCallAndFreesItsObject)
{
    ASSERT_EQ(play(answered("", far_end_hangs_up(3))), 0) << log;
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Call_End; })) << lineState(1);
}

// The user hangs up an answered call: the phone's BYE reaches the caller through the proxy's route,
// and its answer takes the call out of the table.
TEST_F(CallFlows, PhoneHangsUpTheAnsweredCallWithBye)
{
    Run run = start(answered("", kPhoneHangsUp));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; }));
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);  // the speaker that answered goes off
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

// The caller gives up before the answer: CANCEL gets 200, the INVITE 487; the call leaves the table
// and the line goes back to idle.
TEST_F(CallFlows, CancelBeforeTheAnswerEndsTheRingingCall)
{
    const std::string cancel = R"(  <send>
    <![CDATA[

      CANCEL sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      [last_Via:]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 2 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <recv response="487" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      [last_Via:]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="300" />
)";
    Run run = start(ringing(cancel));
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

// The peer holds (sendonly) and resumes (sendrecv) with re-INVITEs: the phone's answers carry the
// held address 0.0.0.0, then its own again, and the line goes to far-end hold and back.
TEST_F(CallFlows, PeerHoldsAndResumesWithReInvites)
{
    const std::string middle = in_dialog("INVITE", 3, offer(2353687638, "[media_ip]", "RTP/AVP", "sendonly")) +
        expect_answer("200", "c=IN IP4 0\\.0\\.0\\.0", "held") + ack(3) + "  <pause milliseconds=\"1500\" />\n" +
        in_dialog("INVITE", 4, offer(2353687639, "[media_ip]", "RTP/AVP", "sendrecv")) +
        expect_answer("200", "c=IN IP4 127\\.0\\.0\\.1", "resumed") + ack(4) + "  <pause milliseconds=\"1500\" />\n";
    Run run = start(answered(middle, far_end_hangs_up(5)));
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Far_End_Hold; }, 6000)) << lineState(1);
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; }, 6000)) << lineState(1);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
}

// A re-INVITE that asks for encryption the policy never allows is refused with 606, and the call's
// media stay as they were: same destination, still in the call.
TEST_F(CallFlows, ReInviteRefusedByThePolicyLeavesTheMediaUntouched)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().encryption = 3;  // never encrypted
    }
    const std::string refused = R"(  <recv response="100" optional="true" />
  <recv response="606" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      [last_Via:]
      [routes]
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 3 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="1500" />
)";
    Run run = start(
        answered(in_dialog("INVITE", 3, offer(2353687638, "[media_ip]", "RTP/SAVP")) + refused, far_end_hangs_up(4)));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; }));
    const auto before = rtp.dest;
    const size_t closed = rtp.closed.size();
    ASSERT_TRUE(waitFor(
        [&] { return e2e::readFile(run.dir + "/messages.log").find("SIP/2.0 606") != std::string::npos; }, 6000));
    EXPECT_EQ(lineState(1), S_State_In_Call);
    EXPECT_EQ(rtp.dest.port, before.port);
    EXPECT_EQ(rtp.dest.key, before.key);
    EXPECT_EQ(rtp.closed.size(), closed);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
}

// Sent straight to the phone: a retransmitted INVITE makes no second call, and the phone repeats
// its 200 until the ACK comes.
TEST_F(CallFlows, RetransmittedInviteAndUnacknowledgedAnswer)
{
    const std::string invite = R"(  <send>
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-retrans
      From: caller <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:caller@[local_ip]:[local_port]
      Max-Forwards: 70
      Alert-Info: <http://127.0.0.1/>;info=alert-autoanswer
      Content-Type: application/sdp
      Content-Length: [len]

)" + offer(1, "[media_ip]") +
        R"(    ]]>
  </send>
)";
    const std::string scenario =
        std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"retransmit\">\n") + invite +
        "  <recv response=\"100\" />\n" + invite +
        "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" optional=\"true\" />\n"
        "  <recv response=\"200\" />\n  <pause milliseconds=\"1200\" />\n" +
        R"(  <send>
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
  <pause milliseconds="1500" />
)" + in_dialog("BYE", 2, "", "bye") +
        "  <recv response=\"200\" response_txn=\"bye\" />\n</scenario>\n";
    Run run = start(scenario, false);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_EQ(lineState(2), S_State_Idle) << "the retransmission made a second call";
    size_t answers = 0;
    for (size_t p = 0; (p = log.find("SIP/2.0 200 OK", p)) != std::string::npos; ++p)
        answers += log.compare(log.find("CSeq:", p), 14, "CSeq: 1 INVITE") == 0;
    EXPECT_GE(answers, 2u) << "the answer was not repeated before the ACK";
    EXPECT_TRUE(tableEmpties());
}

// The text after `key` up to the end of its line or the next ';' or '>' in a log.
std::string field(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return text.substr(from, text.find_first_of(";>\r\n", from) - from);
}

// An INVITE sent straight to the phone with a Replaces header; the expected final response, then
// its ACK (and a BYE after a 200).
std::string replacing_call(const std::string& replaces, const std::string& final)
{
    std::string text = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"replaces\">\n") +
        R"(  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: transferee <sip:2002@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:transferee@[local_ip]:[local_port]
      Max-Forwards: 70
      Replaces: )" +
        replaces + R"(
      Content-Type: application/sdp
      Content-Length: [len]

)" + offer(1, "[media_ip]") +
        R"(    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response=")" +
        final + R"(" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      [last_Via:]
      From: transferee <sip:2002@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    if (final == "200") {
        std::string bye = in_dialog("BYE", 2, "", "bye");
        replace_all(bye, "      [routes]\n", "");
        replace_all(bye, "caller <sip:2001@", "transferee <sip:2002@");
        text += "  <pause milliseconds=\"300\" />\n" + bye + "  <recv response=\"200\" response_txn=\"bye\" />\n";
    }
    return text + "</scenario>\n";
}

// An INVITE with Replaces takes over the answered call only when its Call-ID and both tags name
// that dialog; every other one is answered 481 and the call goes on. The one that matches is
// answered and the old call gets the phone's BYE.
TEST_F(CallFlows, ReplacesTakesOverOnlyTheDialogItNames)
{
    Run first = start(answered("", kPhoneHangsUp), true, 20000);
    const std::string messages = first.dir + "/messages.log";
    ASSERT_TRUE(waitFor([&] {
        return lineState(1) == S_State_In_Call && e2e::readFile(messages).find(";tag=qelhawk") != std::string::npos;
    }));
    const std::string seen = e2e::readFile(messages);
    // The dialog: its Call-ID, the phone's tag (the To of its answer) and the caller's (the From).
    const std::string callId = field(seen, "Call-ID: "), to = "qelhawk" + field(seen, ";tag=qelhawk"),
                      from = field(seen, ">;tag=");
    ASSERT_FALSE(callId.empty());
    const struct {
        const char* name;
        std::string replaces;
    } refused[] = {
        {"unknown call", "no-such-call@127.0.0.1;to-tag=" + to + ";from-tag=" + from},
        {"wrong to-tag", callId + ";to-tag=qelhawk-0;from-tag=" + from},
        {"wrong from-tag", callId + ";to-tag=" + to + ";from-tag=x" + from},
        {"tags swapped", callId + ";to-tag=" + from + ";from-tag=" + to},
        {"no tags", callId},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(play(replacing_call(row.replaces, "481"), false), 0) << log << output();
        EXPECT_EQ(lineState(1), S_State_In_Call);
        EXPECT_EQ(lineState(2), S_State_Idle);
    }
    ASSERT_EQ(play(replacing_call(callId + ";to-tag=" + to + ";from-tag=" + from, "200"), false), 0) << log << output();
    EXPECT_EQ(finish(first), 0) << "the replaced call got no BYE\n" << log;
    EXPECT_TRUE(tableEmpties());
}

}  // namespace
