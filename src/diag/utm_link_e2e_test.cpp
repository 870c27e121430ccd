// The unit-test link against a scripted unit-test manager: registration, reports, commands, queries.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kx7phone.h"
#include "app/program_options.h"
#include "config/kx_config_manager.h"
#include "diag/audio_diag_port.h"
#include "diag/utm_link.h"
#include "runtime/runtime_test_library.h"
#include "sipkit/e2e/peers.h"
#include "sipkit/e2e/process_group.h"

namespace {

std::string source_path(const std::string& relative)
{
    const char* root = std::getenv("KX_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

// The scripted manager, read line by line.
class Manager {
public:
    explicit Manager(std::vector<std::string> args)
    {
        args.insert(args.begin(), source_path("src/diag/testdata/utm_manager.py"));
        args.insert(args.begin(), "/usr/bin/python3");
        int out[2];
        if (pipe(out) != 0)
            return;
        std::vector<char*> argv = test_peers::exec_argv(args);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~Manager()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    // The next line that starts with the prefix (other lines are kept in seen()), within 30 s.
    std::string wait_for(const std::string& prefix)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                seen_.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0)
                return "";
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return "";
            char chunk[512];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    const std::vector<std::string>& seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    std::vector<std::string> seen_;
};

std::vector<std::string> commands_run;

void record_command(const char* line)
{
    commands_run.push_back(line);
    if (std::string(line) == "ut_off")
        utm_disconnect();
    if (std::string(line) == "report")
        UTLog(20, "%s", std::string(1500, 'r').c_str());
}

class UtmLinkTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        commands_run.clear();
        KXConfigManager::instance()->sip_config().device_id = "alice";
        utm_set_command_runner(record_command);
    }
    void TearDown() override
    {
        utm_reset_for_test();
        utm_set_command_runner(nullptr);
        unsetenv("KX7_UTM_MANAGERS");
        unsetenv("KX7_UTM_ADDRESS");
        Runtime_Test::TearDown();
    }
    // Waits up to 30 s until the link's log holds the text n times; everything logged is kept in log_.
    bool logged(const std::string& text, int n = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            log_ += Capture_Debug_Device::take();
            int count = 0;
            for (size_t at = 0; (at = log_.find(text, at)) != std::string::npos; at += text.size())
                ++count;
            if (count >= n)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string log_;
    void start(std::vector<const char*> args)
    {
        args_ = args;
        args_.insert(args_.begin(), "kx7");
        save_arguments(static_cast<int>(args_.size()), const_cast<char**>(args_.data()));
        parseUtOptions();
    }
    std::vector<const char*> args_;
};

uint16_t free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(UtmLinkTest, RegistersReportsAndRunsTheManagersCommands)
{
    std::string port = std::to_string(free_tcp_port());
    Manager manager(
        {"tcp", port, "expect=1", "ulctrl=0,2,0,20,90", "ucmd=report", "ucmd=", "ucmdr=hello", "ucmd=ut_off", "drain"});
    ASSERT_EQ(manager.wait_for("LISTENING"), "LISTENING " + port);
    HXL_Singleton<KX7phone>::instance()->SetInstance(3);
    HXL_Singleton<KX7phone>::instance()->SetSecondInstance(5);
    start({"3", "5", "-e", "-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
    EXPECT_TRUE(IsUnitTestMode());
    bool restart = true;
    std::thread link([&] { restart = startUtmLink(); });
    std::string reg = manager.wait_for("REGISTER");
    EXPECT_EQ(reg, "REGISTER app=28 zero=0 inst=5 one=1 dev=alice len=264");
    link.join();
    EXPECT_FALSE(restart);
    // The local port of the link is 9800 plus the instance number.
    EXPECT_EQ(manager.seen().size() >= 2 ? manager.seen()[1] : "", "ACCEPTED 9803");
    EXPECT_EQ(manager.wait_for("REPORT"), "REPORT 56 5");
    EXPECT_TRUE(utm_link_active());
    // Code 20 switched on by the manager: the report is cut to 1023 characters.
    std::string report = manager.wait_for("REPORT");
    EXPECT_EQ(report, "REPORT 20 " + std::string(1023, 'r'));
    EXPECT_EQ(manager.wait_for("UCMD_RESULT"), "UCMD_RESULT 0");
    EXPECT_TRUE(utm_report_enabled(20));
    EXPECT_FALSE(utm_report_enabled(0));
    // An empty line answers 0 and runs nothing; "ut_off" closes the link with no result.
    EXPECT_EQ(manager.wait_for("UCMD_RESULT"), "UCMD_RESULT 0");
    EXPECT_EQ(manager.wait_for("DISCONNECT_NOTICE"), "DISCONNECT_NOTICE");
    EXPECT_EQ(manager.wait_for("CLOSE_REQUEST"), "CLOSE_REQUEST");
    for (const auto& line : manager.seen())
        EXPECT_EQ(line.rfind("UCMD_RESULT 1", 0), std::string::npos);
    EXPECT_EQ(commands_run, (std::vector<std::string> {"report", "hello", "ut_off"}));
    // The link sends its close request before it marks itself down: wait for the mark.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (utm_link_active() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(utm_link_active());
}

// A fast manager's first command can arrive with the registration's answer, before the connect thread
// has marked the link up: it is answered, not taken for a command that closed the link; "ut_off"
// right behind it (the three in one write) closes the link whole, with its disconnect notice.
TEST_F(UtmLinkTest, ACommandArrivingWithTheRegistrationAnswerIsAnswered)
{
    const std::vector<std::string> scripts[] = {
        {"glue", "ucmd=first", "ucmd=ut_off", "drain"}, {"glue", "ucmdh=first", "ucmd=ut_off", "drain"}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(script[1]);
        commands_run.clear();
        std::string port = std::to_string(free_tcp_port());
        std::vector<std::string> args = {"tcp", port};
        args.insert(args.end(), script.begin(), script.end());
        Manager manager(args);
        ASSERT_EQ(manager.wait_for("LISTENING"), "LISTENING " + port);
        start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
        std::thread link([&] { startUtmLink(); });
        EXPECT_EQ(manager.wait_for("UCMD_RESULT"), "UCMD_RESULT 0");
        EXPECT_EQ(manager.wait_for("DISCONNECT_NOTICE"), "DISCONNECT_NOTICE") << testing::PrintToString(manager.seen());
        link.join();
        for (const auto& line : manager.seen())
            EXPECT_EQ(line.rfind("UCMD_RESULT 1", 0), std::string::npos) << line;
        EXPECT_EQ(commands_run, (std::vector<std::string> {"first", "ut_off"}));
        utm_reset_for_test();
    }
}

// A manager that hangs up on the registration: the attempt fails, the next one starts over, and the
// failed attempt's connection is released (the leak check at exit sees it otherwise).
TEST_F(UtmLinkTest, RegistrationRefusedByAHangUpIsRetried)
{
    std::string port = std::to_string(free_tcp_port());
    {
        Manager manager({"tcp", port, "hangup"});
        ASSERT_EQ(manager.wait_for("LISTENING"), "LISTENING " + port);
        start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
        std::thread link([&] { startUtmLink(); });
        EXPECT_EQ(manager.wait_for("REGISTER"), "REGISTER app=28 zero=0 inst=0 one=1 dev=alice len=264");
        EXPECT_EQ(manager.wait_for("HUNG_UP"), "HUNG_UP");
        EXPECT_TRUE(logged("UTM connection failed: Registration error")) << log_;
        EXPECT_TRUE(logged("Trying again...")) << log_;
        utm_disconnect();
        link.join();
    }
    EXPECT_TRUE(logged("Connecting aborted")) << log_;
    EXPECT_FALSE(utm_link_active());
}

// A configured level meter of the audio driver measures each received packet and reports its levels
// and its bit mask (code 80); a tone of 1109 Hz is above the threshold at 1109 Hz, not at 2309 Hz.
TEST_F(UtmLinkTest, LevelMeterReportsReachTheManager)
{
    std::string port = std::to_string(free_tcp_port());
    Manager manager({"tcp", port, "ulctrl=0,2,80", "drain"});
    ASSERT_EQ(manager.wait_for("LISTENING"), "LISTENING " + port);
    start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
    std::thread link([&] { startUtmLink(); });
    link.join();
    ASSERT_TRUE(utm_link_active());
    for (int i = 0; i < 1000 && !utm_report_enabled(80); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(utm_report_enabled(80));
    DiagAudioPort audio;
    uint8_t packet[160];
    UtToneDetector tone(160);
    tone.SelectTone(4);  // 1109 Hz
    tone.Generate(packet, 160);
    audio.Measure(packet);  // no meter configured: nothing
    const int frequencies[] = {1109, 2309};
    audio.level_meter().Configure(2, frequencies, 1000, false);
    audio.Measure(packet);
    const std::string levels = manager.wait_for("REPORT 80");
    // Three entries: the two frequencies (above and below the threshold) and the energy.
    std::istringstream in(levels.substr(std::string("REPORT 80").size()));
    long at_1109 = 0, at_2309 = 0, energy = 0, more = 0;
    EXPECT_TRUE(in >> at_1109 >> at_2309 >> energy) << levels;
    EXPECT_FALSE(in >> more) << levels;
    EXPECT_GT(at_1109, 1000) << levels;
    EXPECT_LE(at_2309, 1000) << levels;
    EXPECT_GT(energy, 0) << levels;
    EXPECT_EQ(manager.wait_for("REPORT 80"), "REPORT 80 2");
}

TEST_F(UtmLinkTest, NoManagerRetriesUntilDisconnected)
{
    std::string port = std::to_string(free_tcp_port());
    start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
    std::thread link([&] { startUtmLink(); });
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find("Trying again...") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out += Capture_Debug_Device::take();
    }
    utm_disconnect();
    link.join();
    out += Capture_Debug_Device::take();
    EXPECT_NE(out.find("UTM connection failed: Connection failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Trying again..."), std::string::npos);
    EXPECT_NE(out.find("Connecting aborted"), std::string::npos);
    EXPECT_FALSE(utm_link_active());
}

// The phone's stop ends the retry pause at once (the third attempt's pause would last 4 s) and starts no
// loop afterwards; in a new run, a stop asked before the link starts is kept: nothing connects or waits.
TEST_F(UtmLinkTest, StopEndsTheRetryPauseAndOneAskedBeforeTheStartIsKept)
{
    auto count = [this](const std::string& text) {
        log_ += Capture_Debug_Device::take();
        int n = 0;
        for (size_t at = 0; (at = log_.find(text, at)) != std::string::npos; at += text.size())
            ++n;
        return n;
    };
    std::string port = std::to_string(free_tcp_port());
    start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
    std::thread link([&] { startUtmLink(); });
    ASSERT_TRUE(logged("Trying again...", 2)) << log_;
    const auto asked = std::chrono::steady_clock::now();
    utm_stop();
    link.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500)) << log_;
    EXPECT_EQ(count("Trying again..."), 2) << log_;
    EXPECT_FALSE(startUtmLink());
    EXPECT_EQ(count("Connecting to UTM"), 1) << log_;
    EXPECT_FALSE(utm_link_active());

    utm_reset_for_test();
    start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
    utm_stop();
    EXPECT_FALSE(startUtmLink());
    EXPECT_EQ(count("Connecting to UTM"), 1) << log_;
    EXPECT_EQ(count("UTM Enabled"), 1) << log_;
}

TEST_F(UtmLinkTest, QueryServerAnswersAndConnectsToTheQuerier)
{
    setenv("KX7_UTM_MANAGERS", "10.1.1.1, 127.0.0.1", 1);
    HXL_Singleton<KX7phone>::instance()->SetInstance(0);
    start({"-t", "-hip", "127.0.0.1"});
    ASSERT_FALSE(startUtmLink());
    std::string reply_port = std::to_string(free_tcp_port());
    Manager manager({"uqconn", "9997", reply_port, "49003", "expect=1", "drain"});
    std::string reply = manager.wait_for("REPLY");
    EXPECT_EQ(reply,
        "REPLY app=28 inst=0 one=1 dev=alice mac=" + std::string(KXConfigManager::instance()->GetMacAddress().c_str()) +
            " len=276");
    EXPECT_EQ(manager.wait_for("REGISTER"), "REGISTER app=28 zero=0 inst=0 one=1 dev=alice len=264");
    EXPECT_EQ(manager.wait_for("REPORT"), "REPORT 56 0");
}

// A querier the phone was not told to trust gets no discovery reply (it would tell the phone's MAC
// address and SIP identity) and never a connection.
TEST_F(UtmLinkTest, ConnectsOnlyToATrustedManager)
{
    setenv("KX7_UTM_MANAGERS", "127.0.0.1", 1);
    HXL_Singleton<KX7phone>::instance()->SetInstance(0);
    start({"-t", "-hip", "127.0.0.1"});
    ASSERT_FALSE(startUtmLink());
    Manager manager({"from=127.0.0.2", "wait=3", "uqconn", "9997", std::to_string(free_tcp_port()),
        std::to_string(free_tcp_port()), "drain"});
    EXPECT_EQ(manager.wait_for("ASKED"), "ASKED");
    for (const std::string& line : manager.seen())
        EXPECT_EQ(line.rfind("REPLY", 0), std::string::npos) << line;
    EXPECT_NE(std::find(manager.seen().begin(), manager.seen().end(), "NO_REPLY"), manager.seen().end());
    ASSERT_TRUE(logged("UTM query from 127.0.0.2 refused: not a trusted manager")) << log_;
    ASSERT_TRUE(logged("UTM connect request from 127.0.0.2 refused: not a trusted manager")) << log_;
    EXPECT_FALSE(utm_link_active());
    EXPECT_EQ(log_.find("Connecting to UTM"), std::string::npos) << log_;
}

// The query server listens on loopback: a query to another local address finds no socket (the
// kernel refuses it), until the setting names that address.
TEST_F(UtmLinkTest, QueryServerListensOnLoopbackUnlessTheSettingNamesAnother)
{
    HXL_Singleton<KX7phone>::instance()->SetInstance(0);
    start({"-t", "-hip", "127.0.0.1"});
    ASSERT_FALSE(startUtmLink());
    EXPECT_TRUE(e2e::udpRefused("127.0.0.2", 9997, 10000));

    utm_reset_for_test();
    setenv("KX7_UTM_ADDRESS", "127.0.0.2", 1);
    setenv("KX7_UTM_MANAGERS", "127.0.0.1", 1);
    start({"-t", "-hip", "127.0.0.1"});
    ASSERT_FALSE(startUtmLink());
    Manager manager({"to=127.0.0.2", "query", "9997", std::to_string(free_tcp_port())});
    EXPECT_NE(manager.wait_for("REPLY"), "");
}

// Without its manager the link retries on a thread of its own with a growing pause (1 s, 2 s, 4 s
// before the fourth attempt), and the query server answers meanwhile.
TEST_F(UtmLinkTest, RetriesWithAGrowingPauseWhileDiscoveryAnswers)
{
    HXL_Singleton<KX7phone>::instance()->SetInstance(0);
    std::string port = std::to_string(free_tcp_port());
    start({"-t", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", port.c_str()});
    const auto started = std::chrono::steady_clock::now();
    std::thread link([&] { startUtmLink(); });
    ASSERT_TRUE(logged("UTM connection failed: Connection failed\n", 1)) << log_;
    {
        Manager manager({"query", "9997", std::to_string(free_tcp_port())});
        EXPECT_NE(manager.wait_for("REPLY"), "");
    }
    ASSERT_TRUE(logged("UTM connection failed: Connection failed\n", 4)) << log_;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7000));
    utm_disconnect();
    link.join();
    EXPECT_TRUE(logged("Connecting aborted")) << log_;
    EXPECT_FALSE(utm_link_active());
}

// This process's threads by name.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(tasks);
    }
    return names;
}

