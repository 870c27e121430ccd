// Tests of the media hook controller: its book of lines and devices and its button and hook decisions.
#include "call/media_hook_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call/call_port.h"
#include "call/call_test_base.h"
#include "call/session_state.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/runtime_test_library.h"
#include "runtime/sip_debug_group.h"

namespace {

// Answers session queries from a table and records what the controller sends out.
class RecordingPort : public TestCallPort {
public:
    // Indexed by line number, so element 0 is a spare; -1 stands for a line without a session.
    int state[3] = {-1, -1, -1};
    bool encrypted[3] = {false, false, false};
    // Handed out unchanged by MonitoringSessionAttached. The consult test sets 0 for an attached
    // monitor that blocks the call and puts -1 back to lift the block.
    int monitoring = -1;
    bool audioIdle = true;
    // One entry for each recorded call, in call order and across the kinds of output, so a test
    // can check order by comparing the whole vector. It grows until a test clears it, which is why
    // many tests clear it after their setup.
    std::vector<std::string> sent;

    int LineSessionState(int line) override { return line >= 1 && line <= 2 ? state[line] : -1; }
    bool LineSessionEncrypted(int line) override { return line >= 1 && line <= 2 && encrypted[line]; }
    int MonitoringSessionAttached() override { return monitoring; }
    void SendConferenceStatusNotify(bool hold) override { sent.push_back(hold ? "conf-notify hold" : "conf-notify"); }
    // The key is written in decimal, so a test that expects key 0x10C + 2 has to look for "key
    // 270".
    void PostKey(int key, int button) override
    {
        sent.push_back("key " + std::to_string(key) + " " + button_name(button));
    }
    void PostButtonState(int button, int on) override
    {
        sent.push_back(std::string("led ") + button_name(button) + " " + std::to_string(on));
    }
    void PostTelephony(int type) override { sent.push_back("tel " + std::to_string(type)); }
    bool IsAudioIdle() override { return audioIdle; }
    void RestoreVolumesWhenIdle() override { sent.push_back("restore-volumes"); }
    void AnalogCodecSelect(int set) override { sent.push_back("codec " + std::to_string(set)); }
    // Shares the "codec" prefix with AnalogCodecSelect's entries, which lets the scenario table
    // drop both kinds with one prefix test.
    void CodecVolume(int set, int volume) override
    {
        sent.push_back("codec-volume " + std::to_string(set) + " " + std::to_string(volume));
    }
    // The speaker field answers 7 and other fields answer 3, so the value a test reads back shows
    // whether the speaker's field was the one asked for.
    int ReadVolume(const char* field) override { return std::string(field) == "SPEAKER_VOLUME" ? 7 : 3; }
    void WriteVolume(const char* field, int volume) override
    {
        sent.push_back(std::string("write ") + field + " " + std::to_string(volume));
    }
    void DiscDst(int type, int index) override
    {
        sent.push_back("disc-dst " + std::to_string(type) + " " + std::to_string(index));
    }

    // Compares whole entries: "conf-notify" is not found in a list that holds only "conf-notify
    // hold". Order and repeats do not matter here.
    bool saw(const std::string& what) const
    {
        for (const auto& s : sent)
            if (s == what)
                return true;
        return false;
    }
    // Searching backwards from position 0 can match only at the start of the entry, so a hit
    // returns 0 and the comparison adds 1 to the count.
    int count_prefix(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& s : sent)
            n += s.rfind(prefix, 0) == 0;
        return n;
    }
};

// Gives each test a new controller on a recording port. Tests prepare the book through lines_up
// and the setters, send an event through press, and then read the controller's state, the port's
// entries or the log text.
class HookControllerTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        // The port is installed before the controller is built, so the controller has it from its
        // construction on.
        KX::SetCallControlPort(&port);
        // Several tests search the log text returned by output(), so the debug group's level is
        // set before the controller exists.
        HXL_Singleton<SIPDebugGroup>::instance()->settings().max_level = HXL_DL_DUMP;
        hc = std::make_unique<KXMediaHookController>();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: controller, port, then the base fixture.
        hc.reset();
        KX::SetCallControlPort(nullptr);
        Runtime_Test::TearDown();
    }
    // Both lines available with a session in the given states (-1: no session).
    void lines_up(int s1 = S_State_Idle, int s2 = S_State_Idle)
    {
        // Session state and line state are separate. A line made available starts as LS_IDLE even
        // when its session is -1, so a test that needs a held or ringing line also has to call
        // SetLineState.
        port.state[1] = s1;
        port.state[2] = s2;
        hc->SetLineAvailable(1, true);
        hc->SetLineAvailable(2, true);
    }
    // For the handset and the speaker, position 0 takes the device into use and 1 puts it back; -1
    // is for buttons without a position. The number comes before the position here, the other way
    // round from press_on.
    void press(int button, const char* dnis = nullptr, int position = -1)
    {
        HookEvent e(button, dnis, position);
        hc->UpdateController(e);
    }

    RecordingPort port;
    std::unique_ptr<KXMediaHookController> hc;
};

