// Tests of the call session object: encryption policy and the dial tones with their timer guard.
#include "call/session.h"

#include <gtest/gtest.h>

#include <memory>

#include "call/call_test_port.h"
#include "call/media_hook_controller.h"
#include "runtime/runtime_test_library.h"
#include "sipkit/call.h"

namespace {

// CallTest supplies the sessions, the hook controller and the fake switch sw; make tells it which
// session class to build.
class SessionTest : public CallTest<KXSession> {
protected:
    std::unique_ptr<KXSession> make(uint8_t line) override { return std::make_unique<KXSession>(line); }
    // Port {-1, -1} stands for nothing connected. The count test matters because operator[] alone
    // would insert an entry and spoil the checks that sw.links is empty.
    Port analog_source() { return sw.links.count(ANALOG) ? sw.links[ANALOG] : Port {-1, -1}; }
};

TEST_F(SessionTest, NewSessionIsIdle)
{
    EXPECT_EQ(s1->GetState(), S_State_Idle);
    EXPECT_EQ(s1->GetMonitoredSession(), nullptr);
}

TEST_F(SessionTest, PlainDialToneUnlessStutterAndMessageWaiting)
{
    // These are the three combinations in which at least one flag is off; both flags on is the
    // stutter case tested next. StopTone makes each round start from silence.
    for (auto [stutter, waiting] : {std::pair {false, true}, std::pair {true, false}, std::pair {false, false}}) {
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
    // A timer entry holds the delay first and the timer's id second; OnDialToneTimer takes that
    // id.
    ASSERT_EQ(sw.timers.size(), 1u);
    EXPECT_EQ(sw.timers[0].first, 1500);
    EXPECT_TRUE(s1->IsDialToneTimerPending());
    sw.events[0]->fire();  // the timer service's event
    EXPECT_EQ(analog_source(), tone(KXbaseSession::TONE_DIAL));
    EXPECT_FALSE(s1->IsDialToneTimerPending());
}

TEST_F(SessionTest, StoppedOrRestartedStutterToneIgnoresItsOldTimer)
{
    sw.stutter = sw.waiting = true;
    s1->StartDialTone();
    // StopTone both silences the line and disowns the timer, so the late call below must not bring
    // a tone back.
    s1->StopTone();  // e.g. answering a call
    EXPECT_FALSE(s1->IsDialToneTimerPending());
    s1->OnDialToneTimer(sw.timers[0].second);
    EXPECT_EQ(analog_source(), (Port {-1, -1}));
    // On hook and off hook again: a new timer; the first one's firing changes nothing.
    s1->StartDialTone();
    ASSERT_EQ(sw.timers.size(), 2u);
    // Different ids let the session tell a stale timer from the current one. The first id leaves
    // the stutter tone playing; the second turns it into the plain tone.
    EXPECT_NE(sw.timers[0].second, sw.timers[1].second);
    s1->OnDialToneTimer(sw.timers[0].second);
    EXPECT_EQ(analog_source(), tone(KXSession::TONE_SPECIAL_DIAL));
    s1->OnDialToneTimer(sw.timers[1].second);
    EXPECT_EQ(analog_source(), tone(KXbaseSession::TONE_DIAL));
}

// A digit dialed during the stutter tone: the timer is disowned, the tone playing is left alone.
TEST_F(SessionTest, CancelledDialToneKeepsTheToneAndIgnoresItsTimer)
{
    sw.stutter = sw.waiting = true;
    s1->StartDialTone();
    ASSERT_EQ(sw.timers.size(), 1u);
    // Unlike StopTone, this leaves the tone connected. If the timer were still owned, firing it
    // would switch the source to TONE_DIAL.
    s1->CancelDialTone();
    EXPECT_FALSE(s1->IsDialToneTimerPending());
    EXPECT_EQ(analog_source(), tone(KXSession::TONE_SPECIAL_DIAL));
    sw.events[0]->fire();
    EXPECT_EQ(analog_source(), tone(KXSession::TONE_SPECIAL_DIAL));
    s1->CancelDialTone();  // nothing pending: nothing changes
    EXPECT_EQ(analog_source(), tone(KXSession::TONE_SPECIAL_DIAL));
}

// The queued event outlives the session it was made for. The links are emptied after the session
// is destroyed, so a link found at the end could only come from the event.
TEST_F(SessionTest, TimerOutlivingItsSessionDoesNothing)
{
    sw.stutter = sw.waiting = true;
    s1->StartDialTone();
    ASSERT_EQ(sw.events.size(), 1u);
    s1.reset();
    sw.links.clear();
    sw.events[0]->fire();
    EXPECT_TRUE(sw.links.empty());
}

// A session that monitors another stays silent whether the tone is asked for by StartDialTone or
// directly by StartTone.
TEST_F(SessionTest, MonitoringSessionPlaysNoTones)
{
    s1->SetMonitoredSession(s2.get());
    s1->StartDialTone();
    s1->StartTone(5);
    EXPECT_TRUE(sw.links.empty());
}

// Outside a conference the setting is returned as it is. In a conference it is overruled by
// whether the lines are encrypted: 3 for clear, 2 for encrypted. The setting is 0 in the first
// case and 3 in the second, so neither result can come from it.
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
    // enc is a local object, so the port is put back before it goes out of scope.
    KX::SetCallControlPort(&sw);
}

TEST_F(SessionTest, DisplayNamesAndUserParts)
{
    struct Row {
        const char* display;
        const char* expect;
    };
    // A quoted name ends at its closing quote, and a stray quote cuts the name. The markers "Ext
    // Call:" and "E:" are removed, but the blank after the first one stays, hence " Carol".
    const Row rows[] = {
        {"\"Alice Smith\" junk", "Alice Smith"},
        {"Bob Jones", "Bob Jones"},
        {"Ext Call: Carol", " Carol"},
        {"\"E:Dave\"", "Dave"},
        {"Name\"Tail", "Name"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(KXSession::ExtractDisplayName(r.display).c_str(), r.expect) << r.display;
    EXPECT_EQ(KXSession::FindExternalMarker(nullptr), nullptr);
    EXPECT_EQ(KXSession::FindExternalMarker("Plain"), nullptr);
    const char* marked = "x EXT CALL:y";
    // The marker is found in any case and the result points just past its colon: in "x EXT CALL:y"
    // the colon is at 10, so offset 11 is the y.
    EXPECT_EQ(KXSession::FindExternalMarker(marked), marked + 11);
    const std::string long_name(600, 'n');
    // Names are cut to 511 characters, here from 600.
    EXPECT_EQ(KXSession::ExtractDisplayName(long_name.c_str()).length(), 511u);
    EXPECT_STREQ(KXSession::GetUserPart("200@pbx.example").c_str(), "200");
    EXPECT_STREQ(KXSession::GetUserPart("pbx.example").c_str(), "");
    // Only a percent sign with two hex digits is decoded. "%2" at the end and "%zz" stay as they
    // are, while "%4A" becomes J.
    EXPECT_STREQ(KXSession::UnescapeUrl("a%20b%2").c_str(), "a b%2");
    EXPECT_STREQ(KXSession::UnescapeUrl("%zz%4A").c_str(), "%zzJ");
}

// A missing, empty or anonymous display name, in any letter case, gives way to the part before the
// @. Without an @ the result is empty. Unescaping yields UTF-8 bytes and happens only when asked
// for.
TEST_F(SessionTest, PartyNameFallsBackToTheUserPart)
{
    struct Row {
        const char* display;
        const char* address;
        bool unescape;
        const char* expect;
    };
    const Row rows[] = {
        {"\"aNoNyMoUs\"", "301@pbx", true, "301"},
        {nullptr, "302@pbx", true, "302"},
        {"", "pbx", true, ""},
        {"J%C3%BCrg", "303@pbx", true, "J\xC3\xBCrg"},
        {"J%C3%BCrg", "303@pbx", false, "J%C3%BCrg"},
    };
    for (const Row& r : rows) {
        Sdf_st_nameInfo info;
        info.pName = const_cast<char*>(r.display);
        info.pAddress = const_cast<char*>(r.address);
        EXPECT_STREQ(KXSession::MakePartyName(&info, r.unescape).c_str(), r.expect) << (r.display ? r.display : "null");
        // The fields point at string literals that info does not own, so they are set to null
        // before info is destroyed.
        info.pName = info.pAddress = nullptr;
    }
}

TEST_F(SessionTest, PartiesFromNameRecords)
{
    // An address book that knows just 401@pbx, with a proxy flag the test can switch.
    struct Book : SwitchPort {
        bool proxy = false;
        bool FindNameInAddressBook(const char* number, char* name, unsigned size) override
        {
            if (std::string(number) != "401@pbx")
                return false;
            snprintf(name, size, "%s", "Boss");
            return true;
        }
        bool ProfileHasProxyHost() override { return proxy; }
    } book;
    KX::SetCallControlPort(&book);
    char display[] = "\"Far End\"";
    char addr5070[] = "400@pbx";
    char boss[] = "401@pbx";
    char bare[] = "pbx";
    Sdf_st_nameInfo info;
    info.pName = display;
    info.pAddress = addr5070;
    // A nonzero port becomes part of the remote number; with 0 below the number is the bare
    // address.
    info.dPort = 5070;
    s1->SetRemotePartyInfo(&info);
    EXPECT_STREQ(s1->GetRemoteParty().number().c_str(), "400@pbx:5070");
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "Far End");
    info.dPort = 0;
    info.pAddress = boss;
    // The display name is still "Far End", so "Boss" shows that the address book wins over the
    // name sent by the far end.
    s1->SetRemotePartyInfo(&info);
    EXPECT_STREQ(s1->GetRemoteParty().number().c_str(), "401@pbx");
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "Boss");
    info.pName = nullptr;
    info.pAddress = bare;
    s1->SetRemotePartyInfo(&info);
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "pbx");  // no name, no user part: the number
    // A null record leaves the party from the previous call in place.
    s1->SetRemotePartyInfo(nullptr);
    EXPECT_STREQ(s1->GetRemoteParty().number().c_str(), "pbx");
    info.pAddress = addr5070;
    s1->SetLocalPartyInfo(&info);
    EXPECT_STREQ(s1->GetLocalParty().number().c_str(), "400@pbx");
    // With a proxy host in the profile the local number loses its host part: "400@pbx" becomes
    // "400". No display name is set at this point, so the name comes from the user part.
    book.proxy = true;
    s1->SetLocalPartyInfo(&info);
    EXPECT_STREQ(s1->GetLocalParty().number().c_str(), "400");
    EXPECT_STREQ(s1->GetLocalParty().name_.c_str(), "400");
    // The buffers belong to the test and book is local, so both the record and the port are
    // detached before the end.
    info.pName = info.pAddress = nullptr;
    KX::SetCallControlPort(&sw);
}