// Shutdown with the link up, after a manager made the phone connect: the manager hears the disconnect
// notice, the connect thread is joined and the endpoints' threads end; discovery no longer listens.
TEST_F(UtmLinkTest, ShutdownWithTheLinkUpEndsItsThreads)
{
    setenv("KX7_UTM_MANAGERS", "127.0.0.1", 1);
    HXL_Singleton<KX7phone>::instance()->SetInstance(0);
    start({"-t", "-hip", "127.0.0.1"});
    const auto count = [](const std::vector<std::string>& names, const std::string& name) {
        return std::count(names.begin(), names.end(), name);
    };
    const long receivers = count(thread_names(), "SrpcRecvThread");
    ASSERT_FALSE(startUtmLink());
    Manager manager({"uqconn", "9997", std::to_string(free_tcp_port()), "49003", "drain"});
    EXPECT_NE(manager.wait_for("REGISTER"), "");
    EXPECT_EQ(manager.wait_for("REPORT"), "REPORT 56 0");
    ASSERT_TRUE(utm_link_active());
    const std::vector<std::string> running = thread_names();
    EXPECT_EQ(count(running, "SrpcRecvThread"), receivers + 2);  // the query server's and the client's
    utm_shutdown();
    EXPECT_EQ(manager.wait_for("DISCONNECT_NOTICE"), "DISCONNECT_NOTICE");
    EXPECT_FALSE(utm_link_active());
    const std::vector<std::string> after = thread_names();
    EXPECT_EQ(count(after, "UtmConnect"), 0);
    EXPECT_EQ(count(after, "SrpcRecvThread"), receivers);
    EXPECT_TRUE(e2e::udpRefused("127.0.0.1", 9997, 10000));
}

