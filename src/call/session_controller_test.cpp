// Session controller: admission of incoming INVITEs, no-answer forwarding, auto answer, routing of
// SIP events, invalidated transactions, stale timer events, the core's release operations and the
// state transitions of the key and hook rules.
#include "call/session_controller_fixture.h"
#include "call/session_timers.h"

namespace {

// ---- admission of an incoming INVITE ----

struct Admission {
    const char* name;
    bool dnd;
    bool paging;
    int fwd;  // forward condition, 0 off
    int encryption;
    int offer;  // -1 no SDP, 0 plain, 1 encrypted
    const char* call_type;
    bool from_proxy;
    bool line1_in_call;  // line 1 ACTIVE with a call (1 dialing when line1_dialing)
    bool line1_dialing;
    const char* sip;  // responses, in order
    const char* lists;  // call-list entries
    int ringing_line;  // the line that rings afterwards, 0 none
    int busy_line = 1;  // the line that line1_in_call / line1_dialing put in a call
};

const Admission kAdmission[] = {
    {"plain", false, false, 0, 1, -1, "", true, false, false, "100; 180", "", 1},
    {"dnd", true, false, 0, 1, -1, "", true, false, false, "603; delete", "missed", 0},
    {"dnd_third_party", true, false, 0, 1, -1, "third_party", true, false, false, "100; 180", "", 1},
    {"dnd_third_party_conf", true, false, 0, 1, -1, "third_party_conference", true, false, false, "100; 180; 200", "",
        0},
    {"dnd_third_party_not_proxy", true, false, 0, 1, -1, "third_party", false, false, false, "603; delete", "missed",
        0},
    {"paging", false, true, 0, 1, -1, "", true, false, false, "603; delete", "missed", 0},
    {"forward_all", false, false, 1, 1, -1, "", true, false, false, "302 3000; delete", "", 0},
    {"forward_all_third_party", false, false, 1, 1, -1, "third_party", true, false, false, "100; 180", "", 1},
    {"forward_busy_in_call", false, false, 3, 1, -1, "", true, true, false, "302 3000; delete", "forwarded", 0},
    {"forward_busy_dialing", false, false, 3, 1, -1, "", true, true, true, "100; 180", "", 2},
    {"forward_busy_idle", false, false, 3, 1, -1, "", true, false, false, "100; 180", "", 1},
    {"forward_busy_line2_in_call", false, false, 3, 1, -1, "", true, true, false, "302 3000; delete", "forwarded", 0,
        2},
    {"forward_busy_line2_dialing", false, false, 3, 1, -1, "", true, true, true, "100; 180", "", 1, 2},
    {"always_on_plain_offer", false, false, 0, 2, 0, "", true, false, false, "606; delete", "missed", 0},
    {"never_on_encrypted_offer", false, false, 0, 3, 1, "", true, false, false, "606; delete", "missed", 0},
    {"always_on_no_sdp", false, false, 0, 2, -1, "", true, false, false, "100; 180", "", 1},
    {"never_on_plain_offer", false, false, 0, 3, 0, "", true, false, false, "100; 180", "", 1},
    {"normally_off_encrypted_offer", false, false, 0, 1, 1, "", true, false, false, "100; 180", "", 1},
};

class AdmissionTest : public ControllerTest, public ::testing::WithParamInterface<Admission> { };

TEST_P(AdmissionTest, AnswersAsTheRulesSay)
{
    const Admission& a = GetParam();
    set_config([&](sip_config& c) { c.encryption = a.encryption; });
    cp.encryption = a.encryption;
    cp.from_proxy = a.from_proxy;
    cp.korvan["call_type"] = a.call_type;
    if (a.dnd)
        ctl->ToggleFeatureFlag(FF_DND);
    if (a.paging)
        session(1)->SetCallPurpose(KXSession::CP_PAGING);
    if (a.fwd != 0) {
        set_config([&](sip_config& c) { c.fwd_condition = a.fwd; });
        button(BN_FWD);
    }
    if (a.line1_in_call) {
        hc->SetLineState(a.busy_line, LS_ACTIVE, false);
        session(a.busy_line)->SetState(a.line1_dialing ? S_State_Dialing : S_State_In_Call);
        ctl->SetState(SM_State_In_Active_Session);
    }
    clear();
    SdpMediaInfo m = media(a.offer == 1);
    invite("adm-1", a.offer < 0 ? nullptr : &m);
    // The session may add its own work (tones, its 606 for missing keys) after the controller's.
    EXPECT_EQ(sip().substr(0, std::strlen(a.sip)), a.sip);
    EXPECT_EQ(lists(), a.lists);
    EXPECT_EQ(hc->GetFirstRingingLine(), a.ringing_line);
    if (a.ringing_line != 0) {
        EXPECT_EQ(session(a.ringing_line)->GetState(), S_State_Ringing);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, AdmissionTest, ::testing::ValuesIn(kAdmission),
    [](const ::testing::TestParamInfo<Admission>& i) { return std::string(i.param.name); });

// ---- who may send a Replaces ----

struct ReplacesSender {
    const char* name;
    bool from_proxy;
    bool from_peer;  // the datagram came from the replaced call's peer
    bool taken;
};

const ReplacesSender kReplacesSenders[] = {
    {"stranger", false, false, false},
    {"proxy", true, false, true},
    {"peer", false, true, true},
    {"proxy_and_peer", true, true, true},
};

class ReplacesSenderTest : public ControllerTest, public ::testing::WithParamInterface<ReplacesSender> { };

TEST_P(ReplacesSenderTest, OnlyTheProxyOrTheCallsPeerHandsTheCallOver)
{
    const ReplacesSender& r = GetParam();
    // Line 1 in a call answered on the phone: phone's tag tt1, peer's tag ft1.
    Sdf_st_callObject* main = decoded_call(invite_text("main-1", "\"Alice\"", "ft1", "tt1"));
    Sdf_st_error err;
    owned.push_back(main);
    cp.table.push_back(main);
    Sdf_st_callObjectKey* key = nullptr;
    ASSERT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(main, &key, &err));
    session(1)->SetCallKey(key);
    session(1)->SetActive(true);
    hc->SetLineState(1, LS_ACTIVE, false);
    session(1)->SetState(S_State_In_Call);
    ctl->SetState(SM_State_In_Active_Session);
    cp.from_proxy = r.from_proxy;
    cp.from_peer = r.from_peer;
    cp.replaces[0] = "main-1";
    cp.replaces[1] = "tt1";
    cp.replaces[2] = "ft1";
    clear();
    invite("new-1");
    if (r.taken) {
        EXPECT_EQ(sip().substr(0, 13), "100; 180; BYE") << sip();
        EXPECT_STREQ(session(1)->GetCallKey()->pCallId, "new-1");
    } else {
        EXPECT_EQ(sip(), "403; delete");
        EXPECT_EQ(lists(), "");
        EXPECT_STREQ(session(1)->GetCallKey()->pCallId, "main-1");
    }
    EXPECT_EQ(session(1)->GetState(), S_State_In_Call);
    EXPECT_EQ(hc->GetRingingLinesCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Senders, ReplacesSenderTest, ::testing::ValuesIn(kReplacesSenders),
    [](const ::testing::TestParamInfo<ReplacesSender>& i) { return std::string(i.param.name); });

TEST_F(ControllerTest, BothLinesBusyAnswers486AndListsTheCallerAsMissed)
{
    invite("busy-1");
    invite("busy-2");
    clear();
    invite("busy-3");
    EXPECT_EQ(sip(), "486; delete");
    EXPECT_EQ(lists(), "missed");
    EXPECT_EQ(hc->GetRingingLinesCount(), 2);
}

TEST_F(ControllerTest, SipDownAnswers486)
{
    ctl->SetSipState(2);
    invite("down-1");
    EXPECT_EQ(sip(), "486; delete");
    EXPECT_EQ(lists(), "missed");
}

TEST_F(ControllerTest, ForwardConditionOutsideTheSettingLeavesTheInviteUnanswered)
{
    set_config([](sip_config& c) { c.fwd_condition = 4; });
    button(BN_FWD);
    clear();
    invite("odd-1");
    EXPECT_EQ(sip(), "");
    EXPECT_EQ(hc->GetFirstRingingLine(), 0);
}

// ---- no-answer forward and its stale firings ----

class NoAnswerForward : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        set_config([](sip_config& c) { c.fwd_condition = 2; });
        button(BN_FWD);
        co = invite("fwd-1");
        ASSERT_EQ(cp.dispatch_timers.size(), 1u);
        EXPECT_EQ(cp.dispatch_timers[0]->remaining_ms(), 10000);
        clear();
    }
    // The timer fires on the dispatch thread, posts its event, and the event is handled.
    void fire()
    {
        cp.dispatch_timers[0]->fire();
        ASSERT_EQ(cp.queue.size(), 1u);
        ctl->ProcessTimerEvent(cp.queue[0]);
        cp.dispatch_timers.clear();
    }
    Sdf_st_callObject* co = nullptr;
};

