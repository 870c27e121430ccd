// Tests of the session controller's transfer and conference rules: transfer refusals, attended and
// blind completion, the conference key, one party leaving, conference hold and the conference
// encryption transaction with its rollback.
#include "call/session_controller_fixture.h"

namespace {

class ConferenceTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        cp.real_lines = true;
    }
    // Both lines connected and joined in the controller's conference.
    void conference()
    {
        connected(1, "conf-1");
        connected(2, "conf-2");
        hc->AddToConference(1);
        hc->AddToConference(2);
        ctl->SetState(SM_State_In_Conference);
        clear();
        cp.posted.clear();
    }
    // Line 1's call held for a transfer, line 2 the consult call in the given state.
    void pending_transfer(SessionState consult)
    {
        connected(1, "xfer-held");
        ASSERT_TRUE(hc->StartTransferConsult());
        hc->SetLineState(1, LS_ON_HOLD, false);
        connected(2, "xfer-consult", consult);
        ctl->SetState(SM_State_In_Active_Session);
        clear();
    }
};

// ---- transfer ----

TEST_F(ConferenceTest, TransferKeyIsRefusedWhenIdleInConferenceOrWhileTheCallRingsOut)
{
    output();
    hook(BN_TRANS);
    EXPECT_NE(output().find("Transfer button ignored: Wrong state."), std::string::npos);
    conference();
    hook(BN_TRANS);
    EXPECT_NE(output().find("Transfer button ignored: Wrong state."), std::string::npos);

    hc->ClearConference();
    hc->SetLineState(2, LS_IDLE, false);
    session(1)->SetState(S_State_Trying);
    ctl->SetState(SM_State_In_Active_Session);
    hook(BN_TRANS);
    EXPECT_NE(output().find("Transfer button ignored: line is not in call state."), std::string::npos);
    EXPECT_EQ(hc->GetTransferredLine(), 0);
    EXPECT_EQ(sip(), "");
}

TEST_F(ConferenceTest, HangingUpAnAnsweredConsultCallSendsReferWithReplacesAndPutsTheHandsetDown)
{
    connected(1, "xfer-held");
    ctl->SetState(SM_State_In_Active_Session);
    hc->SetPrimaryHook(true);
    clear();
    hook(BN_TRANS);
    EXPECT_EQ(hc->GetTransferredLine(), 1);
    ASSERT_EQ(hc->GetConsultLine(), 2);
    EXPECT_EQ(sip().rfind("INVITE hold", 0), 0u) << sip();

    connected(2, "xfer-consult");  // the consult call was dialled and answered
    hc->SetLineState(1, LS_ON_HOLD, false);
    clear();
    hook(BN_HOOK);
    ASSERT_EQ(cp.sip.size(), 1u) << sip();
    EXPECT_EQ(cp.sip[0].rfind("REFER Refer-To: <sip:", 0), 0u) << sip();
    EXPECT_NE(cp.sip[0].find("?Replaces=xfer-consult"), std::string::npos) << sip();
    EXPECT_FALSE(hc->IsHandsetOffHook());
}

TEST_F(ConferenceTest, ConsultCallStillRingingIsCancelledBehindAProxyAndReferredAtOnceBehindThePbx)
{
    struct {
        int registration;
        const char* first;  // what goes out first
        bool held_line_released;
    } cases[] = {{2, "CANCEL", true}, {0, "REFER", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registration);
        cp.registration = c.registration;
        pending_transfer(S_State_Trying);
        HookEvent trans(BN_TRANS, nullptr, -1);
        ctl->ProcessTransferButton(&trans);
        ASSERT_FALSE(cp.sip.empty());
        EXPECT_EQ(cp.sip[0].rfind(c.first, 0), 0u) << sip();
        if (c.held_line_released) {
            EXPECT_NE(sip().find("delayed REFER Refer-To: sip:"), std::string::npos) << sip();
            EXPECT_EQ(sip().find("Replaces"), std::string::npos) << sip();
            EXPECT_EQ(session(1)->GetState(), S_State_Idle);
        } else {
            EXPECT_NE(sip().find("?Replaces=xfer-consult"), std::string::npos) << sip();
        }
        hc->CompleteLineReset(1);
        hc->CompleteLineReset(2);
        session(1)->ClearSession();
        session(2)->ClearSession();
    }
}

