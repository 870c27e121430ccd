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
}  // namespace

void save_arguments(int argc, char** argv)
{
    saved_argc = argc;
    saved_argv = argv;
}

bool find_option(const char* name, KX::String* value)
{
    for (int i = 0; i < saved_argc; ++i) {
        if (!saved_argv[i] || std::strcmp(saved_argv[i], name) != 0)
            continue;
        if (value && i + 1 < saved_argc && saved_argv[i + 1])
            *value = saved_argv[i + 1];
        return true;
    }
    return false;
}

void print_usage()
{
    static const char* const lines[] = {
        "Usage: kx7 [-option [-option ...]]\n",
        "Available options:\n",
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
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    struct stat st {};
    if (lstat(name, &st) == 0 && st.st_size > 1000000)
        flags |= O_TRUNC;
    return open(name, flags, 0770);
}
