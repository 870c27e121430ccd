// The syslog relay device: debug output to syslog messages, the local syslog socket it owns, the
// relay of every received message to the remote syslog server, and the "ql" debug command.
#pragma once

#include <netinet/in.h>
#include <sys/un.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "hxl/hxl_debug_device.h"
#include "hxl/kx_string.h"
#include "runtime/debug_command.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_thread.h"

namespace KX {

// Where the remote server's address ("SYSLOG_SRV_IP") and port ("SYSLOG_SRV_PORT") are stored.
class Syslog_Config {
public:
    virtual ~Syslog_Config() = default;
    virtual String server() = 0;
    virtual int port() = 0;
    virtual void store(const char* server, int port) = 0;
};

// The settings' defaults held in memory: no server, port 0 (read as 514).
class Syslog_Memory_Config : public Syslog_Config {
public:
    String server() override;
    int port() override;
    void store(const char* server, int port) override;

private:
    Monitor monitor_;
    std::string server_;
    int port_ = 0;
};

// Settings of the relay that the configuration does not hold.
struct Syslog_Relay_Settings {
    // The local datagram socket the relay owns (never the host's "/dev/log"); a relative path is
    // taken from the working folder at initialisation.
    std::string socket_path = "syslog.sock";
    // Where the console detection reads "mounts", "boot_cmdline" and "cmdline".
    std::string proc_root = "/proc";
    // Called before each datagram sent to the network.
    void (*network_activity)() = nullptr;
};

// The debug manager's output device made by the first device request. Lines printed through it become
// syslog messages on its local socket; its "Syslog" thread keeps the last 300 received messages and
// relays each one unchanged over UDP to the configured server.
class Qel_Log_Device : public HXL_Debug_Device {
public:
    static constexpr unsigned kKeptMessages = 300;

    Qel_Log_Device();
    ~Qel_Log_Device() override;

    void lock(int level) override;
    void unlock() override;
    void vprintf(const char* format, va_list args) override;
    bool enabled() override { return enabled_flag_; }
    void enable(bool on) override { enabled_flag_ = on; }
    void shutdown() override { }

    // The debug manager's device factory: the relay device first, then standard devices by name.
    static HXL_Debug_Device* create_device(const char* name);
    // The configuration store and the relay settings used by the next initialisation.
    static void set_config(Syslog_Config* config);
    static Syslog_Config& config();
    static Syslog_Relay_Settings& settings();

    // Starts the device once the configuration is loaded: 0, or -1 without a device or when a
    // socket cannot be made.
    static int initialize();
    int initialize_();

    // The last n kept messages (all when n < 1 or beyond their number), oldest first, one a line,
    // without their priority and date.
    static String last_messages(int n);
    // Empties the kept messages: 1, or 0 without a device.
    static int clear_messages();
    static bool is_running();
    static bool console();
    static void set_console(bool on);
    static Qel_Log_Device* device() { return device_.load(); }

    // The syslog priority of a debug level.
    static int syslog_priority(int level);

    // Keeps the log file that standard error writes to (path) under limit bytes: once a line takes it
    // past, the file becomes path + ".1" (replacing the one before) and standard error starts a new one.
    static void bound_file(const std::string& path, long limit);
    // Rotates the file of bound_file when it holds limit bytes or more; true when it did.
    static bool rotate_if_full();

private:
    void syslog_loop();
    bool open_local_socket();
    void send_message(const char* text);
    void receive_one();
    String copy_last(int n);

    std::unique_ptr<HXL_Debug_Device> console_device_;
    sockaddr_in server_address_ {};
    int relay_socket_ = -1;
    std::atomic<bool> running_ {false};
    std::unique_ptr<Thread_Adaptor<Qel_Log_Device>> relay_thread_;
    int current_level_ = 1;
    bool remote_enabled_ = false;
    // On until the set-up decides: the lines logged before it (the program's banner) reach standard
    // error, the log file, rather than nowhere.
    std::atomic<bool> console_enabled_ {true};
    std::atomic<bool> enabled_flag_ {true};
    std::deque<String> recent_lines_;
    Monitor monitor_;

    void stop_relay();

    sockaddr_un local_address_ {};
    int local_socket_ = -1;
    int sender_socket_ = -1;
    int stop_pipe_[2] = {-1, -1};
    char pending_line_[1024] = {};

    static std::atomic<Qel_Log_Device*> device_;
};

// The "ql" command: "ql syslog [<ip> [<port>]]", "ql console [on|off]", "ql show [N]".
int ql_command(int argc, char* argv[], Command_Output& out);
// The command table holding the "ql" row, ended by a row of zeros.
extern const Debug_Command ql_commands[];

}  // namespace KX
