// Tests of the call session base: audio routing of a line per state, tones, mute, DTMF and its small tables.
#include "call/base_session.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call/call_test_port.h"
#include "call/media_hook_controller.h"
#include "runtime/button_codes.h"
#include "runtime/runtime_test_library.h"

namespace {

// A line session with its RTP id and active flag set as the session object would.
class LineSession : public KXbaseSession {
public:
    LineSession(uint8_t line, int rtp)
        : KXbaseSession(line)
    {
        rtpId_ = rtp;
    }
    void set_active(bool a) { active_ = a ? 1 : 0; }
    void set_times(time_t connected, int32_t released)
    {
        connectTime_.tv_sec = connected;
        releaseTime_ = released;
    }
};

class BaseSessionTest : public CallTest<LineSession> {
protected:
    std::unique_ptr<LineSession> make(uint8_t line) override { return std::make_unique<LineSession>(line, line - 1); }
    void conference()
    {
        hc->AddToConference(1);
        hc->AddToConference(2);
    }
};

// Every state print (each state change makes one) reports the line's state to the unit-test link.
TEST_F(BaseSessionTest, StatePrintsReportTheLineToTheTestManager)
{
    sw.reports.clear();
    s2->set_active(true);
    s2->SetState(S_State_Ringing);
    s1->SetState(S_State_Idle);
    sw.printed.clear();
    s1->PrintState(true);
    EXPECT_EQ(sw.reports,
        (std::vector<std::string> {
            "44 LINE:2,S_State_Ringing,yes", "44 LINE:1,S_State_Idle,no", "44 LINE:1,S_State_Idle,no"}));
    // On the terminal a semicolon before the call type, in the log a comma.
    EXPECT_EQ(sw.printed, "Session 1; State: S_State_Idle; Active: no; Call Type: CT_NONE\n");
}

// The debug terminal's test media: receiving straight to the device or through the mixer, once;
// sending only says it is not done; the stops undo every connection.
TEST_F(BaseSessionTest, TestModeReceivingConnectsTheLineToTheDevice)
{
    s1->StartTestSending(false);
    EXPECT_TRUE(sw.links.empty());
    EXPECT_EQ(s1->GetMediaFlags(), 0);
    s1->StartTestReceiving(false);
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{ANALOG, rtp(0)}}));
    EXPECT_EQ(s1->GetMediaFlags(), KXbaseSession::MF_RECVING);
    output();
    s1->StartTestReceiving(true);
    EXPECT_NE(output().find("SetRecving ignored: session 1 is already receiving."), std::string::npos);
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{ANALOG, rtp(0)}}));
    s1->StopTestSending();
    s1->StopTestReceiving();
    EXPECT_TRUE(sw.links.empty());
    EXPECT_EQ(s1->GetMediaFlags(), 0);
    // Mixed: the line's RTP into its mixer port, the mixer's device output to the device.
    s2->StartTestReceiving(true);
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{mixer(1), rtp(1)}, {ANALOG, MIXER_ANALOG}}));
    s2->StopTestReceiving();
    EXPECT_TRUE(sw.links.empty());
}

TEST_F(BaseSessionTest, DirectCallTalksBetweenDeviceAndRtp)
{
    s2->StartMedia();
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{rtp(1), ANALOG}, {ANALOG, rtp(1)}}));
    EXPECT_EQ(s2->GetMediaFlags(), KXbaseSession::MF_SENDING | KXbaseSession::MF_RECVING);
    s2->StartMedia();  // already sending and receiving: nothing changes
    EXPECT_EQ(sw.links.size(), 2u);
    s2->ResetRecving(1);
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{rtp(1), ANALOG}}));
    s2->StopTransmission();
    EXPECT_TRUE(sw.links.empty());
    EXPECT_EQ(s2->GetMediaFlags(), 0);
}

TEST_F(BaseSessionTest, ConferenceTalksThroughTheMixers)
{
    conference();
    s1->StartMedia();
    s2->StartMedia();
    EXPECT_EQ(sw.links,
        (std::map<Port, Port> {{MIXER_ANALOG, ANALOG}, {rtp(0), mixer(0)}, {rtp(1), mixer(1)}, {ANALOG, MIXER_ANALOG},
            {mixer(0), rtp(0)}, {mixer(1), rtp(1)}}));
}

TEST_F(BaseSessionTest, ConferenceOnHoldLeavesTheDeviceOut)
{
    conference();
    s1->SetState(S_State_Conference_Hold);
    s1->StartMedia();
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{rtp(0), mixer(0)}, {mixer(0), rtp(0)}}));
}

