// Debug commands of calls and SIP: state printouts, the idle check, forcing idle, a line's encryption
// state and payload type, and RTP test media on the line sessions without SIP.
#include <strings.h>

#include <cstdlib>

#include "config/section_guards.h"
#include "diag/tterm_commands.h"
#include "diag/utm_link.h"

namespace {

TTerm_Call_Port* call_port(KX::Command_Output& out)
{
    TTerm_Call_Port* port = tterm_ports().call;
    if (!port) {
        auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out);
        out.printf("%s: not available\n", context ? context->row.name : "call");
    }
    return port;
}

const int max_test_sessions = 4;

}  // namespace

const char* tterm_idle_state()
{
    TTerm_Call_Port* port = tterm_ports().call;
    if (!port || !port->sip_started())
        return "Idle";
    if (!port->manager_idle() || !port->on_hook())
        return "Active";
    return port->audio_idle() ? "Idle" : "Active";
}

int tterm_s_check_idle(int argc, char* argv[], KX::Command_Output& out)
{
    const char* state = tterm_idle_state();
    if (argc >= 2 && ::strcasecmp(argv[1], "CheckIdle") == 0) {
        if (utm_link_active())
            UTLog(44, "SIP:%s", state);
        return 0;
    }
    out.printf("SIP is %s\n", state);
    return 0;
}

int tterm_s_force_idle(int argc, char* argv[], KX::Command_Output& out)
{
    TTerm_Call_Port* port = tterm_ports().call;
    if (port && port->sip_started()) {
        port->release_all_calls();
        {
            sip_config_WA guard;
            sip_config& sip = KXConfigManager::instance()->sip_config();
            sip.dnd_status = false;
            sip.mute_status = false;
            sip.fwd_condition = 0;
            sip.fwd_address = "";
            sip.redial_btn_normal = true;
            sip.redial_special_ext = "";
        }
        port->bring_sip_up();
    }
    return tterm_s_check_idle(argc, argv, out);
}

int tterm_s_hook_print(int, char*[], KX::Command_Output& out)
{
    if (TTerm_Call_Port* port = call_port(out))
        port->print_hook_state(out);
    return 0;
}

int tterm_s_sctrl_print(int, char*[], KX::Command_Output& out)
{
    if (TTerm_Call_Port* port = call_port(out))
        port->print_controller_state(out);
    return 0;
}

int tterm_s_sess_print(int, char*[], KX::Command_Output& out)
{
    if (TTerm_Call_Port* port = call_port(out))
        port->print_sessions(out);
    return 0;
}

// A line without a session (SIP down) prints its state as unknown and reports nothing.
int tterm_estate(int argc, char* argv[], KX::Command_Output& out)
{
    const int line = argc >= 2 ? std::atoi(argv[1]) : 0;
    if (argc < 2 || line < 1 || line > 2) {
        tterm_usage(out);
        return 0;
    }
    TTerm_Call_Port* port = tterm_ports().call;
    if (!port || !port->has_session(line)) {
        out.printf("Encrypt:%d:unknown\n", line);
        return 0;
    }
    const KX::String text = KX::String::format("Encrypt:%d:%d", line, static_cast<int>(port->encryption_state(line)));
    if (utm_link_active())
        UTLog(44, "%s", text.c_str());
    out.printf("%s\n", text.c_str());
    return 0;
}

int tterm_get_payload(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    const int line = std::atoi(argv[1]);
    int payload = -1;
    TTerm_Call_Port* port = tterm_ports().call;
    if ((line == 1 || line == 2) && port && port->has_session(line))
        payload = port->current_payload(line);
    if (utm_link_active())
        UTLog(44, "Payload=%d", payload);
    out.printf("Line %d: payload type=%d\n", line, payload);
    return 0;
}

int tterm_start_rtp(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2 || argc > 4) {
        out.printf("NOTE: Sending is not completely implemented. Remote IP address and port are required.\n");
        out.printf("This command starts RTP sessions without engaging SIP negotiations.\n");
        out.printf("Format: start_rtp [1<dir> [2<dir> [3<dir> [4<dir>]]]]\n");
        out.printf("Digit indicates session number; <dir> - direction.\n");
        out.printf("Can be 's' - for sending and 'r' - for receiving\n");
        out.printf("Example: to turn sessions 1 and 2in send/receive mode:\n");
        out.printf("start_rtp 1sr 2sr\n");
        return 0;
    }
    bool send[max_test_sessions + 1] = {};
    bool receive[max_test_sessions + 1] = {};
    int requests = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] < '1' || word[0] > '4' || word[1] == '\0') {
            out.printf("type start_rtp for help.\n");
            return 0;
        }
        const int session = word[0] - '0';
        const char second = word[1];
        const char third = word[2];
        if (second == 's' || third == 's') {
            ++requests;
            send[session] = true;
        }
        if (second == 'r' || third == 'r') {
            ++requests;
            receive[session] = true;
        }
    }
    if (requests == 0) {
        out.printf("type start_rtp for help.\n");
        return 0;
    }
    TTerm_Call_Port* port = tterm_ports().call;
    if (!port)
        return 0;
    const bool mixed = requests >= 2;
    for (int session = 1; session <= max_test_sessions; ++session) {
        if (!(send[session] || receive[session]) || !port->has_session(session))
            continue;
        if (send[session])
            port->start_test_sending(session, mixed);
        if (receive[session])
            port->start_test_receiving(session, mixed);
    }
    return 0;
}

int tterm_stop_rtp(int, char*[], KX::Command_Output&)
{
    TTerm_Call_Port* port = tterm_ports().call;
    if (!port)
        return 0;
    for (int line = 1; line <= max_test_sessions; ++line) {
        if (!port->has_session(line))
            continue;
        port->stop_test_sending(line);
        port->stop_test_receiving(line);
    }
    return 0;
}
