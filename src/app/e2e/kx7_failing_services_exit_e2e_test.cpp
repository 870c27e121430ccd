// The program kx7 (the sanitizer build) in a private network namespace where a LAN service fails: a DHCP
// server that is silent, a TFTP server that is silent or answers with an error, a silent SNTP server, a
// silent name server for the proxy's name, a lease lost while the phone is up. It is stopped while it
// waits on the service, by SIGTERM and by the other ways out (the restart with status 75 that the run
// loop starts again, the device reboot, the factory reset from the keypad menu): each stop is quick and
// no sanitizer reports anything.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "net/dhcp_message.h"
#include "net/wire_bytes.h"
#include "sipkit/e2e/peers.h"

namespace {

using namespace kx7_e2e;
using Clock = std::chrono::steady_clock;

// The longest a stop may take, from the request to the program's end, the sanitizer's exit included.
constexpr auto kStopBound = std::chrono::seconds(8);

// A UDP socket bound to the address and port (on the interface, when one is named) that takes what the
// phone sends and answers nothing; -1 when it cannot be bound.
int silent_server(const char* address, int port, const char* device = nullptr)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (device && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, socklen_t(std::strlen(device))) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = inet_addr(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once a datagram waits on the socket (within the seconds).
bool datagram_within(int fd, int seconds)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, seconds * 1000) == 1;
}

// Reads every waiting datagram.
void drain(int fd)
{
    char buffer[2048];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
}

// Takes the waiting read request and answers it as a TFTP server without the file does: an ERROR (code 1,
// "File not found") from a port of its own, the transfer's.
bool refuse_read_request(int fd)
{
    char buffer[1024];
    sockaddr_in from {};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 4 || buffer[0] != 0 || buffer[1] != 1)
        return false;
    const int transfer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static const char error[] = "\0\5\0\1File not found";
    const bool sent =
        sendto(transfer, error, sizeof error, 0, reinterpret_cast<sockaddr*>(&from), length) == ssize_t(sizeof error);
    close(transfer);
    return sent;
}

