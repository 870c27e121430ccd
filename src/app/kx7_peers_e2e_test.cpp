// The built program kx7 against real peers, each test in network and mount namespaces of its own:
// registration at Kamailio and a call dialled on the keypad reaching SIPp, a registrar's refusal on
// the start-up screen, a name server that never answers, the simulated cable pulled and put back,
// and the remote debug terminal's "quit".
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

using kx7_e2e::output_of;
using kx7_e2e::wait_for;

// The stored configuration of a phone whose address is loopback, with the lines given added to its
// sections.
std::string configuration(const std::string& net, const std::string& sip, const std::string& general = "")
{
    return kx7_e2e::phone_configuration(kx7_e2e::loopback_network("TFTP_ADDR_FIXED=Yes\n" + net) + "\n[SIP_CONFIG]\n" +
        sip + "\n[GENERAL_INFO]\n" + general);
}

// Each test runs in network and mount namespaces of its own (loopback up), so that kx7's fixed ports,
// the peers and a replaced resolver file meet nothing of other tests. kx7 runs in a data folder of its own.
class Kx7Peers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS), 0) << "network and mount namespaces need root";
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        folder_ = e2e::tempDir();
        data_ = folder_ + "/data";
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        pane_ = kx7_e2e::Kx7Tmux(folder_);
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            kx7_e2e::expect_clean_exit(exit_status(30), folder_);
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (started_on_console_)
            kx7_e2e::expect_clean_exit(pane_.stop(), folder_);
        if (HasFailure())
            std::cerr << "files of the run kept in " << folder_ << "\n";
    }

    void configure(const std::string& text) { e2e::writeFile(data_ + "/QelWren.cfg", text); }
    std::string log() const { return e2e::readFile(data_ + "/kx7.log"); }

    // kx7 on the console of a tmux pane (40 x 8), its stored configuration in files.
    void start_on_console(const std::string& options = "")
    {
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(pane_.start(data_, kx7_e2e::kx7_word(), options));
        started_on_console_ = true;
    }
    std::string display() { return pane_.display(); }
    bool shows(const std::string& text, int seconds = 60)
    {
        return wait_for([&] { return display().find(text) != std::string::npos; }, seconds);
    }
    // The idle screen: the greeting, no start-up text, the time on row 2.
    bool shows_idle(int seconds = 60)
    {
        return wait_for(
            [&] {
                const std::string d = display();
                return d.find("SIP Phon") != std::string::npos && d.find("Phone|") == std::string::npos &&
                    d.find(':') != std::string::npos;
            },
            seconds);
    }
    void keys(const std::string& keys) { ASSERT_TRUE(pane_.keys(keys)); }

    // kx7 as a child with the simulated LCD (-e) and the options, its debug terminal on a pipe and its
    // standard output in out.txt.
    void start_embedded(std::vector<const char*> options)
    {
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const int out = open((folder_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (chdir(data_.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
                _exit(120);
            close(in[1]);
            options.insert(options.begin(), {KX7_PROGRAM, "-e", "-nfs"});
            options.push_back(nullptr);
            execv(KX7_PROGRAM, const_cast<char* const*>(options.data()));
            _exit(121);
        }
        close(in[0]);
        console_ = in[1];
    }
    void type(const std::string& line) { ASSERT_EQ(write(console_, line.data(), line.size()), ssize_t(line.size())); }
    std::string out() const { return e2e::readFile(folder_ + "/out.txt"); }
    // Asks the debug terminal for the screen, and again after each answer (its prompt), until an
    // answer shows the text.
    bool screen_shows(const std::string& text, int seconds)
    {
        size_t asked = out().size();
        type("screen\r");
        return wait_for(
            [&] {
                const std::string o = out();
                if (o.find(text, asked) != std::string::npos)
                    return true;
                if (o.find("KX7 > ", asked) != std::string::npos) {
                    asked = o.size();
                    type("screen\r");
                }
                return false;
            },
            seconds);
    }
    // The exit status of the embedded run, or -1 when it has not ended within the time.
    int exit_status(int seconds)
    {
        int status = 0;
        if (!wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds))
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool web_page_served()
    {
        return wait_for(
            [&] {
                return output_of("curl -s -L --max-time 5 http://127.0.0.1:8080/ 2>/dev/null").find("Login") !=
                    std::string::npos;
            },
            90);
    }

    std::string folder_, data_;
    kx7_e2e::Kx7Tmux pane_;
    pid_t pid_ = -1;
    int console_ = -1;
    bool started_on_console_ = false;
};

// Kamailio as registrar and proxy for user 2001, relaying new calls to the port given.
std::unique_ptr<e2e::Peer> start_kamailio(const std::string& dir, unsigned short port, unsigned short callee)
{
    std::string cfg = e2e::Kamailio::Template();
    const std::string relay = "record_route();\n    t_relay();";
    if (cfg.find(relay) == std::string::npos)
        return nullptr;
    kx7_e2e::replace_all(
        cfg, relay, "record_route();\n    $du = \"sip:127.0.0.1:" + std::to_string(callee) + "\";\n    t_relay();");
    kx7_e2e::replace_all(cfg, "@PORT@", std::to_string(port));
    kx7_e2e::replace_all(cfg, "@USER@", "2001");
    kx7_e2e::replace_all(cfg, "@PASSWORD@", "secret");
    return kx7_e2e::start_kamailio(dir, cfg, port);
}

TEST_F(Kx7Peers, RegistersAtKamailioAndAKeypadCallReachesSipp)
{
    ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("sipp")) << "kamailio and sipp are needed";
    const unsigned short proxy = e2e::freeUdpPort(), callee_port = e2e::freeUdpPort();
    auto kamailio = start_kamailio(folder_, proxy, callee_port);
    ASSERT_TRUE(kamailio) << e2e::readFile(folder_ + "/kamailio.log");
    configure(configuration("",
        "DEVICE_ID=2001\nREGISTER_W_PROXY=Yes\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(proxy) +
            "\nAUTH_PASSWORD=secret\n"));
    start_on_console("-hif lo -hip 127.0.0.1");
    // Idle after the registrar's 200 (a refusal would hold the start-up screen with "Rejected").
    ASSERT_TRUE(shows_idle()) << display() << log();
    EXPECT_EQ(log().find("Main config corrupted"), std::string::npos);

    // SIPp answers the call that the proxy relays to it.
    const std::string messages = folder_ + "/callee.log";
    e2e::writeFile(folder_ + "/callee.xml", kx7_e2e::kCallee);
    e2e::Peer callee(
        {"sipp", "-sf", folder_ + "/callee.xml", "-i", "127.0.0.1", "-p", std::to_string(callee_port), "-m", "1",
            "-timeout", "60", "-timeout_error", "-nostdin", "-trace_msg", "-message_file", messages},
        folder_ + "/sipp.log");
    ASSERT_TRUE(e2e::waitUdpBound(callee_port, 5000)) << e2e::readFile(folder_ + "/sipp.log");
    auto seen = [&] { return e2e::readFile(messages); };

    // Off hook (the console is an xterm: its Home key, sent as bytes since tmux would send its own),
    // the number, and the dial time-out places the call through the proxy.
    keys("-H 1b 4f 48");
    keys("5 5 1 2");
    ASSERT_TRUE(wait_for([&] { return seen().find("ACK sip:") != std::string::npos; }, 30)) << seen() << display();
    EXPECT_NE(seen().find("INVITE sip:5512@127.0.0.1:" + std::to_string(proxy)), std::string::npos) << seen();
    EXPECT_NE(seen().find("<sip:2001@"), std::string::npos) << seen();
    EXPECT_NE(seen().find("Record-Route:"), std::string::npos);
    // On hook: the BYE goes through the proxy and ends SIPp's call.
    keys("-H 1b 4f 48");
    EXPECT_EQ(callee.wait(20000), 0) << seen();
    EXPECT_NE(seen().find("BYE sip:"), std::string::npos);
    EXPECT_TRUE(shows_idle(20)) << display();
    EXPECT_EQ(log().find("ERROR: AddressSanitizer"), std::string::npos);
}

// A registrar that answers the REGISTER with 403.
const char* const refusing_registrar = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refuse">
  <recv request="REGISTER" />
  <send>
    <![CDATA[

      SIP/2.0 403 Forbidden
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";

TEST_F(Kx7Peers, RegistrarRefusalShowsRejectedWhileTheTimeRuns)
{
    ASSERT_TRUE(e2e::programExists("sipp")) << "sipp is needed";
    const std::string scenario = folder_ + "/refuse.xml";
    e2e::writeFile(scenario, refusing_registrar);
    const unsigned short port = e2e::freeUdpPort();
    e2e::Peer registrar({"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1", "-timeout",
                            "60", "-nostdin", "-trace_msg", "-message_file", folder_ + "/registrar.log"},
        folder_ + "/sipp.log");
    ASSERT_TRUE(e2e::waitUdpBound(port, 5000)) << e2e::readFile(folder_ + "/sipp.log");
    configure(configuration("",
        "DEVICE_ID=2001\nREGISTER_W_PROXY=Yes\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(port) +
            "\nREGISTRAR_ADDR=127.0.0.1\nREGISTRAR_PORT=" + std::to_string(port) + "\n"));
    start_on_console("-hif lo -hip 127.0.0.1");
    ASSERT_TRUE(shows("SIP registration")) << display() << log();
    ASSERT_TRUE(shows("Rejected", 30)) << display() << e2e::readFile(folder_ + "/registrar.log");
    EXPECT_EQ(registrar.wait(10000), 0);
    EXPECT_NE(e2e::readFile(folder_ + "/registrar.log").find("REGISTER sip:"), std::string::npos);
    // The elapsed time on row 2 goes on counting after the refusal.
    const std::string first = display().substr(34);
    EXPECT_TRUE(
        wait_for([&] { return display().substr(34) != first && display().find("Rejected") != std::string::npos; }, 10))
        << first << " / " << display();
    EXPECT_EQ(display().find("Fail to Register"), std::string::npos);
}

TEST_F(Kx7Peers, SilentNameServerShowsResolvingWithTheHostName)
{
    // The resolver file of this mount namespace names a server on loopback that takes queries and
    // never answers.
    const std::string resolv = folder_ + "/resolv.conf";
    e2e::writeFile(resolv, "nameserver 127.0.0.1\noptions timeout:6 attempts:1\n");
    ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    configure(configuration("", "DEVICE_ID=2001\nREGISTER_W_PROXY=Yes\nPROXY_ADDR=registrar.kx7-test.invalid\n"));
    start_on_console("-hif lo -hip 127.0.0.1");
    // The host name is cut to its first 15 characters on row 1.
    ASSERT_TRUE(shows("Resolving       |registrar.kx7-t")) << display() << log();
    // The query reached the server.
    pollfd p {silent, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    close(silent);
}

// The cable pulled for less than the link watch's 2.2 s changes nothing; pulled for longer, the phone
// shows "Not connected" and restarts (status 75) when the link returns.
TEST_F(Kx7Peers, LinkLossShortIsSkippedLongRestartsWhenTheLinkReturns)
{
    configure(configuration("", ""));
    start_embedded({});
    ASSERT_TRUE(web_page_served()) << log();
    const int fifo = open((data_ + "/board/link").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    auto cable = [&](bool up) {
        const std::string line = up ? "incaip_lan up\n" : "incaip_lan down\n";
        ASSERT_EQ(write(fifo, line.data(), line.size()), ssize_t(line.size()));
    };
    auto logged = [&](const std::string& text, size_t from, int seconds) {
        return wait_for([&] { return log().find(text, from) != std::string::npos; }, seconds);
    };

    cable(false);
    ASSERT_TRUE(logged("Ethernet DOWN", 0, 20)) << log();
    cable(true);
    ASSERT_TRUE(logged("Ethernet UP after <2 sec DOWN, skip reboot", 0, 20)) << log();
    // Past the link watch's time: no time-out fires for the bounce.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_EQ(log().find("Ethernet DOWN >2 sec"), std::string::npos);
    EXPECT_EQ(exit_status(0), -1);

    const size_t mark = log().size();
    cable(false);
    ASSERT_TRUE(logged("Ethernet DOWN >2 sec, trigger event", mark, 20)) << log();
    EXPECT_TRUE(screen_shows("Not connected", 20)) << out();
    EXPECT_EQ(exit_status(0), -1);
    cable(true);
    EXPECT_EQ(exit_status(60), 75) << log();
    const std::string text = log();
    const size_t back = text.find("Ethernet UP after >2 sec DOWN, reboot", mark);
    ASSERT_NE(back, std::string::npos) << text;
    EXPECT_NE(text.find("Restarting phone...", back), std::string::npos);
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos);
    close(fifo);
}

// With the debug sockets on, "-rt" without a port serves the debug terminal on TCP port 8023; "quit"
// there ends the program in order with status 0.
TEST_F(Kx7Peers, RemoteTerminalQuitEndsTheProgramWithZero)
{
    configure(configuration("", "", "DEBUG_SOCKETS=Yes\n"));
    start_embedded({"-rt"});
    ASSERT_TRUE(web_page_served()) << log();
    int fd = -1;
    ASSERT_TRUE(wait_for(
        [&] {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(8023);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                return true;
            close(fd);
            return false;
        },
        90))
        << log();
    std::string received;
    auto read_until = [&](const std::string& text) {
        return wait_for(
            [&] {
                pollfd p {fd, POLLIN, 0};
                char buffer[1024];
                ssize_t n;
                if (poll(&p, 1, 100) == 1 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                    received.append(buffer, size_t(n));
                return received.find(text) != std::string::npos;
            },
            30);
    };
    ASSERT_TRUE(read_until("Password: ")) << received;
    const std::string login = "573920\r\n";
    ASSERT_EQ(send(fd, login.data(), login.size(), MSG_NOSIGNAL), ssize_t(login.size()));
    const std::string quit = "quit\r";
    ASSERT_EQ(send(fd, quit.data(), quit.size(), MSG_NOSIGNAL), ssize_t(quit.size()));
    EXPECT_EQ(exit_status(60), 0) << log();
    // While the client is logged in the log goes to it: the first steps are read there, the rest
    // in the log file.
    read_until("Shutdown embeded terminal...");
    close(fd);
    const std::string text = log();
    const std::string both = received + text;
    size_t at = 0;
    for (const char* step : {"Shutdown audio...", "Shutdown UI...", "Shutdown hardware...", "Shutdown GTimer...",
             "Shutdown embeded terminal...", "Shutdown tterm...", "Shutdown SIP...", "Terminating phone...",
             "Shutdown lcd_display...", "Shutdown WEB Server...", "Shutdown NTP time service...",
             "Shutdown ConfigManager...", "============ Stop"}) {
        at = both.find(step, at);
        ASSERT_NE(at, std::string::npos) << step << "\n" << both;
    }
    EXPECT_EQ(text.find("Restarting phone"), std::string::npos);
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos);
}

// A connection to the debug terminal (127.0.0.1:8023) from the loopback address given, and what it
// received.
class RtClient {
public:
    explicit RtClient(const std::string& source)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from {}, to {};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        to.sin_port = htons(8023);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RtClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send_text(const std::string& text) { (void)!send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads until the text came (true), the connection closed or the time ran out.
    bool read_until(const std::string& text, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (received.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p {fd_, POLLIN, 0};
            char buffer[1024];
            if (left <= 0 || poll(&p, 1, int(left)) != 1)
                return false;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            received.append(buffer, size_t(n));
        }
        return true;
    }
    std::string received;

private:
    int fd_ = -1;
};

// Logs in from the address and gets the shell's prompt; false when refused or not in time (the prompt
// within the time given, the shell within 30 s).
bool administrator_logs_in(const std::string& source, int ms)
{
    RtClient admin(source);
    if (!admin.connected() || !admin.read_until("Password: ", ms))
        return false;
    admin.send_text("573920\r");
    admin.send_text("\r");
    return admin.read_until("KX7 > ", ms);
}

class Kx7RemoteTerminal : public Kx7Peers {
protected:
    void SetUp() override
    {
        Kx7Peers::SetUp();
        configure(configuration("", "", "DEBUG_SOCKETS=Yes\n"));
        start_embedded({"-rt"});
        ASSERT_TRUE(wait_for([] { return RtClient("127.0.0.1").read_until("Password: ", 1000); }, 90)) << log();
    }
};

// 250 addresses guess for a minute, eight at a time: all together get no more wrong passwords checked
// than the shared budget gives (five, then one every five seconds), and meanwhile the administrator,
// from an address that never guessed wrong, gets in: "quit" there ends the program.
TEST_F(Kx7RemoteTerminal, GuessingFromManyAddressesKeepsToTheBudgetAndTheAdministratorGetsIn)
{
    std::atomic<int> checked {0};
    std::atomic<bool> attacking {true};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> attackers;
    for (int t = 0; t < 8; ++t)
        attackers.emplace_back([&, t] {
            for (int round = 0; attacking; ++round) {
                const int host = 2 + t + 8 * (round % 32);
                if (host > 251)
                    continue;
                RtClient c("127.0.0." + std::to_string(host));
                if (!c.connected() || !c.read_until("Password: ", 1000))
                    continue;
                const std::string guess = std::to_string(100000 + round);
                c.send_text("9" + guess + "\r");
                if (c.read_until("Login incorrect", 2000))
                    ++checked;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // A person retries a refused connection after a moment, and waits for the answer to the password.
    std::string seen;
    const bool admitted = wait_for(
        [&seen] {
            RtClient admin("127.0.0.254");
            if (!admin.connected() || !admin.read_until("Password: ", 3000))
                return false;
            admin.send_text("573920\r");
            const bool in = admin.read_until("Password: \r\n", 30000) && !admin.read_until("Login incorrect", 500);
            if (in)
                admin.send_text("quit\r");
            seen += admin.received.substr(0, 200) + "\n----\n";
            return in;
        },
        45);
    const int status = admitted ? exit_status(60) : -1;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    attacking = false;
    for (auto& a : attackers)
        a.join();
    EXPECT_TRUE(admitted) << seen;
    EXPECT_EQ(status, 0) << log();
    RecordProperty(
        "checked_wrong_passwords", std::to_string(checked.load()) + " in " + std::to_string(seconds.count()) + " s");
    EXPECT_GT(checked.load(), 0);
    EXPECT_LE(checked.load(), 5 + int(seconds.count()) / 5 + 1) << seconds.count() << " s";
}

// A stranger who connects every 0.3 s and types nothing never closes the administrator's prompt: ten
// logins out of ten get in.
TEST_F(Kx7RemoteTerminal, AStrangerReconnectingDoesNotKeepTheAdministratorOut)
{
    std::atomic<bool> going {true};
    std::thread stranger([&] {
        std::vector<std::unique_ptr<RtClient>> open;
        while (going) {
            open.push_back(std::make_unique<RtClient>("127.0.0.2"));
            if (open.size() > 10)
                open.erase(open.begin());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    int logins = 0;
    for (int i = 0; i < 10; ++i)
        logins += administrator_logs_in("127.0.0.1", 10000) ? 1 : 0;
    going = false;
    stranger.join();
    EXPECT_EQ(logins, 10) << log();
}

}  // namespace
