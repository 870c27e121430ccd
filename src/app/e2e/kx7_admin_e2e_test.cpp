// The program kx7 against real peers, driven as a user and an administrator would: the administrator
// screens on the console under tmux (a new outbound proxy port, the restart that follows, the
// registration at Kamailio on that port; a STUN server address and the STUN service's start), and the
// remote debug terminal over TCP (its command list, key emulation placing a call that SIPp answers,
// the debug groups changed, saved and reloaded).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <ctime>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

using Clock = std::chrono::steady_clock;

using kx7_e2e::wait_for;
std::string run(const std::string& command) { return kx7_e2e::output_of(command); }

// A client of the remote debug terminal: logs in with the password, then runs command lines and
// returns what the shell printed before its next prompt.
class DebugClient {
public:
    ~DebugClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Connects from the local address given (loopback's 127.0.0.1 by default).
    bool Connect(unsigned short port, const char* from = nullptr)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        pending_.clear();
        if (from) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = inet_addr(from);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return false;
        }
        // Tried before the phone listens, a connection whose own port happens to be the one asked for
        // connects to itself and holds the port the phone is about to bind: it is let go at once (its
        // address reusable) and counts as not connected.
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return false;
        sockaddr_in own {};
        socklen_t size = sizeof own;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &size) == 0 && own.sin_port == to.sin_port &&
            own.sin_addr.s_addr == to.sin_addr.s_addr) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }
    // Everything received up to and including the first `until` (or all of it after ms without one).
    // What came behind it (log lines printed after the prompt) is kept for the next read.
    std::string ReadUntil(const std::string& until, int ms)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        size_t found = std::string::npos;
        while ((found = pending_.find(until)) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = found == std::string::npos ? pending_.size() : found + until.size();
        std::string text = pending_.substr(0, end);
        pending_.erase(0, end);
        all += text;
        return text;
    }
    void Send(const std::string& line)
    {
        const std::string data = line + "\r";
        ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    }
    std::string Command(const std::string& line)
    {
        Send(line);
        return ReadUntil("KX7 > ", 10000);
    }
    // True when the phone ended the connection within 10 s; what it sent is kept in all.
    bool Closed()
    {
        ReadUntil(std::string(1, '\0'), 10000);
        char c;
        const ssize_t n = recv(fd_, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    std::string all;

private:
    int fd_ = -1;
    std::string pending_;  // received, not yet returned
};

// The resident memory of the kx7 program started under the pane (kB), 0 when not found.
long ResidentKb(const std::string& folder)
{
    const std::string pid = kx7_e2e::output_of("pgrep -n -f '^" + folder + "/bin/kx7'");
    const std::string status = e2e::readFile("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// A TCP connection to the port from the local address that sends the bytes and closes at once.
void HitAndRun(unsigned short port, const std::string& from, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(from.c_str());
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // The phone's first words (prompt or refusal) show it took the connection: the next one
        // then never meets a full backlog.
        pollfd p {fd, POLLIN, 0};
        poll(&p, 1, 1000);
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    close(fd);
}

// The phone's proxy and registrar in one: a REGISTER is answered 200; an INVITE is answered with
// ringing and 200 and the call runs until the phone's BYE. The INVITE sent again (by a loaded phone
// whose retransmission timer ran out before it took the 200 in) is answered with the 200 again. Each
// transaction of its own Call-ID starts the scenario again, so the registration and the call are two
// of its calls.
const char* const kProxy = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar and callee">
  <recv request="REGISTER" optional="true" next="register" />
  <recv request="INVITE" />
  <send>
    <![CDATA[

      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <label id="answer" />
  <send retrans="500">
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=callee 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="INVITE" optional="true" next="answer" />
  <recv request="ACK" />
  <recv request="BYE" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <nop next="end" />
  <label id="register" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag02[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:]
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
  <label id="end" />
</scenario>
)";

class Kx7Admin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(kx7_e2e::enter_private_network());
        folder_ = e2e::tempDir();
        phone_port_ = e2e::freeUdpPort();
        data_ = folder_ + "/data";
        pane_ = kx7_e2e::Kx7Tmux(folder_);
        // The program beside its files, in a folder of the test: "dg save" writes its settings file
        // beside the program, never into the build tree other runs start from.
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder_ + "/bin").c_str(), 0700), 0);
        ASSERT_TRUE(test_peers::link_program_into(KX7_PROGRAM, folder_ + "/bin", {}));
    }
    void TearDown() override
    {
        kx7_e2e::expect_clean_exit(pane_.stop(), folder_);
        // Every run of the restart loop ended with 75 but the last.
        const std::string statuses = Statuses();
        for (size_t at = 0, end; (end = statuses.find('\n', at)) != std::string::npos && end + 1 < statuses.size();
             at = end + 1)
            EXPECT_EQ(statuses.substr(at, end - at), "75") << statuses << kx7_e2e::sanitizer_reports(folder_);
        if (HasFailure())
            printf("kx7 log:\n%s\n", e2e::readFile(data_ + "/kx7.log").c_str());
    }
    // Writes the stored configuration (sections and keys) and starts kx7 on the pane's console in the
    // restart loop of ./run: a run ending with 75 is started again; each status goes to "statuses".
    void Start(const std::string& config, const std::string& args)
    {
        e2e::writeFile(data_ + "/QelWren.cfg", kx7_e2e::phone_configuration(config));
        ASSERT_TRUE(pane_.start(data_, folder_ + "/bin/kx7", args, true));
    }
    // Starts kx7 in the embedded run with the remote debug terminal on a free port, which it returns.
    unsigned short StartWithDebugTerminal()
    {
        const unsigned short rt = e2e::freeTcpPort();
        Start(SipConfig(e2e::freeUdpPort(), false) + "[GENERAL_INFO]\nDEBUG_SOCKETS=Yes\n",
            "-embedded -rt " + std::to_string(rt));
        return rt;
    }
    // The top-left 16 by 3 of the pane, rows joined by "|", trailing blanks removed.
    std::string Display() { return pane_.display(true); }
    // Waits (up to 60 s on a loaded machine) until the display starts with the text.
    bool Shows(const std::string& text)
    {
        return wait_for([&] { return Display().rfind(text, 0) == 0; }, 60);
    }
    void Keys(const std::string& keys) { ASSERT_TRUE(pane_.keys(keys)); }
    // The keypad's function key followed by a key: '+' Menu, '-' Enter, '&' Escape.
    void Function(const char* key) { Keys(kx7_e2e::function_then(std::string("-- '") + key + "'")); }
    void Enter() { Function("-"); }
    void Escape() { Function("&"); }
    void Menu() { Function("+"); }
    // SIPp as the phone's registrar and proxy (kProxy) on the port, its messages in the folder; it ends
    // after the calls (the registration is one). Null when SIPp is missing or did not start.
    // media: the RTP port its answer names (0: SIPp's own).
    static std::unique_ptr<e2e::Peer> StartProxy(
        const std::string& dir, unsigned short port, int calls, unsigned short media = 0)
    {
        if (!e2e::programExists("sipp"))
            return nullptr;
        std::string scenario = kProxy;
        if (media != 0)
            kx7_e2e::replace_all(scenario, "m=audio [media_port]", "m=audio " + std::to_string(media));
        e2e::writeFile(dir + "/proxy.xml", scenario);
        auto sipp = std::make_unique<e2e::Peer>(
            std::vector<std::string> {"sipp", "-sf", dir + "/proxy.xml", "-i", "127.0.0.1", "-p", std::to_string(port),
                "-m", std::to_string(calls), "-timeout", "120", "-timeout_error", "-nostdin", "-trace_msg",
                "-message_file", dir + "/messages.log"},
            dir + "/sipp.log");
        return e2e::waitUdpBound(port, 5000) ? std::move(sipp) : nullptr;
    }
    // Starts kx7 in unit-test mode (at 127.0.0.1, trusting a manager there) and waits until its
    // query server answers the scripted manager; the manager's script and reply port are kept.
    void StartUnitTestMode(const std::string& config, const std::string& args)
    {
        setenv("KX7_UTM_MANAGERS", "127.0.0.1", 1);
        Start(config, args + " -t -hip 127.0.0.1");
        unsetenv("KX7_UTM_MANAGERS");
        ASSERT_TRUE(wait_for(
            [&] {
                return run("timeout 5 python3 " + test_peers::shell_word(manager) + " query 9997 " + reply_port +
                           " 2>&1")
                           .find("REPLY app=28") != std::string::npos;
            },
            90));
    }
    const std::string manager = e2e::source("src/diag/testdata/utm_manager.py");
    const std::string reply_port = std::to_string(e2e::freeUdpPort());
    // Waits (up to 90 s) for the idle screen: the clock shows and the start-up's TFTP lines are gone.
    void WaitForIdle()
    {
        ASSERT_TRUE(wait_for(
            [&] { return Display().find(':') != std::string::npos && Display().find("TFTP") == std::string::npos; },
            90))
            << Display();
    }
    // Opens the main menu from the idle screen, goes to "Pswd Settings" and logs in as administrator.
    void LogIn()
    {
        WaitForIdle();
        Menu();
        ASSERT_TRUE(Shows("Menu|>Phone Book")) << Display();
        Keys("Down Down Down");
        ASSERT_TRUE(Shows("Menu| User Settings|>Pswd Settings")) << Display();
        Enter();
        ASSERT_TRUE(Shows("Pswd Settings|>Password| IP Settings")) << Display();
        Enter();
        ASSERT_TRUE(Shows("PSettings | Pswd|>Enter password")) << Display();
        Keys("5 7 3 9 2 0");
        ASSERT_TRUE(Shows("PSettings | Pswd|>Enter password|******")) << Display();
        Enter();
        ASSERT_TRUE(Shows("PSettings | Pswd|>Log out| Change")) << Display();
        Escape();
        ASSERT_TRUE(Shows("Pswd Settings|>Password| IP Settings")) << Display();
    }
    // Opens Information > Times from the idle screen.
    void OpenTimes()
    {
        WaitForIdle();
        Menu();
        ASSERT_TRUE(Shows("Menu|>Phone Book| Information")) << Display();
        Keys("Down");
        Enter();
        ASSERT_TRUE(Shows("Information|>Times| Communications")) << Display();
        Enter();
        ASSERT_TRUE(Shows("Info | Times|")) << Display();
    }
    // Types into an open editor whose field (row 2, after the mark) shows `old`: the Down key erases its characters
    // first (the first press on a field's start moves to its end), then each key is typed once the
    // display shows the one before, as a person keys them.
    void Retype(const std::string& old, const std::string& value)
    {
        for (size_t i = 0; i <= old.size(); ++i)
            Keys("Down");
        // The rows above the field and the mark in column 0 of row 2.
        const std::string prefix = Display().substr(0, Display().rfind('|') + 2);
        ASSERT_TRUE(wait_for([&] { return Display() == prefix; }, 10)) << Display();
        // A second '.' (the star key) within 800 ms of the first opens the character picker: the dots
        // of an address are keyed further apart, counted from when the phone showed the last one (it had
        // taken the key then; on a loaded machine the key may reach it well after it was sent).
        auto last_dot = Clock::now() - std::chrono::seconds(1);
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '.') {
                const auto ready = last_dot + std::chrono::milliseconds(900);
                if (Clock::now() < ready)
                    poll(nullptr, 0,
                        static_cast<int>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(ready - Clock::now()).count()));
            }
            Keys(std::string("'") + value[i] + "'");
            ASSERT_TRUE(wait_for([&] { return Display() == prefix + value.substr(0, i + 1); }, 10)) << Display();
            if (value[i] == '.')
                last_dot = Clock::now();
        }
    }
    std::string Statuses() { return e2e::readFile(data_ + "/statuses"); }

    std::string folder_, data_;
    kx7_e2e::Kx7Tmux pane_;

    // A SIP configuration for the proxy on 127.0.0.1 at the port; registration as the flag says.
    std::string SipConfig(unsigned short proxy_port, bool register_w_proxy, const std::string& net = "")
    {
        return kx7_e2e::loopback_network(net) + "[SIP_CONFIG]\nPHONE_SIP_PORT=" + std::to_string(phone_port_) +
            "\nDEVICE_ID=2001\nAUTH_PASSWORD=secret\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(proxy_port) +
            "\nREGISTER_W_PROXY=" + (register_w_proxy ? "Yes" : "No") + "\nVALIDATE_SIP_MSG=No\nUSE_DNS_SRV=No\n";
    }

    unsigned short phone_port_ = 0;
};

