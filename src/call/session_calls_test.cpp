// Tests of the line session's call flows beyond the state table: incoming calls and automatic
// answer, Replaces, re-INVITEs, progress, release and failure with the encryption retry, transfer,
// park and redirection.
#include "call/session_flow_fixture.h"

#include <algorithm>
#include <functional>

#include "hxl/hxl_debug_manager.h"

// ---- incoming call ----

// Each session timer logs its creation, its firing and its destruction on the session's channel
// (at the debug level); one whose session is gone fires without effect.
TEST_F(FlowTest, SessionTimersLogTheirLives)
{
    HXL_Debug_Group_Settings all(true, HXL_DL_DUMP);
    ASSERT_TRUE(HXL_Debug_Manager::instance()->set_settings("SS", all, false));
    const struct {
        const char* name;
        std::function<SessionTmrEvent*(std::shared_ptr<DialToneAnchor>)> make;
        const char* fired;  // the session's fired line, or empty when the firing logs nothing here
    } rows[] = {
        {"AutoAnswerTimerEvent", [](auto a) { return new AutoAnswerTimerEvent(a, 600, 0); }, "fired"},
        {"SecondCallRingTimerEvent", [](auto a) { return new SecondCallRingTimerEvent(a, 10000, nullptr); }, "fired"},
        {"DisconnectTimerEvent", [](auto a) { return new DisconnectTimerEvent(a, 3000); }, ""},
        {"SpecialDialTimerEvent", [](auto a) { return new SpecialDialTimerEvent(a, 1500, 99); }, "fired"},
    };
    for (const auto& row : rows) {
        output();
        std::unique_ptr<SessionTmrEvent> timer(row.make(s2->sessionAnchor()));
        EXPECT_NE(output().find(std::string("Session 2: ") + row.name + " created"), std::string::npos) << row.name;
        EXPECT_EQ(timer->remaining_ms() > 0, true);
        static_cast<KX::TimerEvent*>(timer.get())->fire();
        const std::string fired = output();
        if (*row.fired) {
            EXPECT_NE(fired.find(std::string("Session 2: ") + row.name + " fired"), std::string::npos)
                << row.name << fired;
        }
        timer.reset();
        EXPECT_NE(output().find(std::string("Session 2: ") + row.name + " destroyed"), std::string::npos) << row.name;
    }
    // Disconnect: fired in the call's end only, else ignored.
    output();
    s2->SetState(S_State_Call_End);
    DisconnectTimerEvent(s2->sessionAnchor(), 3000).fire();
    EXPECT_NE(output().find("Session 2: DisconnectTimerEvent fired"), std::string::npos);
    // The posted copies: the second-call ring's own copy, the hooks of auto answer and disconnect.
    EXPECT_NE(
        std::find(fp.posted.begin(), fp.posted.end(), "hook " + std::to_string(BN_HOOK2) + " 2 2"), fp.posted.end())
        << fp.posted.size();
    // A timer whose session is gone does nothing when it fires.
    auto anchor = s1->sessionAnchor();
    std::unique_ptr<SessionTmrEvent> late(new AutoAnswerTimerEvent(anchor, 600, 1));
    fp.posted.clear();
    s1.reset();
    late->fire();
    late.reset();
    EXPECT_TRUE(fp.posted.empty());
    HXL_Debug_Manager::instance()->set_settings("SS", HXL_Debug_Group_Settings(), false);
}

TEST_F(FlowTest, IncomingCallRingsAndArmsAutoAnswerFromTheProxyOnly)
{
    fp.numbers["INT_CALL_ANSWER"] = 1;
    s1->SetActive(true);
    Sdf_st_callObject* call = incoming("in-1", "\"Bob\"");
    s1->NotifyNewCall(call, nullptr, "");
    EXPECT_EQ(s1->GetState(), S_State_Ringing);
    EXPECT_FALSE(s1->IsExternalCall());
    ASSERT_EQ(fp.timers.size(), 1u);
    auto* timer = dynamic_cast<AutoAnswerTimerEvent*>(fp.timers[0].get());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->mode(), 1);
    EXPECT_EQ(timer->remaining_ms(), 600);
    timer->fire();
    EXPECT_EQ(fp.posted, (std::vector<std::string> {"hook 15 2 1"}));
    // The same INVITE from anyone else: it rings, but nothing is answered for it.
    s1->ClearSession();
    fp.timers.clear();
    fp.from_proxy = false;
    s1->SetActive(true);
    s1->NotifyNewCall(incoming("in-2", "\"Bob\""), nullptr, "third_party_conference");
    EXPECT_TRUE(fp.timers.empty());
    EXPECT_EQ(s1->GetCallTypeValue(), CT_NONE);
    EXPECT_TRUE(s1->IsExternalCall());
    EXPECT_EQ(sw.links.size() + fp.links.size(), 1u);  // the ring tone plays
}

TEST_F(FlowTest, ExternalCallUsesItsAnswerSettingAndDistinctiveRing)
{
    fp.numbers["EXT_CALL_ANSWER"] = 2;
    fp.numbers["DISTINCTIVE_RING"] = 1;
    s1->SetActive(true);
    s1->NotifyNewCall(incoming("in-1", ""), nullptr, "");
    EXPECT_TRUE(s1->IsExternalCall());
    EXPECT_EQ((fp.links[ANALOG]), tone(1));
    ASSERT_EQ(fp.timers.size(), 1u);
    fp.timers[0]->fire();
    EXPECT_EQ(fp.posted, (std::vector<std::string> {"hook 13 2 1"}));
}

