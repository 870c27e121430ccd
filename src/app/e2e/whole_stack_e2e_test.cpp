// The whole call stack driven as the keypad and hook would, against Kamailio and two baresip agents
// (3001 sending 440 Hz, 3002 660 Hz): registration, an outgoing and an incoming call with audio both
// ways, hold from either side, a conference and an attended transfer, and a blind transfer; at each
// step what the peers saw and what the simulated handset played.
#include "app/e2e/handset_calls_fixture.h"

namespace {

class WholeStack : public HandsetCalls {
protected:
    void Press(int button) { manager->PostEvent(new ButtonEvent(button, -1), false); }
    // The handset lifted (dialling `number` when given) or put down.
    void Lift(const char* number = nullptr) { manager->PostEvent(new HookEvent(BN_HOOK, number, 0), false); }
    void PutDown() { manager->PostEvent(new HookEvent(BN_HOOK, nullptr, 1), false); }
    // Keys the keypad sends as hook events: Send with the number dialled, Transfer (with the number of a
    // blind transfer).
    void Send(const char* number) { manager->PostEvent(new HookEvent(BN_SEND, number, -1), false); }
    void Transfer(const char* number = nullptr) { manager->PostEvent(new HookEvent(BN_TRANS, number, -1), false); }
    bool Lines(int one, int two)
    {
        return waitFor([&] { return lineState(1) == one && lineState(2) == two; });
    }
    std::string States() { return std::to_string(lineState(1)) + " " + std::to_string(lineState(2)); }
};

TEST_F(WholeStack, RegistersCallsHoldsConferencesAndTransfersWithTheHandsetHearingEachStep)
{
    auto a = Agent("3001", 440, true);
    auto b = Agent("3002", 660, true);
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailio->port);