// The outbound proxy's port changed on the administrator screens: leaving the menu saves, the phone
// restarts with 75, and the next run registers at Kamailio on the new port.
TEST_F(Kx7Admin, NewProxyPortRestartsThePhoneAndItRegistersThere)
{
    ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("tshark")) << "kamailio and tshark are needed";
    e2e::Kamailio kamailio("2001", "secret");
    const unsigned short silent = e2e::freeUdpPort();
    ASSERT_NE(silent, kamailio.port);
    std::string config = SipConfig(silent, true);
    config.replace(config.find("PROXY_ADDR=127.0.0.1"), 20, "PROXY_ADDR=");
    Start(config, "");
    LogIn();
    Keys("Down Down");
    ASSERT_TRUE(Shows("Pswd Settings| IP Settings|>SIP Settings")) << Display();
    Enter();
    ASSERT_TRUE(Shows("PSettings | SIP|>Outbound proxy| Backup proxy")) << Display();
    Enter();
    ASSERT_TRUE(Shows("Outbound proxy|>Address| Port")) << Display();
    Enter();
    // The address field is empty: row 2 holds the mark alone.
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string d = Display();
            return d.find("Address") != std::string::npos && d.size() > 2 && d.compare(d.size() - 2, 2, "|>") == 0;
        },
        20))
        << Display();
    Retype("", "127.0.0.1");
    Enter();
    ASSERT_TRUE(Shows("Outbound proxy|>Address| Port")) << Display();
    Keys("Down");
    Enter();
    ASSERT_TRUE(Shows("Outbound proxy|Port|>" + std::to_string(silent))) << Display();
    Retype(std::to_string(silent), std::to_string(kamailio.port));
    ASSERT_TRUE(Shows("Outbound proxy|Port|>" + std::to_string(kamailio.port))) << Display();
    e2e::Capture capture(kamailio.port);
    Enter();
    // Menu leaves the settings: the main menu saves and the phone restarts (should the main menu
    // stay open, Menu once more leaves it).
    ASSERT_TRUE(Shows("Outbound proxy| Address|>Port")) << Display();
    Menu();
    ASSERT_TRUE(wait_for([&] { return Statuses() == "75\n" || Display().rfind("Menu|", 0) == 0; }, 60)) << Display();
    if (Statuses().empty())
        Menu();
    ASSERT_TRUE(wait_for([&] { return Statuses() == "75\n"; }, 60)) << Statuses() << Display();
    const std::string stored = e2e::readFile(data_ + "/QelWren.cfg");
    EXPECT_NE(stored.find("PROXY_ADDR=127.0.0.1\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("PROXY_PORT=" + std::to_string(kamailio.port) + "\n"), std::string::npos) << stored;
    // The second run registers at the new port: Kamailio's 200 to the phone's REGISTER.
    const std::string filter = "tshark -r " + capture.file +
        " -Y 'sip.CSeq.method == \"REGISTER\" && sip.Status-Code == 200' 2>/dev/null | wc -l";
    EXPECT_TRUE(wait_for([&] { return std::atoi(run(filter).c_str()) > 0; }, 60))
        << run("tshark -r " + capture.file + " 2>/dev/null") << kamailio.Log();
    EXPECT_EQ(Statuses(), "75\n");
}

// A STUN server address entered where none was starts the STUN service about a second later: the
// responder sees the first binding request no sooner than that.
TEST_F(Kx7Admin, StunServiceStartsAboutASecondAfterTheAddressIsEntered)
{
    const std::string log = folder_ + "/stun.log";
    e2e::Peer responder(
        {"/usr/bin/python3", e2e::source("src/net/stun_test_responder.py"), "open", log}, folder_ + "/stun.out");
    ASSERT_TRUE(wait_for([&] { return e2e::readFile(folder_ + "/stun.out").find('\n') != std::string::npos; }, 20));
    const int stun_port = std::atoi(e2e::readFile(folder_ + "/stun.out").c_str());
    ASSERT_GT(stun_port, 0);
    Start(SipConfig(e2e::freeUdpPort(), false, "STUN_SERVER_PORT=" + std::to_string(stun_port) + "\n"), "");
    LogIn();
    Keys("Down");
    Enter();
    ASSERT_TRUE(Shows("PSettings | IP")) << Display();
    for (int i = 0; i < 10; ++i)
        Keys("Down");
    ASSERT_TRUE(wait_for([&] { return Display().find("Stun server") != std::string::npos; }, 10)) << Display();
    Enter();
    ASSERT_TRUE(Shows("PSettings | Stun|>Address")) << Display();
    Enter();
    ASSERT_TRUE(Shows("Stun server|Address")) << Display();
    Retype("", "127.0.0.1");
    EXPECT_EQ(e2e::readFile(log), "");
    const auto entered = Clock::now();
    Enter();
    ASSERT_TRUE(wait_for([&] { return !e2e::readFile(log).empty(); }, 20)) << Display();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - entered).count();
    EXPECT_GE(after, 950);
    EXPECT_LT(after, 6000);
}