// The ringing line names its caller by the display name; a caller without one (or "Anonymous") by the
// user part of its address, so the ringing screen and the call list show who rings.
TEST_F(FlowTest, IncomingCallerWithoutDisplayNameIsNamedByItsUserPart)
{
    struct Row {
        const char* from;
        const char* name;
    };
    const Row rows[] = {{"", "200"}, {"\"\"", "200"}, {"\"Anonymous\"", "200"}, {"\"Bob\"", "Bob"}};
    int n = 0;
    for (const Row& r : rows) {
        s1->ClearSession();
        s1->SetActive(true);
        s1->NotifyNewCall(incoming(("named-" + std::to_string(++n)).c_str(), r.from), nullptr, "");
        EXPECT_EQ(s1->GetState(), S_State_Ringing) << r.from;
        EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), r.name) << r.from;
        const std::string number = s1->GetRemoteParty().number().c_str();
        EXPECT_EQ(number.rfind("200@192.0.2.9", 0), 0u) << number;
    }
}

TEST_F(FlowTest, ThirdPartyConferenceCallDoesNotRing)
{
    fp.numbers["INT_CALL_ANSWER"] = 0;
    s1->SetActive(true);
    s1->NotifyNewCall(incoming("in-1", "\"Bob\""), nullptr, "third_party_conference");
    EXPECT_EQ(s1->GetCallTypeValue(), CT_THIRD_PARTY_CONF);
    EXPECT_TRUE(fp.links.empty());
    EXPECT_TRUE(fp.timers.empty());
    // On an inactive line it plays no second-call tone either.
    s2->NotifyNewCall(incoming("in-2", "\"Bob\""), nullptr, "third_party_conference");
    EXPECT_EQ(sip(), "");
}

TEST_F(FlowTest, SecondCallPlaysOnceEveryTenSecondsWhileBusy)
{
    hc->SetLineState(1, LS_ACTIVE, false);
    s2->NotifyNewCall(incoming("in-2", "\"Bob\""), nullptr, "");
    EXPECT_EQ(sip(), "once 7");
    ASSERT_EQ(fp.timers.size(), 1u);
    EXPECT_EQ(fp.timers[0]->remaining_ms(), 10000);
    // The other line is free again: the next ring is the normal one and the line becomes active.
    hc->SetLineState(1, LS_IDLE, false);
    s2->PlaySecondCallRing();
    EXPECT_TRUE(s2->IsActive());
    EXPECT_EQ(fp.links[ANALOG], tone(0));
}

TEST_F(FlowTest, DeactivatingARingingLineTurnsToTheSecondCallRing)
{
    s1->SetActive(true);
    s1->NotifyNewCall(incoming("in-1", "\"Bob\""), nullptr, "");
    hc->SetLineState(2, LS_ACTIVE, false);
    fp.sip.clear();
    s1->SetActive(false);
    EXPECT_EQ(sip(), "once 7");
}

TEST_F(FlowTest, AutoAnswerHookAfterTheCallerGaveUpIsIgnored)
{
    line_in(S_State_Idle);
    HookEvent e(BN_SPEAKER, nullptr, HookEvent::Origin {2});
    s1->NotifyHookEvent(e);
    EXPECT_EQ(s1->GetState(), S_State_Idle);
    EXPECT_EQ(sip(), "");
}

TEST_F(FlowTest, ReplacesMustNameTheLineDialog)
{
    // The line's call: an incoming call, phone's tag tt1, peer's tag ft1.
    line_in(S_State_In_Call);
    Sdf_st_callObject* replacing = incoming("new-1", "\"Carol\"", "c1");
    fp.replaces[0] = "main-1";
    for (auto tags : {std::pair<const char*, const char*> {"ft1", "tt1"}, {"tt1", "tt1"}, {"tt1", "xx"}}) {
        fp.replaces[1] = tags.first;
        fp.replaces[2] = tags.second;
        fp.sip.clear();
        s1->ReplaceExistingCall(replacing, nullptr);
        EXPECT_EQ(sip(), "481") << tags.first << " " << tags.second;
        EXPECT_EQ(s1->GetState(), S_State_In_Call);
    }
    fp.replaces[1] = "tt1";
    fp.replaces[2] = "ft1";
    fp.sip.clear();
    s1->ReplaceExistingCall(replacing, nullptr);
    EXPECT_EQ(sip(), "BYE; 200");
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
    EXPECT_STREQ(s1->GetCallKey()->pCallId, "new-1");
    // The display is told of the new party.
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "Carol");
    EXPECT_TRUE(ui.has(std::to_string(KX_Tel_Connected_Ev_Type) + "/0"));
}

TEST_F(FlowTest, ReplacingPartyWithoutADisplayNameIsShownByNumber)
{
    line_in(S_State_In_Call);
    fp.replaces[0] = "main-1";
    fp.replaces[1] = "tt1";
    fp.replaces[2] = "ft1";
    const std::string text = "INVITE sip:100@192.0.2.7 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.8;branch=z9hG4bKn2\r\n"
                             "Max-Forwards: 70\r\nFrom: <sip:300@192.0.2.8>;tag=c2\r\nTo: <sip:100@192.0.2.7>\r\n"
                             "Call-ID: new-2\r\nCSeq: 1 INVITE\r\nContact: <sip:300@192.0.2.8>\r\n"
                             "Content-Length: 0\r\n\r\n";
    Sdf_st_callObject* co = decoded_call(text);
    owned.push_back(co);
    fp.table.push_back(co);
    s1->ReplaceExistingCall(co, nullptr);
    EXPECT_STREQ(s1->GetCallKey()->pCallId, "new-2");
    EXPECT_EQ(s1->GetRemoteParty().number(), "300@192.0.2.8");
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "300");
}

TEST_F(FlowTest, ReplacesWithoutTheOriginalCallIsAnswered481)
{
    line_in(S_State_In_Call);
    fp.table.clear();  // the line's call is gone
    s1->ReplaceExistingCall(incoming("new-1", "\"Carol\"", "c1"), nullptr);
    EXPECT_EQ(sip(), "481");
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
}

