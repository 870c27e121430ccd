// The session controller against SIPp through Kamailio: an incoming INVITE is refused, forwarded or
// answered as the phone's state and settings say, with the wired SIP stack, call control and audio.
#include "app/e2e/call_e2e_fixture.h"

namespace {

class CallAdmission : public PhoneCalls { };

TEST_F(CallAdmission, DoNotDisturbDeclinesWith603)
{
    press(BN_DND, [&] { return ctl->IsDndActive(); });
    ASSERT_EQ(call("603"), 0) << log << kamailio->Log();
    EXPECT_TRUE(tableEmpties()) << "the refused call stays in the call-object table";
}

TEST_F(CallAdmission, ForwardAllRedirectsWith302ToTheTarget)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().fwd_condition = 1;
    }
    press(BN_FWD, [&] { return ctl->IsForwardActive(); });
    ASSERT_EQ(call("302"), 0) << log;
    EXPECT_TRUE(tableEmpties()) << "the refused call stays in the call-object table";
    EXPECT_NE(log.find("Contact: <sip:3000"), std::string::npos) << log;
}

TEST_F(CallAdmission, BothLinesTakenAnswers486)
{
    KXMediaHookController::instance()->SetLineState(1, LS_RINGING, false);
    KXMediaHookController::instance()->SetLineState(2, LS_RINGING, false);
    ASSERT_EQ(call("486"), 0) << log;
    EXPECT_TRUE(tableEmpties()) << "the refused call stays in the call-object table";
}

TEST_F(CallAdmission, PagingDeclinesWith603)
{
    ctl->GetSession(1)->SetCallPurpose(KXSession::CP_PAGING);
    ASSERT_EQ(call("603"), 0) << log;
    EXPECT_TRUE(tableEmpties()) << "the refused call stays in the call-object table";
}

TEST_F(CallAdmission, EncryptionMismatchIsRefusedWith606)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().encryption = 2;
    }
    ASSERT_EQ(call("606"), 0) << log;
    EXPECT_TRUE(tableEmpties()) << "the refused call stays in the call-object table";
}

TEST_F(CallAdmission, NoAnswerForwardsWith302AfterTheDelay)
{
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.fwd_condition = 2;
        c.fwd_timeout = 1500;
    }
    press(BN_FWD, [&] { return ctl->IsForwardActive(); });
    ASSERT_EQ(call("302"), 0) << log;
    EXPECT_TRUE(tableEmpties()) << "the refused call stays in the call-object table";
    EXPECT_NE(log.find("SIP/2.0 180"), std::string::npos) << log;
}

TEST_F(CallAdmission, AlertInfoAutoAnswerAnswersAndTheCallEnds)
{
    ASSERT_EQ(call("200", "      Alert-Info: <http://127.0.0.1/>;info=alert-autoanswer\n"), 0) << log;
    EXPECT_NE(log.find("m=audio"), std::string::npos) << log;
    // The phone's call object leaves the table once the call ended.
    EXPECT_TRUE(tableEmpties());
    EXPECT_NE(lineState(1), S_State_In_Call);
}

}  // namespace