// The information screens from the main menu: the times' six pages in a ring (Down past the last
// comes back to the first), the location's "<None>", and the manufacturing page's MAC address as
// twelve upper-case hexadecimal digits.
TEST_F(Kx7Admin, InformationScreensRingThroughTheirPages)
{
    Start(SipConfig(e2e::freeUdpPort(), false) + "[GENERAL_INFO]\nSEL_LOCATION=\n", "");
    OpenTimes();
    const char* const labels[] = {
        "Offset from GMT", "Location", "Powered on", "Connected", "Registered", "Total talk time"};
    for (int page = 0; page <= 6; ++page) {
        const std::string label = labels[page % 6];
        ASSERT_TRUE(wait_for([&] { return Display().find(label) != std::string::npos; }, 10))
            << page << " " << Display();
        if (page == 0) {
            EXPECT_NE(Display().find(" hours"), std::string::npos) << Display();
        }
        if (page == 1) {
            EXPECT_NE(Display().find("|<None>"), std::string::npos) << Display();
        }
        if (page < 6)
            Keys("Down");
    }
    Escape();
    ASSERT_TRUE(Shows("Information|>Times| Communications")) << Display();
    Keys("Down Down");
    Enter();
    ASSERT_TRUE(Shows("Info | Manfr|")) << Display();
    ASSERT_TRUE(wait_for([&] { return Display().find("MAC address|") != std::string::npos; }, 10)) << Display();
    const std::string mac = Display().substr(Display().rfind('|') + 1);
    ASSERT_EQ(mac.size(), 13u) << Display();
    EXPECT_EQ(mac[0], ' ');
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << mac;
}