    {
        SCOPED_TRACE("registration");
        const auto frames = Frames();
        const auto registers =
            Select(frames, [&](const Frame& f) { return f.method == "REGISTER" && f.from == PhonePort(); });
        EXPECT_EQ(registers.size(), 2u);  // the challenged one, then the one with credentials
        EXPECT_EQ(
            Select(frames,
                [&](const Frame& f) { return f.cseq_method == "REGISTER" && f.status == "200" && f.to == PhonePort(); })
                .size(),
            1u);
    }
    {
        SCOPED_TRACE("outgoing call to 3001, held and taken back, hung up");
        Lift("3001");
        ASSERT_TRUE(a->WaitEvent("CALL_ESTABLISHED", 5000)) << a->Log() << kamailio->Log();
        ASSERT_TRUE(Lines(S_State_In_Call, S_State_Idle)) << States();
        EXPECT_TRUE(Hears({440}));
        Press(BN_HOLD);
        ASSERT_TRUE(Lines(S_State_On_Hold, S_State_Idle)) << States();
        EXPECT_TRUE(Silent());
        Press(BN_HOLD);
        ASSERT_TRUE(Lines(S_State_In_Call, S_State_Idle)) << States();
        EXPECT_TRUE(Hears({440}));
        PutDown();
        ASSERT_TRUE(a->WaitEvent("CALL_CLOSED", 5000)) << a->Log();
        ASSERT_TRUE(Lines(S_State_Idle, S_State_Idle)) << States();
        EXPECT_TRUE(Silent());
        EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    }
    {
        SCOPED_TRACE("incoming call from 3002, held by it and taken back");
        ASSERT_TRUE(b->Command("dial", "sip:2001@" + proxy)) << b->Log();
        ASSERT_TRUE(Lines(S_State_Ringing, S_State_Idle)) << States() << kamailio->Log();
        Lift();
        ASSERT_TRUE(b->WaitEvent("CALL_ESTABLISHED", 5000)) << b->Log();
        ASSERT_TRUE(Lines(S_State_In_Call, S_State_Idle)) << States();
        EXPECT_TRUE(Hears({660}));
        ASSERT_TRUE(b->Command("hold")) << b->Log();
        ASSERT_TRUE(Lines(S_State_Far_End_Hold, S_State_Idle)) << States();
        EXPECT_TRUE(Silent());
        ASSERT_TRUE(b->Command("resume")) << b->Log();
        ASSERT_TRUE(Lines(S_State_In_Call, S_State_Idle)) << States();
        EXPECT_TRUE(Hears({660}));
    }
    {
        SCOPED_TRACE("3001 called on line 2 while 3002 is held, then the conference");
        Press(BN_HOLD);
        ASSERT_TRUE(Lines(S_State_On_Hold, S_State_Idle)) << States();
        Send("3001");
        ASSERT_TRUE(a->WaitEvent("CALL_ESTABLISHED", 5000, 2)) << a->Log() << States();
        ASSERT_TRUE(Lines(S_State_On_Hold, S_State_In_Call)) << States();
        EXPECT_TRUE(Hears({440}));
        const Offer held = LastOffer("3002");
        Press(BN_CONF);
        ASSERT_TRUE(waitFor([&] { return Acknowledged(held); }, 10000)) << States();
        ASSERT_TRUE(Lines(S_State_In_Call, S_State_In_Call)) << States();
        EXPECT_TRUE(Hears({440, 660}));
        Press(BN_HOLD);
        ASSERT_TRUE(Lines(S_State_Conference_Hold, S_State_Conference_Hold)) << States();
        EXPECT_TRUE(Silent());
        Press(BN_HOLD);
        ASSERT_TRUE(Lines(S_State_In_Call, S_State_In_Call)) << States();
        EXPECT_TRUE(Hears({440, 660}));
        // 3001 leaves: only 3002 is heard.
        ASSERT_TRUE(a->Command("hangup")) << a->Log();
        ASSERT_TRUE(a->WaitEvent("CALL_CLOSED", 5000, 2)) << a->Log();
        ASSERT_TRUE(waitFor([&] { return lineState(2) == S_State_Idle; })) << States();
        EXPECT_TRUE(Hears({660}));
    }
    {
        SCOPED_TRACE("attended transfer of 3002 to 3001");
        Transfer();
        ASSERT_TRUE(Lines(S_State_On_Hold, S_State_Dialing)) << States();
        Send("3001");
        ASSERT_TRUE(a->WaitEvent("CALL_ESTABLISHED", 5000, 3)) << a->Log() << States();
        ASSERT_TRUE(Lines(S_State_On_Hold, S_State_In_Call)) << States();
        EXPECT_TRUE(Hears({440}));  // the consult call, the transferee held
        Transfer();
        // 3002 calls 3001 and reports success: the phone ends the held call. This baresip sends no
        // Replaces, so the consult call stays, let go by the handset, until the phone hangs up.
        ASSERT_TRUE(a->WaitEvent("CALL_ESTABLISHED", 8000, 4)) << a->Log() << b->Log();
        ASSERT_TRUE(b->WaitEvent("CALL_CLOSED", 8000)) << b->Log();
        ASSERT_TRUE(Lines(S_State_Idle, S_State_In_Call)) << States();
        EXPECT_TRUE(Silent());
        PutDown();
        ASSERT_TRUE(a->WaitEvent("CALL_CLOSED", 5000, 3)) << a->Log();
        ASSERT_TRUE(Lines(S_State_Idle, S_State_Idle)) << States();
        EXPECT_TRUE(Silent());
        EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
        // The far ends talk to each other until 3001 hangs up.
        ASSERT_TRUE(b->WaitEvent("CALL_RTPESTAB", 5000, 2)) << b->Log();
        ASSERT_TRUE(a->Command("hangup")) << a->Log();
        EXPECT_TRUE(b->WaitEvent("CALL_CLOSED", 5000, 2)) << b->Log();
    }
    // What the far ends heard: the phone's microphone, and each other once transferred (a recording
    // is named by the second its call began, so two calls begun in the same second share one).
    auto heard = [](const std::vector<double>& tones, double hz) {
        return std::find(tones.begin(), tones.end(), hz) != tones.end();
    };
    const std::vector<double> heard_by_a = Decoded(*a), heard_by_b = Decoded(*b);
    EXPECT_TRUE(heard(heard_by_a, kMicrophone) && heard(heard_by_a, 660)) << ::testing::PrintToString(heard_by_a);
    EXPECT_TRUE(heard(heard_by_b, kMicrophone) && heard(heard_by_b, 440)) << ::testing::PrintToString(heard_by_b);
    const auto refers = Select(Frames(), [&](const Frame& f) { return f.method == "REFER" && f.from == PhonePort(); });
    ASSERT_EQ(refers.size(), 1u);
    EXPECT_EQ(refers[0].refer_to.rfind("<sip:3001@" + proxy + "?Replaces=", 0), 0u) << refers[0].refer_to;
}

// Blind transfer: the handset hears 3001 until Transfer holds it; with 3002 dialled the REFER goes out,
// the phone's call ends and, once the handset is down, nothing more is heard; 3002 hears 3001's tone.
TEST_F(WholeStack, BlindTransferHandsTheCallOverAndTheHandsetGoesQuiet)
{
    auto a = Agent("3001", 440);
    auto b = Agent("3002", 660, true);
    Lift("3001");
    ASSERT_TRUE(a->WaitEvent("CALL_ESTABLISHED", 5000)) << a->Log() << kamailio->Log();
    ASSERT_TRUE(Lines(S_State_In_Call, S_State_Idle)) << States();
    EXPECT_TRUE(Hears({440}));
    Transfer();
    ASSERT_TRUE(Lines(S_State_On_Hold, S_State_Dialing)) << States();
    Transfer("3002");
    ASSERT_TRUE(b->WaitEvent("CALL_ESTABLISHED", 5000)) << b->Log() << a->Log();
    ASSERT_TRUE(a->WaitEvent("CALL_CLOSED", 5000)) << a->Log();
    ASSERT_TRUE(Lines(S_State_Idle, S_State_Idle)) << States();
    PutDown();
    EXPECT_TRUE(Silent());
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    ASSERT_TRUE(b->WaitEvent("CALL_RTPESTAB", 5000)) << b->Log();
    ASSERT_TRUE(Periods(25));  // half a second of their call recorded
    ASSERT_TRUE(b->Command("hangup")) << b->Log();
    ASSERT_TRUE(a->WaitEvent("CALL_CLOSED", 5000, 2)) << a->Log();
    EXPECT_EQ(Decoded(*b), std::vector<double> {440});
}

}  // namespace
