// Tests of the call session object: encryption policy and the dial tones with their timer guard.
#include "call/session.h"

#include <gtest/gtest.h>

#include <memory>

#include "call/call_test_port.h"
#include "call/media_hook_controller.h"
#include "runtime/runtime_test_library.h"

namespace {

class SessionTest : public CallTest<KXSession> {
protected:
    std::unique_ptr<KXSession> make(uint8_t line) override { return std::make_unique<KXSession>(line); }
    Port analog_source() { return sw.links.count(ANALOG) ? sw.links[ANALOG] : Port{-1, -1}; }

};

TEST_F(SessionTest, NewSessionIsIdle)
{
    EXPECT_EQ(s1->GetState(), S_State_Idle);
    EXPECT_EQ(s1->GetMonitoredSession(), nullptr);
}

TEST_F(SessionTest, PlainDialToneUnlessStutterAndMessageWaiting)
{
    for (auto [stutter, waiting] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
        sw.stutter = stutter;
        sw.waiting = waiting;
        s1->StartDialTone();
        EXPECT_EQ(analog_source(), tone(KXbaseSession::TONE_DIAL));
        EXPECT_TRUE(sw.timers.empty());
        s1->StopTone();
    }
}

TEST_F(SessionTest, StutterToneTurnsPlainWhenItsTimerFires)
{
    sw.stutter = sw.waiting = true;
    s1->StartDialTone();
    EXPECT_EQ(analog_source(), tone(KXSession::TONE_SPECIAL_DIAL));
    ASSERT_EQ(sw.timers.size(), 1u);
    EXPECT_EQ(sw.timers[0].first, 1500);
    EXPECT_TRUE(s1->IsDialToneTimerPending());
    s1->OnDialToneTimer(sw.timers[0].second);
    EXPECT_EQ(analog_source(), tone(KXbaseSession::TONE_DIAL));
    EXPECT_FALSE(s1->IsDialToneTimerPending());
}

TEST_F(SessionTest, StoppedOrRestartedStutterToneIgnoresItsOldTimer)
{
    sw.stutter = sw.waiting = true;
    s1->StartDialTone();
    s1->StopTone();  // e.g. answering a call
    EXPECT_FALSE(s1->IsDialToneTimerPending());
    s1->OnDialToneTimer(sw.timers[0].second);
    EXPECT_EQ(analog_source(), (Port{-1, -1}));
    // On hook and off hook again: a new timer; the first one's firing changes nothing.
    s1->StartDialTone();
    ASSERT_EQ(sw.timers.size(), 2u);
    EXPECT_NE(sw.timers[0].second, sw.timers[1].second);
    s1->OnDialToneTimer(sw.timers[0].second);
    EXPECT_EQ(analog_source(), tone(KXSession::TONE_SPECIAL_DIAL));
    s1->OnDialToneTimer(sw.timers[1].second);
    EXPECT_EQ(analog_source(), tone(KXbaseSession::TONE_DIAL));
}

TEST_F(SessionTest, MonitoringSessionPlaysNoTones)
{
    s1->SetMonitoredSession(s2.get());
    s1->StartDialTone();
    s1->StartTone(5);
    EXPECT_TRUE(sw.links.empty());
}

TEST_F(SessionTest, EncryptionPolicyFollowsSettingOrConference)
{
    for (int setting : {0, 1, 2, 3}) {
        sw.encryption = setting;
        EXPECT_EQ(s1->GetEncryptionPolicy(), setting);
    }
    sw.encryption = 0;
    hc->AddToConference(1);
    hc->AddToConference(2);
    EXPECT_EQ(s1->GetEncryptionPolicy(), 3);  // the conference's calls are in clear
    sw.encryption = 3;
    struct Encrypted : SwitchPort {
        bool LineSessionEncrypted(int) override { return true; }
    } enc;
    KX::SetCallControlPort(&enc);
    EXPECT_EQ(s1->GetEncryptionPolicy(), 2);
    KX::SetCallControlPort(&sw);
}

}  // namespace
