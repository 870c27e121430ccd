// Calls between the phone and baresip through Kamailio by registered user name: baresip calls the
// phone, the call is answered from the speaker, G.711 flows both ways, and the phone's BYE follows
// the recorded route to baresip.
#include "app/e2e/baresip_calls_fixture.h"

namespace {

// baresip 3001 dials 2001: Kamailio finds the phone's registered contact, the phone rings and is
// answered; each side's RTP reaches the other; the phone hangs up, its BYE goes through Kamailio
// and baresip answers it.
TEST_F(BaresipCalls, BaresipCallsThePhoneByUserNameAndThePhoneHangsUp)
{
    auto caller = Agent("3001");
    ASSERT_TRUE(caller->Command("dial", "sip:2001@127.0.0.1:" + std::to_string(kamailio->port))) << caller->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_Ringing; }))
        << lineState(1) << kamailio->Log() << caller->Log();
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 0), false);
    ASSERT_TRUE(caller->WaitEvent("CALL_ESTABLISHED", 5000)) << caller->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_TRUE(Receives(1, 25)) << "no RTP from baresip reached the phone";
    const auto [phone_media, far_media] = MediaPorts(1);
    ASSERT_NE(far_media, 0);
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    EXPECT_TRUE(caller->WaitEvent("CALL_CLOSED", 5000)) << caller->Log();
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    // Both media directions, and the BYE: phone → Kamailio → baresip, and baresip's 200 back.
    const auto frames = Frames();
    EXPECT_GE(Datagrams(frames, phone_media, far_media), 25u);
    EXPECT_GE(Datagrams(frames, far_media, phone_media), 25u);
    auto bye = [&](uint16_t from, uint16_t to, const char* method) {
        return Select(frames, [&](const Frame& f) {
            return f.cseq_method == "BYE" && f.method == method && f.from == from && f.to == to;
        }).size();
    };
    EXPECT_EQ(bye(PhonePort(), kamailio->port, "BYE"), 1u);
    EXPECT_EQ(bye(kamailio->port, caller->port, "BYE"), 1u);
    EXPECT_EQ(bye(caller->port, kamailio->port, ""), 1u);
}

// The phone calls baresip 3001 by its user name, puts it on hold with the Hold key and takes it
// back; then baresip holds the phone (sendonly) and resumes. Media stop and flow again with each
// step; the phone's hold offer and its answer to a hold have the connection address 0.0.0.0.
TEST_F(BaresipCalls, PhoneCallsBaresipAndEitherSideHoldsAndResumes)
{
    auto callee = Agent("3001");
    manager->PostEvent(new HookEvent(BN_SPEAKER, "3001", 0), false);
    ASSERT_TRUE(callee->WaitEvent("CALL_ESTABLISHED", 5000)) << callee->Log() << kamailio->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_TRUE(Receives(1, 10)) << "no RTP from baresip reached the phone";
    // The phone holds: baresip, told 0.0.0.0, sends nothing for half a second (25 frames).
    manager->PostEvent(new ButtonEvent(BN_HOLD, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_On_Hold; })) << lineState(1);
    const uint32_t held = Received(1);
    ASSERT_TRUE(Periods(25));
    EXPECT_EQ(Received(1), held);
    // ...and takes the call back: the media flow again.
    manager->PostEvent(new ButtonEvent(BN_HOLD, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_TRUE(Receives(1, 10)) << "no RTP after the phone's resume";
    // baresip holds (sendonly): the phone is held by the far end.
    ASSERT_TRUE(callee->Command("hold")) << callee->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_Far_End_Hold; })) << lineState(1) << callee->Log();
    ASSERT_TRUE(callee->Command("resume")) << callee->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1) << callee->Log();
    const uint32_t before = Received(1);
    ASSERT_TRUE(Receives(1, 10, before)) << "no RTP after baresip's resume";
    const auto [phone_media, far_media] = MediaPorts(1);
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    EXPECT_TRUE(callee->WaitEvent("CALL_CLOSED", 5000)) << callee->Log();
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    // The phone's offers: the call, the hold (0.0.0.0), the resume; and its answers to baresip's
    // hold and resume.
    const auto frames = Frames();
    std::vector<std::string> offers;
    for (const Frame& f :
        Select(frames, [&](const Frame& f) { return f.method == "INVITE" && f.from == PhonePort() && f.cseq != "1"; }))
        offers.push_back(f.connection);
    EXPECT_EQ(offers, (std::vector<std::string> {"127.0.0.1", "0.0.0.0", "127.0.0.1"}));
    const auto far_offers =
        Select(frames, [&](const Frame& f) { return f.method == "INVITE" && f.from == callee->port; });
    ASSERT_EQ(far_offers.size(), 2u);
    EXPECT_NE(far_offers[0].attributes.find("sendonly"), std::string::npos) << far_offers[0].attributes;
    EXPECT_NE(far_offers[1].attributes.find("sendrecv"), std::string::npos) << far_offers[1].attributes;
    EXPECT_GE(Datagrams(frames, phone_media, far_media), 10u);
    // The phone's answers to them: the held answer carries 0.0.0.0, neither a direction attribute.
    std::vector<std::string> answers;
    for (const Frame& f : Select(frames,
             [&](const Frame& f) { return f.status == "200" && f.cseq_method == "INVITE" && f.from == PhonePort(); })) {
        answers.push_back(f.connection);
        for (const char* direction : {"sendonly", "recvonly", "inactive", "sendrecv"})
            EXPECT_EQ(f.attributes.find(direction), std::string::npos) << f.attributes;
    }
    EXPECT_EQ(answers, (std::vector<std::string> {"0.0.0.0", "127.0.0.1"}));
}

