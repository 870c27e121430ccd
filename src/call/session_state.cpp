// Printed names of the line session states.
#include "call/session_state.h"

// The table follows the enum's order, so a new state needs an entry at its own index: 8 gives
// "S_State_In_Call", while 7 holds nullptr and gives "Unknown".
const char* session_state_name(int state)
{
    static const char* const names[] = {"S_State_Uninitialized", "S_State_Idle", "S_State_Idle_Reserved",
        "S_State_Error", "S_State_Dialing", "S_State_Trying", "S_State_Ringing", nullptr, "S_State_In_Call",
        "S_State_Call_End", "S_State_On_Hold", "S_State_Trans_To_On_Hold", "S_State_Trans_To_Off_Hold",
        "S_State_Far_End_Hold", "S_State_Conference_Hold", "S_State_Encrypt_Trans"};
    if (state < 0 || state > S_State_Encrypt_Trans || names[state] == nullptr)
        return "Unknown";
    return names[state];
}