// A datagram to the query server from a local address (source 127.0.0.x); its answer, the framework's
// close request of the querier's pseudo-connection, tells that the server has handled it.
class Querier {
public:
    explicit Querier(const char* from)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(from);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(9997);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Querier() { close(fd_); }
    void send(const std::string& datagram)
    {
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }
    // Waits up to 30 s for the close request (function 0xFFFE).
    bool closed()
    {
        for (;;) {
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                return false;
            unsigned char b[2048];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
                return true;
        }
    }

private:
    int fd_ = -1;
    sockaddr_in to_ {};
};

// "Uqinst" (7) with the instance id 5: a 2-byte record packed as one literal run.
const std::string kInstanceCall("\x07\x00\x04\x00\x00\x02\x05\x00", 8);

// The instance id the phone calls itself by is changed only by a trusted manager.
TEST_F(UtmLinkTest, InstanceIdChangesOnlyForATrustedManager)
{
    setenv("KX7_UTM_MANAGERS", "127.0.0.1", 1);
    KX7phone* phone = HXL_Singleton<KX7phone>::instance();
    phone->SetInstance(0);
    phone->SetSecondInstance(0);
    start({"-t", "-hip", "127.0.0.1"});
    ASSERT_FALSE(startUtmLink());
    Querier stranger("127.0.0.2");
    stranger.send(kInstanceCall);
    ASSERT_TRUE(stranger.closed());
    EXPECT_EQ(phone->SecondInstance(), 0);
    EXPECT_TRUE(logged("UTM instance id from 127.0.0.2 refused: not a trusted manager")) << log_;
    Querier manager("127.0.0.1");
    manager.send(kInstanceCall);
    ASSERT_TRUE(manager.closed());
    EXPECT_EQ(phone->SecondInstance(), 5);
    phone->SetSecondInstance(0);
}