TEST_F(FlowTest, ReplacesOnARingingLineRefusesTheOldInvite)
{
    line_in(S_State_Ringing);
    fp.replaces[0] = "main-1";
    fp.replaces[1] = "tt1";
    fp.replaces[2] = "ft1";
    s1->ReplaceExistingCall(incoming("new-1", "\"Carol\"", "c1"), nullptr);
    EXPECT_EQ(sip(), "603");
    EXPECT_EQ(s1->GetState(), S_State_Ringing);
}

// ---- re-INVITEs ----

TEST_F(FlowTest, ReInviteRefusedByThePolicyLeavesMediaAlone)
{
    fp.encryption = 2;  // always on
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    s1->SetSending();
    const uint8_t flags = s1->GetMediaFlags();
    SdpMediaInfo plain = media("192.0.2.9", 4000);
    s1->NotifyReInvite(call, &plain);
    EXPECT_EQ(sip(), "606");
    EXPECT_EQ(s1->GetMediaFlags(), flags);
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
    EXPECT_EQ(s1->GetRemoteMedia(), nullptr);
    // An encrypted call offered media whose keys cannot be had: refused the same way.
    fp.encryption = 1;
    s1->SetEncryptedFlag(true);
    fp.sip.clear();
    SdpMediaInfo unkeyed = media("192.0.2.9", 4000, 3, true, "no-keys");
    s1->NotifyReInvite(call, &unkeyed);
    EXPECT_EQ(sip(), "606");
    EXPECT_EQ(s1->GetMediaFlags(), flags);
    EXPECT_TRUE(s1->IsEncrypted());
}

TEST_F(FlowTest, AnswerWithoutKeysForAnEncryptedCallEndsIt)
{
    Sdf_st_callObject* call = line_in(S_State_Trying);
    s1->SetEncryptedFlag(true);
    SdpMediaInfo unkeyed = media("192.0.2.9", 4000, 3, true, "no-keys");
    s1->NotifyCallAccepted(call, &unkeyed);
    EXPECT_EQ(sip(), "ACK; BYE");
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
    EXPECT_EQ(s1->GetFailureCode(), 12);
}

TEST_F(FlowTest, RefusedEncryptionAtTheAckUnderAStrictPolicySendsOneBye)
{
    fp.encryption = 3;  // never on
    Sdf_st_callObject* call = line_in(S_State_Ringing);
    s1->SetEncryptRejected(true);
    SdpMediaInfo plain = media("192.0.2.9", 4000);
    s1->NotifyAck(call, &plain);
    EXPECT_EQ(sip(), "BYE");
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
    EXPECT_EQ(s1->GetFailureCode(), 12);
}

// An INVITE without an offer gets one in the phone's 200, and its ACK must bring the answer: without
// one no media was agreed and the call ends with one BYE (from the failure path of an active line, or
// here for an inactive one, which is cleared), an active line's failure of any other kind. With the
// answer the call is connected.
TEST_F(FlowTest, AckWithoutTheAnswerToThePhonesOfferEndsTheCall)
{
    const struct {
        bool active, answered;
        SessionState after;
        int byes;
    } rows[] = {
        {true, false, S_State_Call_End, 1},
        {false, false, S_State_Idle, 1},
        {true, true, S_State_In_Call, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.active) + std::to_string(row.answered));
        fp.encryption = 3;  // never on: the answer is plain
        Sdf_st_callObject* call = line_in(S_State_Ringing);
        s1->SetActive(row.active);
        SdpMediaInfo answer = media("192.0.2.9", 4000);
        s1->NotifyAck(call, row.answered ? &answer : nullptr);
        EXPECT_EQ(s1->GetState(), row.after);
        int byes = 0;
        for (const std::string& sent : fp.sip)
            byes += sent == "BYE";
        EXPECT_EQ(byes, row.byes) << sip();
        if (row.active && !row.answered) {
            EXPECT_EQ(s1->GetFailureCode(), 2);
        }
        s1->ClearSession();
    }
}

TEST_F(FlowTest, IncomingOfferWithoutKeysUnderAlwaysOnIsRefused)
{
    fp.encryption = 2;
    s1->SetActive(true);
    SdpMediaInfo unkeyed = media("192.0.2.9", 4000, 3, true, "no-keys");
    s1->NotifyNewCall(incoming("in-1", "\"Bob\""), &unkeyed, "");
    EXPECT_EQ(sip(), "606");
    EXPECT_EQ(s1->GetState(), S_State_Idle);
}

TEST_F(FlowTest, ReInviteHoldByDirection)
{
    struct Case {
        const char* addr;
        int port, direction;
        uint8_t cleared;  // media flags the hold clears
    } cases[] = {{"0.0.0.0", 4000, 3, KXbaseSession::MF_SENDING | KXbaseSession::MF_RECVING},
        {"192.0.2.9", 4000, 2, KXbaseSession::MF_SENDING | KXbaseSession::MF_RECVING},
        {"192.0.2.9", 4000, 0, KXbaseSession::MF_SENDING}, {"192.0.2.9", 0, 3, 0}};
    for (const Case& c : cases) {
        Sdf_st_callObject* call = line_in(S_State_In_Call);
        s1->SetSending();
        s1->SetRecving();
        SdpMediaInfo m = media(c.addr, c.port, c.direction);
        s1->NotifyReInvite(call, &m);
        EXPECT_EQ(s1->GetState(), S_State_Far_End_Hold) << c.addr << " " << c.direction;
        EXPECT_EQ(sip(), "200 hold");
        const uint8_t both = KXbaseSession::MF_SENDING | KXbaseSession::MF_RECVING;
        EXPECT_EQ(s1->GetMediaFlags() & both, both & ~c.cleared) << c.addr << " " << c.port << " " << c.direction;
        s1->ClearSession();
    }
}