TEST_F(NoAnswerForward, StillRingingIsForwardedListedAndFreed)
{
    EXPECT_EQ(session(1)->GetState(), S_State_Ringing);
    fire();
    EXPECT_EQ(sip(), "302 3000; delete");
    EXPECT_EQ(lists(), "forwarded");
    EXPECT_EQ(hc->GetRingingLinesCount(), 0);
    EXPECT_EQ(session(1)->GetState(), S_State_Idle);
}

TEST_F(NoAnswerForward, AnsweredMeanwhileIsLeftAlone)
{
    hook(BN_CALL1);
    sip_event(KX_Sip_Ack, co);
    ASSERT_EQ(session(1)->GetState(), S_State_In_Call);
    clear();
    fire();
    EXPECT_EQ(sip(), "");
    EXPECT_EQ(lists(), "");
    EXPECT_EQ(session(1)->GetState(), S_State_In_Call);
}

TEST_F(NoAnswerForward, CancelledAndANewCallRingingIsLeftAlone)
{
    sip_event(KX_Sip_Cancel, co);
    ASSERT_EQ(session(1)->GetState(), S_State_Idle);
    invite("fwd-2");
    cp.dispatch_timers.erase(cp.dispatch_timers.begin() + 1);  // the new call's own timer
    clear();
    fire();
    EXPECT_EQ(sip(), "");
    EXPECT_EQ(session(1)->GetState(), S_State_Ringing);
}

