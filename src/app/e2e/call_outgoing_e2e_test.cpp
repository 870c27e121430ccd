// Outgoing calls of the wired phone against SIPp standing as its proxy and callee: answered and
// ended by either side, refused with 4xx/5xx/6xx, early media before the answer; each ends with the
// call-object table empty again.
#include "app/e2e/call_e2e_fixture.h"

namespace {

// The callee's answer to the phone's INVITE (from the INVITE's own headers, so that it can be sent
// again after the ACK): status line, and an SDP body when sdp is set.
std::string answer(const std::string& status, bool sdp, const char* tag = "[pid]SIPpTag01[call_number]")
{
    std::string text = "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
                       "\n      Via: [$via]\n      From: [$caller]\n      To: [$callee];tag=" + tag + "\n"
                       "      Call-ID: [$callid]\n      CSeq: [$cseq]\n      Contact: <sip:callee@[local_ip]:[local_port]>\n";
    if (sdp)
        text += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      v=0\n"
                "      o=callee 53655765 2353687637 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n      t=0 0\n"
                "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n\n";
    else
        text += "      Content-Length: 0\n\n";
    return text + "    ]]>\n  </send>\n";
}

// A request of the callee inside the dialog, to the phone's address.
std::string callee_request(const std::string& method, const std::string& txn)
{
    return "  <send retrans=\"500\" start_txn=\"" + txn + "\">\n    <![CDATA[\n\n      " + method +
           " sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: [$callee];tag=[pid]SIPpTag01[call_number]\n"
           "      To: [$caller]\n      Call-ID: [$callid]\n      CSeq: 1 " + method + "\n      Max-Forwards: 70\n"
           "      Content-Length: 0\n\n    ]]>\n  </send>\n";
}

// The callee: takes the INVITE (keeping its headers for the answers and its own requests), then
// plays `rest`.
std::string callee(const std::string& rest)
{
    std::string keep;
    for (const char* h : {"Via:via", "From:caller", "To:callee", "Call-ID:callid", "CSeq:cseq"}) {
        const std::string pair = h;
        const size_t colon = pair.find(':');
        keep += "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"" + pair.substr(0, colon + 1) + "\" assign_to=\"" +
                pair.substr(colon + 1) + "\" />\n";
    }
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"callee\">\n"
           "  <recv request=\"INVITE\">\n    <action>\n" + keep + "    </action>\n  </recv>\n" +
           answer("100 Trying", false) + rest + "</scenario>\n";
}

const char* const kAckAndByeFromCallee = "  <recv request=\"ACK\" />\n  <pause milliseconds=\"500\" />\n";

class OutgoingCalls : public PhoneCalls {
protected:
    void SetUp() override
    {
        proxy_port = e2e::freeUdpPort();
        PhoneCalls::SetUp();
    }
    // Starts the callee on the proxy's port, then dials `number` as the keypad does with a number
    // ready (the speaker goes on with it).
    Run dial(const std::string& scenario, const char* number = "3000", int ms = 8000)
    {
        Run run = start(scenario, false, ms, proxy_port, true);
        EXPECT_TRUE(e2e::waitUdpBound(proxy_port, 5000)) << "SIPp did not start";
        manager->PostEvent(new HookEvent(BN_SPEAKER, number, 0), false);
        return run;
    }
};

// The callee answers, then hangs up: the phone answers the BYE and the call leaves the table; the
// INVITE the callee saw names the dialled number at the proxy.
TEST_F(OutgoingCalls, AnsweredCallEndedByTheCallee)
{
    const std::string rest = answer("180 Ringing", false) + answer("200 OK", true) + kAckAndByeFromCallee +
                             callee_request("BYE", "bye") + "  <recv response=\"200\" response_txn=\"bye\" />\n";
    Run run = dial(callee(rest));
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_NE(log.find("INVITE sip:3000@127.0.0.1"), std::string::npos) << log;
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_In_Call; })) << lineState(1);
}

// The phone hangs up the answered call: its BYE reaches the callee, whose 200 frees the call.
TEST_F(OutgoingCalls, AnsweredCallEndedByThePhone)
{
    const std::string rest = answer("200 OK", true) + "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + kOkToRequest;
    Run run = dial(callee(rest));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << output();
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

// Final failures of each class: the phone acknowledges them, the call ends and leaves the table.
TEST_F(OutgoingCalls, FailuresAreAcknowledgedAndEndTheCall)
{
    for (const char* status : {"486 Busy Here", "404 Not Found", "503 Service Unavailable", "603 Decline"}) {
        SCOPED_TRACE(status);
        const std::string rest = answer("180 Ringing", false) + answer(status, false) + "  <recv request=\"ACK\" />\n";
        Run run = dial(callee(rest));
        EXPECT_EQ(finish(run), 0) << log << output();
        EXPECT_TRUE(tableEmpties());
        EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_Trying && lineState(1) != S_State_Dialing; })) << lineState(1);
        // The user puts the speaker down before the next call.
        manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
        EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    }
}

// 183 with SDP before the answer: the line plays the callee's early media, then the 200 connects it.
TEST_F(OutgoingCalls, EarlyMediaThenTheAnswer)
{
    const std::string rest = answer("183 Session Progress", true) + "  <pause milliseconds=\"1500\" />\n" + answer("200 OK", true) +
                             kAckAndByeFromCallee + callee_request("BYE", "bye") + "  <recv response=\"200\" response_txn=\"bye\" />\n";
    Run run = dial(callee(rest));
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Early_Media; })) << lineState(1);
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
}

// A 200 of a second dialog (another To tag, as a forking proxy would pass on) after the call was
// answered: the phone acknowledges it and ends that dialog with BYE, and the first call goes on.
TEST_F(OutgoingCalls, AnswerOfASecondDialogIsAcknowledgedAndEnded)
{
    const std::string rest = answer("200 OK", true) + "  <recv request=\"ACK\" />\n" + answer("200 OK", true, "forked-2") +
                             "  <recv request=\"ACK\" />\n  <recv request=\"BYE\">\n    <action>\n"
                             "      <ereg regexp=\"tag=forked-2\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" assign_to=\"second\" />\n"
                             "    </action>\n  </recv>\n  <Reference variables=\"second\" />\n" +
                             kOkToRequest + "  <pause milliseconds=\"500\" />\n" + callee_request("BYE", "bye") +
                             "  <recv response=\"200\" response_txn=\"bye\" />\n";
    Run run = dial(callee(rest));
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
}

}  // namespace
