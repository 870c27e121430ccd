// Tests of the line session's state and event table: every cell's new state and SIP requests.
#include "call/session_flow_fixture.h"

// ---- the state and event table ----

namespace {
enum Ev { HOOK, CONF, HOLD, PARK, DIGIT, REINV_HOLD, REINV_RESUME, ACK, R180, R183, R200, REINV_200, CANCEL };
const char* ev_name(Ev e)
{
    static const char* n[] = {"Hook", "Conf", "Hold", "Park", "Digit", "ReInviteHold", "ReInviteResume", "Ack", "R180",
        "R183", "R200", "ReInvite200", "Cancel"};
    return n[e];
}
struct Cell {
    SessionState state;
    Ev event;
    SessionState after;
    const char* sip;  // what the session sent, "; " between
};

// Expected cells: each row is one state and one event of the table (-- cells leave state and SIP alone).
const Cell kCells[] = {
    // hook
    {S_State_Uninitialized, HOOK, S_State_Uninitialized, ""},
    {S_State_Idle, HOOK, S_State_Dialing, ""},
    {S_State_Idle_Reserved, HOOK, S_State_Dialing, ""},
    {S_State_Error, HOOK, S_State_Idle, ""},
    {S_State_Dialing, HOOK, S_State_Idle, ""},
    {S_State_Trying, HOOK, S_State_Idle, "CANCEL; delayed 1"},
    {S_State_Ringing, HOOK, S_State_Ringing, "200"},
    {S_State_Early_Media, HOOK, S_State_Idle, "CANCEL; delayed 1"},
    {S_State_In_Call, HOOK, S_State_Idle, "BYE"},
    {S_State_Call_End, HOOK, S_State_Idle, ""},
    {S_State_On_Hold, HOOK, S_State_Trans_To_Off_Hold, "INVITE retrieve [Korvan-Data: hold=off;/43]"},
    // Hanging up while the phone's own re-INVITE is pending ends the dialog at once.
    {S_State_Trans_To_On_Hold, HOOK, S_State_Idle, "BYE"},
    {S_State_Trans_To_Off_Hold, HOOK, S_State_Idle, "BYE"},
    {S_State_Far_End_Hold, HOOK, S_State_Idle, "BYE"},
    {S_State_Conference_Hold, HOOK, S_State_In_Call, ""},
    {S_State_Encrypt_Trans, HOOK, S_State_Idle, "BYE"},
    // BN_CONF
    {S_State_Uninitialized, CONF, S_State_Uninitialized, ""},
    {S_State_Idle, CONF, S_State_Dialing, ""},
    {S_State_Error, CONF, S_State_Error, ""},
    {S_State_Dialing, CONF, S_State_Dialing, ""},
    {S_State_Trying, CONF, S_State_Trying, ""},
    {S_State_Ringing, CONF, S_State_Ringing, "200"},
    {S_State_Early_Media, CONF, S_State_Early_Media, ""},
    {S_State_In_Call, CONF, S_State_In_Call, ""},
    {S_State_Call_End, CONF, S_State_Call_End, ""},
    {S_State_On_Hold, CONF, S_State_Trans_To_Off_Hold, "INVITE retrieve [Korvan-Data: hold=off;/43]"},
    {S_State_Trans_To_On_Hold, CONF, S_State_Trans_To_On_Hold, ""},
    {S_State_Far_End_Hold, CONF, S_State_Far_End_Hold, ""},
    {S_State_Conference_Hold, CONF, S_State_In_Call, ""},
    {S_State_Encrypt_Trans, CONF, S_State_Encrypt_Trans, ""},
    // BN_HOLD
    {S_State_Idle, HOLD, S_State_Idle, ""},
    {S_State_Trying, HOLD, S_State_Trying, ""},
    {S_State_Ringing, HOLD, S_State_Ringing, ""},
    {S_State_Early_Media, HOLD, S_State_Early_Media, ""},
    {S_State_In_Call, HOLD, S_State_Trans_To_On_Hold, "INVITE hold [Korvan-Data: hold=on;/43]"},
    {S_State_Far_End_Hold, HOLD, S_State_Trans_To_On_Hold, "INVITE hold [Korvan-Data: hold=on;/43]"},
    {S_State_On_Hold, HOLD, S_State_Trans_To_Off_Hold, "INVITE retrieve [Korvan-Data: hold=off;/43]"},
    {S_State_Trans_To_Off_Hold, HOLD, S_State_Trans_To_Off_Hold, ""},
    {S_State_Conference_Hold, HOLD, S_State_In_Call, ""},
    // BN_PARK: only In_Call parks
    {S_State_In_Call, PARK, S_State_In_Call, "REFER Refer-To: sip:*7@pbx.example"},
    {S_State_Far_End_Hold, PARK, S_State_Far_End_Hold, ""},
    {S_State_Ringing, PARK, S_State_Ringing, ""},
    {S_State_On_Hold, PARK, S_State_On_Hold, ""},
    // re-INVITE: hold and resume change state only from In_Call and Far_End_Hold
    {S_State_Idle, REINV_HOLD, S_State_Idle, "200 hold"},
    {S_State_In_Call, REINV_HOLD, S_State_Far_End_Hold, "200 hold"},
    {S_State_Far_End_Hold, REINV_HOLD, S_State_Far_End_Hold, "200 hold"},
    {S_State_On_Hold, REINV_HOLD, S_State_On_Hold, "200 hold"},
    {S_State_Far_End_Hold, REINV_RESUME, S_State_In_Call, "200"},
    {S_State_In_Call, REINV_RESUME, S_State_In_Call, "200"},
    {S_State_Ringing, REINV_RESUME, S_State_Ringing, "200"},
    // ACK
    {S_State_Ringing, ACK, S_State_In_Call, ""},
    {S_State_In_Call, ACK, S_State_In_Call, ""},
    {S_State_Idle, ACK, S_State_Idle, ""},
    {S_State_Conference_Hold, ACK, S_State_Conference_Hold, ""},
    // 180
    {S_State_Trying, R180, S_State_Trying, ""},
    {S_State_Early_Media, R180, S_State_Early_Media, ""},
    {S_State_Idle, R180, S_State_Idle, ""},
    {S_State_In_Call, R180, S_State_In_Call, ""},
    // 183 with SDP
    {S_State_Trying, R183, S_State_Early_Media, ""},
    {S_State_Ringing, R183, S_State_Ringing, ""},
    {S_State_In_Call, R183, S_State_In_Call, ""},
    // 200 to the INVITE
    {S_State_Trying, R200, S_State_In_Call, "ACK"},
    {S_State_Early_Media, R200, S_State_In_Call, "ACK"},
    {S_State_Uninitialized, R200, S_State_Uninitialized, "ACK; BYE"},
    {S_State_Idle, R200, S_State_Idle, "ACK; BYE"},
    {S_State_Ringing, R200, S_State_Ringing, "ACK; BYE"},
    {S_State_Dialing, R200, S_State_Dialing, "ACK; BYE"},
    {S_State_In_Call, R200, S_State_In_Call, "ACK"},  // the confirmed dialog's 2xx again
    {S_State_On_Hold, R200, S_State_On_Hold, "ACK"},
    // 200 to a re-INVITE
    {S_State_Trans_To_On_Hold, REINV_200, S_State_On_Hold, "ACK"},
    {S_State_Trans_To_Off_Hold, REINV_200, S_State_In_Call, "ACK"},
    {S_State_Encrypt_Trans, REINV_200, S_State_In_Call, "ACK"},
    {S_State_In_Call, REINV_200, S_State_In_Call, "ACK"},
    {S_State_Trying, REINV_200, S_State_Trying, "ACK"},
    // CANCEL
    {S_State_Ringing, CANCEL, S_State_Idle, "487"},
    {S_State_In_Call, CANCEL, S_State_In_Call, ""},
    {S_State_Far_End_Hold, CANCEL, S_State_Far_End_Hold, ""},
    {S_State_Trying, CANCEL, S_State_Trying, ""},
    {S_State_Idle, CANCEL, S_State_Idle, ""},
    {S_State_On_Hold, CANCEL, S_State_On_Hold, ""},
    // digits
    {S_State_Early_Media, DIGIT, S_State_Early_Media, ""},
    {S_State_In_Call, DIGIT, S_State_In_Call, ""},
    {S_State_Ringing, DIGIT, S_State_Ringing, ""},
};

void PrintTo(const Cell& c, std::ostream* os) { *os << session_state_name(c.state) << " + " << ev_name(c.event); }

class StateEventTable : public FlowTest, public ::testing::WithParamInterface<Cell> { };

}  // namespace

