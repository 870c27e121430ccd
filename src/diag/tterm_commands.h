// The phone's debug command table and the ports through which its commands reach the phone.
#pragma once

#include <atomic>
#include <functional>

#include "diag/shell.h"

namespace KX {
class LEDS;
class Display;
class DisplayDriver;
}  // namespace KX

// What the application serves of the debug commands that drive subsystems above the diagnostics
// (audio paths, configuration stores, calls and SIP, RTP, the application's life). The application
// installs one; without it those commands answer that they are not available.
class TTerm_App_Port {
public:
    virtual ~TTerm_App_Port() = default;
    // Runs the named command (words as the shell split them); false when this port does not serve it.
    virtual bool run(const char* name, int argc, char* argv[], KX::Command_Output& out) = 0;
    // The last n lines kept by the remote terminal server.
    virtual KX::String last_terminal_lines(int n) = 0;
    virtual void quit() = 0;
    virtual void reboot() = 0;
    // Posts a button event (code, state) at the back of the session manager's queue.
    virtual void post_button_event(int button, int state) = 0;
    // Feeds a DHCP status (0 busy, 1 ready, 2 unavailable, 4 error) into the start-up's DHCP callback.
    virtual void dhcp_status(int status) = 0;
};

// What the call and SIP commands need of the session manager, its controller and line sessions, the
// media hook controller and the audio manager; the application binds it. Lines are 1 and 2.
class HttpRingToneSink;

class TTerm_Call_Port {
public:
    virtual ~TTerm_Call_Port() = default;
    // The SIP layer of the session manager is started.
    virtual bool sip_started() = 0;
    virtual bool manager_idle() = 0;
    virtual bool on_hook() = 0;
    virtual bool audio_idle() = 0;
    virtual void release_all_calls() = 0;
    virtual void bring_sip_up() = 0;
    virtual void print_hook_state(KX::Command_Output& out) = 0;
    virtual void print_controller_state(KX::Command_Output& out) = 0;
    virtual void print_sessions(KX::Command_Output& out) = 0;
    // The line has a session (SIP up, line 1 or 2).
    virtual bool has_session(int line) = 0;
    virtual unsigned encryption_state(int line) = 0;
    // -1 while the session has no media.
    virtual int current_payload(int line) = 0;
    virtual void start_test_sending(int line, bool mixed) = 0;
    virtual void start_test_receiving(int line, bool mixed) = 0;
    virtual void stop_test_sending(int line) = 0;
    virtual void stop_test_receiving(int line) = 0;
};

// What the audio and DSP commands need of the audio manager, the hardware's codecs, the codec table,
// the audio packet pump and the audio log; the application binds it.
class TTerm_Audio_Port {
public:
    virtual ~TTerm_Audio_Port() = default;
    virtual void alog_clear() = 0;
    virtual void alog_enable(bool on) = 0;
    virtual void calibrate_aec() = 0;
    // Port kinds: 0 codec, 2 mixer, 6 rtp, 9 tone.
    virtual void connect(int source_kind, int source, int destination_kind, int destination) = 0;
    virtual KX::String describe_connections() = 0;
    // Device 0 handset, 1 headset, 2 speaker.
    virtual void set_aec(int device, bool on) = 0;
    virtual bool headset_on() = 0;
    virtual int selected_codec() = 0;
    virtual void codec_select(int codec) = 0;
    virtual void codec_volume(int codec, int volume) = 0;
    virtual void set_threshold(int codec, int threshold) = 0;
    virtual int threshold(int codec) = 0;
    virtual void set_marker(int id, int packets) = 0;
    virtual void send_test_tone(int id, int packets) = 0;
};

// Test-tone detector settings of "ut_tone", read by the audio packet pump.
extern std::atomic<int> ut_tone_mode;
extern std::atomic<int> ut_tone_threshold;
extern std::atomic<int> ut_tone_channel;

// The devices and the application port the commands use; null members are not available.
struct TTerm_Ports {
    // Pushes a keypad code into the keyboard driver's key buffer (TKBD::Push of the phone's driver).
    std::function<bool(unsigned char)> push_key;
    KX::LEDS* leds = nullptr;
    KX::Display* display = nullptr;
    KX::DisplayDriver* lcd = nullptr;
    TTerm_App_Port* app = nullptr;
    TTerm_Call_Port* call = nullptr;
    TTerm_Audio_Port* audio = nullptr;
    // The audio manager's ring-tone check and set-up, for "http_tone".
    HttpRingToneSink* ring_tones = nullptr;
    // Divides the pauses between emulated key presses; 0 leaves them out (tests).
    unsigned key_pause_scale = 1;
};
void tterm_set_ports(const TTerm_Ports& ports);
TTerm_Ports& tterm_ports();

// The 62 debug commands, ended by a row of zeros.
extern const Shell_Cmnd tterm_commands[];

// Prints the running command's help line (a wrong word count or an unknown word).
void tterm_usage(KX::Command_Output& out);

// Presses one key of the key table by its name (case ignored); false for an unknown name.
bool press_named_key(const char* name);
bool press_digit_char(char c);

// "Idle" or "Active": the idle check of the call and SIP commands.
const char* tterm_idle_state();

namespace KX {
struct RtpInfo;
}
// Prints one RTP stream record, a field a line.
void print_rtp_record(const KX::RtpInfo& record, KX::Command_Output& out);

// Groups of three digits with points: 1234567 as "1.234.567".
KX::String print_grouped(int value);
// "(+d1/-d2)" of two changes.
KX::String print_mem_deltas(int d1, int d2);