TEST_F(FlowTest, ReInviteWithoutSdpResumesWithANewMikeyRequestWhenEncrypted)
{
    Sdf_st_callObject* call = line_in(S_State_Far_End_Hold);
    s1->SetEncryptedFlag(true);
    s1->NotifyReInvite(call, nullptr);
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
    EXPECT_EQ(sip(), "200");
}

TEST_F(FlowTest, KeepAliveWithoutSavedMikeyIsStillAnswered)
{
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    SdpMediaInfo m = media("192.0.2.9", 4000, 3, false);
    s1->SetRemoteMedia(&m);
    SdpMediaInfo again = m;
    s1->NotifyReInvite(call, &again);  // no origin recorded: not a keep-alive
    EXPECT_EQ(sip(), "200");
    fp.sip.clear();
    // With the same origin recorded the next one is a keep-alive; encrypted without a saved MIKEY it gets 488.
    s1->SetSdpOrigin("o=peer 1 1 IN IP4 192.0.2.9");
    SdpMediaInfo enc = media("192.0.2.9", 4000, 3, true);
    s1->SetRemoteMedia(&enc);
    fp.server_origin = "o=peer 1 1 IN IP4 192.0.2.9";
    s1->NotifyReInvite(call, &enc);
    EXPECT_EQ(sip(), "488");
}

TEST_F(FlowTest, AssertedIdentityIsTakenFromTheProxyOnly)
{
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    fp.asserted = "  Boss  ";
    fp.from_proxy = false;
    s1->NotifyReInvite(call, nullptr);
    EXPECT_STRNE(s1->GetRemoteParty().name_.c_str(), "Boss");
    fp.from_proxy = true;
    s1->NotifyReInvite(call, nullptr);
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "Boss");
}

// ---- progress ----

TEST_F(FlowTest, RingingThenEarlyMediaReportsProgressOnce)
{
    Sdf_st_callObject* call = line_in(S_State_Trying);
    s1->NotifyCallRinging(call);
    EXPECT_EQ(fp.links[ANALOG], tone(3));
    SdpMediaInfo m = media("192.0.2.9", 4000);
    s1->NotifyEarlyMedia(call, &m);
    EXPECT_EQ(s1->GetState(), S_State_Early_Media);
    EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "2/0"), 1);
    EXPECT_NE(fp.links[ANALOG], tone(3));
}

TEST_F(FlowTest, ParkCallPlaysNoRingBack)
{
    Sdf_st_callObject* call = line_in(S_State_Trying);
    s1->SetCallPurpose(KXSession::CP_PARK);
    s1->NotifyCallRinging(call);
    EXPECT_EQ(fp.links.count(ANALOG), 0u);
}

TEST_F(FlowTest, ForkedAnswerIsEndedButARetransmissionOnlyAcked)
{
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    fp.answer_tag = "ft1";
    s1->NotifyCallAccepted(call, nullptr);
    EXPECT_EQ(sip(), "ACK");
    fp.sip.clear();
    fp.answer_tag = "other";
    s1->NotifyCallAccepted(call, nullptr);
    EXPECT_EQ(sip(), "ACK; BYE");
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
}

TEST_F(FlowTest, TransferTargetAnswerIsReportedOnTheReferringCall)
{
    Sdf_st_callObject* call = line_in(S_State_Trying);
    Sdf_st_callObject* referring = incoming("aux-1");
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(referring, &key, &err));
    s1->SetAuxCallKey(key);
    s1->NotifyCallAccepted(call, nullptr);
    EXPECT_EQ(sip(), "ACK; NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] SIP/2.0 200 OK\r\n");
}

TEST_F(FlowTest, ReferMakesANewCallWithOnlyReplacesAndReferredByFromItsHeaders)
{
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    auto* target = new ReferTarget;
    target->url = "sip:300@192.0.2.30";
    target->display_name = "Dave";
    target->headers = {{"Replaces: abc%3Bto-tag%3D1%3Bfrom-tag%3D2", 43}, {"X-Evil: rm -rf", 43},
        {"Route: <sip:evil>", 43}, {"Referred-By: <sip:bob@192.0.2.2>", 0}};
    s1->NotifyRefer(call, target);
    // The referrer hears 100 Trying on the referring call before the new call starts.
    EXPECT_EQ(sip(),
        "NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] SIP/2.0 100 Trying; "
        "MakeCall 16384 - RTP/AVP - [Replaces: abc%3Bto-tag%3D1%3Bfrom-tag%3D2] [Referred-By: <sip:bob@192.0.2.2>]");
    EXPECT_STREQ(s1->GetAuxCallKey()->pCallId, "main-1");
    EXPECT_EQ(s1->GetEncryptRequest(), KXSession::ER_OFF);
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "Dave");
    s1->NotifyRefer(call, nullptr);  // refused without a target
}