// The Registered page of the times shows the moment the registration passed: on a PC the host's clock
// counts as set, so the moment shows as a date and time of this year (or the next or last, the phone's
// time zone aside), never the start of the epoch.
TEST_F(Kx7Admin, RegisteredPageShowsTheMomentTheRegistrationPassed)
{
    const unsigned short sipp_port = e2e::freeUdpPort();
    const std::string dir = e2e::tempDir();
    auto sipp = StartProxy(dir, sipp_port, 1);
    ASSERT_TRUE(sipp);
    Start(SipConfig(sipp_port, true), "");
    ASSERT_TRUE(
        wait_for([&] { return e2e::readFile(dir + "/messages.log").find("SIP/2.0 200 OK") != std::string::npos; }, 90))
        << e2e::readFile(dir + "/messages.log");
    OpenTimes();
    Keys("Down Down Down Down");
    ASSERT_TRUE(wait_for([&] { return Display().find("Registered|") != std::string::npos; }, 10)) << Display();
    const std::string shown = Display().substr(Display().rfind('|') + 1);
    int month = 0, day = 0, year = 0, hour = -1, minute = -1;
    ASSERT_EQ(std::sscanf(shown.c_str(), "%2d/%2d/%4d %2d:%2d", &month, &day, &year, &hour, &minute), 5) << Display();
    const time_t now = time(nullptr);
    tm utc {};
    gmtime_r(&now, &utc);
    EXPECT_LE(std::abs(year - (utc.tm_year + 1900)), 1) << Display();
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59) << Display();
}

// Logs in on the remote debug terminal of a kx7 started with it (a TCP port on loopback).
void LogInOverTcp(DebugClient& client, unsigned short port)
{
    ASSERT_TRUE(wait_for([&] { return client.Connect(port); }, 90));
    ASSERT_NE(client.ReadUntil("Password: ", 10000).find("Password: "), std::string::npos) << client.all;
    client.Send("573920");
    ASSERT_NE(client.Command("version").find("QelWren:Version="), std::string::npos) << client.all;
}

