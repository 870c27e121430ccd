// The built program kx7: usage text, and a run in a private network namespace that serves the web login
// page and answers SIGTERM with the ordered shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_test_library.h"
#include "app/kx7_e2e_support.h"

namespace {

// The helpers every kx7 end-to-end test shares, under the names this file gives them.
constexpr auto& read_file = kx7_e2e::file_text;
constexpr auto& run_command = kx7_e2e::output_of;
using kx7_e2e::wait_for;

class Kx7Program : public Runtime_Test {
protected:
    Test_Folder folder_ {"kx7_run"};
};

TEST_F(Kx7Program, HelpPrintsTheUsageAndCreatesNoLog)
{
    const std::string dir = folder_.path();
    for (const char* option : {"-help 3", "--help", "-h"}) {
        const std::string err = dir + "/err.txt";
        const int status =
            std::system(("cd " + dir + " && " + kx7_e2e::kx7_word() + " " + option + " 2>" + err).c_str());
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 0) << option;
        const std::string text = read_file(err);
        int lines = 0;
        for (char c : text)
            lines += c == '\n';
        EXPECT_EQ(lines, 21) << text;
        EXPECT_EQ(text.rfind("Usage: kx7 [instance [second]] [-option [-option ...]]\n", 0), 0u) << option;
        EXPECT_NE(text.find("-h | --help     : print this text (also -help)\n"), std::string::npos) << text;
        unlink(err.c_str());
        EXPECT_NE(access((dir + "/kx7.log").c_str(), F_OK), 0) << option;
        EXPECT_NE(access((dir + "/kx7_3.log").c_str(), F_OK), 0) << option;
    }
}

// A mistyped option starts nothing: the program names it, prints the usage and ends with 2, leaving the
// folder as it was.
TEST_F(Kx7Program, UnknownOptionPrintsTheUsageAndEndsWithTwo)
{
    const std::string dir = folder_.path();
    for (const char* option : {"--hlep", "-nfs -x"}) {
        const std::string err = dir + "/err.txt";
        const int status =
            std::system(("cd " + dir + " && " + kx7_e2e::kx7_word() + " " + option + " 2>" + err).c_str());
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 2) << option;
        const std::string text = read_file(err);
        const std::string named = std::string("kx7: unknown option ") + (option[1] == '-' ? "--hlep" : "-x") + "\n";
        EXPECT_EQ(text.rfind(named + "Usage: kx7 [instance [second]] [-option [-option ...]]\n", 0), 0u) << text;
        EXPECT_NE(text.find("-novlan         : don't load the switch configuration at start\n"), std::string::npos)
            << text;
        unlink(err.c_str());
        EXPECT_NE(access((dir + "/kx7.log").c_str(), F_OK), 0) << option;
        EXPECT_NE(access((dir + "/board").c_str(), F_OK), 0) << option;
    }
}

