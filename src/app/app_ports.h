// The services the application object and the run function reach through replaceable entries: the ones
// of subsystems above this folder (web server, unit-test link, terminals) and those tests stand in for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "hxl/kx_string.h"

class KXEvent;
struct DHCP_Config;

class Shell;
namespace KX {
class EventListener;
class Terminal;
}

namespace app {

// A running HTTP download; destroying it ends and frees it.
class Download {
public:
    virtual ~Download() = default;
    // 1 running, 0 done (data taken over, free with free()), else the error.
    virtual int Poll(char** data, long* size) = 0;
    virtual void Cancel() = 0;
};

// One entry per outside service. Empty entries do nothing and answer the neutral value given beside
// them; install_default_ports() fills those that the landed subsystems below this folder provide, and
// the program's main fills those of the web server, the unit-test link and the terminals.
struct Ports {
    // ---- UI manager: user window (false), queue (the event is released), listeners.
    std::function<bool()> user_window_active;
    std::function<void(KXEvent*)> post_to_ui;
    std::function<void(KX::EventListener* listener, bool window_changes)> add_ui_listener;
    std::function<void(KX::EventListener* listener)> remove_ui_listener;
    // ---- Session manager: no call activity (true), has sessions (false), release all calls.
    std::function<bool()> sessions_idle;
    std::function<bool()> has_sessions;
    std::function<void()> release_all_calls;
    std::function<void()> sip_start;
    std::function<void()> sip_bring_up;
    std::function<void(unsigned ms)> add_primary_registration_timer;
    std::function<void(unsigned ms)> add_backup_registration_timer;
    // Registration status: 0 registered; -1 when unknown.
    std::function<int()> primary_registration_status;
    std::function<int()> backup_registration_status;
    std::function<void()> unregister_all;
    // ---- Ethernet switch: start with the link callback, link state (true), VLAN programming.
    std::function<void(void (*)(bool))> switch_start;
    std::function<bool()> link_up;
    std::function<void()> switch_update_config;
    std::function<void(int contrast)> set_lcd_contrast;
    // The keypad's first key since start (0 none).
    std::function<int()> first_key;
    // ---- Network: DHCP client start and lease, interface set-up.
    std::function<void(DHCP_Config* record, void (*callback)(int), const char* iface)> dhcp_start;
    std::function<bool(DHCP_Config& out)> dhcp_get_config;
    std::function<bool(const char* iface)> net_remove_settings;
    std::function<bool(uint32_t address, uint32_t mask, uint32_t gateway, const char* iface)> net_init;
    std::function<bool(const char* host, const char* domain, uint32_t dns1, uint32_t dns2)> setup_dns;
    std::function<uint32_t(const char* iface)> if_address;
    // Whether interface changes are allowed here (a network namespace other than the host's).
    std::function<bool()> may_configure_network;
    // ---- Provisioning and time.
    std::function<int()> tftp_lookup;
    std::function<void(const char* server)> time_start;
    std::function<void()> time_stop;
    std::function<void()> mark_network_up;
    // ---- STUN: a server configured (false); one lookup: 0 up, 1 unusable NAT, other failed.
    std::function<bool()> stun_has_server;
    std::function<int()> stun_lookup;
    // ---- Audio manager.
    std::function<void()> audio_initialize;
    std::function<void()> update_volume_mode;
    std::function<void()> audio_apply_volumes;
    std::function<void()> audio_shutdown;
    // Tone checks and installation: the data is a playable WAV image (false), installs (false).
    std::function<bool(const char* data, long size)> audio_check_format;
    std::function<bool(int kind, const char* data, long size)> audio_set_ring;
    std::function<bool(const char* data, long size)> audio_set_second_call_tone;
    // Plays 8 kHz one-byte-per-sample audio through the ring buffer (nothing played when empty).
    std::function<void(const unsigned char* samples, size_t count)> audio_play;
    // ---- HTTP download of at most max_size bytes (null when it cannot start).
    std::function<std::unique_ptr<Download>(const char* url, int max_size)> http_start;
    // ---- Web server loop (thread "WebS"): -1 when it cannot start; stop flag.
    std::function<int()> web_run;
    std::function<void()> web_stop;
    // ---- Unit-test link.
    std::function<void()> parse_ut_options;
    std::function<bool()> start_utm_link;  // true asks for a restart
    std::function<void()> utm_disconnect;
    std::function<bool()> utm_active;
    std::function<void(unsigned code, const char* text)> utm_log;
    std::function<KX::String()> utm_tftp_option;
    // ---- Terminals: the UI terminal (console, or the bridge to LCD and keypad with embedded set),
    // the debug terminal and its remote socket, and the debug terminal's shell.
    std::function<KX::Terminal*(bool embedded)> make_ui_terminal;
    std::function<void(bool serve, int port)> start_debug_terminal;
    std::function<void()> stop_debug_terminal;
    std::function<bool(bool on, int port)> remote_terminal_socket;
    std::function<Shell*()> debug_shell;
    // ---- Phone screens (idle and system windows) started with the UI.
    std::function<void()> start_screens;
};

// The process's entries (tests replace them).
Ports& ports();
// Fills the entries served by the landed subsystems below the application.
void install_default_ports();

// Helpers that call an entry when it is set, else answer the neutral value.
template <class F, class R, class... A> R call_or(const F& f, R fallback, A&&... args)
{
    return f ? static_cast<R>(f(std::forward<A>(args)...)) : fallback;
}
template <class F, class... A> void call_if(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}

}  // namespace app