TEST_F(NoAnswerForward, TimerThatNeverFiredReleasesItsEvent)
{
    cp.dispatch_timers.clear();  // no leak under the sanitizer
    EXPECT_TRUE(cp.queue.empty());
}

// ---- auto answer ----

TEST_F(ControllerTest, AlertInfoAutoAnswerAnswersOnTheLineKey)
{
    cp.alert = "default";
    invite("auto-1");
    EXPECT_EQ(sip().substr(0, 13), "100; 180; 200");
    EXPECT_TRUE(session(1)->IsAnswered());
    EXPECT_EQ(ctl->GetState(), SM_State_In_Active_Session);
}

TEST_F(ControllerTest, AnswerCallSpeakerAnswersOnTheSpeaker)
{
    cp.korvan["answer_call"] = "speaker";
    invite("auto-2");
    EXPECT_TRUE(session(1)->IsAnswered());
    EXPECT_TRUE(hc->IsSpeakerOn());
}

TEST_F(ControllerTest, AutoAnswerFromOutsideTheProxyOnlyRings)
{
    cp.from_proxy = false;
    cp.alert = "default";
    cp.korvan["answer_call"] = "speaker";
    invite("auto-3");
    EXPECT_EQ(sip(), "100; 180");
    EXPECT_EQ(session(1)->GetState(), S_State_Ringing);
}

TEST_F(ControllerTest, ThirdPartyConferenceAloneIsAnsweredByItself)
{
    cp.korvan["call_type"] = "third_party_conference";
    invite("tpc-1");
    EXPECT_TRUE(session(1)->IsAnswered());
}

// ---- routing and unknown calls ----

TEST_F(ControllerTest, ByeForAnUnknownCallOnlyLeavesTheTable)
{
    Sdf_st_callObject* co = call_object("stray-1");
    sip_event(KX_Sip_Bye, co);
    EXPECT_EQ(sip(), "delete");
    sip_event(KX_Sip_Ack, co);
    EXPECT_EQ(sip(), "delete");
}

TEST_F(ControllerTest, ByeOfAConnectedCallReleasesTheLine)
{
    Sdf_st_callObject* co = invite("rel-1");
    hook(BN_CALL1);
    sip_event(KX_Sip_Ack, co);
    ASSERT_EQ(session(1)->GetState(), S_State_In_Call);
    ASSERT_EQ(ctl->GetState(), SM_State_In_Active_Session);
    sip_event(KX_Sip_Bye, co);
    EXPECT_EQ(session(1)->GetState(), S_State_Call_End);
}

// The target of a transfer the phone received never answers: the referrer hears 408 in the final
// sipfrag and the line keeps the referring call, where another call's time-out releases the line.
TEST_F(ControllerTest, TimeOutOfAReferredCallKeepsTheReferringCall)
{
    Sdf_st_callObject* co = invite("xfer-1");
    hook(BN_CALL1);
    sip_event(KX_Sip_Ack, co);
    ASSERT_EQ(session(1)->GetState(), S_State_In_Call);
    auto* target = new ReferTarget;
    target->url = "sip:300@192.0.2.30";
    session(1)->NotifyRefer(co, target);
    ASSERT_FALSE(cp.made.empty());
    ASSERT_EQ(session(1)->GetState(), S_State_Trying);
    clear();
    sip_event(KX_Sip_Timeout, cp.made.back());
    EXPECT_EQ(sip(), "delete; NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] SIP/2.0 408 Request Timeout");
    EXPECT_EQ(session(1)->GetState(), S_State_In_Call);
    EXPECT_EQ(ctl->GetState(), SM_State_In_Active_Session);
    // The referring call is the line's again: its BYE ends it.
    sip_event(KX_Sip_Bye, co);
    EXPECT_EQ(session(1)->GetState(), S_State_Call_End);
}