TEST_F(BaseSessionTest, SwapMovesALineIntoAndOutOfTheConference)
{
    s1->StartMedia();
    s1->StartTone(8);
    hc->AddToConference(1);
    s1->SwapMixerVsAnalog();
    EXPECT_EQ(sw.links[rtp(0)], mixer(0));
    EXPECT_EQ(sw.links[mixer(0)], rtp(0));
    hc->RemoveFromConference(1);
    s1->SwapMixerVsAnalog();
    EXPECT_EQ(sw.links[rtp(0)], ANALOG);
    EXPECT_EQ(sw.links[ANALOG], rtp(0));
    EXPECT_EQ(sw.links.count(MIXER_ANALOG), 0u);
}

TEST_F(BaseSessionTest, MutedLineSendsSilenceUntilUnmuted)
{
    sw.muted = true;
    s1->set_active(true);
    s1->SetSending();
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{rtp(0), tone(KXbaseSession::TONE_SILENCE)}}));
    EXPECT_EQ(s1->GetMediaFlags(), KXbaseSession::MF_SEND_REQ);
    sw.muted = false;
    s1->ApplyMuteStatus();
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{rtp(0), ANALOG}}));
    EXPECT_EQ(s1->GetMediaFlags(), KXbaseSession::MF_SENDING);
    // Muting while sending suspends sending and feeds silence where the device fed.
    sw.muted = true;
    s1->ApplyMuteStatus();
    EXPECT_EQ(sw.links[rtp(0)], tone(KXbaseSession::TONE_SILENCE));
    EXPECT_EQ(s1->GetMediaFlags(), KXbaseSession::MF_SEND_REQ);
}

TEST_F(BaseSessionTest, TonesGoToTheDeviceOrTheLineMixer)
{
    s1->StartTone(KXbaseSession::TONE_DIAL);
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{ANALOG, tone(2)}}));
    s1->StartTone(5);  // replaces the tone
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{ANALOG, tone(5)}}));
    s1->StopTone();
    EXPECT_TRUE(sw.links.empty());
    EXPECT_EQ(s1->GetMediaFlags(), 0);
    conference();
    s2->StartTone(3);
    EXPECT_EQ(sw.links, (std::map<Port, Port> {{mixer(1), tone(3)}}));
    // A silent monitor plays no tones and never reaches the local device.
    s1->SetUIAttached(false);
    s1->StartTone(2);
    s1->SetRecving();
    EXPECT_EQ(sw.links.size(), 1u);
}

TEST_F(BaseSessionTest, DtmfNeedsSendingForceOrMute)
{
    s1->SendDtmf('5', false);
    s1->SendDtmf('6', true);
    sw.muted = true;
    s1->SendDtmf('7', false);
    sw.muted = false;
    s1->SetSending();
    s1->SendDtmf('#', false);
    EXPECT_EQ(sw.dtmf, (std::vector<std::string> {"06", "07", "0#"}));
}

TEST_F(BaseSessionTest, StatesTimesAndNames)
{
    EXPECT_EQ(s1->GetState(), S_State_Uninitialized);
    s1->SetState(S_State_Idle);
    s1->Reserve();
    EXPECT_EQ(s1->GetState(), S_State_Idle_Reserved);
    s1->SetState(S_State_Dialing);
    s1->Reserve();  // only an idle session is reserved
    EXPECT_EQ(s1->GetState(), S_State_Dialing);
    s1->RestoreState();
    EXPECT_EQ(s1->GetState(), S_State_Idle_Reserved);
    const std::vector<std::pair<SessionState, bool>> stable = {{S_State_Idle, true}, {S_State_Dialing, false},
        {S_State_Trying, false}, {S_State_Ringing, false}, {S_State_Early_Media, false}, {S_State_In_Call, true},
        {S_State_Call_End, false}, {S_State_On_Hold, true}, {S_State_Trans_To_On_Hold, false},
        {S_State_Trans_To_Off_Hold, false}, {S_State_Far_End_Hold, true}, {S_State_Conference_Hold, true},
        {S_State_Encrypt_Trans, false}, {S_State_Error, true}};
    for (const auto& [state, expect] : stable) {
        s1->SetState(state);
        EXPECT_EQ(s1->IsStable(), expect) << session_state_name(state);
    }
    EXPECT_STREQ(session_state_name(S_State_Early_Media), "Unknown");
    EXPECT_STREQ(session_state_name(16), "Unknown");
    EXPECT_STREQ(session_state_name(S_State_Encrypt_Trans), "S_State_Encrypt_Trans");
    EXPECT_STREQ(KXbaseSession::GetCallTypeName(CT_THIRD_PARTY_CONF), "CT_THIRD_PARTY_CONF");
    EXPECT_STREQ(KXbaseSession::GetCallTypeName(3), "Unknown");
    EXPECT_EQ(KXbaseSession::ButtonToDtmf(BN_ONE), '1');
    EXPECT_EQ(KXbaseSession::ButtonToDtmf(BN_NINE), '9');
    EXPECT_EQ(KXbaseSession::ButtonToDtmf(BN_ZERO), '0');
    EXPECT_EQ(KXbaseSession::ButtonToDtmf(BN_STAR), '*');
    EXPECT_EQ(KXbaseSession::ButtonToDtmf(BN_POUND), '#');
    EXPECT_EQ(KXbaseSession::ButtonToDtmf(BN_HOOK), 0);
    EXPECT_EQ(s1->GetLineChar(), '1');
    // Call duration: running while the call lasts, frozen once it ended.
    EXPECT_EQ(s1->GetCallDuration(), 0);
    s1->SetState(S_State_In_Call);
    s1->StartCallTimer();
    EXPECT_GE(s1->GetCallDuration(), 0);
    EXPECT_LE(s1->GetCallDuration(), 2000);
    s1->SetState(S_State_Call_End);
    s1->StartCallTimer();
    EXPECT_GE(s1->GetCallDuration(), 0);
    EXPECT_LE(s1->GetCallDuration(), 2000);
    // Talk time: none before the call connected (asked for while the call is still ringing out).
    EXPECT_EQ(s1->GetTalkDuration(), 0);
}

