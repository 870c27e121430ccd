// Tests of the syslog relay device: relay to a UDP listener on loopback, kept messages, debug lines as
// syslog messages, settings, and the "ql" command.
#include "runtime/qel_log_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

// A UDP socket on an ephemeral loopback port.
class Udp_Listener {
public:
    Udp_Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Udp_Listener() { ::close(fd_); }
    int port() const { return port_; }

    // The next datagram, or "<none>" after two seconds.
    std::string receive()
    {
        pollfd fd {fd_, POLLIN, 0};
        if (::poll(&fd, 1, 2000) != 1)
            return "<none>";
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }

private:
    int fd_;
    int port_;
};

class Relay : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        char folder[] = "/tmp/kx7-relay-XXXXXX";
        folder_ = ::mkdtemp(folder);
        KX::Qel_Log_Device::settings().socket_path = folder_ + "/syslog.sock";
        KX::Qel_Log_Device::settings().proc_root = folder_;  // no console hints there
        KX::Qel_Log_Device::config().store("", 0);
    }
    void TearDown() override
    {
        device_.reset();
        std::system(("rm -rf " + folder_).c_str());
        Runtime_Test::TearDown();
    }

    // A device started with the server (and port) stored in the configuration.
    KX::Qel_Log_Device& start(const char* server, int port)
    {
        KX::Qel_Log_Device::config().store(server, port);
        device_ = std::make_unique<KX::Qel_Log_Device>();
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, device_->initialize_());
        summary_ = testing::internal::GetCapturedStderr();
        return *device_;
    }

    // Writes one datagram to the relay's local socket, as a local program's logger does.
    void send_local(const std::string& data)
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/syslog.sock", folder_.c_str());
        EXPECT_EQ(static_cast<ssize_t>(data.size()),
            ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(fd);
    }

    // Waits until the newest kept message contains text.
    bool wait_for_kept(const std::string& text)
    {
        for (int i = 0; i < 6000; ++i) {
            if (std::string(KX::Qel_Log_Device::last_messages(1).c_str()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string folder_;
    std::string summary_;
    std::unique_ptr<KX::Qel_Log_Device> device_;
};

std::string run_ql(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    KX::String_Output out;
    KX::ql_command(static_cast<int>(argv.size()), argv.data(), out);
    return out.text().c_str();
}

}  // namespace

TEST_F(Relay, LocalDatagramReachesTheServerWithItsFirstNewlineBlanked)
{
    Udp_Listener server;
    start("127.0.0.1", server.port());
    EXPECT_TRUE(KX::Qel_Log_Device::is_running());
    send_local("");  // an empty datagram does not end the relay
    send_local("<14>Dec 13 10:00:00 prog[7]: first\nsecond\nthird");
    EXPECT_EQ("<14>Dec 13 10:00:00 prog[7]: first second\nthird", server.receive());
    EXPECT_TRUE(wait_for_kept("prog[7]"));
    EXPECT_STREQ("10:00:00 prog[7]: first second\nthird\n", KX::Qel_Log_Device::last_messages(1).c_str());
}

TEST_F(Relay, InterruptedWaitsDoNotEndTheRelay)
{
    Udp_Listener server;
    start("127.0.0.1", server.port());
    struct sigaction quiet { };
    quiet.sa_handler = [](int) {};
    struct sigaction previous { };
    ::sigaction(SIGUSR2, &quiet, &previous);  // no SA_RESTART: waits return EINTR
    for (int i = 0; i < 50; ++i)
        ::kill(::getpid(), SIGUSR2);
    send_local("<11>Dec 13 10:00:01 prog[7]: after signals");
    EXPECT_EQ("<11>Dec 13 10:00:01 prog[7]: after signals", server.receive());
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_TRUE(KX::Qel_Log_Device::is_running());
}

TEST_F(Relay, KeepsTheLastThreeHundredMessages)
{
    start("", 0);
    for (int i = 1; i <= 301; ++i)
        send_local("<14>Dec  3 10:00:00 m" + std::to_string(i));
    ASSERT_TRUE(wait_for_kept("m301"));
    const std::string all = KX::Qel_Log_Device::last_messages(0).c_str();
    EXPECT_EQ(0u, all.find("10:00:00 m2\n"));
    EXPECT_EQ(300, std::count(all.begin(), all.end(), '\n'));
    EXPECT_EQ(all, KX::Qel_Log_Device::last_messages(-4).c_str());
    EXPECT_EQ(all, KX::Qel_Log_Device::last_messages(1000).c_str());
    EXPECT_EQ(
        "10:00:00 m297\n10:00:00 m298\n10:00:00 m299\n10:00:00 m300\n10:00:00 m301\n", run_ql({"ql", "show", "5"}));
    EXPECT_EQ(all, run_ql({"ql", "show", "0"}));
    EXPECT_EQ(1, KX::Qel_Log_Device::clear_messages());
    EXPECT_EQ("", run_ql({"ql", "show"}));
}

TEST_F(Relay, DebugLineInPiecesBecomesOneSyslogMessage)
{
    Udp_Listener server;
    KX::Qel_Log_Device& device = start("127.0.0.1", server.port());
    device.lock(2);
    device.printf("[INFO] ");
    device.printf("text %d\n", 42);
    device.unlock();
    const std::string message = server.receive();
    EXPECT_EQ(0u, message.find("<13>")) << message;  // user facility, notice
    const std::string tail = "qel4[" + std::to_string(::getpid()) + "]: [INFO] text 42";
    EXPECT_EQ(message.size() - tail.size(), message.rfind(tail)) << message;

    device.lock(0);
    device.printf("%s\n", std::string(1500, 'x').c_str());
    device.unlock();
    // The line is cut to 1023 characters, and the relay takes at most 1024 bytes of a datagram.
    const std::string long_message = server.receive();
    EXPECT_EQ(0u, long_message.find("<11>"));
    EXPECT_EQ(1024u, long_message.size());
    EXPECT_EQ(std::string::npos, long_message.find_first_not_of('x', long_message.find(": x") + 2));
}

TEST_F(Relay, SummaryLineAndServerPortDefaults)
{
    struct Case {
        const char* server;
        int port;
        const char* summary;
    };
    const Case cases[] = {
        {"", 0, "syslog=:514\n"},
        {"127.0.0.1", -3, "syslog=127.0.0.1:514\n"},
        {"127.0.0.1", 70000, "syslog=127.0.0.1:514\n"},
        {"no.such.host", 600, "syslog=no.such.host:600\n"},
    };
    for (const Case& c : cases) {
        start(c.server, c.port);
        EXPECT_EQ(std::string("Qel_Log_Device::initialize_(): console=off  ") + c.summary, summary_);
        device_.reset();
    }
}

TEST_F(Relay, ConsoleFollowsTheBootHints)
{
    {
        std::ofstream(folder_ + "/boot_cmdline") << "  root=/dev/mtd console \r\n";
    }
    start("", 0);
    EXPECT_TRUE(KX::Qel_Log_Device::console());
    device_.reset();
    ::unlink((folder_ + "/boot_cmdline").c_str());
    {
        std::ofstream(folder_ + "/cmdline") << "quiet console=ttyS0,115200";
    }
    start("", 0);
    EXPECT_TRUE(KX::Qel_Log_Device::console());
}

TEST_F(Relay, StopRemovesOnlyItsOwnSocket)
{
    const std::string path = folder_ + "/syslog.sock";
    start("", 0);
    struct stat st { };
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    device_.reset();
    EXPECT_NE(0, ::lstat(path.c_str(), &st));

    {
        std::ofstream(path) << "not a socket";
    }
    start("", 0);
    EXPECT_FALSE(KX::Qel_Log_Device::is_running());
    EXPECT_NE(std::string::npos, summary_.find("could not connect to socket " + path)) << summary_;
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Relay, QlCommandAnswers)
{
    EXPECT_EQ("Qel_Log_Device not initialized!\n", run_ql({"ql", "console"}));
    device_ = std::make_unique<KX::Qel_Log_Device>();
    struct Case {
        std::vector<std::string> words;
        const char* answer;
    };
    const Case cases[] = {
        {{"ql"},
            " ql                  Qel log commands:\n"
            "  ql syslog [<remote ip>] - remote syslog server IP addres\n"
            "  ql console [<on/off>]   - turn on/off console logging\n"
            "  ql show [N] - show N last messages from log buffer\n"},
        {{"ql", "syslog"}, "remote server: :0\n"},
        {{"ql", "syslog", "192.0.2.7", "600"}, "done: 192.0.2.7:600\n"},
        {{"ql", "syslog"}, "remote server: 192.0.2.7:600\n"},
        {{"ql", "syslog", "192.0.2.8"}, "done: 192.0.2.8:0\n"},
        {{"ql", "syslog", "host\nKEY=1"}, "ql syslog: 'host\nKEY=1' is not an IPv4 address\n"},
        {{"ql", "syslog", "192.0.2.9", "99999"}, "ql syslog: '99999' is not a port number\n"},
        {{"ql", "syslog"}, "remote server: 192.0.2.8:0\n"},
        {{"ql", "console"}, "console: on\n"},  // until the set-up decides, lines reach standard error
        {{"ql", "console", "no"}, "done\n"},
        {{"ql", "console"}, "console: off\n"},
        {{"ql", "console", "on"}, "done\n"},
        {{"ql", "console"}, "console: on\n"},
        {{"ql", "console", "no"}, "done\n"},
        {{"ql", "console"}, "console: off\n"},
        {{"ql", "console", "ON"}, "done\n"},
        {{"ql", "console", "yes"}, "done\n"},
        {{"ql", "console"}, "console: off\n"},
        {{"ql", "bogus"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, run_ql(c.words)) << c.words.back();
}

TEST_F(Relay, FactoryMakesTheRelayDeviceFirst)
{
    std::unique_ptr<HXL_Debug_Device> first(KX::Qel_Log_Device::create_device("stderr"));
    EXPECT_NE(nullptr, dynamic_cast<KX::Qel_Log_Device*>(first.get()));
    EXPECT_EQ(first.get(), KX::Qel_Log_Device::device());
    std::unique_ptr<HXL_Debug_Device> second(KX::Qel_Log_Device::create_device("stderr"));
    EXPECT_EQ(nullptr, dynamic_cast<KX::Qel_Log_Device*>(second.get()));
    EXPECT_NE(nullptr, dynamic_cast<HXL_File_Debug_Device*>(second.get()));
    first.reset();
    EXPECT_EQ(nullptr, KX::Qel_Log_Device::device());
    EXPECT_EQ(-1, KX::Qel_Log_Device::initialize());
    EXPECT_EQ(0, KX::Qel_Log_Device::clear_messages());
}

TEST_F(Relay, IdleRelayThreadIsNamedAndWaitsWithoutATimeOut)
{
    Udp_Listener server;
    start("127.0.0.1", server.port());
    // The relay thread, found by the name the system's tools show.
    std::string task;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Syslog")
            task = entry.path();
    }
    ASSERT_FALSE(task.empty()) << "no thread named Syslog";
    // Blocked in poll (7) with timeout -1, or in ppoll (271) without a time-out.
    auto waits_for_ever = [&task] {
        std::ifstream in(task + "/syscall");
        long nr = -1;
        unsigned long long fds = 0, count = 0, timeout = 1;
        in >> nr >> std::hex >> fds >> count >> timeout;
        return (nr == 7 && count == 2 && (timeout & 0xffffffffull) == 0xffffffffull) ||
            (nr == 271 && count == 2 && timeout == 0);
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waits_for_ever()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the idle relay does not wait without a time-out";
        std::this_thread::yield();
    }
    send_local("<11>Dec 13 10:00:02 prog[7]: still relayed");
    EXPECT_EQ("<11>Dec 13 10:00:02 prog[7]: still relayed", server.receive());
}