TEST_F(ControllerTest, UnsupportedEventsOnlyRefreshTheState)
{
    Sdf_st_callObject* co = invite("uns-1");
    clear();
    ctl->SetState(SM_State_In_Conference);
    for (int id : {int(KX_Sip_ReInvt_Ack), int(KX_Sip_ReInvt_Failed), int(KX_Sip_Notify_On_Refer_Ok), 19}) {
        sip_event(id, co);
        EXPECT_EQ(sip(), "");
    }
    EXPECT_EQ(ctl->GetState(), SM_State_Idle);  // no ACTIVE line
    EXPECT_EQ(session(1)->GetState(), S_State_Ringing);
    EXPECT_FALSE(ui.has("0/0"));  // a line still rings: no idle event
}

TEST_F(ControllerTest, EventsAreIgnoredBeforeInitialisation)
{
    ctl->SetState(SM_Uninitialized);
    invite("pre-1");
    EXPECT_EQ(sip(), "");
}

// ---- invalidated transactions ----

// The time-out of a request inside a connected call, whose dialog the signalling layer ended with a
// BYE that was answered before call control saw the time-out: the line is released all the same.
TEST_F(ControllerTest, InvalidatedTimeOutOfAConnectedCallReleasesTheLine)
{
    Sdf_st_callObject* co = invite("tmo-1");
    hook(BN_CALL1);
    sip_event(KX_Sip_Ack, co);
    ASSERT_EQ(session(1)->GetState(), S_State_In_Call);
    clear();
    {
        SipEvent e(KX_Sip_Timeout, co);
        e.Invalidate();
        ctl->ProcessInvalidatedTransaction(&e);
    }
    EXPECT_NE(session(1)->GetState(), S_State_In_Call);
    EXPECT_EQ(ctl->GetState(), SM_State_Idle);
}

TEST_F(ControllerTest, InvalidatedTransactionsAreFinishedAndLeaveTheReferencesAlone)
{
    // The event holds its own reference until it goes; its handling takes none and drops none.
    const struct {
        int id;
        const char* sip;
    } rows[] = {{KX_Sip_Invite, "481"}, {KX_Sip_ReInvt, "481"}, {KX_Sip_Cancel, "481"}, {KX_Sip_Refer, "481"},
        {KX_Sip_Refer_Accepted, "481"}, {KX_Sip_Notify_On_Refer, "481"}, {KX_Sip_Ok, "ACK"}, {KX_Sip_ReInvt_Ok, "ACK"},
        {KX_Sip_Call_Failed, "ACK"}, {KX_Sip_Redirected, "ACK"}, {KX_Sip_Bye, ""}, {KX_Sip_Timeout, ""},
        {KX_Sip_Ringing, ""}};
    Sdf_st_callObject* co = call_object("inv-1");
    for (const auto& r : rows) {
        clear();
        const unsigned before = co->dRefCount;
        {
            SipEvent e(r.id, co);
            e.Invalidate();
            ctl->ProcessInvalidatedTransaction(&e);
            EXPECT_EQ(sip(), r.sip) << sip_event_name(r.id).c_str();
            EXPECT_EQ(co->dRefCount, before + 1) << sip_event_name(r.id).c_str();
        }
        EXPECT_EQ(co->dRefCount, before) << sip_event_name(r.id).c_str();
    }
}

// ---- second-call ring ----

TEST_F(ControllerTest, SecondCallRingPlaysOnlyWhileTheSameCallRings)
{
    hook(BN_CALL1, "2000");  // line 1 busy dialing out
    Sdf_st_callObject* co = invite("ring-2");
    ASSERT_EQ(session(2)->GetState(), S_State_Ringing);
    clear();
    SecondCallRingTimerEvent same(session(2)->sessionAnchor(), 10000, co);
    ctl->ProcessTimerEvent(&same);
    EXPECT_NE(sip().find("once"), std::string::npos);
    clear();
    SecondCallRingTimerEvent stale(session(2)->sessionAnchor(), 10000, call_object("other"));
    ctl->ProcessTimerEvent(&stale);
    EXPECT_EQ(sip(), "");
}

}  // namespace
