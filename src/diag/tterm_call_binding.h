// The debug terminal's call port over the session manager, the media hook controller, the line
// sessions, the audio manager and the RTP manager.
#pragma once

#include "diag/tterm_commands.h"

// The call commands' view of the running phone; a line without a session (SIP down, no session
// controller) has no session to report on.
class TTermCallBinding : public TTerm_Call_Port {
public:
    bool sip_started() override;
    bool manager_idle() override;
    bool on_hook() override;
    bool audio_idle() override;
    void release_all_calls() override;
    void bring_sip_up() override;
    void print_hook_state(KX::Command_Output& out) override;
    void print_controller_state(KX::Command_Output& out) override;
    void print_sessions(KX::Command_Output& out) override;
    bool has_session(int line) override;
    // 1 while the line's media is encrypted, else 0.
    unsigned encryption_state(int line) override;
    int current_payload(int line) override;
    // Test media without SIP on a line's session (nothing for a line without one).
    void start_test_sending(int line, bool mixed) override;
    void start_test_receiving(int line, bool mixed) override;
    void stop_test_sending(int line) override;
    void stop_test_receiving(int line) override;
};
