// Tests of the command line: option lookup, instance numbers, usage text and the log file.
#include "app/program_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

class ProgramOptions : public Runtime_Test {
protected:
    void TearDown() override
    {
        save_arguments(0, nullptr);
        Runtime_Test::TearDown();
    }
    // Keeps the texts alive as main's arguments would be.
    void set(std::vector<std::string> args)
    {
        args_ = std::move(args);
        argv_.clear();
        for (std::string& a : args_)
            argv_.push_back(a.data());
        save_arguments(static_cast<int>(argv_.size()), argv_.data());
    }
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

TEST_F(ProgramOptions, InstanceNumbersAndLogNames)
{
    const struct {
        std::vector<std::string> args;
        int instance, second;
        const char* suffix;
    } cases[] = {
        {{"kx7"}, 0, 0, ""},
        {{"kx7", "2"}, 2, 2, "_2"},
        {{"kx7", "2", "5"}, 2, 5, "_2"},
        {{"kx7", "0"}, 0, 0, ""},
        {{"kx7", "-3"}, 0, 0, ""},
        {{"kx7", "-t", "2"}, 0, 0, ""},
        {{"kx7", "2", "-t"}, 2, 2, "_2"},
        {{"kx7", "x"}, 0, 0, ""},
        {{"kx7", "65538"}, 2, 2, "_2"},  // cut to 16 bits
        {{"kx7", "32768"}, -32768, -32768, ""},
        {{"kx7", "12abc", "7"}, 12, 7, "_12"},
    };
    for (const auto& c : cases) {
        set(c.args);
        int16_t a = -1, b = -1;
        instance_numbers(static_cast<int>(argv_.size()), argv_.data(), a, b);
        EXPECT_EQ(a, c.instance) << args_.back();
        EXPECT_EQ(b, c.second) << args_.back();
        EXPECT_EQ(instance_suffix(a), c.suffix) << args_.back();
    }
}

TEST_F(ProgramOptions, FindOption)
{
    set({"/path/kx7", "-e", "-rt", "9000", "-hif"});
    KX::String v;
    EXPECT_TRUE(find_option("/path/kx7"));  // the program path is searched too
    EXPECT_TRUE(find_option("-rt", &v));
    EXPECT_STREQ(v.c_str(), "9000");
    EXPECT_TRUE(find_option("9000"));  // a value is not consumed
    v = "unset";
    EXPECT_TRUE(find_option("-hif", &v));  // last argument: present, no value
    EXPECT_STREQ(v.c_str(), "unset");
    EXPECT_FALSE(find_option("-E"));
    EXPECT_FALSE(find_option("-embedded"));
    EXPECT_FALSE(find_option("rt"));
}

// The phone's options are read once from the saved arguments: each field from its own option only.
TEST_F(ProgramOptions, PhoneOptionsEachFieldFromItsOption)
{
    using Field = bool PhoneOptions::*;
    const struct {
        const char* option;
        Field field;
    } flags[] = {
        {"-embedded", &PhoneOptions::embedded},
        {"-e", &PhoneOptions::embedded},
        {"-rt", &PhoneOptions::remote_terminal},
        {"-netcfg", &PhoneOptions::netcfg},
        {"-nfs", &PhoneOptions::config_from_files},
        {"-novlan", &PhoneOptions::keep_switch_config},
        {"-newlcd", &PhoneOptions::new_lcd},
        {"-oldlcd", &PhoneOptions::old_lcd},
        {"-eb", &PhoneOptions::display_without_hardware},
        {"-notftp", &PhoneOptions::no_tftp},
        {"-hip", &PhoneOptions::has_address},
    };
    const Field all[] = {&PhoneOptions::embedded, &PhoneOptions::remote_terminal, &PhoneOptions::netcfg,
        &PhoneOptions::config_from_files, &PhoneOptions::keep_switch_config, &PhoneOptions::new_lcd,
        &PhoneOptions::old_lcd, &PhoneOptions::display_without_hardware, &PhoneOptions::no_tftp,
        &PhoneOptions::has_address};
    for (const auto& c : flags) {
        set({"kx7", c.option});
        const PhoneOptions& o = phone_options();
        for (Field f : all)
            EXPECT_EQ(o.*f, f == c.field) << c.option;
    }
    set({"kx7", "2", "-E", "-embeddedx", "-hif"});  // near names and a valueless -hif set nothing
    for (Field f : all)
        EXPECT_FALSE(phone_options().*f);
    EXPECT_EQ(phone_options().interface_name, "");
}

TEST_F(ProgramOptions, PhoneOptionValues)
{
    const struct {
        std::vector<std::string> args;
        int port;
        const char* iface;
        const char* address;
    } cases[] = {
        {{"kx7"}, 8023, "", ""},
        {{"kx7", "-rt", "9000"}, 9000, "", ""},
        {{"kx7", "-rt"}, 8023, "", ""},
        {{"kx7", "-rt", "0"}, 8023, "", ""},  // the terminal's port when absent or 0
        {{"kx7", "-rt", "-e"}, 8023, "", ""},  // the next option is no port
        {{"kx7", "-rt", "65535", "-rt", "1"}, 65535, "", ""},  // the first one counts
        {{"kx7", "-hif", "veth1", "-hip", "10.0.0.2"}, 8023, "veth1", "10.0.0.2"},
        {{"kx7", "-hip"}, 8023, "", ""},
    };
    for (const auto& c : cases) {
        set(c.args);
        const PhoneOptions& o = phone_options();
        EXPECT_EQ(o.remote_terminal_port, c.port) << c.args.size();
        EXPECT_EQ(o.interface_name, c.iface) << c.args.size();
        EXPECT_EQ(o.address, c.address) << c.args.size();
    }
    save_arguments(0, nullptr);
    EXPECT_FALSE(phone_options().embedded);
    EXPECT_FALSE(phone_options().has_address);
}

// Every option the program reads passes with its value; anything else is named (the first one).
TEST_F(ProgramOptions, UnknownArguments)
{
    const struct {
        std::vector<std::string> args;
        const char* unknown;
    } cases[] = {
        {{"kx7"}, nullptr},
        {{"kx7", "2", "5", "-nfs", "-e", "-rt", "9000", "-novlan", "-notftp", "-eb", "-netcfg"}, nullptr},
        {{"kx7", "-t", "-tip", "10.0.0.1", "-tport", "4000", "-srpc_trace", "3", "-tftp", "127.0.0.1"}, nullptr},
        {{"kx7", "-hif", "eth1", "-hip", "10.0.0.2", "-noredir", "-embedded", "-sim", "-newlcd", "-oldlcd"}, nullptr},
        {{"kx7", "-h", "-help"}, nullptr}, {{"kx7", "-rt"}, nullptr},  // the port is optional, also last
        {{"kx7", "-rt", "-e"}, nullptr},  // and before another option
        {{"kx7", "-tip", "-x"}, nullptr},  // a value is taken as it stands
        {{"kx7", "--help"}, nullptr}, {{"kx7", "--version"}, "--version"}, {{"kx7", "-nfs", "-x", "-y"}, "-x"},
        {{"kx7", "-E"}, "-E"}, {{"kx7", "-rt", "9000", "9001"}, "9001"},  // a second port
        {{"kx7", "-nfs", "3"}, "3"},  // an instance number only comes first
        {{"kx7", "2", "5", "7"}, "7"},  // and at most two of them
        {{"kx7", "-t", "2"}, "2"}, {{"kx7", "-tftp"}, nullptr},  // a missing value is the option's own affair
    };
    for (const auto& c : cases) {
        set(c.args);
        const char* found = unknown_argument(static_cast<int>(argv_.size()), argv_.data());
        if (c.unknown == nullptr)
            EXPECT_EQ(found, nullptr) << args_.back();
        else
            EXPECT_STREQ(found, c.unknown) << args_.back();
    }
}

// What a function writes to standard error.
template <typename F> std::string stderr_of(F&& write)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    write();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    close(pipe_fds[0]);
    return text;
}