// A blind transfer completed with the key leaves the phone on hook: no call is left on the handset.
TEST_F(ConferenceTest, ConsultLineStillDiallingNeedsDigitsToTransferBlind)
{
    pending_transfer(S_State_Dialing);
    hc->SetPrimaryHook(true);
    output();
    HookEvent bare(BN_TRANS, nullptr, -1);
    ctl->ProcessTransferButton(&bare);
    EXPECT_NE(output().find("Can not complete transfer: dnis is NULL."), std::string::npos);
    EXPECT_EQ(sip(), "");
    EXPECT_TRUE(hc->IsHandsetOffHook());
    HookEvent digits(BN_TRANS, "300", -1);
    ctl->ProcessTransferButton(&digits);
    EXPECT_EQ(sip(), "REFER Refer-To: sip:300@pbx.example");
    EXPECT_FALSE(hc->IsHandsetOffHook());
}

// An attended transfer completed with the key leaves the handset as it is: the consult call goes on until
// the target ends it.
TEST_F(ConferenceTest, AttendedTransferCompletedWithTheKeyLeavesTheHandsetUp)
{
    pending_transfer(S_State_In_Call);
    hc->SetPrimaryHook(true);
    HookEvent trans(BN_TRANS, nullptr, -1);
    ctl->ProcessTransferButton(&trans);
    EXPECT_NE(sip().find("?Replaces=xfer-consult"), std::string::npos) << sip();
    EXPECT_TRUE(hc->IsHandsetOffHook());
}

// ---- conference ----

TEST_F(ConferenceTest, ConferenceKeyIsRefusedWhileALineIsEndingOrFailed)
{
    for (SessionState state : {S_State_Error, S_State_Call_End}) {
        connected(1, "end-1", state);
        connected(2, "end-2");
        hc->SetLineState(2, LS_ON_HOLD, false);
        ctl->SetState(SM_State_In_Active_Session);
        output();
        button(BN_CONF);
        EXPECT_NE(output().find("conference btn is non applicable due to line: 1 state"), std::string::npos);
        EXPECT_EQ(ctl->GetState(), SM_State_In_Active_Session);
        EXPECT_EQ(hc->GetInConfLinesCount(), 0);
    }
}

TEST_F(ConferenceTest, OnePartyLeavingLeavesTheOtherCallOnTheAnalogPath)
{
    conference();
    cp.Connect(KX::AP_MIXER0, 2, KX::AP_ANALOG, 0);
    hook(BN_CALL2);  // line 2's key ends its call
    EXPECT_EQ(ctl->GetState(), SM_State_In_Active_Session);
    EXPECT_TRUE(ui.has(std::to_string(KX_Tel_Conf_Stopped_Ev_Type) + "/0"));
    EXPECT_FALSE(cp.IsConnected(KX::AP_MIXER0, 2));
}

TEST_F(ConferenceTest, HoldingTheConferenceHoldsEveryLineAndLeavesTheControllerIdle)
{
    conference();
    cp.Connect(KX::AP_MIXER0, 2, KX::AP_ANALOG, 0);
    button(BN_HOLD);
    EXPECT_EQ(session(1)->GetState(), S_State_Conference_Hold);
    EXPECT_EQ(session(2)->GetState(), S_State_Conference_Hold);
    EXPECT_TRUE(hc->IsLineOnHold(1));
    EXPECT_TRUE(hc->IsLineOnHold(2));
    EXPECT_EQ(ctl->GetState(), SM_State_Idle);
    EXPECT_FALSE(cp.IsConnected(KX::AP_ANALOG, 0));
    EXPECT_TRUE(ui.has(std::to_string(KX_Tel_Idle_Ev_Type) + "/0"));
}

TEST_F(ConferenceTest, ConferenceHoldIsRefusedWhileALineChangesItsEncryption)
{
    conference();
    session(2)->SetState(S_State_Encrypt_Trans);
    output();
    button(BN_HOLD);
    EXPECT_NE(output().find("conference hold non applicable due to line: 2 state"), std::string::npos);
    EXPECT_EQ(session(1)->GetState(), S_State_In_Call);
    EXPECT_EQ(ctl->GetState(), SM_State_In_Conference);
}

// ---- conference encryption ----

TEST_F(ConferenceTest, EncryptKeyIsRefusedWhileAConferenceLineIsStillDialling)
{
    conference();
    session(2)->SetState(S_State_Dialing);
    output();
    button(BN_ENCRYPT);
    EXPECT_NE(output().find("BN_ENCRYPT ignored. Line 2 not connected."), std::string::npos);
    EXPECT_EQ(ctl->GetConfEncryptMode(), CEM_NONE);
    EXPECT_EQ(sip(), "");
}

