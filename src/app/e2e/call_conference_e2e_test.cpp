// A three-party conference of the phone with two baresip user agents registered at Kamailio: the
// second call made while the first is held, the Conference key joining both, the conference held
// and taken back as a whole (locally), one party leaving; media checked on each leg.
#include "app/e2e/baresip_calls_fixture.h"

namespace {

class BaresipConference : public BaresipCalls {
protected:
    // Both lines in the state; their states in the message otherwise.
    bool Both(int state)
    {
        return waitFor([&] { return lineState(1) == state && lineState(2) == state; });
    }
    std::string States() { return std::to_string(lineState(1)) + " " + std::to_string(lineState(2)); }
};

TEST_F(BaresipConference, ThreePartiesJoinHoldResumeAndOneLeaves)
{
    auto first = Agent("3001");
    auto second = Agent("3002");
    manager->PostEvent(new HookEvent(BN_SPEAKER, "3001", 0), false);
    ASSERT_TRUE(first->WaitEvent("CALL_ESTABLISHED", 5000)) << first->Log() << kamailio->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << States();
    // The first call held, the second party dialled on line 2.
    manager->PostEvent(new ButtonEvent(BN_HOLD, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_On_Hold; })) << States();
    manager->PostEvent(new HookEvent(BN_SEND, "3002", -1), false);
    ASSERT_TRUE(second->WaitEvent("CALL_ESTABLISHED", 5000)) << second->Log() << kamailio->Log() << States();
    ASSERT_TRUE(waitFor([&] { return lineState(2) == S_State_In_Call; })) << States();
    // Conference: the held call is taken back (a re-INVITE) and both far ends are heard. The
    // conference stands once 3001's answer is acknowledged; a hold before it would be refused.
    const Offer held = LastOffer("3001");
    manager->PostEvent(new ButtonEvent(BN_CONF, -1), false);
    ASSERT_TRUE(waitFor([&] { return Acknowledged(held); }, 10000)) << States();
    ASSERT_TRUE(Both(S_State_In_Call)) << States();
    ASSERT_TRUE(Receives(1, 10, Received(1))) << "no RTP from 3001 in the conference";
    ASSERT_TRUE(Receives(2, 10, Received(2))) << "no RTP from 3002 in the conference";
    const auto [phone1, far1] = MediaPorts(1);
    const auto [phone2, far2] = MediaPorts(2);
    // The conference held as a whole and taken back: a hold of the phone's own, the far ends are
    // not asked (no re-INVITE) and go on sending.
    auto offers = [&] {
        return Select(Frames(), [&](const Frame& f) { return f.method == "INVITE" && f.from == PhonePort(); }).size();
    };
    const size_t before = offers();
    manager->PostEvent(new ButtonEvent(BN_HOLD, -1), false);
    ASSERT_TRUE(Both(S_State_Conference_Hold)) << States();
    ASSERT_TRUE(Receives(1, 10, Received(1)));
    ASSERT_TRUE(Receives(2, 10, Received(2)));
    manager->PostEvent(new ButtonEvent(BN_HOLD, -1), false);
    ASSERT_TRUE(Both(S_State_In_Call)) << States();
    EXPECT_EQ(offers(), before);
    ASSERT_TRUE(Receives(1, 10, Received(1))) << "no RTP from 3001 after the conference resumed";
    ASSERT_TRUE(Receives(2, 10, Received(2))) << "no RTP from 3002 after the conference resumed";
    // 3001 leaves: the call with 3002 goes on, media flowing, until the phone hangs up.
    ASSERT_TRUE(first->Command("hangup")) << first->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) != S_State_In_Call; })) << States();
    EXPECT_EQ(lineState(2), S_State_In_Call);
    ASSERT_TRUE(Receives(2, 10, Received(2))) << "no RTP from 3002 after 3001 left";
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    EXPECT_TRUE(second->WaitEvent("CALL_CLOSED", 5000)) << second->Log() << States();
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    EXPECT_TRUE(Both(S_State_Idle)) << States();
    // Each baresip got the phone's media.
    const auto frames = Frames();
    EXPECT_GE(Datagrams(frames, phone1, far1), 10u);
    EXPECT_GE(Datagrams(frames, phone2, far2), 10u);
}

}  // namespace