// The call timer on the monotonic clock, in milliseconds: running from the INVITE, frozen at the end of
// the call (once), and an attempt that ended unanswered stops at its release, never counting from the
// epoch. The time of day is stepped two days on (an SNTP step) at every turn and moves nothing.
TEST_F(BaseSessionTest, CallDurationOnADrivenClock)
{
    const time_t start = 5000, day = 1700000000;
    const auto step = [&](time_t mono, suseconds_t us, time_t days) {
        sw.mono = {mono, us};
        sw.clock = {day + days * 86400 + (mono - start), 0};
    };
    for (int seconds : {59, 60, 3599, 3600}) {
        LineSession s(1, 0);
        step(start, 0, 0);
        s.SetState(S_State_Trying);
        s.StartCallTimer();
        step(start + seconds, 999999, 2);
        EXPECT_EQ(s.GetCallDuration(), seconds * 1000) << seconds;
        s.SetState(S_State_In_Call);
        s.SetState(S_State_Call_End);
        s.StartCallTimer();
        step(start + 2 * seconds + 100, 0, -2);
        EXPECT_EQ(s.GetCallDuration(), seconds * 1000) << seconds;
        s.StartCallTimer();  // a second end keeps the duration
        EXPECT_EQ(s.GetCallDuration(), seconds * 1000) << seconds;
    }
    LineSession attempt(2, 1);
    step(start, 0, 0);
    attempt.SetState(S_State_Trying);
    attempt.StartCallTimer();
    step(start + 60, 0, 2);
    attempt.MarkReleaseTime();
    attempt.SetState(S_State_Call_End);  // ended without its timer stopped
    step(start + 500, 0, 2);
    EXPECT_EQ(attempt.GetCallDuration(), 60000);
    LineSession never(2, 1);
    never.SetState(S_State_Call_End);
    never.StartCallTimer();  // no start: nothing to freeze
    EXPECT_EQ(never.GetCallDuration(), 0);
    // Talk time on the same clock: from the connection to now.
    LineSession talking(1, 0);
    talking.set_times(start + 400, 0);
    EXPECT_EQ(talking.GetTalkDuration(), 100000);
    sw.mono = {};
    sw.clock = {};
}

// Talk time: release minus connection in milliseconds; a call that never connected (a call attempt on
// the dialing screen) has talked for none rather than since the epoch, whose milliseconds overflow.
TEST_F(BaseSessionTest, TalkDurationCountsFromTheConnectionOnly)
{
    LineSession s(1, 0);
    EXPECT_EQ(s.GetTalkDuration(), 0);
    s.set_times(0, 2000000000);
    EXPECT_EQ(s.GetTalkDuration(), 0);
    s.set_times(1000, 1125);
    EXPECT_EQ(s.GetTalkDuration(), 125000);
    s.set_times(1000, 1000);
    EXPECT_EQ(s.GetTalkDuration(), 0);
    s.set_times(100, 2000000000);  // beyond 32 bits of milliseconds: the largest value
    EXPECT_EQ(s.GetTalkDuration(), INT32_MAX);
}

}  // namespace
