// Command line: option lookup, usage text, instance numbers and the log file.
#include "app/program_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int saved_argc = 0;
char** saved_argv = nullptr;
PhoneOptions saved_options;

// The first argument equal to name; its follower (null when there is none) goes to value.
bool lookup(int argc, char** argv, const char* name, const char** value = nullptr)
{
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || std::strcmp(argv[i], name) != 0)
            continue;
        if (value)
            *value = i + 1 < argc ? argv[i + 1] : nullptr;
        return true;
    }
    return false;
}

// The option's value as a text; empty when the option or its value is missing.
bool lookup_text(int argc, char** argv, const char* name, std::string& out)
{
    const char* value = nullptr;
    const bool found = lookup(argc, argv, name, &value);
    out = value ? value : "";
    return found;
}
}  // namespace

PhoneOptions parse_phone_options(int argc, char** argv)
{
    PhoneOptions o;
    o.embedded = lookup(argc, argv, "-embedded") || lookup(argc, argv, "-e");
    std::string port;
    o.remote_terminal = lookup_text(argc, argv, "-rt", port);
    o.remote_terminal_port = std::atoi(port.c_str());
    o.netcfg = lookup(argc, argv, "-netcfg");
    o.config_from_files = lookup(argc, argv, "-nfs");
    o.keep_switch_config = lookup(argc, argv, "-novlan");
    o.new_lcd = lookup(argc, argv, "-newlcd");
    o.old_lcd = lookup(argc, argv, "-oldlcd");
    o.display_without_hardware = lookup(argc, argv, "-eb");
    o.no_tftp = lookup(argc, argv, "-notftp");
    lookup_text(argc, argv, "-hif", o.interface_name);
    o.has_address = lookup_text(argc, argv, "-hip", o.address);
    return o;
}

void save_arguments(int argc, char** argv)
{
    saved_argc = argc;
    saved_argv = argv;
    saved_options = parse_phone_options(argc, argv);
}

const PhoneOptions& phone_options() { return saved_options; }

bool find_option(const char* name, KX::String* value)
{
    const char* follower = nullptr;
    if (!lookup(saved_argc, saved_argv, name, &follower))
        return false;
    if (value && follower)
        *value = follower;
    return true;
}

void print_usage()
{
    static const char* const lines[] = {
        "Usage: kx7 [-option [-option ...]]\n",
        "Available options:\n",
        "-h | --help    : print this text (also -help)\n",
        "-noredir       : keep terminal as stderr device\n",
        "-t             : UT test mode\n",
        "-tip IP_addr   : UT IP address\n",
        "-netcfg        : configure Linux network parameters\n",
        "-embedded | -e : use HW keyboard/LCD devices\n",
        "-sim           : hardware in simulation mode\n",
        "-newlcd        : use new LCD driver\n",
        "-oldlcd        : use old LCD driver\n",
        "-nfs           : load config from file, not from flash\n",
        "-rt [port]     : start remote terminal server. default port: 8023\n",
        "-novlan        : don't load switch config at start\n",
    };
    for (const char* line : lines)
        std::fputs(line, stderr);
}

const char* unknown_argument(int argc, char** argv)
{
    static const char* const flags[] = {"-h", "-help", "--help", "-noredir", "-t", "-netcfg", "-embedded", "-e", "-sim",
        "-newlcd", "-oldlcd", "-nfs", "-novlan", "-eb", "-notftp"};
    static const char* const valued[] = {"-tip", "-tport", "-srpc_trace", "-tftp", "-hif", "-hip"};
    auto listed = [](const char* arg, auto& names) {
        for (const char* name : names)
            if (std::strcmp(arg, name) == 0)
                return true;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg)
            continue;
        const bool number_place = (i == 1 || (i == 2 && argv[1] && argv[1][0] != '-'));
        if (arg[0] != '-' && number_place)
            continue;
        if (listed(arg, flags))
            continue;
        if (listed(arg, valued)) {
            ++i;  // its value, whatever it reads
            continue;
        }
        if (std::strcmp(arg, "-rt") == 0) {
            // The port is optional: the next argument is it unless it is an option.
            if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-')
                ++i;
            continue;
        }
        return arg;
    }
    return nullptr;
}

int command_line_status(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "--help") == 0)) {
            print_usage();
            return 0;
        }
    }
    // Anything else would start the phone with a setting the user did not mean.
    if (const char* unknown = unknown_argument(argc, argv)) {
        std::fprintf(stderr, "kx7: unknown option %s\n", unknown);
        print_usage();
        return 2;
    }
    return -1;
}

void instance_numbers(int argc, char** argv, int16_t& instance, int16_t& second)
{
    instance = 0;
    if (argc > 1 && argv[1] && argv[1][0] != '-')
        instance = static_cast<int16_t>(std::atoi(argv[1]));
    second = instance;
    if (argc > 2 && argv[1] && argv[1][0] != '-' && argv[2] && argv[2][0] != '-')
        second = static_cast<int16_t>(std::atoi(argv[2]));
}

std::string instance_suffix(int instance)
{
    return instance > 0 ? std::string("_").append(std::to_string(instance)) : std::string();
}

int open_log_file(const char* name)
{
    // A log grown past the bound is kept as the file before it, never emptied: its last lines tell why the
    // program restarted.
    struct stat st { };
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kStartLogLimit)
        std::rename(name, (std::string(name) + ".1").c_str());
    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A file left by an older version with wider permissions is made private like the rest of the folder.
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0077) != 0)
        fchmod(fd, 0600);
    return fd;
}