// A flood of bad datagrams and of refused calls through the real port writes at most 20 lines of each
// kind per 10 s to the log, and says how many it left out; the server still answers afterwards.
TEST_F(UtmLinkTest, FloodOfBadDatagramsIsLoggedWithinItsBudget)
{
    setenv("KX7_UTM_MANAGERS", "127.0.0.1", 1);
    HXL_Singleton<KX7phone>::instance()->SetInstance(0);
    start({"-t", "-hip", "127.0.0.1"});
    ASSERT_FALSE(startUtmLink());
    const auto started = std::chrono::steady_clock::now();
    Querier junk("127.0.0.1");
    Querier stranger("127.0.0.2");
    // In rounds of 50 of each, the next once the server has answered the stranger's 50 (the socket's
    // buffer would drop a faster flood before the phone sees it).
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 50; ++i) {
            junk.send(std::string("\x63\x00\x04\x00\x00\x02zz", 8));  // a call number past the table
            stranger.send(kInstanceCall);
        }
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(stranger.closed()) << "round " << round;
    }
    // The server works through its datagrams in order: the answer to a last trusted query follows them.
    Manager manager({"query", "9997", std::to_string(free_tcp_port())});
    EXPECT_NE(manager.wait_for("REPLY"), "");
    // Periods start with their first line, so the time since the flood began overlaps one more.
    const int periods = 2 +
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() / 10);
    log_ += Capture_Debug_Device::take();
    const auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = 0; (at = log_.find(text, at)) != std::string::npos; at += text.size())
            ++n;
        return n;
    };
    // The counts the summaries report; fewer than 1000 may still wait for the next line.
    const auto summed = [&](const std::string& before, const std::string& after) {
        long total = 0;
        for (size_t at = 0; (at = log_.find(before, at)) != std::string::npos; at += before.size()) {
            const size_t number = at + before.size();
            const size_t end = log_.find(after, number);
            if (end != std::string::npos && end - number <= 10)
                total += std::atol(log_.c_str() + number);
        }
        return total;
    };
    const int lines = count("Srpc::Lout RpcSrv: Invalid call ID");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 20 * periods);
    EXPECT_GT(summed("Srpc::Lout: ", " more lines not logged"), 3000 - lines - 1000) << log_.size();
    const int refusals = count("UTM instance id from 127.0.0.2 refused: not a trusted manager");
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, 20 * periods);
    EXPECT_GT(summed("UTM: ", " more refused calls not logged"), 3000 - refusals - 1000);
}

TEST_F(UtmLinkTest, WithoutUnitTestModeNothingStarts)
{
    start({"-tip", "127.0.0.1"});
    EXPECT_FALSE(IsUnitTestMode());
    EXPECT_FALSE(startUtmLink());
    EXPECT_FALSE(utm_link_active());
    UTLog(56, "nothing");
}

}  // namespace