TEST_F(ConferenceTest, BeginRefusesALineNotInCallAndChoosesTheModeByTheConferenceEncryption)
{
    conference();
    session(1)->SetState(S_State_Far_End_Hold);
    EXPECT_FALSE(ctl->BeginConfEncryptTrans());
    EXPECT_EQ(ctl->GetConfEncryptMode(), CEM_NONE);
    EXPECT_EQ(ctl->GetConfEncryptLineState(1), CELS_NONE);
    session(1)->SetState(S_State_In_Call);
    ASSERT_TRUE(ctl->BeginConfEncryptTrans());
    EXPECT_EQ(ctl->GetConfEncryptMode(), CEM_ON);
    EXPECT_EQ(ctl->GetConfEncryptLineState(1), CELS_PENDING);
    EXPECT_EQ(ctl->GetConfEncryptLineState(2), CELS_PENDING);
    session(1)->SetEncryptedFlag(true);
    session(2)->SetEncryptedFlag(true);
    ASSERT_TRUE(ctl->BeginConfEncryptTrans());
    EXPECT_EQ(ctl->GetConfEncryptMode(), CEM_OFF);
}

// Each row: the answers to the two lines' encryption re-INVITEs, in order, and what follows: the
// transaction after each answer (mode, line 1, line 2), the re-INVITEs that revert, the keys pressed.
TEST_F(ConferenceTest, EncryptionAnswersEndRollBackOrPressTheKeyOfALineThatCannotRevert)
{
    struct Step {
        int line;
        bool ok;
        int32_t mode, l1, l2;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        const char* reverts;
        const char* keys;
    } rows[] = {
        {"both succeed", {{1, true, CEM_ON, CELS_SUCCEEDED, CELS_PENDING}, {2, true, CEM_NONE, 0, 0}}, "", ""},
        {"second fails: first reverts",
            {{1, true, CEM_ON, CELS_SUCCEEDED, CELS_PENDING}, {2, false, CEM_ON, CELS_REVERTING, CELS_NONE},
                {1, true, CEM_NONE, 0, 0}},
            "INVITE enc-off", ""},
        {"first fails while second pending",
            {{1, false, CEM_ON, CELS_FAILED, CELS_PENDING}, {2, true, CEM_ON, CELS_NONE, CELS_REVERTING},
                {2, true, CEM_NONE, 0, 0}},
            "INVITE enc-off", ""},
        {"revert fails: its key is pressed",
            {{2, true, CEM_ON, CELS_PENDING, CELS_SUCCEEDED}, {1, false, CEM_ON, CELS_NONE, CELS_REVERTING},
                {2, false, CEM_NONE, 0, 0}},
            "INVITE enc-off", "button 17 -1"},
        {"both fail", {{1, false, CEM_ON, CELS_FAILED, CELS_PENDING}, {2, false, CEM_NONE, 0, 0}}, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        conference();
        ASSERT_TRUE(ctl->BeginConfEncryptTrans());
        for (const Step& s : r.steps) {
            // The line's session has its answer: its call is back in call.
            session(s.line)->SetState(S_State_In_Call);
            ctl->NotifyConfEncryptTrans(s.line, s.ok);
            EXPECT_EQ(ctl->GetConfEncryptMode(), s.mode) << "after line " << s.line;
            EXPECT_EQ(ctl->GetConfEncryptLineState(1), s.l1) << "after line " << s.line;
            EXPECT_EQ(ctl->GetConfEncryptLineState(2), s.l2) << "after line " << s.line;
        }
        EXPECT_EQ(sip(), r.reverts);
        EXPECT_EQ(posted(), r.keys);
        // Answers after the end belong to no transaction.
        ctl->NotifyConfEncryptTrans(1, false);
        EXPECT_EQ(ctl->GetConfEncryptMode(), CEM_NONE);
        hc->ClearConference();
    }
}

TEST_F(ConferenceTest, EncryptKeyInConferenceAsksBothCallsAndLeavesThemPending)
{
    conference();
    button(BN_ENCRYPT);
    EXPECT_EQ(ctl->GetConfEncryptMode(), CEM_ON);
    EXPECT_EQ(ctl->GetConfEncryptLineState(1), CELS_PENDING);
    EXPECT_EQ(ctl->GetConfEncryptLineState(2), CELS_PENDING);
    EXPECT_EQ(sip(), "INVITE enc-on; INVITE enc-on");
    EXPECT_FALSE(ctl->NoLineInEncryptTrans());
}

}  // namespace
