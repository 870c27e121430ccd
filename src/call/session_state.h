// The states of a line's call session and the kinds of call.
#pragma once

// State of a line session.
enum SessionState : int {
    S_State_Uninitialized = 0,
    S_State_Idle,
    S_State_Idle_Reserved,
    S_State_Error,
    S_State_Dialing,
    S_State_Trying,
    S_State_Ringing,
    S_State_Early_Media,
    S_State_In_Call,
    S_State_Call_End,
    S_State_On_Hold,
    S_State_Trans_To_On_Hold,
    S_State_Trans_To_Off_Hold,
    S_State_Far_End_Hold,
    S_State_Conference_Hold,
    S_State_Encrypt_Trans
};

// Kind of call (third-party calls are set up by the desktop client).
enum CallType : int { CT_NONE = 0, CT_THIRD_PARTY, CT_THIRD_PARTY_CONF };

// The printed name of a state; "Unknown" for S_State_Early_Media and values outside the table.
const char* session_state_name(int state);