// A transfer target that refuses, never answers, or cannot be called at all: the referrer hears the
// failure in the final sipfrag and the line is back in the referring call, with its party.
TEST_F(FlowTest, FailedTransferTargetIsReportedAndTheReferringCallStays)
{
    struct Case {
        SessionState before;
        const char* target;
        int failure;  // 0: no answer at all; -1: not called
        const char* status;
        const char* frag;
    } cases[] = {{S_State_In_Call, "sip:300@192.0.2.30", 1, "SIP/2.0 486 Busy Here\r\n", "SIP/2.0 486 Busy Here\r\n"},
        {S_State_Far_End_Hold, "sip:300@192.0.2.30", 2, "SIP/2.0 404 Not Found\r\n", "SIP/2.0 404 Not Found\r\n"},
        {S_State_In_Call, "sip:300@192.0.2.30", 0, "", "SIP/2.0 408 Request Timeout"},
        {S_State_In_Call, "", -1, "", "SIP/2.0 503 Service Unavailable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frag);
        Sdf_st_callObject* call = line_in(c.before);
        PartyRecord alice;
        alice.name_ = "Alice";
        s1->SetRemoteParty(alice);
        auto* target = new ReferTarget;
        target->url = c.target;
        target->display_name = "Dave";
        s1->NotifyRefer(call, target);
        const std::string trying = "NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] SIP/2.0 100 Trying; ";
        if (c.failure < 0) {
            EXPECT_EQ(sip(), trying + "NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] " + c.frag);
        }
        fp.sip.clear();
        fp.status_line = c.status;
        if (c.failure > 0) {
            s1->NotifyCallFailed(static_cast<uint8_t>(c.failure), fp.made.back());
            EXPECT_EQ(sip(),
                std::string("ACK; delete; NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] ") + c.frag);
        } else if (c.failure == 0) {
            ASSERT_TRUE(s1->ReferredCallFailed(fp.made.back(), KX::String(c.frag)));
            EXPECT_EQ(
                sip(), std::string("delete; NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] ") + c.frag);
        }
        EXPECT_EQ(s1->GetState(), c.before);
        EXPECT_EQ(s1->GetAuxCallKey(), nullptr);
        ASSERT_NE(s1->GetCallKey(), nullptr);
        EXPECT_STREQ(s1->GetCallKey()->pCallId, "main-1");
        EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "Alice");
        EXPECT_TRUE(ui.has(std::to_string(KX_Tel_Connected_Ev_Type) + "/0")) << ui.events.size();
        // Nothing is pending any more: a later failure of the line's own call is an ordinary one.
        EXPECT_FALSE(s1->ReferredCallFailed(nullptr, KX::String("SIP/2.0 486 Busy Here")));
        s1->SetCallKey(nullptr);
        fp.status_line = "SIP/2.0 200 OK\r\n";
    }
}

// A transfer target that plays early media, then refuses: the line is back in the referring call
// with that call's own media, and the referrer hears the refusal.
TEST_F(FlowTest, TransferTargetInEarlyMediaThenBusyReturnsToTheReferringCallsMedia)
{
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    const SdpMediaInfo referring = media("192.0.2.5", 5000);
    s1->SetRemoteMedia(&referring);
    auto* target = new ReferTarget;
    target->url = "sip:300@192.0.2.30";
    s1->NotifyRefer(call, target);
    SdpMediaInfo early = media("192.0.2.9", 4000);
    s1->NotifyEarlyMedia(fp.made.back(), &early);
    ASSERT_EQ(s1->GetState(), S_State_Early_Media);
    fp.sip.clear();
    fp.status_line = "SIP/2.0 486 Busy Here\r\n";
    s1->NotifyCallFailed(1, fp.made.back());
    EXPECT_EQ(
        sip(), "ACK; delete; NOTIFY [Event: refer/59] [Content-Type: message/sipfrag/17] SIP/2.0 486 Busy Here\r\n");
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
    ASSERT_NE(s1->GetRemoteMedia(), nullptr);
    EXPECT_EQ(s1->GetRemoteMedia()->address.sin_port, htons(5000)) << "the referring call's media, not the target's";
    EXPECT_STREQ(s1->GetCallKey()->pCallId, "main-1");
    s1->SetCallKey(nullptr);
    fp.status_line = "SIP/2.0 200 OK\r\n";
}

// The referrer hangs up while the target is being called, then the target fails: nobody is left
// to hear it, so the line ends (its line key) instead of holding the failure until the user acts,
// which would leave later calls refused as busy. With the referrer still there the line goes back
// to it (above); a target that answers is an ordinary call.
TEST_F(FlowTest, TransferTargetFailingAfterTheReferrerLeftEndsTheLine)
{
    fp.numbers["INT_CALL_DISCONNECT"] = 0;
    for (bool referrer_left : {true, false}) {
        SCOPED_TRACE(referrer_left ? "referrer left" : "referrer stays");
        Sdf_st_callObject* call = line_in(S_State_In_Call);
        Sdf_st_callObject* referring = incoming("main-1", "\"Alice\"", "ft1", "tt1");
        auto* target = new ReferTarget;
        target->url = "sip:4001@192.0.2.30";
        s1->NotifyRefer(call, target);
        ASSERT_EQ(s1->GetState(), S_State_Trying);
        if (referrer_left)
            s1->NotifyCallReleased(referring);
        fp.sip.clear();
        fp.posted.clear();
        fp.status_line = "SIP/2.0 404 Not Found\r\n";
        s1->NotifyCallFailed(2, fp.made.back());
        if (referrer_left) {
            EXPECT_EQ(s1->GetState(), S_State_Call_End);
            EXPECT_EQ(fp.posted, (std::vector<std::string> {"hook 16 3 1"})) << "the line key ends the line";
            EXPECT_EQ(sip(), "ACK; delete");
        } else {
            EXPECT_EQ(s1->GetState(), S_State_In_Call);
            EXPECT_TRUE(fp.posted.empty());
        }
        s1->ClearSession();
        fp.status_line = "SIP/2.0 200 OK\r\n";
    }
}

// ---- release and failure ----

TEST_F(FlowTest, ByeWithDisconnectSetting1PlaysBusyThenHangsUp)
{
    fp.numbers["INT_CALL_DISCONNECT"] = 1;
    fp.numbers["DISPLAY_EVENTS"] = 3000;
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    s1->NotifyCallReleased(call);
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
    EXPECT_EQ(fp.links[ANALOG], tone(5));
    EXPECT_EQ(sip(), "delete");
    ASSERT_EQ(fp.timers.size(), 1u);
    EXPECT_EQ(fp.timers[0]->remaining_ms(), 3000);
    fp.timers[0]->fire();
    EXPECT_EQ(fp.posted, (std::vector<std::string> {"hook 16 3 1"}));
    // Once the user hung up the timer does nothing.
    s1->ClearSession();
    fp.timers[0]->fire();
    EXPECT_EQ(fp.posted.size(), 1u);
}