// The remote debug terminal: the password, the command list, key emulation seen on the display, the
// debug groups changed, saved, changed again and reloaded.
TEST_F(Kx7Admin, DebugTerminalListsCommandsEmulatesKeysAndKeepsDebugGroups)
{
    const unsigned short rt = StartWithDebugTerminal();
    DebugClient client;
    LogInOverTcp(client, rt);

    // "?" lists every row: the command table's 62 among them, in its order.
    const std::string list = client.Command("?");
    size_t at = 0;
    for (const char* row :
        {" alog                Audio log control.", " acal ", " key                 Emulating keypress",
            " text                text to LCD", " ut_print ", " bt                  Print current stack"}) {
        const size_t found = list.find(row, at);
        EXPECT_NE(found, std::string::npos) << row << "\n" << list;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_NE(list.find(" dg                  Debug group manipulations."), std::string::npos);

    // Off hook and the digits: the dialing screen shows the number; on hook leaves it. Keys reach a
    // line once the idle screen is up and the line sessions are there (SIP up).
    ASSERT_TRUE(wait_for([&] { return client.Command("screen").find("QelWren SIP Phon") != std::string::npos; }, 60))
        << client.all;
    ASSERT_TRUE(
        wait_for([&] { return client.Command("s_sess_print").find("Session 2: S_State_") != std::string::npos; }, 30))
        << client.all;
    client.Command("key OffHook");
    ASSERT_TRUE(wait_for([&] { return client.Command("screen").find("1. Call") != std::string::npos; }, 20))
        << client.all;
    client.Command("dig 2002");
    EXPECT_TRUE(wait_for([&] { return client.Command("screen").find("\n2002") != std::string::npos; }, 20))
        << client.all;
    client.Command("key OnHook");
    EXPECT_TRUE(wait_for([&] { return client.Command("screen").find("1. Call") == std::string::npos; }, 20))
        << client.all;

    // The debug groups: a level changed shows in the list, is saved, changed again, and the reload
    // brings back the saved one.
    client.Command("dg level 4 stun");
    EXPECT_NE(client.Command("dg").find(" stun                    true       4"), std::string::npos) << client.all;
    client.Command("dg save");
    const std::string ini = e2e::readFile(folder_ + "/bin/kx7.ini");
    EXPECT_NE(ini.find("[stun]\nenabled = 1\nmax_level = 4\n"), std::string::npos) << ini;
    client.Command("dg level 0 stun");
    EXPECT_NE(client.Command("dg").find(" stun                    true       0"), std::string::npos) << client.all;
    client.Command("dg reload");
    EXPECT_NE(client.Command("dg").find(" stun                    true       4"), std::string::npos) << client.all;
}

// The remote debug terminal against a password guesser: each wrong password makes the address wait
// longer (250, 500, 1000, 2000 ms), the fifth locks it out and the log says so; other addresses are
// not held up; a logged-in session is never ended by a new connection. Then 10,000 connections of
// junk and wrong passwords from many addresses: the session still answers and the memory is flat.
TEST_F(Kx7Admin, DebugTerminalSlowsAndLocksPasswordGuessesAndKeepsTheSession)
{
    kx7_e2e::small_quarantine();
    const unsigned short rt = StartWithDebugTerminal();
    DebugClient guesser;
    ASSERT_TRUE(wait_for([&] { return guesser.Connect(rt, "127.0.0.3"); }, 90));
    ASSERT_NE(guesser.ReadUntil("Password: ", 10000).find("Password: "), std::string::npos) << guesser.all;
    const auto started = Clock::now();
    int tries = 0;
    for (int connection = 0; connection < 2; ++connection) {
        if (connection == 1) {
            ASSERT_TRUE(guesser.Connect(rt, "127.0.0.3"));
            ASSERT_NE(guesser.ReadUntil("Password: ", 10000).find("Password: "), std::string::npos) << guesser.all;
        }
        for (int i = 0; i < 3 && tries < 5; ++i, ++tries) {
            guesser.Send("000000");
            const std::string answer = guesser.ReadUntil(tries == 4 ? "later\r\n"
                    : i == 2                                        ? "incorrect\r\n"
                                                                    : "Password: ",
                10000);
            ASSERT_NE(answer.find("Login incorrect"), std::string::npos) << guesser.all;
        }
        EXPECT_TRUE(guesser.Closed()) << guesser.all;
    }
    EXPECT_NE(guesser.all.find("Too many wrong passwords: try again later\r\n"), std::string::npos) << guesser.all;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 3750);
    // Locked: refused at once, even with the right password.
    ASSERT_TRUE(guesser.Connect(rt, "127.0.0.3"));
    EXPECT_TRUE(guesser.Closed());
    EXPECT_EQ(guesser.all.substr(guesser.all.rfind("Too many")), "Too many wrong passwords: try again later\r\n");
    EXPECT_TRUE(wait_for(
        [&] {
            return e2e::readFile(data_ + "/kx7.log")
                       .find("remote terminal: 127.0.0.3 locked for 300 s after 5 wrong passwords") !=
                std::string::npos;
        },
        20))
        << e2e::readFile(data_ + "/kx7.log");

    {
        // Another address logs in; a new connection meanwhile is refused and the session goes on.
        DebugClient admin;
        LogInOverTcp(admin, rt);
        DebugClient intruder;
        ASSERT_TRUE(intruder.Connect(rt, "127.0.0.5"));
        EXPECT_TRUE(intruder.Closed());
        EXPECT_EQ(intruder.all, "Remote terminal in use\r\n");
        EXPECT_NE(admin.Command("version").find("QelWren:Version="), std::string::npos) << admin.all;
    }
    const auto soak = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const std::string from = "127.0." + std::to_string(10 + i % 200) + "." + std::to_string(1 + i % 250);
            const std::string junk = i % 3 == 0 ? std::string("\xff\xfb\x01\0\r\n", 6)
                : i % 3 == 1                    ? std::string(3000, 'A') + "\r\n"
                                                : "wrong" + std::to_string(i) + "\n";
            HitAndRun(rt, from, junk);
        }
    };
    // The phone takes one connection at a time, in the order they came: a password prompt shows that
    // every connection sent before it has been dealt with. Right after the guesses the table may be
    // full of waiting addresses: a person tries again.
    const auto prompted = [&](DebugClient& client) {
        return wait_for(
            [&] {
                return client.Connect(rt) &&
                    client.ReadUntil("Password: ", 2000).find("Password: ") != std::string::npos;
            },
            30);
    };
    // A warm-up first: the phone's memory settles within a few thousand connections, once it has
    // worked through them (on a loaded machine well after the last was sent).
    soak(3000);
    {
        DebugClient settled;
        ASSERT_TRUE(prompted(settled)) << settled.all;
    }
    const long before = ResidentKb(folder_);
    soak(10000);
    DebugClient after;
    ASSERT_TRUE(prompted(after)) << after.all;
    after.Send("573920");
    EXPECT_NE(after.Command("version").find("QelWren:Version="), std::string::npos) << after.all;
    const long rss = ResidentKb(folder_);
    ASSERT_GT(before, 0);
    EXPECT_LE(rss - before, 1024) << before << " kB before, " << rss << " kB after";
}