const char* const kUsage =
    "Usage: kx7 [instance [second]] [-option [-option ...]]\n"
    "Available options:\n"
    "-h | --help     : print this text (also -help)\n"
    "-noredir        : keep the terminal as standard error (else it goes to kx7.log)\n"
    "-t              : unit-test mode: the unit-test link to a trusted manager\n"
    "-tip IP_addr    : the unit-test manager's address (trusted)\n"
    "-tport port     : the unit-test manager's port\n"
    "-srpc_trace n   : the unit-test link's trace threshold (default 2)\n"
    "-tftp server    : the provisioning (TFTP) server, kept as the fixed one\n"
    "-hif name       : the network interface (default: the setting, else eth0)\n"
    "-hip IP_addr    : the phone's address (default: the interface's)\n"
    "-netcfg         : set up interface, route and resolver (only in a network namespace of the phone's own)\n"
    "-embedded | -e  : the console becomes the debug shell; keys come from the board\n"
    "-eb             : no display device: the screens are drawn nowhere\n"
    "-sim            : accepted; the board is always simulated\n"
    "-newlcd         : keep the new LCD version in the settings\n"
    "-oldlcd         : keep the old LCD version in the settings\n"
    "-nfs            : settings from the files in the data folder, not from the flash\n"
    "-rt [port]      : remote debug terminal (with -e and DEBUG_SOCKETS), port 8023 when none or 0\n"
    "-novlan         : don't load the switch configuration at start\n"
    "-notftp         : no provisioning lookup at start\n";

