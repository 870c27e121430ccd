// The program's command line as main saved it, the option lookup over it, the usage text, the instance
// numbers and the log file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hxl/kx_string.h"

// The remote debug terminal's port when "-rt" names none (or 0).
constexpr int kDefaultRemoteTerminalPort = 8023;

// The options the phone's start-up and its application object read, taken from the command line once.
struct PhoneOptions {
    bool embedded = false;  // "-embedded" or "-e": LCD and keypad devices, debug terminal
    bool remote_terminal = false;  // "-rt"
    int remote_terminal_port = kDefaultRemoteTerminalPort;  // the port after "-rt" (1 to 65535), if not 0
    bool netcfg = false;  // "-netcfg"
    bool config_from_files = false;  // "-nfs"
    bool keep_switch_config = false;  // "-novlan"
    bool new_lcd = false;  // "-newlcd"
    bool old_lcd = false;  // "-oldlcd"
    bool display_without_hardware = false;  // "-eb"
    bool no_tftp = false;  // "-notftp"
    std::string interface_name;  // the value of "-hif"; empty when not given
    bool has_address = false;  // "-hip"
    std::string address;  // its value
};

// Keeps the arguments of main (not copied: they live as long as the process) and reads the phone's
// options from them.
void save_arguments(int argc, char** argv);
// The phone's options of the saved arguments (all off before any were saved).
const PhoneOptions& phone_options();
// The phone's options of a command line.
PhoneOptions parse_phone_options(int argc, char** argv);
// True when an argument equals name (the program path included); when value is given and an
// argument follows the match, it is copied into value. Nothing is consumed.
bool find_option(const char* name, KX::String* value = nullptr);

// The usage text, a line for every option the program reads, written to standard error.
void print_usage();
// Every option the program reads, as it is typed.
std::vector<std::string> option_names();
// The first argument that is neither an option the program reads (with its value), nor an instance
// number in the first two places; null when every argument is known.
const char* unknown_argument(int argc, char** argv);
// Why a value of the command line cannot be used, naming the option ("option -tport: the port is not a
// number from 1 to 65535"): a port ("-tport") from 1 to 65535, the remote terminal's port ("-rt", which
// may be left out) from 0 to 65535, an IPv4 address ("-tip", "-hip"), a server as the TFTP server
// setting takes it ("-tftp"); none missing.
// Empty when every value is usable.
std::string option_value_problem(int argc, char** argv);
// What main does before anything else: the usage on request ("-h", "-help", "--help") and status 0;
// an unknown argument named with the usage and status 2; a value that cannot be used named, status 2;
// -1 when the phone is to start.
int command_line_status(int argc, char** argv);

// The instance number (the first argument when it does not begin with "-") and the second one (the
// second argument when neither begins with "-", else the first number); C decimal conversion, cut to
// 16 bits.
void instance_numbers(int argc, char** argv, int16_t& instance, int16_t& second);
// "" or "_<n>" for an instance number above 0.
std::string instance_suffix(int instance);
// The size above which the log file found at start is moved to "<name>.1" (replacing the one before).
constexpr long kStartLogLimit = 1000000;
// Opens the log file for appending (created 0600, never through a symbolic link); one that holds more
// than kStartLogLimit bytes is first moved to "<name>.1". -1 when it cannot be opened.
int open_log_file(const char* name);