// Blind transfer: the phone talks to 3001, presses Transfer (the call is held, line 2 opens for
// dialling) and completes with 3002 dialled. 3001 takes the REFER, calls 3002 through Kamailio and
// reports success; the phone's call ends and the two baresip talk to each other.
TEST_F(BaresipCalls, BlindTransferJoinsTheTwoFarEnds)
{
    auto transferee = Agent("3001");
    auto target = Agent("3002");
    manager->PostEvent(new HookEvent(BN_SPEAKER, "3001", 0), false);
    ASSERT_TRUE(transferee->WaitEvent("CALL_ESTABLISHED", 5000)) << transferee->Log() << kamailio->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_TRUE(Receives(1, 10)) << "no RTP from baresip reached the phone";
    manager->PostEvent(new HookEvent(BN_TRANS, nullptr, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_On_Hold && lineState(2) == S_State_Dialing; }))
        << lineState(1) << " " << lineState(2);
    manager->PostEvent(new HookEvent(BN_TRANS, "3002", -1), false);
    // 3001 calls 3002; both get media from each other.
    ASSERT_TRUE(target->WaitEvent("CALL_ESTABLISHED", 5000)) << target->Log() << transferee->Log() << kamailio->Log();
    EXPECT_TRUE(target->WaitEvent("CALL_RTPESTAB", 5000)) << target->Log();
    EXPECT_TRUE(transferee->WaitEvent("CALL_RTPESTAB", 5000, 2)) << transferee->Log();
    // The phone's call with 3001 ends (its BYE follows the accepted REFER); 3001 stays in call with 3002.
    EXPECT_TRUE(transferee->WaitEvent("CALL_CLOSED", 5000)) << transferee->Log();
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle && lineState(2) == S_State_Idle; }))
        << lineState(1) << " " << lineState(2);
    // Their call lasts until 3002 hangs up.
    ASSERT_TRUE(target->Command("hangup")) << target->Log();
    EXPECT_TRUE(transferee->WaitEvent("CALL_CLOSED", 5000, 2)) << transferee->Log();
    // The REFER went from the phone through Kamailio, naming 3002.
    const auto refers = Select(Frames(), [&](const Frame& f) { return f.method == "REFER" && f.from == PhonePort(); });
    ASSERT_EQ(refers.size(), 1u);
    EXPECT_EQ(refers[0].refer_to, "sip:3002@127.0.0.1:" + std::to_string(kamailio->port));
}