TEST_F(HookControllerTest, NewControllerHasNoLinesAndNoDevices)
{
    EXPECT_EQ(hc->GetLineState(1), LS_INACTIVE);
    EXPECT_EQ(hc->GetLineState(2), LS_INACTIVE);
    EXPECT_EQ(hc->GetLineState(0), LS_INACTIVE);
    EXPECT_EQ(hc->GetLineState(3), LS_INACTIVE);
    EXPECT_TRUE(hc->is_on_hook());
    EXPECT_EQ(hc->GetFirstIdleLine(), 0);
    EXPECT_EQ(hc->GetVolumeMode(), VS_NONE);
    hc->PrintState(false);
    // In this print "on" means on hook, not switched on: with no hook bits set, all three devices
    // show it.
    EXPECT_NE(
        output().find("PR_HOOK: on SEC_HOOK: on SPKR: on\nLine 1: INACTIVE (Special State Idle)\nLine 2: INACTIVE"),
        std::string::npos);
    // No volume set chosen: reading fails, writing does nothing.
    EXPECT_EQ(hc->GetVolume(), -1);
    EXPECT_NE(output().find("Unknown codec type"), std::string::npos);
    // With VS_NONE chosen there is no codec set and no field to write to, so the port must stay
    // untouched.
    hc->SetVolume(5);
    EXPECT_TRUE(port.sent.empty());
    lines_up();
    EXPECT_EQ(hc->GetFirstIdleLine(), 1);
    // Lines beyond 2 are never written.
    hc->SetLineState(3, LS_ACTIVE, false);
    hc->SetSpecialState(0, SS_IN_CONFERENCE);
    EXPECT_EQ(hc->GetLineState(3), LS_INACTIVE);
    EXPECT_EQ(hc->GetSpecialState(0), SS_IDLE);
    EXPECT_EQ(hc->GetLineState(2), LS_IDLE);
}

TEST_F(HookControllerTest, StateNamesAndButtonMapping)
{
    EXPECT_STREQ(KXMediaHookController::GetLineStateName(2), "ON_HOLD");
    // 4 falls in the gap between LS_RINGING (3) and LS_INACTIVE (15), so it has no name.
    EXPECT_STREQ(KXMediaHookController::GetLineStateName(4), "UNKNOWN");
    EXPECT_STREQ(KXMediaHookController::GetSpecialStateName(5), "Line in Conf is Parked");
    // 5 is the last role, SS_CONF_PARKED; 6 is the first value past the enum and gets the fallback
    // text.
    EXPECT_STREQ(KXMediaHookController::GetSpecialStateName(6), "No Special State");
    EXPECT_EQ(KXMediaHookController::LineToButton(1), BN_CALL1);
    EXPECT_EQ(KXMediaHookController::LineToButton(4), BN_CALL4);
    EXPECT_EQ(KXMediaHookController::LineToButton(5), BN_NONE);
    EXPECT_EQ(KXMediaHookController::LineToButton(0), BN_NONE);
    EXPECT_EQ(KXMediaHookController::ButtonToLine(BN_CALL4), 4);
    // Buttons that belong to no line give 0, the same "no line" value that the line searches
    // return.
    EXPECT_EQ(KXMediaHookController::ButtonToLine(BN_SEND), 0);
    EXPECT_EQ(KXMediaHookController::ButtonToLine(BN_REDIAL), 0);
}

TEST_F(HookControllerTest, UnavailableActiveLineIsResetFirst)
{
    lines_up();
    press(BN_SPEAKER, nullptr, 0);  // line 1 active on the speaker
    ASSERT_EQ(hc->GetLineState(1), LS_ACTIVE);
    ASSERT_TRUE(hc->IsSpeakerOn());
    port.sent.clear();
    // Making an active line unavailable also ends its use of the speaker. The line must end as
    // LS_INACTIVE, not LS_IDLE, or it could be picked for a new call.
    hc->SetLineAvailable(1, false);
    EXPECT_EQ(hc->GetLineState(1), LS_INACTIVE);
    EXPECT_FALSE(hc->IsSpeakerOn());
    EXPECT_TRUE(port.saw("led BN_SPEAKER 0"));
    EXPECT_TRUE(port.saw("led BN_HOOK2 0"));
    EXPECT_NE(output().find("HookController: line 1 now not avail"), std::string::npos);
}