// Forty addresses open the debug terminal's prompt and never type: the administrator still gets in
// within seconds.
TEST_F(Kx7Admin, DebugTerminalLetsTheAdministratorInWhileStrangersHoldPrompts)
{
    const unsigned short rt = StartWithDebugTerminal();
    std::vector<std::unique_ptr<DebugClient>> holders;
    for (int i = 0; i < 40; ++i) {
        holders.push_back(std::make_unique<DebugClient>());
        DebugClient& holder = *holders.back();
        const std::string from = "127.0.0." + std::to_string(10 + i);
        ASSERT_TRUE(wait_for([&] { return holder.Connect(rt, from.c_str()); }, 90));
        ASSERT_NE(holder.ReadUntil("Password: ", 10000).find("Password: "), std::string::npos) << from << holder.all;
    }
    const auto started = Clock::now();
    DebugClient admin;
    LogInOverTcp(admin, rt);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

// Strangers reconnecting to the debug terminal as fast as they can while the administrator is logged
// in: each connection, from one of many loopback addresses, is made without waiting and reset at once;
// two threads keep to 250,000 connections in 30 s between them for 10 s. The administrator's "help"
// answers within half a second all the while, and no notice of the refusals reaches the session: they
// are in kx7.log, which counts them.
TEST_F(Kx7Admin, DebugTerminalSessionStaysQuickWhileStrangersFloodTheDoor)
{
    const unsigned short rt = StartWithDebugTerminal();
    DebugClient admin;
    LogInOverTcp(admin, rt);
    ASSERT_NE(admin.Command("help").find("Print help on command"), std::string::npos) << admin.all;

    constexpr int kThreads = 2;
    constexpr int kPerSecond = 250000 / 30;
    const auto flood_time = std::chrono::seconds(10);
    std::atomic<bool> stop {false};
    std::atomic<long> made {0};
    const auto flooder = [&](int thread) {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(rt);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto started = Clock::now();
        for (long i = 0; !stop; ++i) {
            // Kept to the rate: connection i of this thread is not made before its time.
            const auto due = started + std::chrono::microseconds(i * 1000000 * kThreads / kPerSecond);
            if (Clock::now() < due)
                std::this_thread::sleep_until(due);
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in from {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr =
                htonl(0x7F000000u | static_cast<uint32_t>((20 + thread) << 16) | static_cast<uint32_t>(1 + i % 60000));
            const linger reset {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS))
                ++made;
            close(fd);
        }
    };
    std::vector<std::thread> flooders;
    for (int t = 0; t < kThreads; ++t)
        flooders.emplace_back(flooder, t);
    const auto flood_start = Clock::now();
    long slowest_ms = 0;
    int answers = 0;
    while (Clock::now() - flood_start < flood_time) {
        const auto asked = Clock::now();
        const std::string answer = admin.Command("help");
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        EXPECT_NE(answer.find("Print help on command"), std::string::npos) << answer;
        slowest_ms = std::max(slowest_ms, ms);
        ++answers;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    for (auto& f : flooders)
        f.join();
    EXPECT_LE(slowest_ms, 500) << "the slowest of " << answers << " answers";
    EXPECT_GE(made.load(), kPerSecond * 10 * 9 / 10);
    // The session heard nothing of the refusals; the log counts those it left out.
    EXPECT_EQ(admin.all.find("refus"), std::string::npos) << admin.all.substr(0, 4000);
    long refused = 0;
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string log = e2e::readFile(data_ + "/kx7.log");
            refused = 0;
            for (size_t at = 0; (at = log.find(" more refusals not logged", at)) != std::string::npos; ++at)
                refused += std::atol(log.c_str() + log.rfind(": ", at) + 2);
            return refused >= made.load() / 2;
        },
        30))
        << refused << " refusals counted in the log of " << made.load() << " connections";
    EXPECT_NE(admin.Command("version").find("QelWren:Version="), std::string::npos);
}