TEST_F(FlowTest, ByeByDisconnectSetting)
{
    for (int setting : {0, 2}) {
        fp.numbers["INT_CALL_DISCONNECT"] = setting;
        Sdf_st_callObject* call = line_in(S_State_In_Call);
        fp.posted.clear();
        s1->NotifyCallReleased(call);
        EXPECT_EQ(s1->GetState(), S_State_Call_End);
        if (setting == 2) {
            EXPECT_EQ(fp.posted, (std::vector<std::string> {"hook 16 3 1"}));
        } else {
            EXPECT_TRUE(ui.has("12/0"));
            EXPECT_EQ(fp.links[ANALOG], tone(5));
        }
        s1->ClearSession();
    }
    // An inactive line is simply cleared.
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    s1->SetActive(false);
    s1->NotifyCallReleased(call);
    EXPECT_EQ(s1->GetState(), S_State_Idle);
}

TEST_F(FlowTest, ByeOfTheAuxiliaryCallOnlyFreesIt)
{
    line_in(S_State_In_Call);
    Sdf_st_callObject* aux = incoming("aux-1");
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(aux, &key, &err));
    s1->SetAuxCallKey(key);
    s1->NotifyCallReleased(aux);
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
    EXPECT_EQ(s1->GetAuxCallKey(), nullptr);
    EXPECT_EQ(sip(), "delete");
}

TEST_F(FlowTest, CancelAfterTheAnswerSendsNothing)
{
    Sdf_st_callObject* call = line_in(S_State_Ringing);
    PartyRecord caller;
    caller.set_number(KX::String("200"));
    s1->SetRemoteParty(caller);
    s1->SetAnswered(true);
    EXPECT_FALSE(s1->NotifyCancel(call));
    EXPECT_EQ(sip(), "");
    EXPECT_EQ(s1->GetState(), S_State_Ringing);
    s1->SetAnswered(false);
    EXPECT_TRUE(s1->NotifyCancel(call));
    EXPECT_EQ(sip(), "487");
    EXPECT_EQ(fp.lists, (std::vector<std::string> {"missed 200"}));
}

TEST_F(FlowTest, MediaNotAcceptableRetriesOnceWithTheOtherEncryption)
{
    fp.encryption = 0;
    Sdf_st_callObject* first = line_in(S_State_Dialing);
    (void)first;
    s1->SetCallPurpose(KXSession::CP_ORDINARY);
    s1->SetEncryptedFlag(true);
    s1->MakeCall("1234", nullptr, nullptr);
    fp.sip.clear();
    s1->NotifyCallFailed(3, fp.made.back());
    EXPECT_EQ(sip(), "ACK; MakeCall 16384 - RTP/AVP -; delete");
    EXPECT_FALSE(s1->IsEncrypted());
    EXPECT_EQ(s1->GetState(), S_State_Trying);
    EXPECT_STREQ(s1->GetDestination(), "1234");
    fp.sip.clear();
    s1->NotifyCallFailed(3, fp.made.back());
    EXPECT_EQ(sip(), "ACK; delete");
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
    EXPECT_TRUE(ui.has("2/3"));
    EXPECT_EQ(fp.links[ANALOG], tone(6));
}

TEST_F(FlowTest, NoRetryUnderAStrictPolicyOrUnregistered)
{
    for (int policy : {2, 3, -1}) {
        fp.encryption = policy < 0 ? 1 : policy;
        fp.registration = policy < 0 ? 2 : 0;
        line_in(S_State_Trying);
        s1->NotifyCallFailed(3, nullptr);
        EXPECT_EQ(s1->GetState(), S_State_Call_End) << policy;
        s1->ClearSession();
    }
}

TEST_F(FlowTest, FailedHoldOrRetrieveReturnsToThePreviousState)
{
    struct {
        SessionState during;
        int code;
        const char* event;
    } cases[] = {{S_State_Trans_To_On_Hold, 9, "2/9"}, {S_State_Trans_To_Off_Hold, 10, "2/10"}};
    for (const auto& c : cases) {
        line_in(S_State_In_Call);
        s1->SetState(c.during);
        ui.events.clear();
        s1->NotifyCallFailed(2, nullptr);
        EXPECT_EQ(s1->GetState(), S_State_In_Call);
        EXPECT_EQ(s1->GetFailureCode(), c.code);
        EXPECT_EQ(ui.events, (std::vector<std::string> {c.event}));
        s1->ClearSession();
    }
    // A 481 ends the call instead.
    line_in(S_State_In_Call);
    s1->SetState(S_State_Trans_To_On_Hold);
    s1->NotifyCallFailed(13, nullptr);
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
}

TEST_F(FlowTest, FailureOfAConnectedCallSendsByeFirst)
{
    line_in(S_State_In_Call);
    s1->NotifyCallFailed(1, nullptr);
    EXPECT_EQ(sip(), "BYE");
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
    EXPECT_EQ(fp.links[ANALOG], tone(5));
}

TEST_F(FlowTest, RetransmissionTimeoutOnTheLastActiveLineSetsTheControllerIdle)
{
    struct Idle : FlowPort {
        int idle = 0;
        void SetControllerIdle() override { ++idle; }
    } port;
    KX::SetCallControlPort(&port);
    Sdf_st_callObject* call = line_in(S_State_Trying);
    s1->NotifyRetransmissionTimeout(call);
    EXPECT_EQ(port.idle, 1);
    EXPECT_EQ(s1->GetState(), S_State_Idle);
    EXPECT_EQ(hc->GetLineState(1), LS_IDLE);
    KX::SetCallControlPort(&fp);
}

// ---- transfer, park and redirection ----

