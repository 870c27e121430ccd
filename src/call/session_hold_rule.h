// Whether a line session's call may be put on hold in its present state.
#pragma once

#include "call/session_state.h"

// False while the call is being set up or ended, or is changing its hold or encryption state.
inline bool session_can_hold(int state)
{
    switch (state) {
    case S_State_Dialing:
    case S_State_Trying:
    case S_State_Ringing:
    case S_State_Early_Media:
    case S_State_Call_End:
    case S_State_Trans_To_On_Hold:
    case S_State_Trans_To_Off_Hold:
    case S_State_Encrypt_Trans:
        return false;
    default:
        return true;
    }
}