// The unit-test link in the running phone: discovery listens on loopback only; a querier the phone
// was not told to trust gets no connection; 10,000 bad datagrams later a trusted manager is
// connected to, registered and runs a command, and the memory is flat.
TEST_F(Kx7Admin, UnitTestLinkConnectsOnlyToTrustedManagersAndSurvivesJunk)
{
    kx7_e2e::small_quarantine();
    StartUnitTestMode(SipConfig(e2e::freeUdpPort(), false), "");
    // Not on another local address: the kernel finds no socket there.
    EXPECT_TRUE(e2e::udpRefused("127.0.0.2", 9997, 10000));
    // An untrusted querier: neither answered nor connected to.
    const std::string untrusted = run("timeout 10 python3 " + test_peers::shell_word(manager) +
        " from=127.0.0.2 wait=3 uqconn 9997 " + reply_port + " " + std::to_string(e2e::freeUdpPort()) + " drain 2>&1");
    EXPECT_NE(untrusted.find("NO_REPLY"), std::string::npos) << untrusted;
    EXPECT_EQ(untrusted.find("REPLY app="), std::string::npos) << untrusted;
    EXPECT_NE(untrusted.find("ASKED"), std::string::npos) << untrusted;
    EXPECT_EQ(untrusted.find("ACCEPTED"), std::string::npos) << untrusted;
    ASSERT_TRUE(wait_for(
        [&] { return e2e::readFile(data_ + "/kx7.log").find("refused: not a trusted manager") != std::string::npos; },
        20))
        << e2e::readFile(data_ + "/kx7.log");

    // Junk datagrams: empty, short, a huge length, a call number past the table, random bytes.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9997);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned seed = 7;
    const auto junk = [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::string d;
            switch (i % 5) {
            case 0:
                break;
            case 1:
                d = std::string("\x05", 1);
                break;
            case 2:
                d = std::string("\x05\x00\xff\x0f", 4) + std::string(100, '\x7f');
                break;
            case 3:
                d = std::string("\x63\x00\x04\x00\x00\x02zz", 8);
                break;
            default:
                for (int k = 0; k < 1 + i % 1400; ++k)
                    d += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
            }
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (i % 200 == 0)
                poll(nullptr, 0, 1);
        }
    };
    const auto flood = std::chrono::steady_clock::now();
    // A query answered shows that the phone has taken every datagram sent before it (one socket, in
    // order): junk still queued would otherwise reach the link made next (some of it reads as a close).
    const auto answered_query = [&] {
        return wait_for(
            [&] {
                return run("timeout 5 python3 " + test_peers::shell_word(manager) + " query 9997 " + reply_port +
                           " 2>&1")
                           .find("REPLY app=28") != std::string::npos;
            },
            120);
    };
    junk(3000);
    ASSERT_TRUE(answered_query());
    const long before = ResidentKb(folder_);
    junk(10000);
    ASSERT_TRUE(answered_query());
    // Asked to connect, the phone calls the querier on the manager's default port (after the junk still
    // queued before the request: on a loaded machine that takes a while, hence the long bounds).
    const std::string trusted = run("timeout 150 python3 " + test_peers::shell_word(manager) +
        " wait=120 uqconn 9997 " + reply_port + " 49003 ucmd=version 2>&1");
    EXPECT_NE(trusted.find("REGISTER app=28"), std::string::npos) << trusted;
    EXPECT_NE(trusted.find("UCMD_RESULT 0"), std::string::npos) << trusted;
    // The framework's complaints about the junk: at most 20 lines per 10 s since the first flood began,
    // and the count of the rest, written with the first complaint of a later period. A fast machine ends
    // the flood inside one period (and the socket drops part of it, so the count need not reach a
    // summary): a call number past the table now and then brings that later complaint.
    const std::string bad_call("\x63\x00\x04\x00\x00\x02zz", 8);
    std::string log;
    EXPECT_TRUE(wait_for(
        [&] {
            log = e2e::readFile(data_ + "/kx7.log");
            if (log.find("more lines not logged") != std::string::npos)
                return true;
            sendto(fd, bad_call.data(), bad_call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return false;
        },
        60));
    close(fd);
    int lines = 0;
    for (size_t at = 0; (at = log.find("Srpc::Lout RpcSrv", at)) != std::string::npos; ++at)
        ++lines;
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood).count();
    EXPECT_GT(lines, 0);
    EXPECT_LE(lines, 20 * (2 + seconds / 10)) << seconds << " s";
    const long rss = ResidentKb(folder_);
    ASSERT_GT(before, 0);
    EXPECT_LE(rss - before, 1024) << before << " kB before, " << rss << " kB after";
}