TEST_F(FlowTest, ReferToTargets)
{
    struct {
        const char* target;
        uint16_t port;
        const char* uri;
    } cases[] = {{"123", 5060, "Refer-To: sip:123@pbx.example"}, {"123", 5070, "Refer-To: sip:123@pbx.example:5070"},
        {"123", 1024, "Refer-To: sip:123@pbx.example"}, {"bob@h", 5070, "Refer-To: sip:bob@h"},
        {"sip:bob@h", 5070, "Refer-To: sip:bob@h"}, {"bob", 5060, "Refer-To: sip:bob@pbx.example"}};
    for (const auto& c : cases) {
        fp.proxy_port = c.port;
        char* text = s1->ConstructReferToTarget(c.target);
        EXPECT_STREQ(text, c.uri);
        free(text);
    }
}

// The replaced dialog's Call-ID and tags are URI header values: "@", "%" and "`" are escaped
// (RFC 3261 hvalue), and the URI with its header goes in angle brackets (RFC 3515).
TEST_F(FlowTest, ReferToEscapesTheReplacedDialogInsideAngleBrackets)
{
    Sdf_st_callObject* co = incoming("c1@192.0.2.9", "\"Alice\"", "f%1", "t`1");
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(co, &key, &err));
    s1->SetCallKey(key);
    s1->SetState(S_State_In_Call);
    char* text = s1->ConstructReferTo(true);
    EXPECT_STREQ(text, "Refer-To: <sip:100@192.0.2.7?Replaces=c1%40192.0.2.9%3Bto-tag%3Dt%601%3Bfrom-tag%3Df%251>");
    free(text);
}

TEST_F(FlowTest, ReferToTheLineCallCarriesReplacesWhenConnected)
{
    line_in(S_State_In_Call);
    char* text = s1->ConstructReferTo(false);
    // The line's call is the INVITE received from 200@192.0.2.9 (To: the phone).
    EXPECT_STREQ(text, "Refer-To: <sip:100@192.0.2.7?Replaces=main-1%3Bto-tag%3Dtt1%3Bfrom-tag%3Dft1>");
    free(text);
    s1->SetState(S_State_Trying);
    text = s1->ConstructReferTo(false);
    EXPECT_STREQ(text, "Refer-To: sip:100@192.0.2.7");
    free(text);
    s1->ClearSession();
    text = s1->ConstructReferTo(true);
    EXPECT_STREQ(text, "");
    free(text);
}

TEST_F(FlowTest, NotifyOfAReferEndsTheCallOnlyOnSuccess)
{
    struct {
        const char* body;
        bool ends;
    } cases[] = {{"SIP/2.0 200 OK\r\n", true}, {"SIP/2.0 202 Accepted", true}, {"SIP/2.0 486 Busy Here\r\n", false},
        {"SIP/2.0 180 Ringing\r\n", false}, {"SIP/2.0 2000 OK", false}, {"", false}};
    for (const auto& c : cases) {
        Sdf_st_callObject* call = line_in(S_State_In_Call);
        fp.notify_body = c.body;
        s1->NotifyOnRefer(call);
        EXPECT_EQ(sip(), c.ends ? "200 NOTIFY; BYE" : "200 NOTIFY") << c.body;
        EXPECT_EQ(s1->GetState(), c.ends ? S_State_Idle : S_State_In_Call) << c.body;
        s1->ClearSession();
    }
}

TEST_F(FlowTest, ParkButtonOutcomes)
{
    line_in(S_State_In_Call);
    fp.registration = 1;
    ButtonEvent park(BN_PARK, 1);
    s1->NotifyButtonEvent(park);
    EXPECT_EQ(ui.events, (std::vector<std::string> {"park XX/7"}));
    EXPECT_EQ(sip(), "");
    fp.registration = 0;
    fp.texts["CALL_PARK_EXTENSION"] = "700";
    s1->NotifyButtonEvent(park);
    EXPECT_EQ(sip(), "REFER Refer-To: sip:700@pbx.example");
    EXPECT_TRUE(hc->IsLineParked(1));
    fp.sip.clear();
    s1->NotifyButtonEvent(park);
    EXPECT_EQ(sip(), "");
}

TEST_F(FlowTest, ParkedCallIsListedAndConfirmed)
{
    fp.texts["CALL_PARK_EXTENSION"] = "*70";
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    hc->SetPrimaryHook(true);  // the user talks on the handset
    PartyRecord bob;
    bob.name_ = "Bob";
    s1->SetRemoteParty(bob);
    s1->NotifyParked(call, " 12 ");
    EXPECT_EQ(fp.lists, (std::vector<std::string> {"parked *7012 12 (Bob)"}));
    EXPECT_EQ(sip(), "tone 11 90");
    ASSERT_EQ(fp.timers.size(), 1u);
    EXPECT_EQ(fp.timers[0]->remaining_ms(), 110);
    fp.timers[0]->fire();
    EXPECT_EQ(ui.events, (std::vector<std::string> {"park 12/0 Bob"}));
    ASSERT_EQ(fp.timers.size(), 2u);
    EXPECT_EQ(fp.timers[1]->remaining_ms(), 90);
    EXPECT_EQ(sip(), "tone 11 90; tone 11 90");
    // The PBX's final NOTIFY ends the call; the line's key then puts the line down, and with no
    // line active the session controller is idle again, ready for the next call.
    fp.notify_body = "SIP/2.0 200 OK\r\n";
    s1->NotifyOnRefer(call);
    EXPECT_EQ(fp.controller_idle, 0);
    fp.timers[1]->fire();
    EXPECT_EQ(hc->GetFirstActiveLine(), 0);
    EXPECT_EQ(fp.controller_idle, 1);
    // Without an id the park failed: the call goes on.
    call = line_in(S_State_In_Call);
    ui.events.clear();
    s1->NotifyParked(call, nullptr);
    EXPECT_EQ(s1->GetState(), S_State_Error);
    EXPECT_EQ(ui.events, (std::vector<std::string> {"park XX/7"}));
}