TEST_F(HookControllerTest, HoldListKeepsOrderAndMovesRepeats)
{
    hc->AddLineToHoldList(1);
    hc->AddLineToHoldList(2);
    EXPECT_EQ(hc->GetFirstHeldLine(), 1);
    // Adding a line that is already listed moves it to the end: 1, 2 becomes 2, 1. No second entry
    // is made, since one delete of each line empties the list below.
    hc->AddLineToHoldList(1);
    EXPECT_EQ(hc->GetFirstHeldLine(), 2);
    EXPECT_TRUE(hc->DeleteLineFromHoldList(2));
    // The result tells whether the line was in the list, so a repeated delete is harmless and
    // answers false.
    EXPECT_FALSE(hc->DeleteLineFromHoldList(2));
    EXPECT_EQ(hc->GetFirstHeldLine(), 1);
    EXPECT_TRUE(hc->DeleteLineFromHoldList(1));
    EXPECT_EQ(hc->GetFirstHeldLine(), 0);
}

TEST_F(HookControllerTest, ToggleHoldTakesBackOnTheSpeaker)
{
    lines_up();
    hc->SetLineState(1, LS_ACTIVE, true);
    hc->ToggleHold(1);
    EXPECT_EQ(hc->GetLineState(1), LS_ON_HOLD);
    EXPECT_EQ(hc->GetFirstHeldLine(), 1);
    // The only active line went on hold, so the volume set falls back to the ringer.
    EXPECT_EQ(hc->GetVolumeMode(), VS_RINGER);
    // A role is planted here to show that taking the line back clears it.
    hc->SetSpecialState(1, SS_TRANSFERRED);
    // No device is in use at this point, so taking the call back has to switch one on, and the
    // speaker is chosen; the volume set follows it.
    hc->ToggleHold(1);
    EXPECT_EQ(hc->GetLineState(1), LS_ACTIVE);
    EXPECT_EQ(hc->GetFirstHeldLine(), 0);
    EXPECT_EQ(hc->GetHookBits(), HB_SPEAKER);
    EXPECT_TRUE(port.saw("led BN_SPEAKER 1"));
    EXPECT_EQ(hc->GetSpecialState(1), SS_IDLE);
    EXPECT_EQ(hc->GetVolumeMode(), VS_SPEAKER);
}

TEST_F(HookControllerTest, ConferenceOfOneIsNoConference)
{
    lines_up(S_State_In_Call, S_State_In_Call);
    hc->AddToConference(1);
    hc->AddToConference(2);
    // Parking a conference member keeps its membership: the role becomes SS_CONF_PARKED rather
    // than SS_PARKED, and the member count stays at 2.
    hc->ParkLine(2);
    EXPECT_EQ(hc->GetSpecialState(2), SS_CONF_PARKED);
    EXPECT_EQ(hc->GetInConfLinesCount(), 2);
    hc->RemoveFromConference(1);
    EXPECT_EQ(hc->GetSpecialState(1), SS_IDLE);
    EXPECT_EQ(hc->GetSpecialState(2), SS_PARKED);
    EXPECT_FALSE(hc->IsLineInConference(2));
    EXPECT_TRUE(hc->IsLineParked(2));
    hc->UnparkLine(2);
    EXPECT_EQ(hc->GetSpecialState(2), SS_IDLE);
    EXPECT_TRUE(port.saw("conf-notify"));
}

TEST_F(HookControllerTest, ConferenceHoldMovesEveryMemberAndNotifies)
{
    lines_up(S_State_In_Call, S_State_In_Call);
    hc->SetLineState(1, LS_ACTIVE, false);
    hc->SetLineState(2, LS_ACTIVE, false);
    hc->AddToConference(1);
    hc->AddToConference(2);
    hc->ToggleHold(2);
    EXPECT_EQ(hc->GetLineState(1), LS_ON_HOLD);
    EXPECT_EQ(hc->GetLineState(2), LS_ON_HOLD);
    EXPECT_TRUE(hc->IsConferenceOnHold());
    EXPECT_EQ(hc->GetHeldLinesCount(), 2);
    EXPECT_TRUE(port.saw("conf-notify hold"));
    hc->ToggleHold(1);
    EXPECT_EQ(hc->GetActiveLinesCount(), 2);
    EXPECT_EQ(hc->GetFirstHeldLine(), 0);
    hc->ReleaseAllInConference();
    EXPECT_TRUE(hc->AreAllLinesIdle());
}