// The table covers the state alone, then the last failure code, which is varied only for
// S_State_Call_End. The checks after the loop add one condition at a time, and each builds on what
// the lines before it left set.
TEST_F(SessionTest, CallStatusPerState)
{
    struct Row {
        SessionState state;
        int failure;
        int expect;
    };
    const Row rows[] = {
        {S_State_Uninitialized, 0, 0},
        {S_State_Idle, 0, 0},
        {S_State_Idle_Reserved, 0, 0},
        {S_State_Error, 0, 15},
        {S_State_Dialing, 0, 2},
        {S_State_Trying, 0, 1},
        {S_State_Ringing, 0, 9},
        {S_State_Early_Media, 0, 8},
        {S_State_In_Call, 0, 3},
        {S_State_Trans_To_On_Hold, 0, 3},
        {S_State_Far_End_Hold, 0, 3},
        {S_State_Encrypt_Trans, 0, 3},
        {S_State_Call_End, 0, 4},
        {S_State_Call_End, 1, 5},
        {S_State_Call_End, 2, 6},
        {S_State_Call_End, 3, 6},
        {S_State_Call_End, 13, 6},
        {S_State_Call_End, 8, 7},
        {S_State_Call_End, 4, 15},
        {S_State_On_Hold, 0, 11},
        {S_State_Trans_To_Off_Hold, 0, 11},
        {S_State_Conference_Hold, 0, 11},
    };
    for (const Row& r : rows) {
        s1->SetState(r.state);
        s1->SetLastFailureCode(r.failure);
        EXPECT_EQ(s1->GetCallStatus(), r.expect) << session_state_name(r.state) << " failure " << r.failure;
    }
    // Reported progress turns the status of a trying call from 1 into 10.
    s1->SetState(S_State_Trying);
    s1->SetProgressReported(true);
    EXPECT_EQ(s1->GetCallStatus(), 10);
    s1->SetState(S_State_On_Hold);
    // The transferred mark changes a held line from 11 to 12. It is taken back before the
    // conference checks.
    hc->SetSpecialState(1, SS_TRANSFERRED);
    EXPECT_EQ(s1->GetCallStatus(), 12);
    hc->SetSpecialState(1, SS_IDLE);
    s1->SetState(S_State_In_Call);
    hc->AddToConference(1);
    hc->AddToConference(2);
    EXPECT_EQ(s1->GetCallStatus(), 13);
    // Call purpose 2 outranks the conference, 14 instead of 13, but neither counts once the call
    // has ended: the last check gives the plain 4.
    s1->SetCallPurpose(2);
    EXPECT_EQ(s1->GetCallStatus(), 14);
    s1->SetState(S_State_Call_End);
    EXPECT_EQ(s1->GetCallStatus(), 4);
}

TEST_F(SessionTest, SilentMonitorShowsAConferenceLineAsConnected)
{
    struct Monitoring : SwitchPort {
        // The port has to name the monitoring session, because s1 does not know by itself that s2
        // is watching it.
        KXSession* monitor = nullptr;
        KXSession* GetMonitoringSession() override { return monitor; }
    } mon;
    KX::SetCallControlPort(&mon);
    hc->AddToConference(1);
    hc->AddToConference(2);
    s1->SetState(S_State_In_Call);
    s2->SetMonitoredSession(s1.get());
    mon.monitor = s2.get();
    EXPECT_EQ(s1->GetCallStatus(), 13);  // barge-in: attached to the UI
    // Detaching s2 from the UI makes it a silent monitor. The line is still in the conference, yet
    // its status falls from 13 to the 3 of an ordinary connected call.
    s2->SetUIAttached(false);
    EXPECT_EQ(s1->GetCallStatus(), 3);
    KX::SetCallControlPort(&sw);
}
}  // namespace