// The PBX's final NOTIFY carries the park place and ends the call at once, before the confirmation's
// first timer: the park result still names the parked party (the session's own copy is cleared).
TEST_F(FlowTest, ParkResultNamesThePartyAfterTheCallHasEnded)
{
    Sdf_st_callObject* call = line_in(S_State_In_Call);
    PartyRecord carol;
    carol.set_number("3001");
    s1->SetRemoteParty(carol);
    s1->NotifyParked(call, "701");
    fp.notify_body = "SIP/2.0 200 OK\r\n";
    s1->NotifyOnRefer(call);
    EXPECT_TRUE(s1->GetRemoteParty().number().empty());
    ui.events.clear();
    ASSERT_EQ(fp.timers.size(), 1u);
    fp.timers[0]->fire();
    EXPECT_EQ(ui.events, (std::vector<std::string> {"park 701/0 3001"}));
}

TEST_F(FlowTest, RedirectionFollowsTheContactAtMostFiveTimes)
{
    line_in(S_State_Dialing);
    s1->MakeCall("1234", nullptr, nullptr);
    fp.redirect = "300@192.0.2.30";
    for (int i = 0; i < 5; ++i) {
        fp.sip.clear();
        s1->NotifyCallRedirected(fp.made.back());
        EXPECT_EQ(sip(), "ACK; delete; MakeCall 16384 - RTP/AVP -") << i;
        EXPECT_EQ(s1->GetState(), S_State_Trying);
    }
    fp.sip.clear();
    s1->NotifyCallRedirected(fp.made.back());
    EXPECT_EQ(sip(), "ACK; delete");
    EXPECT_EQ(s1->GetState(), S_State_Error);
}

TEST_F(FlowTest, RedirectionWithoutContactEndsInError)
{
    line_in(S_State_Trying);
    fp.redirect = "";
    s1->NotifyCallRedirected(fp.table.back());
    EXPECT_EQ(sip(), "ACK; delete");
    EXPECT_EQ(s1->GetState(), S_State_Error);
}

TEST_F(FlowTest, HoldOnAConferenceLineCarriesNoMakerHeader)
{
    line_in(S_State_In_Call);
    hc->SetLineState(2, LS_ACTIVE, false);
    hc->AddToConference(1);
    ButtonEvent hold(BN_HOLD, 1);
    s1->NotifyButtonEvent(hold);
    EXPECT_EQ(sip(), "INVITE hold");
    EXPECT_EQ(s1->GetState(), S_State_Trans_To_On_Hold);
}

TEST_F(FlowTest, EncryptButtonAsksForTheOppositeMode)
{
    line_in(S_State_In_Call);
    ButtonEvent enc(BN_ENCRYPT, 1);
    s1->NotifyButtonEvent(enc);
    EXPECT_EQ(sip(), "INVITE enc-on");
    EXPECT_EQ(s1->GetState(), S_State_Encrypt_Trans);
}

TEST_F(FlowTest, MonitoringCallCarriesTheMakerHeader)
{
    s2->SetPbxCallId("77");
    s1->SetMonitoredSession(s2.get());
    s1->SetSupervisorUri("sip:sup@pbx.example");
    HookEvent fromIdle(BN_HOOK, "201", HookEvent::Line {1});
    s1->NotifyHookEvent(fromIdle);
    EXPECT_EQ(sip(),
        "MakeCall 16384 - RTP/AVP - [Korvan-Data: monitoring_req_id=77; monitoring_session=barge_in; "
        "supervisor_uri=sip:sup@pbx.example;]");
    s1->ClearSession();
    fp.sip.clear();
    s1->SetState(S_State_Dialing);
    s1->SetMonitoredSession(s2.get());
    s1->SetUIAttached(false);
    HookEvent fromDialing(BN_HOOK, "201", HookEvent::Line {1});
    s1->NotifyHookEvent(fromDialing);
    EXPECT_EQ(sip(), "MakeCall 16384 - RTP/AVP - [Korvan-Data: monitoring_req_id=77; monitoring_session=silent_mon;]");
}

TEST_F(FlowTest, ConfirmedHoldOfTheTransferredLineTakesTheConsultLineOffHook)
{
    struct Lines : FlowPort {
        KXSession* other = nullptr;
        KXSession* GetLineSession(int line) override { return line == 2 ? other : nullptr; }
    } port;
    port.other = s2.get();
    KX::SetCallControlPort(&port);
    Sdf_st_callObject* call = line_in(S_State_Trans_To_On_Hold);
    hc->SetSpecialState(1, SS_TRANSFERRED);
    hc->SetSpecialState(2, SS_TRANSFER_CONSULT);
    s1->NotifyReInviteAccepted(call, nullptr);
    EXPECT_EQ(s1->GetState(), S_State_On_Hold);
    EXPECT_EQ(port.sip, (std::vector<std::string> {"ACK"}));
    EXPECT_EQ(
        port.keys, (std::vector<std::string> {"0/21", "0/21"}));  // for the transfer, then the consult line dialling
    EXPECT_TRUE(s2->IsActive());
    EXPECT_EQ(s2->GetState(), S_State_Dialing);
    KX::SetCallControlPort(&fp);
}

TEST_F(FlowTest, RefusedEncryptionInTheAnswerFallsBackOnceThenEnds)
{
    Sdf_st_callObject* call = line_in(S_State_Trying);
    s1->SetEncryptRejected(true);
    s1->NotifyCallAccepted(call, nullptr);
    EXPECT_EQ(sip(), "ACK; INVITE enc-off");
    EXPECT_EQ(s1->GetState(), S_State_Encrypt_Trans);
    // Under a strict policy the same answer ends the call.
    s1->ClearSession();
    fp.encryption = 2;
    call = line_in(S_State_Trying);
    s1->SetEncryptRejected(true);
    s1->NotifyCallAccepted(call, nullptr);
    EXPECT_EQ(s1->GetState(), S_State_Call_End);
    EXPECT_EQ(s1->GetFailureCode(), 12);
}