TEST_P(StateEventTable, Cell)
{
    const Cell& c = GetParam();
    fp.answer_tag = "ft1";  // the peer's tag of the line's dialog
    Sdf_st_callObject* call = line_in(c.state);
    SdpMediaInfo hold = media("0.0.0.0", 4000, 3);
    SdpMediaInfo resume = media("192.0.2.9", 4002, 3);
    SdpMediaInfo early = media("192.0.2.9", 4004, 3);
    switch (c.event) {
    case HOOK: {
        HookEvent e(BN_HOOK, nullptr, HookEvent::Line {1});
        s1->NotifyHookEvent(e);
        break;
    }
    case CONF:
    case HOLD:
    case PARK:
    case DIGIT: {
        fp.muted = true;  // a muted line sends digits without its media running
        const int b = c.event == CONF ? BN_CONF : c.event == HOLD ? BN_HOLD : c.event == PARK ? BN_PARK : BN_FIVE;
        ButtonEvent e(b, 1);
        s1->NotifyButtonEvent(e);
        break;
    }
    case REINV_HOLD:
        s1->NotifyReInvite(call, &hold);
        break;
    case REINV_RESUME:
        s1->NotifyReInvite(call, &resume);
        break;
    case ACK:
        if (c.state == S_State_Ringing)
            s1->SetRemoteMedia(&resume);  // the INVITE's offer, answered by the phone's 200
        s1->NotifyAck(call, nullptr);
        break;
    case R180:
        s1->NotifyCallRinging(call);
        break;
    case R183:
        s1->NotifyEarlyMedia(call, &early);
        break;
    case R200:
        s1->NotifyCallAccepted(call, nullptr);
        break;
    case REINV_200:
        s1->NotifyReInviteAccepted(call, nullptr);
        break;
    case CANCEL:
        s1->NotifyCancel(call);
        break;
    }
    EXPECT_EQ(s1->GetState(), c.after) << session_state_name(c.after);
    EXPECT_EQ(sip(), c.sip);
    if (c.event == DIGIT) {
        EXPECT_EQ(fp.dtmf, c.state == S_State_Ringing ? std::vector<std::string> {} : std::vector<std::string> {"05"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, StateEventTable, ::testing::ValuesIn(kCells), [](const ::testing::TestParamInfo<Cell>& info) {
        std::string n = session_state_name(info.param.state);
        if (info.param.state == S_State_Early_Media)
            n = "S_State_Early_Media";
        return n.substr(8) + "_" + ev_name(info.param.event) + "_" + std::to_string(info.index);
    });
