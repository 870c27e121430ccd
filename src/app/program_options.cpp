// Command line: option lookup, usage text, instance numbers and the log file.
#include "app/program_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/setting_rules.h"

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

// The values of the options that name a port or an address, by the rules of the settings of that kind.
const setting_rule port_rule {"", "", setting_kind::number, 1, 65535, 32, false};
const setting_rule address_rule {"", "", setting_kind::ipv4, 0, 0, 15, false};
// The remote terminal's port: 0 stands for the default port, as a missing one does.
const setting_rule rt_port_rule {"", "", setting_kind::number, 0, 65535, 32, false};

enum class takes { nothing, value, optional_value };

// An option the program reads: what follows it, and the rule of its value when it is checked.
struct known_option {
    const char* name;
    takes arity;
    const char* what = nullptr;  // the value's name in a complaint ("port")
    const setting_rule* rule = nullptr;
};

// The provisioning server of "-tftp" is the TFTP server setting's value: a name or an address.
setting_rule tftp_rule()
{
    setting_rule r = *find_setting_rule("NET_CONFIG", "TFTP_SERVER_ADDR");
    r.empty_ok = false;
    return r;
}

const std::vector<known_option>& known_options()
{
    static const setting_rule tftp = tftp_rule();
    static const std::vector<known_option> options = {{"-h", takes::nothing}, {"-help", takes::nothing},
        {"--help", takes::nothing}, {"-noredir", takes::nothing}, {"-t", takes::nothing},
        {"-tip", takes::value, "address", &address_rule}, {"-tport", takes::value, "port", &port_rule},
        {"-srpc_trace", takes::value}, {"-tftp", takes::value, "server", &tftp}, {"-hif", takes::value},
        {"-hip", takes::value, "address", &address_rule}, {"-netcfg", takes::nothing}, {"-embedded", takes::nothing},
        {"-e", takes::nothing}, {"-eb", takes::nothing}, {"-sim", takes::nothing}, {"-newlcd", takes::nothing},
        {"-oldlcd", takes::nothing}, {"-nfs", takes::nothing}, {"-rt", takes::optional_value, "port", &rt_port_rule},
        {"-novlan", takes::nothing}, {"-notftp", takes::nothing}};
    return options;
}

const known_option* find_known(const char* arg)
{
    for (const known_option& o : known_options())
        if (std::strcmp(arg, o.name) == 0)
            return &o;
    return nullptr;
}

// Walks the arguments as the program reads them: the first one that is no option (nor an instance number
// in the first two places), else null; the first value that breaks its option's rule goes to problem.
const char* walk_arguments(int argc, char** argv, std::string& problem)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg)
            continue;
        const bool number_place = (i == 1 || (i == 2 && argv[1] && argv[1][0] != '-'));
        if (arg[0] != '-' && number_place)
            continue;
        const known_option* o = find_known(arg);
        if (!o)
            return arg;
        if (o->arity == takes::nothing)
            continue;
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // An optional value is the next argument unless that is an option; a required one is taken as it
        // stands.
        if (o->arity == takes::optional_value && (!value || value[0] == '-'))
            continue;
        if (value)
            ++i;
        if (!o->rule || !problem.empty())
            continue;
        if (!value)
            problem = std::string("option ") + o->name + " needs its " + o->what;
        else if (const char* why = setting_problem(*o->rule, value))
            problem = std::string("option ") + o->name + ": the " + o->what + " " + why;
    }
    return nullptr;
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
    // A port of 0, like a missing one, leaves the default.
    if (!setting_problem(rt_port_rule, port.c_str()) && std::strtol(port.c_str(), nullptr, 10) != 0)
        o.remote_terminal_port = static_cast<int>(std::strtol(port.c_str(), nullptr, 10));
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
        "Usage: kx7 [instance [second]] [-option [-option ...]]\n",
        "Available options:\n",
        "-h | --help     : print this text (also -help)\n",
        "-noredir        : keep the terminal as standard error (else it goes to kx7.log)\n",
        "-t              : unit-test mode: the unit-test link to a trusted manager\n",
        "-tip IP_addr    : the unit-test manager's address (trusted)\n",
        "-tport port     : the unit-test manager's port\n",
        "-srpc_trace n   : the unit-test link's trace threshold (default 2)\n",
        "-tftp server    : the provisioning (TFTP) server, kept as the fixed one\n",
        "-hif name       : the network interface (default: the setting, else eth0)\n",
        "-hip IP_addr    : the phone's address (default: the interface's)\n",
        "-netcfg         : set up interface, route and resolver (only in a network namespace of the phone's own)\n",
        "-embedded | -e  : the console becomes the debug shell; keys come from the board\n",
        "-eb             : no display device: the screens are drawn nowhere\n",
        "-sim            : accepted; the board is always simulated\n",
        "-newlcd         : keep the new LCD version in the settings\n",
        "-oldlcd         : keep the old LCD version in the settings\n",
        "-nfs            : settings from the files in the data folder, not from the flash\n",
        "-rt [port]      : remote debug terminal (with -e and DEBUG_SOCKETS), port 8023 when none or 0\n",
        "-novlan         : don't load the switch configuration at start\n",
        "-notftp         : no provisioning lookup at start\n",
    };
    for (const char* line : lines)
        std::fputs(line, stderr);
}

std::vector<std::string> option_names()
{
    std::vector<std::string> names;
    for (const known_option& o : known_options())
        names.push_back(o.name);
    return names;
}

const char* unknown_argument(int argc, char** argv)
{
    std::string problem;
    return walk_arguments(argc, argv, problem);
}

std::string option_value_problem(int argc, char** argv)
{
    std::string problem;
    return walk_arguments(argc, argv, problem) ? std::string() : problem;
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
    const std::string problem = option_value_problem(argc, argv);
    if (!problem.empty()) {
        std::fprintf(stderr, "kx7: %s\n", problem.c_str());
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