// The unit-test manager, trusted and connected over the real link, switches on the reports of the
// call subsystems and places a call through the debug shell: the line states (44), the stream's ends
// (79) and a gap in the far end's RTP sequence (77) reach it. It watches the display's first row (51)
// until the idle screen is up, as the start-up screen that stays a while after the registration ignores
// the keypad; then the digits follow the off-hook key at once.
TEST_F(Kx7Admin, CallReportsReachTheUnitTestManager)
{
    unsigned short far_port = 0;
    const int rtp = e2e::boundUdpSocket(INADDR_LOOPBACK, 0, &far_port);
    ASSERT_GE(rtp, 0);
    const unsigned short sipp_port = e2e::freeUdpPort();
    const std::string dir = e2e::tempDir();
    auto sipp = StartProxy(dir, sipp_port, 2, far_port);
    ASSERT_TRUE(sipp);
    StartUnitTestMode(SipConfig(sipp_port, true), "-embedded");
    ASSERT_TRUE(
        wait_for([&] { return e2e::readFile(dir + "/messages.log").find("SIP/2.0 200 OK") != std::string::npos; }, 60))
        << e2e::readFile(dir + "/messages.log");
    const std::string reports = folder_ + "/manager.log";
    e2e::Peer utm({"/usr/bin/python3", manager, "uqconn", "9997", reply_port, "49003", "ulctrl=0,2,44,51,77,79",
                      "ucmd=tscreen 0 0 16 900 100", "report=SIP Phon", "ucmd=tscreen 0 0 16 0", "ucmd=key OffHook",
                      "ucmd=dig 2002", "drain"},
        reports);
    ASSERT_TRUE(
        wait_for([&] { return e2e::readFile(dir + "/messages.log").find("ACK sip:") != std::string::npos; }, 60))
        << e2e::readFile(dir + "/messages.log") << e2e::readFile(reports);
    // The phone's RTP port, from its offer.
    const std::string messages = e2e::readFile(dir + "/messages.log");
    const size_t offer = messages.find("m=audio ", messages.find("INVITE sip:2002@"));
    ASSERT_NE(offer, std::string::npos) << messages;
    const int phone_rtp = std::atoi(messages.c_str() + offer + 8);
    ASSERT_GT(phone_rtp, 0);
    // Six packets in order, then one ten further on.
    sockaddr_in phone {};
    phone.sin_family = AF_INET;
    phone.sin_port = htons(static_cast<uint16_t>(phone_rtp));
    phone.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int seq : {1000, 1001, 1002, 1003, 1004, 1005, 1015}) {
        uint8_t packet[172] = {0x80, 0x00, uint8_t(seq >> 8), uint8_t(seq & 0xFF), 0, 0, uint8_t(seq >> 8),
            uint8_t(seq), 0x12, 0x34, 0x56, 0x78};
        memset(packet + 12, 0xFF, 160);
        ASSERT_EQ(sendto(rtp, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&phone), sizeof phone),
            ssize_t(sizeof packet));
        poll(nullptr, 0, 20);
    }
    EXPECT_TRUE(wait_for([&] { return e2e::readFile(reports).find("REPORT 77 1015,1006\n") != std::string::npos; }, 20))
        << e2e::readFile(reports);
    const std::string seen = e2e::readFile(reports);
    EXPECT_NE(seen.find("REPORT 79 send 127.0.0.1:" + std::to_string(far_port) + "=0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("REPORT 79 recv " + std::to_string(phone_rtp) + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("REPORT 44 LINE:1,S_State_In_Call,yes\n"), std::string::npos) << seen;
    close(rtp);
    // On hook from the console's debug shell ends the call.
    Keys("'key OnHook' Enter");
    EXPECT_TRUE(
        wait_for([&] { return e2e::readFile(dir + "/messages.log").find("BYE sip:") != std::string::npos; }, 30))
        << e2e::readFile(dir + "/messages.log");
}

// A call made by key emulation reaches SIPp, the phone's registrar and proxy, which answers it; on
// hook ends it. Keys are emulated once the idle screen is up (the start-up screen ignores them); the
// digits follow the off-hook key at once.
TEST_F(Kx7Admin, KeyEmulationCallReachesSipp)
{
    const unsigned short sipp_port = e2e::freeUdpPort();
    const std::string dir = e2e::tempDir();
    auto sipp = StartProxy(dir, sipp_port, 2);
    ASSERT_TRUE(sipp);
    const unsigned short rt = e2e::freeTcpPort();
    Start(SipConfig(sipp_port, true) + "[GENERAL_INFO]\nDEBUG_SOCKETS=Yes\n", "-embedded -rt " + std::to_string(rt));
    DebugClient client;
    LogInOverTcp(client, rt);
    // The phone registers first: calls go to the proxy that registration made the active one.
    ASSERT_TRUE(
        wait_for([&] { return e2e::readFile(dir + "/messages.log").find("SIP/2.0 200 OK") != std::string::npos; }, 60))
        << e2e::readFile(dir + "/messages.log");
    ASSERT_TRUE(wait_for([&] { return client.Command("screen").find("SIP Phon") != std::string::npos; }, 60))
        << client.all;
    client.Command("key OffHook");
    client.Command("dig 2002");
    ASSERT_TRUE(wait_for(
        [&] { return e2e::readFile(dir + "/messages.log").find("INVITE sip:2002@") != std::string::npos; }, 30))
        << e2e::readFile(dir + "/messages.log") << client.all;
    ASSERT_TRUE(
        wait_for([&] { return e2e::readFile(dir + "/messages.log").find("ACK sip:") != std::string::npos; }, 20))
        << e2e::readFile(dir + "/messages.log");
    client.Command("key OnHook");
    EXPECT_EQ(sipp->wait(20000), 0) << e2e::readFile(dir + "/messages.log") << e2e::readFile(dir + "/sipp.log");
}

}  // namespace