// Attended transfer: the phone talks to 3001, presses Transfer, dials 3002 on the consult line and,
// once 3002 answered, presses Transfer again: the REFER to 3001 names the consult dialog with
// Replaces (Call-ID with "@" escaped, 3002's tag, the phone's tag, in angle brackets). 3001 calls
// 3002 through Kamailio (this baresip sends no Replaces header: 3002 takes it as a second call),
// reports success in a NOTIFY that the phone answers, and the two far ends talk.
TEST_F(BaresipCalls, AttendedTransferNamesTheConsultDialogAndTheFarEndsMeet)
{
    auto transferee = Agent("3001");
    auto target = Agent("3002");
    manager->PostEvent(new HookEvent(BN_SPEAKER, "3001", 0), false);
    ASSERT_TRUE(transferee->WaitEvent("CALL_ESTABLISHED", 5000)) << transferee->Log() << kamailio->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    manager->PostEvent(new HookEvent(BN_TRANS, nullptr, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_On_Hold && lineState(2) == S_State_Dialing; }))
        << lineState(1) << " " << lineState(2);
    manager->PostEvent(new HookEvent(BN_SEND, "3002", -1), false);
    ASSERT_TRUE(target->WaitEvent("CALL_ESTABLISHED", 5000)) << target->Log() << kamailio->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(2) == S_State_In_Call; })) << lineState(2);
    ASSERT_TRUE(Receives(2, 10)) << "no RTP from the consulted baresip";
    manager->PostEvent(new HookEvent(BN_TRANS, nullptr, -1), false);
    ASSERT_TRUE(target->WaitEvent("CALL_ESTABLISHED", 5000, 2)) << target->Log() << transferee->Log();
    EXPECT_TRUE(transferee->WaitEvent("CALL_RTPESTAB", 5000, 2)) << transferee->Log();
    auto answered_success = [&](const std::vector<Frame>& frames) {
        return Select(frames,
                   [&](const Frame& f) {
                       return f.method == "NOTIFY" && f.to == PhonePort() && f.sipfrag.rfind("SIP/2.0 200", 0) == 0;
                   })
                   .size() == 1 &&
            Select(frames, [&](const Frame& f) {
                return f.status == "200" && f.cseq_method == "NOTIFY" && f.from == PhonePort();
            }).size() == 2;
    };
    ASSERT_TRUE(waitFor([&] { return answered_success(Frames()); }, 8000));
    // The far ends end their calls (3002 the consult call too, should its hang-up have left it);
    // the phone's calls end with them.
    ASSERT_TRUE(target->Command("hangup")) << target->Log();
    ASSERT_TRUE(transferee->WaitEvent("CALL_CLOSED", 5000)) << transferee->Log();
    ASSERT_TRUE(transferee->Command("hangup")) << transferee->Log();
    EXPECT_TRUE(transferee->WaitEvent("CALL_CLOSED", 5000, 2)) << transferee->Log();
    target->Command("hangup");
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    // The Refer-To: the consult call's callee with the dialog it replaces.
    const auto frames = Frames();
    const auto consult = Select(frames, [&](const Frame& f) {
        return f.method == "INVITE" && f.from == PhonePort() && f.to_user == "3002" && f.cseq == "2";
    });
    ASSERT_EQ(consult.size(), 1u);
    const auto answer = Select(frames, [&](const Frame& f) {
        return f.status == "200" && f.cseq_method == "INVITE" && f.to == PhonePort() && f.call_id == consult[0].call_id;
    });
    ASSERT_EQ(answer.size(), 1u);
    const auto refers = Select(frames, [&](const Frame& f) { return f.method == "REFER" && f.from == PhonePort(); });
    ASSERT_EQ(refers.size(), 1u);
    // Its Call-ID "x@127.0.0.1" written with "@" escaped.
    std::string call_id = consult[0].call_id;
    ASSERT_NE(call_id.find('@'), std::string::npos);
    call_id.replace(call_id.find('@'), 1, "%40");
    EXPECT_EQ(refers[0].refer_to,
        "<sip:3002@127.0.0.1:" + std::to_string(kamailio->port) + "?Replaces=" + call_id + "%3Bto-tag%3D" +
            answer[0].to_tag + "%3Bfrom-tag%3D" + consult[0].from_tag + ">");
    EXPECT_EQ(Select(frames, [&](const Frame& f) { return f.status == "202" && f.to == PhonePort(); }).size(), 1u);
}

}  // namespace