// Every option the program takes is explained by the usage, at a line's start or after "| ", and the
// README's option list names it too.
TEST_F(ProgramOptions, EveryAcceptedOptionIsInTheUsageAndTheReadme)
{
    const std::string usage = stderr_of([] { print_usage(); });
    const char* source = std::getenv("KX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/README.md");
    std::stringstream readme;
    readme << in.rdbuf();
    const size_t from = readme.str().find("### Options of kx7");
    ASSERT_NE(from, std::string::npos);
    const std::string table = readme.str().substr(from, readme.str().find("\n## ", from) - from);
    const std::vector<std::string> names = option_names();
    EXPECT_GE(names.size(), 22u);
    for (const std::string& name : names) {
        const bool explained = usage.find("\n" + name + " ") != std::string::npos ||
            usage.find("| " + name + " ") != std::string::npos ||
            usage.find("(also " + name + ")") != std::string::npos;
        EXPECT_TRUE(explained) << name;
        const bool listed =
            table.find("`" + name + "`") != std::string::npos || table.find("`" + name + " ") != std::string::npos;
        EXPECT_TRUE(listed) << name << " is not in the README's option table";
        // And the program does take it.
        std::vector<char*> argv {const_cast<char*>("kx7"), const_cast<char*>(name.c_str())};
        EXPECT_EQ(unknown_argument(2, argv.data()), nullptr) << name;
    }
}

TEST_F(ProgramOptions, UsageText)
{
    EXPECT_EQ(stderr_of([] { print_usage(); }), kUsage);
}

// Before anything starts: the usage asked for ends with 0, an unknown argument with 2 after naming it,
// and a known command line goes on.
TEST_F(ProgramOptions, CommandLineStatus)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{"kx7", "-h"}, 0, kUsage},
        {{"kx7", "-help"}, 0, kUsage},
        {{"kx7", "--help"}, 0, kUsage},
        {{"kx7", "-nfs", "-x", "--help"}, 0, kUsage},  // the usage comes first
        {{"kx7", "-x"}, 2, std::string("kx7: unknown option -x\n") + kUsage},
        {{"kx7", "--hel"}, 2, std::string("kx7: unknown option --hel\n") + kUsage},
        {{"kx7", "-nfs", "-H"}, 2, std::string("kx7: unknown option -H\n") + kUsage},
        {{"kx7"}, -1, ""},
        {{"kx7", "3", "-nfs", "-rt", "9000"}, -1, ""},
        {{"kx7", "-rt", "99999"}, 2, "kx7: option -rt: the port is not a number from 0 to 65535\n"},
        {{"kx7", "-e", "-rt", "0"}, -1, ""},
        {{"kx7", "-tip", ""}, 2, "kx7: option -tip: the address must not be empty\n"},
        {{"kx7", "-tip"}, 2, "kx7: option -tip needs its address\n"},
    };
    for (const auto& c : cases) {
        set(c.args);
        int status = 99;
        const std::string text =
            stderr_of([&] { status = command_line_status(static_cast<int>(argv_.size()), argv_.data()); });
        EXPECT_EQ(status, c.status) << args_.back();
        EXPECT_EQ(text, c.text) << args_.back();
    }
}

