// The conference key's rules one alternative at a time: both lines held, one call ringing alone, an
// active call beside a held one, and a third party conference INVITE beside each kind of other call.
#include <algorithm>

#include "call/session_controller_fixture.h"
#include "runtime/sip_debug_group.h"

namespace {

class ConferenceRules : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        cp.real_lines = true;
        HXL_Singleton<SIPDebugGroup>::instance()->settings().max_level = HXL_DL_DUMP;
    }
    // Line n's call held by the user: its session on hold, its line ON_HOLD.
    void held(int line, const char* callId)
    {
        connected(line, callId, S_State_On_Hold);
        session(line)->SetActive(false);
        hc->SetLineState(static_cast<uint8_t>(line), LS_ON_HOLD, false);
    }
    int conf_started() const
    {
        return static_cast<int>(
            std::count(ui.events.begin(), ui.events.end(), std::to_string(KX_Tel_Conf_Started_Ev_Type) + "/0"));
    }
};

// Both lines held, nothing ringing: the key joins both calls into the conference, and each line posts
// that its conference started.
TEST_F(ConferenceRules, KeyWithBothLinesHeldJoinsThem)
{
    held(1, "both-held-1");
    held(2, "both-held-2");
    ctl->SetState(SM_State_Idle);
    clear();
    button(BN_CONF);
    EXPECT_EQ(hc->GetInConfLinesCount(), 2);
    EXPECT_TRUE(hc->IsLineActive(1));
    EXPECT_TRUE(hc->IsLineActive(2));
    EXPECT_EQ(ctl->GetState(), SM_State_In_Conference);
    EXPECT_EQ(conf_started(), 2);
}

// One call ringing and nothing else: the key is ignored, and the call keeps ringing.
TEST_F(ConferenceRules, KeyWithOnlyOneRingingCallIsIgnored)
{
    invite("ring-alone");
    clear();
    output();
    button(BN_CONF);
    EXPECT_NE(
        output().find("UpdateController: Ignoring Conference button. Only one line is ringing."), std::string::npos);
    EXPECT_EQ(hc->GetInConfLinesCount(), 0);
    EXPECT_EQ(session(1)->GetState(), S_State_Ringing);
    EXPECT_NE(ctl->GetState(), SM_State_In_Conference);
    EXPECT_EQ(conf_started(), 0);
}

// A call in progress beside a held one: the key joins the held call to it.
TEST_F(ConferenceRules, KeyInACallBesideAHeldCallJoinsBoth)
{
    held(2, "beside-held");
    connected(1, "beside-active");
    ctl->SetState(SM_State_In_Active_Session);
    clear();
    button(BN_CONF);
    EXPECT_EQ(hc->GetInConfLinesCount(), 2);
    EXPECT_EQ(ctl->GetState(), SM_State_In_Conference);
    EXPECT_EQ(conf_started(), 2);
}

// A third party conference INVITE counts the ACTIVE, ON_HOLD and RINGING lines, its own ringing line
// among them: with exactly one other call of any of the three kinds it presses the conference key.
enum class Other { Active, Held, Ringing };

class ThirdPartyConference : public ConferenceRules, public ::testing::WithParamInterface<Other> { };

TEST_P(ThirdPartyConference, WithOneOtherCallPressesTheConferenceKey)
{
    switch (GetParam()) {
    case Other::Active:
        connected(1, "tpc-other");
        ctl->SetState(SM_State_In_Active_Session);
        break;
    case Other::Held:
        held(1, "tpc-other");
        break;
    case Other::Ringing:
        invite("tpc-other");
        break;
    }
    clear();
    output();
    cp.korvan["call_type"] = "third_party_conference";
    invite("tpc-new");
    const std::string log = output();
    EXPECT_NE(log.find("ThirdPartyConfCall handling: lines_eligible_for_conf=2"), std::string::npos) << log;
    EXPECT_NE(log.find("BN_CONF"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Rules, ThirdPartyConference, ::testing::Values(Other::Active, Other::Held, Other::Ringing),
    [](const ::testing::TestParamInfo<Other>& i) {
        return std::string(i.param == Other::Active ? "Active" : i.param == Other::Held ? "Held" : "Ringing");
    });

}  // namespace
