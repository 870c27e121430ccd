// The "ql" debug command: remote syslog server, console output and the kept syslog messages.
#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/qel_log_device.h"

namespace KX {

namespace {

// Lets an operator inspect and change logging at run time through one debug command. ql_command
// picks the branch by the first argument, and ql_syslog handles the server setting, which lives in
// the configuration owned by Qel_Log_Device. Numbers typed by the user pass through parse_number
// before use. Results and errors alike go to the Command_Output as text.
const char ql_description[] = "Qel log commands:\n"
                              "  ql syslog [<remote ip>] - remote syslog server IP addres\n"
                              "  ql console [<on/off>]   - turn on/off console logging\n"
                              "  ql show [N] - show N last messages from log buffer";

// A decimal number within [low, high]; false for anything else.
bool parse_number(const char* word, long low, long high, long& value)
{
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(word, &end, 10);
    return errno == 0 && end != word && *end == '\0' && value >= low && value <= high;
}

void ql_syslog(int argc, char* argv[], Command_Output& out)
{
    Syslog_Config& config = Qel_Log_Device::config();
    if (argc < 3) {
        out.printf("remote server: %s:%d\n", config.server().c_str(), config.port());
        return;
    }
    in_addr address {};
    // Only the check matters here: the text itself is stored, and host names are refused.
    if (::inet_pton(AF_INET, argv[2], &address) != 1) {
        out.printf("ql syslog: '%s' is not an IPv4 address\n", argv[2]);
        return;
    }
    long port = 0;
    if (argc > 3 && !parse_number(argv[3], 0, 65535, port)) {
        out.printf("ql syslog: '%s' is not a port number\n", argv[3]);
        return;
    }
    config.store(argv[2], static_cast<int>(port));
    out.printf("done: %s:%d\n", config.server().c_str(), config.port());
}

}  // namespace

int ql_command(int argc, char* argv[], Command_Output& out)
{
    if (argc < 2) {
        print_command_help(ql_commands[0], out);
        return 0;
    }
    if (!Qel_Log_Device::device()) {
        out.printf("Qel_Log_Device not initialized!\n");
        return 0;
    }
    const char* word = argv[1];
    if (std::strcmp(word, "syslog") == 0) {
        ql_syslog(argc, argv, out);
    } else if (std::strcmp(word, "console") == 0) {
        if (argc < 3) {
            out.printf("console: %s\n", Qel_Log_Device::console() ? "on" : "off");
        } else {
            Qel_Log_Device::set_console(strcasecmp(argv[2], "on") == 0);
            out.printf("done\n");
        }
    } else if (std::strcmp(word, "show") == 0) {
        long count = 0;
        // parse_number writes the value even when it fails: "12x" leaves 12 in count, so it is put
        // back to 0.
        if (argc > 2 && !parse_number(argv[2], INT_MIN, INT_MAX, count))
            count = 0;
        out.printf("%s", Qel_Log_Device::last_messages(static_cast<int>(count)).c_str());
    }
    return 0;
}

// The row of null pointers marks the end of the table.
const Debug_Command ql_commands[] = {
    {"ql", ql_command, ql_description, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace KX