// A port is a number from 1 to 65535 (the remote terminal's may be 0, its default 8023) and an address
// a dotted quad, checked at each option that takes one; the first value refused is named.
TEST_F(ProgramOptions, PortsAndAddressesOfTheCommandLine)
{
    const char* const port = "the port is not a number from 1 to 65535";
    const char* const rtPort = "the port is not a number from 0 to 65535";  // 0 stands for 8023
    const char* const address = "the address is not an IPv4 address";
    const struct {
        std::vector<std::string> args;
        std::string problem;  // after "option <name>: "; empty when usable
        int rt_port;
    } cases[] = {
        {{"kx7", "-rt", "0"}, "", 8023}, {{"kx7", "-rt", "1"}, "", 1}, {{"kx7", "-rt", "65535"}, "", 65535},
        {{"kx7", "-rt", "65536"}, std::string("-rt: ") + rtPort, 8023},
        {{"kx7", "-rt", "99999"}, std::string("-rt: ") + rtPort, 8023},
        {{"kx7", "-rt", "abc"}, std::string("-rt: ") + rtPort, 8023},
        {{"kx7", "-rt", "12abc"}, std::string("-rt: ") + rtPort, 8023},
        {{"kx7", "-rt", ""}, std::string("-rt: ") + rtPort, 8023},
        {{"kx7", "-rt", "99999999999999999999"}, std::string("-rt: ") + rtPort, 8023},
        {{"kx7", "-rt"}, "", 8023},  // the port may be left out, at the end
        {{"kx7", "-rt", "-e"}, "", 8023},  // and before another option
        {{"kx7", "-tport", "0"}, std::string("-tport: ") + port, 8023}, {{"kx7", "-tport", "1"}, "", 8023},
        {{"kx7", "-tport", "65535"}, "", 8023}, {{"kx7", "-tport", "65536"}, std::string("-tport: ") + port, 8023},
        {{"kx7", "-tport"}, "-tport needs its port", 8023}, {{"kx7", "-tip", "10.0.0.1"}, "", 8023},
        {{"kx7", "-tip", "10.0.0.256"}, std::string("-tip: ") + address, 8023},
        {{"kx7", "-tip", "localhost"}, std::string("-tip: ") + address, 8023},
        {{"kx7", "-tip", "-x"}, std::string("-tip: ") + address, 8023},
        {{"kx7", "-hip", "192.168.1.300"}, std::string("-hip: ") + address, 8023},
        {{"kx7", "-hip", ""}, "-hip: the address must not be empty", 8023},
        {{"kx7", "-tftp", "tftp.example.com"}, "", 8023}, {{"kx7", "-tftp", "10.0.0.4"}, "", 8023},
        {{"kx7", "-tftp", "bad name!"}, "-tftp: the server is neither a host name nor an IPv4 address", 8023},
        {{"kx7", "-tftp"}, "-tftp needs its server", 8023},
        {{"kx7", "-tftp", ""}, "-tftp: the server must not be empty", 8023},
        {{"kx7", "-rt", "9000", "-tip", "x", "-tport", "0"}, std::string("-tip: ") + address, 9000},  // the first
        {{"kx7", "-hif", "-rt", "-srpc_trace", "x"}, "", 8023},  // other values are taken as they stand
    };
    for (const auto& c : cases) {
        set(c.args);
        const std::string problem = option_value_problem(static_cast<int>(argv_.size()), argv_.data());
        EXPECT_EQ(problem, c.problem.empty() ? "" : "option " + c.problem) << args_[1] << " " << args_.back();
        EXPECT_EQ(phone_options().remote_terminal_port, c.rt_port) << args_[1] << " " << args_.back();
        int status = 99;
        stderr_of([&] { status = command_line_status(static_cast<int>(argv_.size()), argv_.data()); });
        EXPECT_EQ(status, c.problem.empty() ? -1 : 2) << args_[1] << " " << args_.back();
    }
}

// The log found at start is appended to up to the bound; above it, its lines move to the file before it
// (replacing an older one) and a new private log begins. A file left with wider permissions is made private.
TEST_F(ProgramOptions, LogFileAboveOneMillionBytesMovesToTheFileBefore)
{
    Test_Folder folder("kx7_log");
    const std::string path = folder.path() + "/kx7.log", before = path + ".1";
    for (off_t size : {off_t(0), off_t(1000000), off_t(1000001), off_t(1400000)}) {
        std::ofstream(before, std::ios::trunc) << "older";
        if (size > 0) {
            std::ofstream out(path, std::ios::trunc);
            out << std::string(static_cast<size_t>(size), 'x');
        } else {
            unlink(path.c_str());
        }
        if (size > 0) {
            ASSERT_EQ(chmod(path.c_str(), 0770), 0);
        }
        int fd = open_log_file(path.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "y", 1), 1);
        close(fd);
        struct stat st {
        }, old {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(stat(before.c_str(), &old), 0);
        const bool moved = size > 1000000;
        EXPECT_EQ(st.st_size, moved ? 1 : size + 1) << size;
        EXPECT_EQ(old.st_size, moved ? size : 5) << size;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << size;
    }
    // A symbolic link in its place is not followed.
    const std::string target = folder.path() + "/elsewhere";
    const std::string link = folder.path() + "/kx7_1.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_LT(open_log_file(link.c_str()), 0);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

}  // namespace