// A port or an address that cannot be used starts nothing either: the option is named, status 2.
TEST_F(Kx7Program, UnusableOptionValueIsNamedAndEndsWithTwo)
{
    const std::string dir = folder_.path();
    const struct {
        const char* options;
        const char* line;
    } cases[] = {
        {"-e -rt 99999", "kx7: option -rt: the port is not a number from 0 to 65535\n"},
        {"-e -rt abc", "kx7: option -rt: the port is not a number from 0 to 65535\n"},
        {"-tip ''", "kx7: option -tip: the address must not be empty\n"},
        {"-t -tip 10.0.0", "kx7: option -tip: the address is not an IPv4 address\n"},
    };
    for (const auto& c : cases) {
        const std::string err = dir + "/err.txt";
        const int status =
            std::system(("cd " + dir + " && " + kx7_e2e::kx7_word() + " " + c.options + " 2>" + err).c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.options;
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.options;
        EXPECT_EQ(read_file(err), c.line) << c.options;
        unlink(err.c_str());
        EXPECT_NE(access((dir + "/kx7.log").c_str(), F_OK), 0) << c.options;
        EXPECT_NE(access((dir + "/board").c_str(), F_OK), 0) << c.options;
    }
}

class Kx7ProgramEnd : public Kx7Program, public testing::WithParamInterface<int> { };

// Instance 2 (second number 5) in a network namespace of its own with only loopback: it reaches its
// running state without touching the host network, serves the login page, and ends in order on SIGTERM,
// and on SIGHUP (the terminal of the run closed) the same way.
TEST_P(Kx7ProgramEnd, RunsServesTheWebLoginAndShutsDownInOrder)
{
    ASSERT_EQ(std::system("command -v curl >/dev/null && command -v nsenter >/dev/null"), 0)
        << "curl and nsenter are needed";
    const std::string dir = folder_.path() + "/data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(dir.c_str()) != 0)
            _exit(120);
        execl(KX7_PROGRAM, KX7_PROGRAM, "2", "5", static_cast<char*>(nullptr));
        _exit(121);
    }
    const std::string curl = "nsenter --net=/proc/" + std::to_string(pid) +
        "/ns/net curl -s -L --max-time 5 http://127.0.0.1:8080/ 2>/dev/null";
    std::string page;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        page = run_command(curl);
        if (page.find("Login") != std::string::npos)
            break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(ended) << "kx7 ended early, status " << status << "\n" << read_file(dir + "/kx7_2.log");
    EXPECT_NE(page.find("<title>"), std::string::npos) << page;
    EXPECT_NE(page.find("Login"), std::string::npos) << page;

    ASSERT_EQ(kill(pid, GetParam()), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string log = read_file(dir + "/kx7_2.log");
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;

    EXPECT_NE(log.find("Starting phone (instance 2(5)) ..."), std::string::npos) << log;
    size_t at = 0;
    for (const char* line : {"Shutdown audio...", "Shutdown UI...", "Shutdown hardware...", "Shutdown GTimer...",
             "Shutdown embeded terminal...", "Shutdown tterm...", "Shutdown SIP...", "Terminating phone...",
             "Shutdown lcd_display...", "Shutdown WEB Server...", "Shutdown NTP time service...",
             "Shutdown ConfigManager...", "============ Stop ================="}) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << log;
        at = next + 1;
    }
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("Restarting phone"), std::string::npos);
    struct stat st { };
    ASSERT_EQ(stat((dir + "/kx7_2.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, Kx7ProgramEnd, testing::Values(SIGTERM, SIGHUP),
    [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A second kx7 on the same host (the same network namespace) finds the SIP port of the first one in
// use: it refuses to start with a clear message and status 1 (no restart), and the first one keeps the
// port to itself. A port of the RTP pairs held by another program, or the paging pair of the first one
// met by a phone on other SIP and RTP ports, refuses the start the same way.
TEST_F(Kx7Program, PortAlreadyInUseRefusesTheStart)
{
    ASSERT_EQ(std::system("command -v curl >/dev/null && command -v nsenter >/dev/null && command -v ss >/dev/null"), 0)
        << "curl, nsenter and ss are needed";
    const std::string first = folder_.path() + "/first", second = folder_.path() + "/second",
                      third = folder_.path() + "/third", fourth = folder_.path() + "/fourth";
    for (const std::string& dir : {first, second, third, fourth})
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(first.c_str()) != 0)
            _exit(120);
        execl(KX7_PROGRAM, KX7_PROGRAM, static_cast<char*>(nullptr));
        _exit(121);
    }
    const std::string net = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool listening = false;
    while (!listening && std::chrono::steady_clock::now() < deadline) {
        const std::string bound = run_command(net + "ss -Huln");
        listening = bound.find(":5060 ") != std::string::npos && bound.find(":3771 ") != std::string::npos;
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(listening) << read_file(first + "/kx7.log");

    // The second program in the first one's namespace, then a third one (SIP port 5062, RTP pairs
    // from 36000) started by a program that holds port 36002, an RTP port of the second pair.
    std::ofstream(third + "/QelWren.cfg")
        << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
           "[SIP_CONFIG]\nPHONE_SIP_PORT=5062\nRTP_START_PORT=36000\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
    // A fourth on ports of its own (SIP 5064, RTP pairs from 37000) meets the first one's paging pair.
    std::ofstream(fourth + "/QelWren.cfg")
        << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
           "[SIP_CONFIG]\nPHONE_SIP_PORT=5064\nRTP_START_PORT=37000\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
    std::ofstream(third + "/hold.py")
        << "import os, socket, sys\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
           "s.bind(('127.0.0.1', 36002))\ns.set_inheritable(True)\n"
           "os.execv(sys.argv[1], sys.argv[1:])\n";
    struct Case {
        const char* name;
        std::string dir, command, text;
    } cases[] = {
        {"second kx7", second, kx7_e2e::kx7_word(),
            "kx7: Port 5060 (SIP) is already in use on 127.0.0.1: another program holds it (kx7, pid " +
                std::to_string(pid) + ")"},
        {"RTP port held", third, "python3 hold.py " + kx7_e2e::kx7_word() + " -nfs",
            "kx7: Port 36002 (RTP) is already in use on 127.0.0.1"},
        {"paging port held", fourth, kx7_e2e::kx7_word() + " -nfs",
            "kx7: Port 3771 (paging) is already in use on 0.0.0.0"},
    };
    for (const Case& c : cases) {
        // A program that starts after all is ended by the time limit (status 124).
        const int status =
            std::system((net + "sh -c 'cd " + c.dir + " && exec timeout 60 " + c.command + " > out.txt'").c_str());
        const std::string out = read_file(c.dir + "/out.txt"), log = read_file(c.dir + "/kx7.log");
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << "\n" << out << log;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(log.find(c.text.substr(5)), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Restarting phone"), std::string::npos) << c.name;
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    }
    // Only the first program has the SIP port.
    const std::string sockets = run_command(net + "ss -Hulnp 'sport = :5060'");
    EXPECT_EQ(std::count(sockets.begin(), sockets.end(), '\n'), 1) << sockets;
    EXPECT_NE(sockets.find("pid=" + std::to_string(pid)), std::string::npos) << sockets;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(first + "/kx7.log");
}

// Two phones on SIP and RTP ports of their own started at the same moment with one paging address: the
// one that cannot have the paging pair says so and ends with 1, the other one keeps the pair and runs.
TEST_F(Kx7Program, TwoPhonesStartedTogetherWithOnePagingAddress)
{
    ASSERT_EQ(std::system("command -v nsenter >/dev/null && command -v ss >/dev/null"), 0)
        << "nsenter and ss are needed";
    const std::string dirs[] = {folder_.path() + "/a", folder_.path() + "/b"};
    const int sip[] = {5062, 5064}, rtp[] = {36000, 37000};
    std::string script;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(mkdir(dirs[i].c_str(), 0700), 0);
        std::ofstream(dirs[i] + "/QelWren.cfg")
            << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
               "[SIP_CONFIG]\nPHONE_SIP_PORT="
            << sip[i] << "\nRTP_START_PORT=" << rtp[i] << "\n[KX7_CONFIG]\nSERIAL_NO=00000000000" << i << "\n";
        script += "(cd " + dirs[i] + " && { " + kx7_e2e::kx7_word() +
            " -nfs > out.txt & echo $! > pid; wait $!; echo $? > status; }) & ";
    }
    script += "wait";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0)
            _exit(120);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    // One of them ends; the other one holds the paging port.
    int ended = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (ended < 0 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 2 && ended < 0; ++i)
            if (!read_file(dirs[i] + "/status").empty())
                ended = i;
        if (ended < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(ended, 0) << "neither phone ended";
    const std::string& loser = dirs[ended];
    const std::string& winner = dirs[1 - ended];
    EXPECT_EQ(read_file(loser + "/status"), "1\n") << read_file(loser + "/kx7.log");
    const std::string text = "Port 3771 (paging) is already in use on 0.0.0.0";
    EXPECT_NE(read_file(loser + "/out.txt").find("kx7: " + text), std::string::npos) << read_file(loser + "/out.txt");
    EXPECT_NE(read_file(loser + "/kx7.log").find(text), std::string::npos);
    // The winner binds its SIP port after the paging pair; once it listens, its pair is its own.
    const std::string net = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    const int winner_pid = std::atoi(read_file(winner + "/pid").c_str());
    bool listening = false;
    while (!listening && std::chrono::steady_clock::now() < deadline) {
        listening = run_command(net + "ss -Hulnp 'sport = :" + std::to_string(sip[1 - ended]) + "'").find("pid=") !=
            std::string::npos;
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(listening) << read_file(winner + "/kx7.log");
    const std::string paging = run_command(net + "ss -Hulnp 'sport = :3771'");
    EXPECT_NE(paging.find("pid=" + std::to_string(winner_pid) + ","), std::string::npos) << paging;
    EXPECT_EQ(read_file(winner + "/kx7.log").find("Error creating paging socket"), std::string::npos);
    ASSERT_GT(winner_pid, 0);
    ASSERT_EQ(kill(winner_pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(read_file(winner + "/status"), "0\n") << read_file(winner + "/kx7.log");
}

// The restart loop of ./run in a namespace of its own: a restart asked for on the web pages ends the
// program with status 75, the loop starts it again in the same data folder, and SIGTERM then ends it
// with 0 and the loop with it.
TEST_F(Kx7Program, WebRestartEndsWithStatus75AndTheLoopStartsItAgain)
{
    ASSERT_EQ(
        std::system("command -v curl >/dev/null && command -v nsenter >/dev/null && command -v pgrep >/dev/null"), 0);
    const std::string dir = folder_.path() + "/data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string loop = "status=75; while [ $status -eq 75 ]; do " + kx7_e2e::kx7_word() +
        "; status=$?; echo $status >> statuses; done";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(dir.c_str()) != 0)
            _exit(120);
        execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    const std::string in_ns = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    const std::string base = "http://127.0.0.1:8080/";
    auto wait_for_login = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            if (run_command(in_ns + "curl -s -L --max-time 5 " + base + " 2>/dev/null").find("Login") !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    ASSERT_TRUE(wait_for_login()) << read_file(dir + "/kx7.log");
    const std::string jar = folder_.path() + "/jar";
    run_command(
        in_ns + "curl -s -c " + jar + " -d 'form=Login&Save=Login&password=573920' --max-time 5 " + base + "kx7config");
    // The restart is a POST with the session's form token, as the restart page's form sends it.
    const std::string confirm =
        run_command(in_ns + "curl -s -b " + jar + " --max-time 5 '" + base + "kx7config?action=Reboot'");
    const size_t at = confirm.find("name=\"token\" value=\"");
    ASSERT_NE(at, std::string::npos) << confirm;
    const std::string token = confirm.substr(at + 20, confirm.find('"', at + 20) - at - 20);
    const std::string page = run_command(
        in_ns + "curl -s -b " + jar + " -d 'action=Reboot&token=" + token + "' --max-time 5 " + base + "kx7config");
    EXPECT_NE(page.find("Restarting"), std::string::npos) << page;
    // The first run ends with 75 and the page is served again by the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(dir + "/statuses").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(dir + "/statuses"), "75\n");
    ASSERT_TRUE(wait_for_login());
    const std::string child = run_command("pgrep -P " + std::to_string(pid));
    ASSERT_FALSE(child.empty());
    ASSERT_EQ(kill(std::atoi(child.c_str()), SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir + "/statuses"), "75\n0\n");
    const std::string log = read_file(dir + "/kx7.log");
    const size_t rebooting = log.find("***** REBOOTING *****");
    ASSERT_NE(rebooting, std::string::npos) << log;
    const size_t restarting = log.find("Restarting phone...", rebooting);
    ASSERT_NE(restarting, std::string::npos);
    EXPECT_NE(log.find("Terminating phone...", restarting), std::string::npos);
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

// Starts kx7 with the arguments in a network namespace of its own with loopback up, in the folder,
// standard input from the descriptor and standard output to the file.
pid_t start_in_namespace(const std::string& dir, int input, const std::string& output, std::vector<const char*> args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(dir.c_str()) != 0 || dup2(input, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(120);
        args.insert(args.begin(), KX7_PROGRAM);
        args.push_back(nullptr);
        execv(KX7_PROGRAM, const_cast<char* const*>(args.data()));
        _exit(121);
    }
    return pid;
}

// A TCP client on loopback inside the network namespace of a process.
class NamespaceClient {
public:
    NamespaceClient(pid_t pid, int port)
    {
        // Only this thread enters the namespace; the socket stays in it.
        std::thread([&] {
            const int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                return;
            close(ns);
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd_);
                fd_ = -1;
            }
        }).join();
    }
    ~NamespaceClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads until the text has arrived (true), the connection ended or 30 s passed.
    bool read_until(const std::string& text)
    {
        return read_until([&] { return received.find(text) != std::string::npos; });
    }
    bool read_until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p {fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    std::string received;

private:
    int fd_ = -1;
};

// A client connected to the port within the time (the program may still be starting); null if none.
std::unique_ptr<NamespaceClient> connect_within(pid_t pid, int port, int seconds)
{
    std::unique_ptr<NamespaceClient> client;
    if (!wait_for(
            [&] {
                client = std::make_unique<NamespaceClient>(pid, port);
                return client->connected();
            },
            seconds))
        client.reset();
    return client;
}

}  // namespace

// Embedded run: the debug terminal on standard input switches the debug sockets on (kept over a
// restart), then the remote terminal answers on TCP after the administrator password with the
// command list and the simulated LCD's screen, and SIGTERM ends the program in order with 0.
TEST_F(Kx7Program, EmbeddedRunServesTheDebugShellOverTcpAfterThePassword)
{
    const std::string dir = folder_.path() + "/data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string out = folder_.path() + "/out.txt";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = start_in_namespace(dir, in[0], out, {"-e", "-rt", "9000"});
    ASSERT_GT(pid, 0);
    // On the console "system" runs its command, whose output goes to the program's standard output.
    const std::string on = "system echo console-$((6*7))\rds 1\r";
    ASSERT_EQ(write(in[1], on.data(), on.size()), ssize_t(on.size()));
    EXPECT_TRUE(wait_for([&] { return read_file(out).find("debug sockets: 1") != std::string::npos; }, 90))
        << read_file(out) << read_file(dir + "/kx7.log");
    EXPECT_NE(read_file(out).find("console-42\n"), std::string::npos) << read_file(out);
    const std::string quit = "quit\r";
    ASSERT_EQ(write(in[1], quit.data(), quit.size()), ssize_t(quit.size()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(in[1]);
    // The keys typed at the debug terminal are logged in the data folder, with everything else it writes.
    EXPECT_NE(read_file(dir + "/KX7_kbd.log").find("------------ created "), std::string::npos);

    pid = start_in_namespace(dir, in[0], out, {"-e", "-rt", "9000"});
    close(in[0]);
    ASSERT_GT(pid, 0);
    std::unique_ptr<NamespaceClient> client = connect_within(pid, 9000, 90);
    ASSERT_TRUE(client) << read_file(dir + "/kx7.log");
    ASSERT_TRUE(client->read_until("Password: "));
    client->send("573920\r\n");
    // "?" lists every command of the shell's tables, the phone's and the remote terminal's.
    client->send("?\r");
    EXPECT_TRUE(client->read_until("Display current screen")) << client->received;
    EXPECT_TRUE(client->read_until("Execute shell command. sh <cmd>")) << client->received;
    client->send("help screen\r");
    EXPECT_TRUE(client->read_until(" screen              Display current screen")) << client->received;
    client->received.clear();
    // A character put on the simulated LCD (16 x 3) comes back at its place in the screen's second
    // line (put again until the UI's start-up has drawn its first screen).
    // The n-th line that "screen" prints, without its line end.
    auto screen_line = [&](int n) {
        client->received.clear();
        client->send("screen\r");
        std::vector<std::string> lines;
        client->read_until([&] {
            // The echoed command line ends the screen's first line.
            const size_t start = client->received.find("screen\r");
            const size_t end = start == std::string::npos ? start : client->received.find('\n', start);
            if (end == std::string::npos)
                return false;
            lines.clear();
            std::string rest = client->received.substr(end + 1);
            for (size_t at; (at = rest.find("\r\n")) != std::string::npos; rest.erase(0, at + 2))
                lines.push_back(rest.substr(0, at));
            return lines.size() >= 3;
        });
        return lines.size() > size_t(n) ? lines[size_t(n)] : std::string();
    };
    EXPECT_TRUE(wait_for(
        [&] {
            client->send("text 3 1 Q\r");
            const std::string line = screen_line(1);
            return line.size() >= 16 && line[3] == 'Q';
        },
        30))
        << client->received;

    // The client logged in with the password: "system" runs (its standard error is the terminal's).
    client->send("system echo shell-ok-$((6*7)) >&2\r");
    EXPECT_TRUE(client->read_until("shell-ok-42")) << client->received;

    // A debug-group command ("dg list") sent from the web's system log page runs on the debug shell, whose
    // output reaches the logged-in client.
    const std::string in_ns = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    const std::string base = "http://127.0.0.1:8080/";
    const std::string jar = folder_.path() + "/jar";
    ASSERT_TRUE(wait_for(
        [&] { return run_command(in_ns + "curl -s -L --max-time 5 " + base).find("Login") != std::string::npos; }, 60));
    run_command(
        in_ns + "curl -s -c " + jar + " -d 'form=Login&Save=Login&password=573920' --max-time 5 " + base + "kx7config");
    const std::string syslog = run_command(in_ns + "curl -s -b " + jar + " --max-time 5 " + base + "syslog");
    const std::string marker = "name=\"token\" value=\"";
    const size_t token_at = syslog.find(marker);
    ASSERT_NE(token_at, std::string::npos) << syslog;
    const size_t token_end = syslog.find('"', token_at + marker.size());
    const std::string token = syslog.substr(token_at + marker.size(), token_end - token_at - marker.size());
    client->received.clear();
    run_command(in_ns + "curl -s -b " + jar + " --max-time 5 -d form=Info_Logs_System -d Save=Update -d token=" +
        token + " -d term_cmd=list " + base + "syslog");
    EXPECT_TRUE(client->read_until(" KX7phone ")) << client->received;

    // The audio commands reach the audio manager: idle, then a tone played to the handset codec.
    // (asked again while the start-up tone still plays from the memory port)
    EXPECT_TRUE(wait_for(
        [&] {
            client->received.clear();
            client->send("adprint\r");
            return client->read_until("decoder codec") && client->received.find("No connections") != std::string::npos;
        },
        30))
        << client->received << read_file(dir + "/kx7.log");
    client->received.clear();
    client->send("adcon tone 0 codec 0\r");
    client->send("adprint\r");
    EXPECT_TRUE(client->read_until("> <- <")) << client->received;
    EXPECT_EQ(client->received.find("not available"), std::string::npos) << client->received;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = read_file(dir + "/kx7.log");
    const size_t tterm = log.rfind("Shutdown tterm...");
    ASSERT_NE(tterm, std::string::npos) << log;
    EXPECT_NE(log.find("Shutdown ConfigManager...", tterm), std::string::npos);
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(client->received.find("573920"), std::string::npos);
}

// The factory test: with the keypad's key 24 held from power-on the system window opens the factory test
// instead of the self-test. A key ends its LED and display cycle; the 24 buttons pressed in order through
// the simulated keypad (one wrong key between them) complete the keypad test, which the UI's key reader
// does not steal from; 20 s later the window closes and the program ends with the restart status.
TEST_F(Kx7Program, HeldKeyStartsTheFactoryTestWhichEndsInARestart)
{
    const std::string dir = folder_.path() + "/data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string out = folder_.path() + "/out.txt";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    setenv("KX7_HELD_KEY", "23", 1);  // keypad index 23: key code 24
    const pid_t pid = start_in_namespace(dir, in[0], out, {"-e"});
    unsetenv("KX7_HELD_KEY");
    close(in[0]);
    ASSERT_GT(pid, 0);
    // The debug terminal on standard input: a command line, and what the program printed since.
    auto command = [&](const std::string& line) {
        const std::string text = line + "\r";
        return write(in[1], text.data(), text.size()) == ssize_t(text.size());
    };
    // The cycle runs (LEDs and display patterns) until a key: pressed until the keypad test shows.
    ASSERT_TRUE(wait_for(
        [&] {
            command("key 5");
            command("screen");
            return read_file(out).find("Test Keypad") != std::string::npos;
        },
        90))
        << read_file(out) << read_file(dir + "/kx7.log");
    const size_t shown = read_file(out).size();
    // Call1 Call2 Msg DND 1 2 3 Redial 4 5 6 Conf 7 8 9 Trans * 0 # Hold F Down Up Speaker, with a wrong 9.
    ASSERT_TRUE(command("key Call1 Call2 Msg DND 1 2 3 9 Redial 4 5 6 Conf 7 8 9 Trans * 0 # Hold F Down Up Speaker"));
    EXPECT_TRUE(wait_for(
        [&] {
            command("screen");
            return read_file(out).find("   Completed", shown) != std::string::npos;
        },
        30))
        << read_file(out).substr(shown);
    EXPECT_EQ(read_file(out).find("Keypad test timed out", shown), std::string::npos);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60)) << read_file(dir + "/kx7.log");
    close(in[1]);
    const std::string log = read_file(dir + "/kx7.log");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 75) << log.substr(
        log.find("ERROR: LeakSanitizer") == std::string::npos ? 0 : log.find("ERROR: LeakSanitizer"), 3000);
    EXPECT_NE(log.find("Keypad test successful"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

// The audio log: off by default (nothing listens on 9900); with the debug sockets switched on it serves
// on loopback port 9900: ten zero bytes on connection, then per request byte a 10-byte decimal length and
// the channel's bytes (the voice channel's playout and capture, logged by the audio pump).
TEST_F(Kx7Program, AudioLogServesItsChannelsOnceDebugSocketsAreOn)
{
    const std::string dir = folder_.path() + "/data";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string out = folder_.path() + "/out.txt";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = start_in_namespace(dir, in[0], out, {"-e"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        wait_for([&] { return read_file(dir + "/kx7.log").find("AUDIO Logging: disabled") != std::string::npos; }, 90))
        << read_file(dir + "/kx7.log");
    EXPECT_FALSE(NamespaceClient(pid, 9900).connected());
    const std::string on = "ds 1\r";
    ASSERT_EQ(write(in[1], on.data(), on.size()), ssize_t(on.size()));
    EXPECT_TRUE(wait_for([&] { return read_file(out).find("debug sockets: 1") != std::string::npos; }, 90));
    const std::string quit = "quit\r";
    ASSERT_EQ(write(in[1], quit.data(), quit.size()), ssize_t(quit.size()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(in[1]);

    pid = start_in_namespace(dir, in[0], out, {"-e"});
    close(in[0]);
    ASSERT_GT(pid, 0);
    std::unique_ptr<NamespaceClient> client = connect_within(pid, 9900, 90);
    ASSERT_TRUE(client) << read_file(dir + "/kx7.log");
    ASSERT_TRUE(client->read_until([&] { return client->received.size() >= 10; }));
    EXPECT_EQ(client->received.substr(0, 10), std::string(10, '\0'));
    // A byte other than 1, 2 or 3 gets no answer; 3 (the RTP headers, none without a call) answers "0".
    client->received.clear();
    client->send(std::string("\x04\x03", 2));
    ASSERT_TRUE(client->read_until([&] { return client->received.size() >= 10; }));
    EXPECT_EQ(client->received, std::string("0") + std::string(9, '\0'));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = read_file(dir + "/kx7.log");
    EXPECT_NE(log.find("AUDIO Logging: enabled"), std::string::npos);
    EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos);
}

// With the start-up's debug group raised (the setting file beside the program) the log shows every
// start-up state in order up to idle, then the "System ready" event and the end of the start-up.
TEST_F(Kx7Program, RaisedStartupGroupLogsTheStatesUpToIdle)
{
    const std::string dir = folder_.path() + "/data", bin = folder_.path() + "/bin";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    ASSERT_TRUE(test_peers::link_program_into(KX7_PROGRAM, bin, {"kx7.ini"}));
    std::ofstream(bin + "/kx7.ini") << "[KX7phone]\nenabled = 1\nmax_level = 3\n";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(dir.c_str()) != 0)
            _exit(120);
        const std::string own = bin + "/kx7";
        execl(own.c_str(), own.c_str(), "-e", static_cast<char*>(nullptr));
        _exit(121);
    }
    EXPECT_TRUE(
        wait_for([&] { return read_file(dir + "/kx7.log").find("Startup complete.") != std::string::npos; }, 90))
        << read_file(dir + "/kx7.log");
    int status = 0;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string log = read_file(dir + "/kx7.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
    size_t at = 0;
    for (const char* line : {"Enter state KX7_START_SWITCH", "Enter state KX7_START_NETCFG",
             "Enter state KX7_START_TFTP", "Enter state KX7_START_SYSTEM_TIME", "Enter state KX7_CUST_TONES_DOWNLOAD",
             "Enter state KX7_START_SIP_REGISTR", "Enter state KX7_IDLE",
             "Post event: SystemEvent: reason=System ready", "Startup complete."}) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << log;
        at = next + 1;
    }
}
