// Outgoing calls of the wired phone against SIPp standing as its proxy and callee: answered and
// ended by either side, refused with 4xx/5xx/6xx, early media before the answer; each ends with the
// call-object table empty again.
#include "app/e2e/call_peer_scripts.h"

namespace {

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
    const std::string rest =
        answer("200 OK", true) + "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + kOkToRequest;
    Run run = dial(callee(rest));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << output();
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

// The session manager's talk time counts the line while the answered call is up, and stops with it.
TEST_F(OutgoingCalls, TalkTimeRunsWhileTheAnsweredCallIsUp)
{
    TalkTimeCalculator& talk = manager->GetTalkTimeCalculator();
    ASSERT_EQ(talk.ActiveLines(), 0);
    const std::string rest =
        answer("200 OK", true) + "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + kOkToRequest;
    Run run = dial(callee(rest));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << output();
    // The line shows the call before it acknowledges the answer and starts the talk time.
    EXPECT_TRUE(waitFor([&] { return talk.ActiveLines() == 1; })) << talk.ActiveLines();
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    EXPECT_EQ(talk.ActiveLines(), 0);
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
        EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_Trying && lineState(1) != S_State_Dialing; }))
            << lineState(1);
        // The user puts the speaker down before the next call.
        manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
        EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    }
}

// 183 with SDP before the answer: the line plays the callee's early media, then the 200 connects it.
TEST_F(OutgoingCalls, EarlyMediaThenTheAnswer)
{
    const std::string rest = answer("183 Session Progress", true) + "  <pause milliseconds=\"1500\" />\n" +
        answer("200 OK", true) + kAckAndByeFromCallee + callee_request("BYE", "bye") +
        "  <recv response=\"200\" response_txn=\"bye\" />\n";
    Run run = dial(callee(rest));
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Early_Media; })) << lineState(1);
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
}

// The phone hangs up while the call is still trying, and the callee's answer crosses the phone's
// CANCEL: the held-back request acknowledges the 200 and ends that call with BYE, so that the callee
// is not left in a call nobody hears. The CANCEL is answered first, as a proxy answers it hop by hop
// before the callee's 200 comes through (and the phone, which acknowledges a 200 at once, never
// meets the callee between two of its own sends).
TEST_F(OutgoingCalls, AnswerCrossingTheCancelIsAcknowledgedAndEnded)
{
    const std::string rest = std::string("  <recv request=\"CANCEL\" />\n") + kOkToRequest + answer("200 OK", true) +
        "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + kOkToRequest;
    Run run = dial(callee(rest));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_Trying; })) << lineState(1) << output();
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    ASSERT_EQ(finish(run), 0) << log << output();
    const std::vector<std::string> byes = received(log, "BYE ");
    ASSERT_EQ(byes.size(), 1u) << log;
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

// A 200 of a second dialog (another To tag, as a forking proxy would pass on) after the call was
// answered: the phone acknowledges it and ends that dialog with BYE, and the first call goes on.
TEST_F(OutgoingCalls, AnswerOfASecondDialogIsAcknowledgedAndEnded)
{
    const std::string rest = answer("200 OK", true) + "  <recv request=\"ACK\" />\n" +
        answer("200 OK", true, "forked-2") +
        "  <recv request=\"ACK\" />\n  <recv request=\"BYE\">\n    <action>\n"
        "      <ereg regexp=\"tag=forked-2\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" assign_to=\"second\" "
        "/>\n"
        "    </action>\n  </recv>\n  <Reference variables=\"second\" />\n" +
        kOkToRequest + "  <pause milliseconds=\"500\" />\n" + callee_request("BYE", "bye") +
        "  <recv response=\"200\" response_txn=\"bye\" />\n";
    Run run = dial(callee(rest));
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
}

}  // namespace