// The test in network, mount and host-name namespaces of its own: loopback up, the resolver file seen by
// kx7 naming a name server of the test's (127.0.0.2), asked once with a long time-out, so that a lookup
// left running would outlast the stop's bound.
class Kx7FailingServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS), 0) << "private namespaces need root";
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        e2e::writeFile(dir + "/resolv.conf", "nameserver 127.0.0.2\noptions timeout:30 attempts:1\n");
        ASSERT_EQ(mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    }
    void TearDown() override
    {
        if (loop_ > 0) {
            for (pid_t pid : kx7_processes(loop_))
                kill(pid, SIGKILL);
            kill(loop_, SIGKILL);
            waitpid(loop_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        for (int fd : servers_)
            close(fd);
        EXPECT_EQ(sanitizer_reports(dir), "");
        if (HasFailure())
            printf("kx7 log:\n%s\nconsole:\n%s\n", log().c_str(), e2e::readFile(dir + "/out.txt").c_str());
    }

    // Writes the stored configuration and starts kx7 in embedded mode (its debug terminal reads the test's
    // pipe) in the restart loop of ./run: a run that ends with 75 is started again in the same folder, each
    // status noted in data/statuses.
    void start(const std::string& sections, const std::string& options = "")
    {
        e2e::writeFile(data + "/QelWren.cfg", phone_configuration(sections));
        int in[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        const std::string out = dir + "/out.txt";
        const std::string loop = "status=75; while [ $status -eq 75 ]; do " + kx7_e2e::kx7_word() + " -e -nfs " +
            options + "; status=$?; echo $status >> statuses; done; exit $status";
        loop_ = fork();
        if (loop_ == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (chdir(data.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0)
                _exit(120);
            execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
            _exit(121);
        }
        close(in[0]);
        in_ = in[1];
        ASSERT_GT(loop_, 0);
    }
    // The loop's running kx7 once it takes the quit signals; -1 when none came within 60 s.
    pid_t phone()
    {
        std::vector<pid_t> found;
        if (!wait_for([&] { return (found = kx7_processes(loop_)).size() == 1 && quit_signal_blocked(found[0]); }, 60))
            return -1;
        return found[0];
    }
    // A line for the debug terminal of the running kx7.
    void command(const std::string& line)
    {
        const std::string text = line + "\r";
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Asks for the screen until the display shows the text (within the seconds).
    bool shows(const std::string& text, int seconds)
    {
        const size_t from = e2e::readFile(dir + "/out.txt").size();
        return wait_for(
            [&] {
                command("screen");
                return e2e::readFile(dir + "/out.txt").find(text, from) != std::string::npos;
            },
            seconds);
    }
    // Ends the running kx7 by SIGTERM and expects it gone within the bound, and the loop ended with 0.
    void stop_by_sigterm()
    {
        const pid_t pid = phone();
        ASSERT_GT(pid, 0) << "kx7 is not running";
        const auto asked = Clock::now();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_TRUE(wait_for([&] { return process_gone(pid); }, 60));
        EXPECT_LT(Clock::now() - asked, kStopBound)
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count() << " ms";
        EXPECT_EQ(loop_status(), 0);
    }
    // Waits for the loop's end; its exit status (-1 when it did not end within 60 s).
    int loop_status()
    {
        int status = 0;
        if (!wait_for([&] { return waitpid(loop_, &status, WNOHANG) == loop_; }, 60))
            return -1;
        loop_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // A silent server the test closes at its end; the test fails when it cannot be bound.
    int server(const char* address, int port, const char* device = nullptr)
    {
        const int fd = silent_server(address, port, device);
        EXPECT_GE(fd, 0) << address << ":" << port << " " << std::strerror(errno);
        if (fd >= 0)
            servers_.push_back(fd);
        return fd;
    }
    std::string log() const { return e2e::readFile(data + "/kx7.log"); }
    std::string statuses() const { return e2e::readFile(data + "/statuses"); }

    const std::string dir = e2e::tempDir();
    const std::string data = dir + "/data";
    pid_t loop_ = -1;
    int in_ = -1;
    std::vector<int> servers_;
};

// A phone on loopback (no DHCP, no provisioning server unless the lines name one, no registration unless
// the SIP lines ask for one), with the network lines and SIP section given.
std::string loopback_phone(const std::string& net_lines, const std::string& sip = "")
{
    return loopback_network("TFTP_ADDR_FIXED=Yes\n" + net_lines) +
        (sip.empty() ? "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nREGISTER_W_PROXY=No\n" : sip);
}

// The SIP section of a phone that registers at its proxy by name: the name server is asked for it.
const std::string kProxyByName =
    "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=registrar.kx7-test.example\nREGISTER_W_PROXY=Yes\n";

// One failing service: the phone's settings, the server's address and port (and interface), and whether
// it answers a read request with an error rather than nothing.
struct FailingService {
    const char* name;
    std::string sections;
    const char* address;
    int port;
    bool tftp_error = false;
};

// A row shows as its name in the test's messages.
void PrintTo(const FailingService& s, std::ostream* out) { *out << s.name; }

class Kx7FailingService : public Kx7FailingServices, public ::testing::WithParamInterface<FailingService> { };

// The phone asks the failing server, and SIGTERM comes while it waits for the answer (or goes on after the
// error): the phone is gone within the bound, cleanly.
TEST_P(Kx7FailingService, SigtermWhileThePhoneWaitsOnItEndsQuicklyAndCleanly)
{
    const FailingService& s = GetParam();
    const int fd = server(s.address, s.port);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(start(s.sections));
    ASSERT_TRUE(datagram_within(fd, 90)) << "the phone never asked " << s.address << ":" << s.port;
    if (s.tftp_error) {
        ASSERT_TRUE(refuse_read_request(fd));
    }
    stop_by_sigterm();
    EXPECT_EQ(statuses(), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Services, Kx7FailingService,
    ::testing::Values(FailingService {"SilentNameServer", loopback_phone("", kProxyByName), "127.0.0.2", 53},
        FailingService {"SilentSntpServer", loopback_phone("SNTP_SERVER_ADDR=127.0.0.3\n"), "127.0.0.3", 123},
        FailingService {"SilentTftpServer", loopback_phone("TFTP_SERVER_ADDR=127.0.0.4\n"), "127.0.0.4", 69},
        FailingService {
            "TftpServerWithoutTheFile", loopback_phone("TFTP_SERVER_ADDR=127.0.0.4\n"), "127.0.0.4", 69, true}),
    [](const ::testing::TestParamInfo<FailingService>& info) { return std::string(info.param.name); });

// The proxy's SRV lookup at start waits on the silent name server when SIGTERM comes: the phone is gone
// within 2 s every time (the lookup is left to end on its own thread).
TEST_F(Kx7FailingServices, SigtermDuringTheStartUpsSrvLookupEndsWithinTwoSeconds)
{
    const int fd = server("127.0.0.2", 53);
    ASSERT_GE(fd, 0);
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        drain(fd);
        ASSERT_NO_FATAL_FAILURE(start(loopback_phone("", kProxyByName + "USE_DNS_SRV=Yes\n")));
        ASSERT_TRUE(datagram_within(fd, 90)) << "the phone never asked for the proxy's SRV records";
        const pid_t pid = phone();
        ASSERT_GT(pid, 0) << "kx7 is not running";
        const auto asked = Clock::now();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_TRUE(wait_for([&] { return process_gone(pid); }, 60));
        const auto took = Clock::now() - asked;
        EXPECT_LT(took, std::chrono::seconds(2))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(loop_status(), 0);
        close(in_);
        in_ = -1;
    }
    EXPECT_NE(log().find("SRV lookup of _sip._udp.registrar.kx7-test.example given up"), std::string::npos);
}

// Unit-test mode on a PC with loopback only: the phone restarts by itself, and each run says why on the
// terminal, once.
TEST_F(Kx7FailingServices, UnitTestModeWithoutANetworkAddressSaysWhyAtEachRestart)
{
    ASSERT_NO_FATAL_FAILURE(start(loopback_phone(""), "-t"));
    ASSERT_TRUE(wait_for([&] { return statuses() == "75\n75\n75\n" || statuses().size() > 9; }, 120)) << statuses();
    const std::vector<pid_t> running = kx7_processes(loop_);
    kill(loop_, SIGKILL);
    for (pid_t pid : running)
        kill(pid, SIGKILL);
    ASSERT_EQ(loop_status(), 128 + SIGKILL);
    const std::string out = e2e::readFile(dir + "/out.txt"), ran = statuses();
    const std::string line = "kx7: the phone restarts: unit-test mode (-t) needs a network address, and the "
                             "interface has none\n";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++count;
    // Each ended run said it once; the run under way may have said it already.
    const size_t ended = static_cast<size_t>(std::count(ran.begin(), ran.end(), '\n'));
    EXPECT_GE(count, ended) << out;
    EXPECT_LE(count, ended + 1) << out;
    EXPECT_EQ(ran.find_first_not_of("75\n"), std::string::npos) << ran;
}

// The phone's wire: a veth pair in the test's namespace, "eth0" the phone's end, "kxwire" the server's
// (10.77.0.1/24), where a DHCP server of the test takes the phone's DISCOVERs; checksum offload off, so that
// frames carry finished checksums across the pair as on a wire.
class Kx7FailingDhcp : public Kx7FailingServices {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kx7FailingServices::SetUp());
        ASSERT_TRUE(e2e::programExists("ethtool")) << "ethtool is needed";
        ASSERT_EQ(
            std::system(
                "ip link add eth0 type veth peer name kxwire && ip link set eth0 address "
                "00:1a:2b:3c:4d:5e && ip addr add 10.77.0.1/24 dev kxwire && ip link set kxwire up && "
                "ip link set eth0 up && ethtool -K kxwire tx off >/dev/null && ethtool -K eth0 tx off >/dev/null"),
            0);
    }
};

// No DHCP server answers: the phone waits for a lease when SIGTERM comes.
TEST_F(Kx7FailingDhcp, SigtermWhileNoServerAnswersEndsQuicklyAndCleanly)
{
    const int fd = server("0.0.0.0", 67, "kxwire");
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(start("[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=Yes\n", "-netcfg"));
    ASSERT_TRUE(datagram_within(fd, 90)) << "no DISCOVER";
    stop_by_sigterm();
}

// A server that offers an address and refuses the phone's request for it (a NAK): SIGTERM comes in the
// wait that follows the refusal.
TEST_F(Kx7FailingDhcp, SigtermAfterTheServerRefusesTheRequestEndsQuicklyAndCleanly)
{
    const int fd = server("0.0.0.0", 67, "kxwire");
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(start("[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=Yes\n", "-netcfg"));
    const uint32_t server_id = ntohl(inet_addr("10.77.0.1"));
    bool refused = false;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (!refused && Clock::now() < deadline && datagram_within(fd, 90)) {
        DHCP_Message request;
        request.clear();
        if (recv(fd, request.bytes, sizeof request.bytes, 0) < DHCP_OPTIONS_START)
            continue;
        const int type = dhcp_message_type(request);
        if (type != DHCP_DISCOVER && type != DHCP_REQUEST)
            continue;
        DHCP_Message reply;
        reply.clear();
        std::memcpy(reply.bytes, request.bytes, 44);
        reply.bytes[0] = 2;
        store_be32(reply.bytes + 12, 0);
        store_be32(reply.bytes + 16, type == DHCP_DISCOVER ? ntohl(inet_addr("10.77.0.50")) : 0);
        store_be32(reply.bytes + 236, DHCP_MAGIC);
        reply.put_option(DHO_MESSAGE_TYPE, uint8_t(type == DHCP_DISCOVER ? DHCP_OFFER : DHCP_NAK));
        reply.put_option(DHO_SERVER_IDENTIFIER, server_id);
        if (type == DHCP_DISCOVER) {
            reply.put_option(DHO_SUBNET_MASK, uint32_t(0xFFFFFF00));
            reply.put_option(DHO_LEASE_TIME, uint32_t(3600));
        }
        reply.end_options();
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(DHCP_CLIENT_PORT);
        to.sin_addr.s_addr = INADDR_BROADCAST;
        ASSERT_EQ(sendto(fd, reply.bytes, sizeof reply.bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(sizeof reply.bytes));
        refused = type == DHCP_REQUEST;
    }
    ASSERT_TRUE(refused) << "no REQUEST came for the offer";
    stop_by_sigterm();
}

// The restart asked for on the debug terminal while no DHCP server answers: 75, the next run asks for a
// lease again, and SIGTERM ends it with 0.
TEST_F(Kx7FailingDhcp, RestartWhileNoServerAnswersEndsWith75AndTheNextRunAsksAgain)
{
    const int fd = server("0.0.0.0", 67, "kxwire");
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(start("[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=Yes\n", "-netcfg"));
    ASSERT_TRUE(datagram_within(fd, 90)) << "no DISCOVER";
    ASSERT_GT(phone(), 0);
    drain(fd);
    const auto asked = Clock::now();
    command("reboot");
    ASSERT_TRUE(wait_for([&] { return statuses() == "75\n"; }, 60)) << statuses();
    EXPECT_LT(Clock::now() - asked, kStopBound);
    ASSERT_TRUE(datagram_within(fd, 90)) << "the second run never asked for a lease";
    stop_by_sigterm();
    EXPECT_EQ(statuses(), "75\n0\n");
}

// The lease is lost while the phone is up (the DHCP client's report, from the debug terminal): the DHCP
// progress shows, and SIGTERM ends the phone with its progress thread quickly and cleanly.
TEST_F(Kx7FailingServices, SigtermWithTheLeaseLostEndsQuicklyAndCleanly)
{
    ASSERT_NO_FATAL_FAILURE(start(loopback_phone("")));
    ASSERT_GT(phone(), 0);
    ASSERT_TRUE(shows("QelWren SIP Phon", 90)) << "the idle screen never came";
    command("dhcp_cb UNAVAIL");
    ASSERT_TRUE(shows("Looking for DHCP", 30));
    stop_by_sigterm();
}

// The restart asked for on the debug terminal while the proxy's name server is silent: the program ends
// with 75, the loop starts it again, it asks the name server again, and SIGTERM ends it with 0.
TEST_F(Kx7FailingServices, RestartWhileTheNameServerIsSilentEndsWith75AndTheLoopStartsItAgain)
{
    const int fd = server("127.0.0.2", 53);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(start(loopback_phone("", kProxyByName)));
    ASSERT_TRUE(datagram_within(fd, 90));
    const pid_t first = phone();
    ASSERT_GT(first, 0);
    drain(fd);
    const auto asked = Clock::now();
    command("reboot");
    ASSERT_TRUE(wait_for([&] { return statuses() == "75\n"; }, 60)) << statuses();
    EXPECT_LT(Clock::now() - asked, kStopBound);
    EXPECT_TRUE(process_gone(first));
    ASSERT_TRUE(datagram_within(fd, 90)) << "the second run never asked the name server";
    stop_by_sigterm();
    EXPECT_EQ(statuses(), "75\n0\n");
}

// The device reboot (the debug terminal's "sysreboot": the configuration saved, then the restart) while
// the SNTP server is silent: it ends with 75 within the bound, and the next run stops cleanly.
TEST_F(Kx7FailingServices, RebootWhileTheSntpServerIsSilentEndsWith75)
{
    const int fd = server("127.0.0.3", 123);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(start(loopback_phone("SNTP_SERVER_ADDR=127.0.0.3\n")));
    ASSERT_TRUE(datagram_within(fd, 90));
    ASSERT_GT(phone(), 0);
    drain(fd);
    const auto asked = Clock::now();
    command("sysreboot");
    ASSERT_TRUE(wait_for([&] { return statuses() == "75\n"; }, 60)) << statuses();
    // The reboot waits a second for the storage to settle, as the device's does.
    EXPECT_LT(Clock::now() - asked, kStopBound + std::chrono::seconds(1));
    ASSERT_TRUE(datagram_within(fd, 90)) << "the second run never asked the SNTP server";
    stop_by_sigterm();
    EXPECT_EQ(statuses(), "75\n0\n");
}

// The factory reset from the keypad menu (on the console under tmux) while the TFTP server answers every
// read request with an error: the stored settings go, the program ends with 75 within the bound, the run
// loop starts it again on the defaults, and SIGTERM ends that run cleanly.
TEST_F(Kx7FailingServices, FactoryResetFromTheMenuWhileTheTftpServerRefusesEndsWith75)
{
    ASSERT_TRUE(e2e::programExists("tmux")) << "tmux is needed";
    const int fd = server("127.0.0.4", 69);
    ASSERT_GE(fd, 0);
    int wake[2];
    ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
    std::atomic<int> refused {0};
    std::thread refuser([&] {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents)
                return;
            if (refuse_read_request(fd))
                ++refused;
        }
    });
    struct Joined {
        std::thread& thread;
        int* wake;
        ~Joined()
        {
            (void)!write(wake[1], "x", 1);
            thread.join();
            close(wake[0]);
            close(wake[1]);
        }
    } joined {refuser, wake};
    e2e::writeFile(data + "/QelWren.cfg", phone_configuration(loopback_phone("TFTP_SERVER_ADDR=127.0.0.4\n")));
    Kx7Tmux pane(dir);
    ASSERT_TRUE(pane.start(data, kx7_e2e::kx7_word(), "", true));
    // A failed step leaves no phone running: the pane is stopped whatever happens (again is harmless).
    struct Stopped {
        Kx7Tmux& pane;
        ~Stopped() { pane.stop(); }
    } stopped {pane};
    const auto shows = [&](const std::string& text) {
        return wait_for([&] { return pane.display(true).find(text) != std::string::npos; }, 60);
    };
    const auto function = [&](const char* key) { return pane.keys(function_then(std::string("-- '") + key + "'")); };
    ASSERT_TRUE(wait_for([&] { return refused.load() > 0; }, 90)) << "the phone never asked the TFTP server";
    ASSERT_TRUE(wait_for([&] { return pane.display(true).rfind("QelWren SIP Phon", 0) == 0; }, 90))
        << pane.display(true);
    ASSERT_TRUE(function("+"));
    ASSERT_TRUE(shows(">Phone Book")) << pane.display(true);
    ASSERT_TRUE(pane.keys("Down Down"));
    ASSERT_TRUE(shows(">User Settings")) << pane.display(true);
    ASSERT_TRUE(function("-"));
    ASSERT_TRUE(shows("User Settings|>")) << pane.display(true);
    for (int i = 0; i < 30 && pane.display(true).find(">Factory default") == std::string::npos; ++i) {
        const std::string before = pane.display(true);
        ASSERT_TRUE(pane.keys("Down"));
        ASSERT_TRUE(wait_for([&] { return pane.display(true) != before; }, 10)) << before;
    }
    ASSERT_TRUE(shows(">Factory default")) << pane.display(true);
    ASSERT_TRUE(function("-"));
    ASSERT_TRUE(shows("Restore factory|settings?|>No")) << pane.display(true);
    ASSERT_TRUE(pane.keys("Down"));
    ASSERT_TRUE(shows("settings?| No")) << pane.display(true);
    const auto asked = Clock::now();
    ASSERT_TRUE(function("-"));
    ASSERT_TRUE(wait_for([&] { return statuses().rfind("75\n", 0) == 0; }, 60)) << statuses() << pane.display(true);
    EXPECT_LT(Clock::now() - asked, kStopBound);
    // The stores were erased: the next run wrote its defaults, without the server the test had set.
    EXPECT_EQ(e2e::readFile(data + "/QelWren.cfg").find("TFTP_SERVER_ADDR=127.0.0.4"), std::string::npos);
    const int status = pane.stop();
    EXPECT_EQ(status, 0) << statuses();
    const std::string noted = statuses();
    EXPECT_EQ(noted.substr(noted.size() >= 2 ? noted.size() - 2 : 0), "0\n") << noted;
}

}  // namespace