TEST_F(HookControllerTest, EligibleCallsJoinOnlyWithTheSameEncryption)
{
    lines_up(S_State_On_Hold, S_State_On_Hold);
    hc->SetLineState(1, LS_ON_HOLD, false);
    hc->SetLineState(2, LS_ON_HOLD, false);
    port.encrypted[1] = true;
    // One held call is encrypted and the other is not, so each kind counts 1.
    EXPECT_EQ(hc->GetConfEligibleCount(true), 1);
    EXPECT_EQ(hc->GetConfEligibleCount(false), 1);
    // The refusal is all or nothing: neither call may be left with a conference role.
    EXPECT_FALSE(hc->AddAllEligibleToConf());
    EXPECT_EQ(hc->GetInConfLinesCount(), 0);
    port.encrypted[1] = false;
    EXPECT_TRUE(hc->AddAllEligibleToConf());
    EXPECT_EQ(hc->GetInConfLinesCount(), 2);
    EXPECT_EQ(hc->GetActiveLinesCount(), 2);  // brought off hold together
}

// A ringing or held line not in conference is eligible; without a conference the calls join when they
// are all encrypted or all not.
TEST_F(HookControllerTest, EligibleCallsRingingOrHeldOfOneEncryption)
{
    // The expected columns are the eligible count for encrypted calls, the count for unencrypted
    // ones, and whether the calls join.
    struct Row {
        const char* name;
        int state1, state2;
        bool encrypted1, encrypted2;
        int eligible_encrypted, eligible_clear;
        bool joined;
    } rows[] = {
        {"both held, both encrypted", LS_ON_HOLD, LS_ON_HOLD, true, true, 2, 0, true},
        {"both held, neither encrypted", LS_ON_HOLD, LS_ON_HOLD, false, false, 0, 2, true},
        {"held and ringing", LS_ON_HOLD, LS_RINGING, false, false, 0, 2, true},
        {"ringing and held, encrypted", LS_RINGING, LS_ON_HOLD, true, true, 2, 0, true},
        {"held encrypted, ringing not", LS_ON_HOLD, LS_RINGING, true, false, 1, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a new controller, because roles and line states from a joined row would
        // change the counts of the next. The port is kept, and its session states and encryption
        // flags are overwritten for the row.
        hc = std::make_unique<KXMediaHookController>();
        // The session state is derived from the row's line state, so that the port and the book
        // agree about each call.
        lines_up(r.state1 == LS_RINGING ? S_State_Ringing : S_State_On_Hold,
            r.state2 == LS_RINGING ? S_State_Ringing : S_State_On_Hold);
        hc->SetLineState(1, r.state1, false);
        hc->SetLineState(2, r.state2, false);
        port.encrypted[1] = r.encrypted1;
        port.encrypted[2] = r.encrypted2;
        EXPECT_EQ(r.eligible_encrypted, hc->GetConfEligibleCount(true));
        EXPECT_EQ(r.eligible_clear, hc->GetConfEligibleCount(false));
        EXPECT_EQ(r.joined, hc->AddAllEligibleToConf());
        EXPECT_EQ(r.joined ? 2 : 0, hc->GetInConfLinesCount());
    }
}

TEST_F(HookControllerTest, ConsultCallNeedsAnIdleLine)
{
    lines_up(S_State_In_Call, S_State_In_Call);
    hc->SetLineState(1, LS_ON_HOLD, false);
    hc->SetLineState(2, LS_ACTIVE, false);
    EXPECT_FALSE(hc->ActivateConsultCall());
    EXPECT_NE(output().find("Can not activate consult call: all lines are busy."), std::string::npos);
    port.monitoring = 0;  // a silent monitor not shown on the UI holds a line
    EXPECT_FALSE(hc->ActivateConsultCall());
    EXPECT_TRUE(port.saw("tel " + std::to_string(KX_Tel_Resource_Temporary_Unavailable)));
    port.monitoring = -1;
    hc->SetLineState(2, LS_IDLE, false);
    EXPECT_TRUE(hc->ActivateConsultCall());  // a held line: the UI gets the line's key
    EXPECT_TRUE(port.saw("key " + std::to_string(0x10C + 2) + " BN_NONE"));
    EXPECT_EQ(hc->GetLineState(2), LS_IDLE);
    hc->SetLineState(1, LS_IDLE, false);
    EXPECT_TRUE(hc->ActivateConsultCall());
    EXPECT_EQ(hc->GetLineState(1), LS_ACTIVE);
    EXPECT_TRUE(hc->IsLineInConference(1));
    EXPECT_TRUE(port.saw("key 0 BN_SOFT_HOOK"));
}

TEST_F(HookControllerTest, TransferConsultRoles)
{
    lines_up();
    EXPECT_FALSE(hc->StartTransferConsult());  // no active line
    hc->SetLineState(1, LS_ACTIVE, false);
    EXPECT_TRUE(hc->StartTransferConsult());
    EXPECT_EQ(hc->GetTransferredLine(), 1);
    EXPECT_EQ(hc->GetConsultLine(), 2);
    EXPECT_TRUE(hc->IsTransferInProgress());
    // Called right after StartTransferConsult, this answers 0, the "no line" value.
    EXPECT_EQ(hc->ActivateTransferConsultLine(), 0);
    // Ending the consult puts its line back to idle and clears the roles of both lines, not just
    // the consult line's.
    hc->EndTransferConsult();
    EXPECT_EQ(hc->GetLineState(2), LS_IDLE);
    EXPECT_FALSE(hc->IsTransferInProgress());
    EXPECT_EQ(hc->GetTransferredLine(), 0);
}

TEST_F(HookControllerTest, CompleteLineResetEndsEveryRole)
{
    lines_up(S_State_In_Call, S_State_In_Call);
    hc->SetLineState(1, LS_ON_HOLD, false);
    hc->AddLineToHoldList(1);
    hc->SetSpecialState(1, SS_TRANSFERRED);
    hc->SetSpecialState(2, SS_TRANSFER_CONSULT);
    hc->CompleteLineReset(1);
    EXPECT_EQ(hc->GetLineState(1), LS_IDLE);
    EXPECT_EQ(hc->GetFirstHeldLine(), 0);
    EXPECT_EQ(hc->GetSpecialState(1), SS_IDLE);
    EXPECT_EQ(hc->GetSpecialState(2), SS_IDLE);
    EXPECT_TRUE(port.saw("led BN_SPEAKER 0"));
}

TEST_F(HookControllerTest, RingingGoesToTheFirstIdleLineWithASession)
{
    lines_up(-1, S_State_Idle);
    EXPECT_EQ(hc->SetFirstAvailableRinging(), 2);
    EXPECT_EQ(hc->GetLineState(2), LS_RINGING);
    EXPECT_EQ(hc->SetFirstAvailableRinging(), 0);
    hc->ClearRinging(1);
    EXPECT_EQ(hc->GetLineState(1), LS_IDLE);
    hc->ClearRinging(2);
    EXPECT_EQ(hc->GetLineState(2), LS_IDLE);
}

TEST_F(HookControllerTest, AnalogPortIsReleasedOnceUntilThePathChanges)
{
    hc->ReleaseAnalogPort();
    EXPECT_EQ(hc->GetAudioPathState(), 4);
    // The path is already AP_RELEASED (4), so this call sends nothing; the exact comparison below
    // proves that there was just one disconnect.
    hc->ReleaseAnalogPort();
    EXPECT_EQ(port.sent, (std::vector<std::string> {"disc-dst 0 0"}));
    // A new path state makes the next release count again. The list is not cleared in between, so
    // the total becomes 2.
    hc->SetAudioPathState(1);
    hc->ReleaseAnalogPort();
    EXPECT_EQ(port.count_prefix("disc-dst 0 0"), 2);
}

TEST_F(HookControllerTest, VolumeSetFollowsTheDevices)
{
    lines_up();
    press(BN_HOOK2);  // headset on a new line: the handset set
    ASSERT_EQ(hc->GetHookBits(), HB_HEADSET);
    EXPECT_EQ(hc->GetVolumeMode(), VS_HANDSET);
    EXPECT_EQ(hc->GetVolume(), 3);
    port.sent.clear();
    hc->SetVolume(6);
    // The codec is set first and the stored value is written second, both for the handset set that
    // the headset shares.
    EXPECT_EQ(port.sent, (std::vector<std::string> {"codec-volume 0 6", "write HANDSET_VOLUME 6"}));
    press(BN_SPEAKER, nullptr, 0);
    EXPECT_EQ(hc->GetVolumeMode(), VS_SPEAKER);
    EXPECT_EQ(hc->GetVolume(), 7);
    // Going on hook with audio still connected mutes the ringer until the audio manager is idle.
    port.audioIdle = false;
    port.sent.clear();
    // Position 1 turns the speaker off. It was the last device in use, so the phone goes on hook
    // and the ringer set (3) is chosen, muted with volume 0.
    press(BN_SPEAKER, nullptr, 1);
    EXPECT_TRUE(hc->is_on_hook());
    EXPECT_EQ(hc->GetVolumeMode(), VS_RINGER);
    EXPECT_EQ(port.count_prefix("codec-volume 3 0"), 1);
    EXPECT_TRUE(port.saw("restore-volumes"));
    EXPECT_TRUE(port.saw("codec 3"));
}

TEST_F(HookControllerTest, IsGoingOnHookPerButton)
{
    lines_up();
    // The handset is still in its cradle, so the event would lift it rather than hang it up.
    EXPECT_FALSE(hc->IsGoingOnHook(BN_HOOK, nullptr));
    press(BN_HOOK, nullptr, 0);
    EXPECT_TRUE(hc->IsGoingOnHook(BN_HOOK, nullptr));
    EXPECT_TRUE(hc->IsGoingOnHook(BN_CALL1, nullptr));
    EXPECT_FALSE(hc->IsGoingOnHook(BN_CALL1, "123"));
    EXPECT_FALSE(hc->IsGoingOnHook(BN_CALL2, nullptr));
    EXPECT_FALSE(hc->IsGoingOnHook(BN_SPEAKER, nullptr));
    EXPECT_FALSE(hc->IsGoingOnHook(BN_HOOK2, nullptr));
    EXPECT_FALSE(hc->IsGoingOnHook(BN_HOLD, nullptr));
    press(BN_HOOK2);  // headset on beside the handset
    EXPECT_TRUE(hc->IsGoingOnHook(BN_HOOK2, nullptr));
    // Once the headset is on, putting the handset back no longer ends the call; the headset button
    // does.
    EXPECT_FALSE(hc->IsGoingOnHook(BN_HOOK, nullptr));
}

// One button or hook event applied to a prepared book.
struct Scenario {
    // Also used as the generated test's name, so it must be unique in the table and made only of
    // letters, digits and underscores.
    const char* name;
    // When empty, the event meets a new controller with both lines unavailable.
    std::function<void(KXMediaHookController&, RecordingPort&)> setup;
    int button;
    const char* dnis;
    int position;
    int line1, line2;
    uint8_t hookBits;
    // Entries that start with "codec" are left out before the comparison, so rows do not list
    // changes of volume set.
    std::vector<std::string> expectSent;  // in order, after the setup
    // Null skips the log check.
    const char* expectLog;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of the
// raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class UpdateControllerTable : public HookControllerTest, public ::testing::WithParamInterface<Scenario> { };

TEST_P(UpdateControllerTable, Scenario)
{
    const Scenario& s = GetParam();
    if (s.setup)
        s.setup(*hc, port);
    // Entries made by the setup are dropped, so the row lists only what its own event sends.
    port.sent.clear();
    output();
    press(s.button, s.dnis, s.position);
    EXPECT_EQ(hc->GetLineState(1), s.line1);
    EXPECT_EQ(hc->GetLineState(2), s.line2);
    EXPECT_EQ(hc->GetHookBits(), s.hookBits);
    std::vector<std::string> got;
    // The prefix removes both the codec selections and the codec volumes; what remains must match
    // the row exactly, in order and number.
    for (const auto& e : port.sent)
        if (e.rfind("codec", 0) != 0)
            got.push_back(e);
    EXPECT_EQ(got, s.expectSent);
    if (s.expectLog) {
        EXPECT_NE(output().find(s.expectLog), std::string::npos) << s.expectLog;
    }
}

// Does the work of lines_up for the table's setups, which receive the controller and the port but
// not the fixture.
void up(KXMediaHookController& hc, RecordingPort& p)
{
    p.state[1] = p.state[2] = S_State_Idle;
    hc.SetLineAvailable(1, true);
    hc.SetLineAvailable(2, true);
}
// The position comes before the number here, so press_on(hc, BN_HOOK, 0) lifts the handset.
void press_on(KXMediaHookController& hc, int button, int position = -1, const char* dnis = nullptr)
{
    HookEvent e(button, dnis, position);
    hc.UpdateController(e);
}

// Sent when the handset, which has no entry of its own here, is the device in use, and also when
// no device is.
const std::vector<std::string> kLedsOff = {"led BN_SPEAKER 0", "led BN_HOOK2 0"};

INSTANTIATE_TEST_SUITE_P(
    HookController, UpdateControllerTable,
    ::testing::Values(
        Scenario{"LiftHandsetOpensDialling", up, BN_HOOK, nullptr, 0, LS_ACTIVE, LS_IDLE, HB_HANDSET,
                 {"key 0 BN_SOFT_HOOK", "led BN_SPEAKER 0", "led BN_HOOK2 0"}, nullptr},
        Scenario{"LiftHandsetWithHeldCallPostsNoKey",
                 [](auto& hc, auto& p) { up(hc, p); hc.SetLineState(2, LS_ON_HOLD, false); },
                 BN_HOOK, nullptr, 0, LS_IDLE, LS_ON_HOLD, HB_HANDSET, kLedsOff, nullptr},
        Scenario{"SecondLiftIsIgnored", [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); },
                 BN_HOOK, nullptr, 0, LS_ACTIVE, LS_IDLE, HB_HANDSET, {}, "Synchronizing hooks - ignore HookEvent: "},
        Scenario{"NoLineStillRecordsHandset", nullptr, BN_HOOK, nullptr, 0, LS_INACTIVE, LS_INACTIVE, HB_HANDSET, {},
                 "Hook is ignored: no line is available."},
        Scenario{"HangUpReleasesActiveLine", [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); },
                 BN_HOOK, nullptr, 1, LS_IDLE, LS_IDLE, 0, kLedsOff, nullptr},
        Scenario{"LineButtonSwitchesFromActiveToRinging",
                 [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); hc.SetLineState(2, LS_RINGING, false); },
                 BN_CALL2, nullptr, -1, LS_IDLE, LS_ACTIVE, HB_HANDSET, kLedsOff, nullptr},
        Scenario{"ActiveLineButtonEndsItsUse",
                 [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); },
                 BN_CALL1, nullptr, -1, LS_IDLE, LS_IDLE, HB_HANDSET, kLedsOff, nullptr},
        Scenario{"ActiveLineButtonWithNumberKeepsIt",
                 [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); },
                 BN_CALL1, "200", -1, LS_ACTIVE, LS_IDLE, HB_HANDSET, kLedsOff, nullptr},
        Scenario{"LineButtonOnHookComesUpOnSpeaker", up, BN_CALL2, nullptr, -1, LS_IDLE, LS_ACTIVE, HB_SPEAKER,
                 {"led BN_SPEAKER 1", "led BN_HOOK2 0"}, nullptr},
        Scenario{"LineButtonOfUnavailableLine",
                 [](auto& hc, auto& p) { p.state[1] = S_State_Idle; hc.SetLineAvailable(1, true); },
                 BN_CALL2, nullptr, -1, LS_IDLE, LS_INACTIVE, 0, {}, "Hook is ignored: no line is available."},
        Scenario{"LineButtonIgnoredWhileHoldIsPending",
                 [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); p.state[1] = S_State_Trans_To_On_Hold; },
                 BN_CALL2, nullptr, -1, LS_ACTIVE, LS_IDLE, HB_HANDSET, {}, "UpdateController: BN_CALL2 button ignored."},
        Scenario{"SpeakerTakesOverFromHeadset", [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK2); },
                 BN_SPEAKER, nullptr, 0, LS_ACTIVE, LS_IDLE, HB_SPEAKER, {"led BN_SPEAKER 1", "led BN_HOOK2 0"}, nullptr},
        Scenario{"SpeakerAnswersRingingLine",
                 [](auto& hc, auto& p) { up(hc, p); hc.SetLineState(2, LS_RINGING, false); },
                 BN_SPEAKER, nullptr, 0, LS_IDLE, LS_ACTIVE, HB_SPEAKER, {"led BN_SPEAKER 1", "led BN_HOOK2 0"}, nullptr},
        Scenario{"SpeakerAlreadyOnIsIgnored", [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_SPEAKER, 0); },
                 BN_SPEAKER, nullptr, 0, LS_ACTIVE, LS_IDLE, HB_SPEAKER, {}, "Synchronizing speaker hook - ignore HookEvent: "},
        Scenario{"SendWithoutNumberStops", up, BN_SEND, nullptr, -1, LS_IDLE, LS_IDLE, 0, {}, nullptr},
        Scenario{"RedialWithNumberTakesIdleLine", up, BN_REDIAL, "300", -1, LS_ACTIVE, LS_IDLE, HB_SPEAKER,
                 {"led BN_SPEAKER 1", "led BN_HOOK2 0"}, nullptr},
        Scenario{"ConferenceWithOneRingingCallRefused",
                 [](auto& hc, auto& p) { up(hc, p); hc.SetLineState(1, LS_RINGING, false); },
                 BN_CONF, nullptr, -1, LS_RINGING, LS_IDLE, 0, {}, "UpdateController: Ignoring Conference button. Only one line is ringing."},
        Scenario{"ConferenceRefusedDuringEncryptionChange",
                 [](auto& hc, auto& p) { up(hc, p); p.state[2] = S_State_Encrypt_Trans; },
                 BN_CONF, nullptr, -1, LS_IDLE, LS_IDLE, 0, {}, "Some line processed encryption."},
        Scenario{"ConferenceWithOneHeldCallStartsConsult",
                 [](auto& hc, auto& p) { up(hc, p); hc.SetLineState(1, LS_ON_HOLD, false); },
                 BN_CONF, nullptr, -1, LS_ON_HOLD, LS_IDLE, HB_SPEAKER,
                 {"key " + std::to_string(0x10C + 2) + " BN_NONE", "led BN_SPEAKER 1", "led BN_HOOK2 0"}, nullptr},
        Scenario{"ConferenceOnUnconnectedLineRefused",
                 [](auto& hc, auto& p) { up(hc, p); press_on(hc, BN_HOOK, 0); p.state[1] = S_State_Dialing; },
                 BN_CONF, nullptr, -1, LS_ACTIVE, LS_IDLE, HB_HANDSET, {}, "Not all lines are connected."},
        Scenario{"ConferenceJoinsActiveAndHeld",
                 [](auto& hc, auto& p) {
                     up(hc, p);
                     press_on(hc, BN_HOOK, 0);
                     p.state[1] = p.state[2] = S_State_In_Call;
                     hc.SetLineState(2, LS_ON_HOLD, false);
                 },
                 BN_CONF, nullptr, -1, LS_ACTIVE, LS_ACTIVE, HB_HANDSET,
                 {"conf-notify", "conf-notify", "conf-notify hold", "led BN_SPEAKER 0", "led BN_HOOK2 0"}, nullptr},
        Scenario{"ConferenceRefusedOnEncryptionMismatch",
                 [](auto& hc, auto& p) {
                     up(hc, p);
                     press_on(hc, BN_HOOK, 0);
                     p.state[1] = p.state[2] = S_State_In_Call;
                     p.encrypted[2] = true;
                     hc.SetLineState(2, LS_ON_HOLD, false);
                 },
                 BN_CONF, nullptr, -1, LS_ACTIVE, LS_ON_HOLD, HB_HANDSET, {}, "No eligible calls to create conference."}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(HookControllerTest, LiftHandsetWithCallsBlockedPostsNoKey)
{
    struct Blocked : RecordingPort {
        bool IsCallsBlocked() override { return true; }
    } blocked;
    KX::SetCallControlPort(&blocked);
    lines_up();
    // lines_up fills the fixture's own port, so the port now in use gets its session states here,
    // before the handset is lifted.
    blocked.state[1] = blocked.state[2] = S_State_Idle;
    press(BN_HOOK, nullptr, 0);
    EXPECT_FALSE(blocked.saw("key 0 BN_SOFT_HOOK"));
    // Blocking calls stops only the dialling key; the handset bit still has to follow the real
    // handset.
    EXPECT_EQ(hc->GetHookBits(), HB_HANDSET);
}

TEST_F(HookControllerTest, AutoAnswerOnlyForARingingLine)
{
    lines_up();
    HookEvent stale(BN_SPEAKER, nullptr, HookEvent::Origin {2});
    stale.SetAssocLine(2);
    port.sent.clear();
    hc->UpdateController(stale);
    EXPECT_NE(output().find("Ignore auto aswer hook"), std::string::npos);
    // A late automatic answer must leave no trace: no key, no lamp change and no line taken.
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(hc->GetLineState(2), LS_IDLE);

    hc->SetLineState(2, LS_RINGING, false);
    HookEvent answer(BN_SPEAKER, nullptr, HookEvent::Origin {2});
    answer.SetAssocLine(2);
    hc->UpdateController(answer);
    EXPECT_EQ(hc->GetLineState(2), LS_ACTIVE);
    EXPECT_EQ(hc->GetLineState(1), LS_IDLE);
    EXPECT_EQ(hc->GetHookBits(), HB_SPEAKER);
}

}  // namespace
