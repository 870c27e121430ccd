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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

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
    bool Connect(unsigned short port)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        pending_.clear();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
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
            pollfd p{fd_, POLLIN, 0};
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
    std::string all;

private:
    int fd_ = -1;
    std::string pending_;  // received, not yet returned
};

// The phone's proxy and registrar in one: a REGISTER is answered 200; an INVITE is answered with
// ringing and 200 and the call runs until the phone's BYE. Each transaction of its own Call-ID starts
// the scenario again, so the registration and the call are two of its calls.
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
        const std::string program = KX7_PROGRAM;
        const std::string build = program.substr(0, program.rfind('/'));
        ASSERT_EQ(system(("mkdir -m 0700 " + data_ + " " + folder_ + "/bin && ln " + program + " " + folder_ + "/bin/kx7").c_str()), 0);
        ASSERT_EQ(system(("for f in " + build + "/*; do case $f in */kx7) ;; *) ln -s $f " + folder_ + "/bin/;; esac; done").c_str()), 0);
    }
    void TearDown() override
    {
        kx7_e2e::expect_clean_exit(pane_.stop(), folder_);
        // Every run of the restart loop ended with 75 but the last.
        const std::string statuses = Statuses();
        for (size_t at = 0, end; (end = statuses.find('\n', at)) != std::string::npos && end + 1 < statuses.size(); at = end + 1)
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
    // The top-left 16 by 3 of the pane, rows joined by "|", trailing blanks removed.
    std::string Display() { return pane_.display(true); }
    // Waits (up to 60 s on a loaded machine) until the display starts with the text.
    bool Shows(const std::string& text)
    {
        return wait_for([&] { return Display().rfind(text, 0) == 0; }, 60);
    }
    void Keys(const std::string& keys) { ASSERT_TRUE(pane_.keys(keys)); }
    // The keypad's function key followed by a key: '+' Menu, '-' Enter, '&' Escape.
    void Function(const char* key)
    {
        Keys("IC");
        Keys(std::string("-- '") + key + "'");
    }
    void Enter() { Function("-"); }
    void Escape() { Function("&"); }
    void Menu() { Function("+"); }
    // Opens the main menu from the idle screen, goes to "Pswd Settings" and logs in as administrator.
    void LogIn()
    {
        ASSERT_TRUE(wait_for([&] { return Display().find(':') != std::string::npos && Display().find("TFTP") == std::string::npos; }, 90))
            << Display();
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
        // of an address are keyed further apart.
        auto last_dot = Clock::now() - std::chrono::seconds(1);
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '.') {
                const auto ready = last_dot + std::chrono::milliseconds(900);
                if (Clock::now() < ready)
                    poll(nullptr, 0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ready - Clock::now()).count()));
                last_dot = Clock::now();
            }
            Keys(std::string("'") + value[i] + "'");
            ASSERT_TRUE(wait_for([&] { return Display() == prefix + value.substr(0, i + 1); }, 10)) << Display();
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
    ASSERT_TRUE(wait_for([&] {
        const std::string d = Display();
        return d.find("Address") != std::string::npos && d.size() > 2 && d.compare(d.size() - 2, 2, "|>") == 0;
    }, 20)) << Display();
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
    e2e::Peer responder({"/usr/bin/python3", e2e::source("src/net/stun_test_responder.py"), "open", log},
                        folder_ + "/stun.out");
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
    ASSERT_TRUE(wait_for([&] { return Display().find(':') != std::string::npos && Display().find("TFTP") == std::string::npos; }, 90))
        << Display();
    Menu();
    ASSERT_TRUE(Shows("Menu|>Phone Book| Information")) << Display();
    Keys("Down");
    Enter();
    ASSERT_TRUE(Shows("Information|>Times| Communications")) << Display();
    Enter();
    ASSERT_TRUE(Shows("Info | Times|")) << Display();
    const char* const labels[] = {"Offset from GMT", "Location", "Powered on", "Connected", "Registered", "Total talk time"};
    for (int page = 0; page <= 6; ++page) {
        const std::string label = labels[page % 6];
        ASSERT_TRUE(wait_for([&] { return Display().find(label) != std::string::npos; }, 10)) << page << " " << Display();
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
    const unsigned short rt = e2e::freeUdpPort();
    Start(SipConfig(e2e::freeUdpPort(), false) + "[GENERAL_INFO]\nDEBUG_SOCKETS=Yes\n", "-embedded -rt " + std::to_string(rt));
    DebugClient client;
    LogInOverTcp(client, rt);

    // "?" lists every row: the command table's 62 among them, in its order.
    const std::string list = client.Command("?");
    size_t at = 0;
    for (const char* row : {" alog                Audio log control.", " acal ", " key                 Emulating keypress",
                            " text                text to LCD", " ut_print ", " bt                  Print current stack"}) {
        const size_t found = list.find(row, at);
        EXPECT_NE(found, std::string::npos) << row << "\n" << list;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_NE(list.find(" dg                  Debug group manipulations."), std::string::npos);

    // Off hook and the digits: the dialing screen shows the number; on hook leaves it. Keys reach a
    // line once the idle screen is up and the line sessions are there (SIP up).
    ASSERT_TRUE(wait_for([&] { return client.Command("screen").find("QelWren SIP Phon") != std::string::npos; }, 60)) << client.all;
    ASSERT_TRUE(wait_for([&] { return client.Command("s_sess_print").find("Session 2: S_State_") != std::string::npos; }, 30))
        << client.all;
    client.Command("key OffHook");
    ASSERT_TRUE(wait_for([&] { return client.Command("screen").find("1. Call") != std::string::npos; }, 20)) << client.all;
    client.Command("dig 2002");
    EXPECT_TRUE(wait_for([&] { return client.Command("screen").find("\n2002") != std::string::npos; }, 20)) << client.all;
    client.Command("key OnHook");
    EXPECT_TRUE(wait_for([&] { return client.Command("screen").find("1. Call") == std::string::npos; }, 20)) << client.all;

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

// A call made by key emulation reaches SIPp, the phone's registrar and proxy, which answers it; on
// hook ends it. Keys are emulated once the idle screen is up (the start-up screen ignores them); the
// digits follow the off-hook key at once.
TEST_F(Kx7Admin, KeyEmulationCallReachesSipp)
{
    ASSERT_TRUE(e2e::programExists("sipp")) << "sipp is needed";
    const unsigned short sipp_port = e2e::freeUdpPort();
    const std::string dir = e2e::tempDir();
    e2e::writeFile(dir + "/proxy.xml", kProxy);
    e2e::Peer sipp({"sipp", "-sf", dir + "/proxy.xml", "-i", "127.0.0.1", "-p", std::to_string(sipp_port), "-m", "2", "-timeout",
                    "120", "-timeout_error", "-nostdin", "-trace_msg", "-message_file", dir + "/messages.log"},
                   dir + "/sipp.log");
    ASSERT_TRUE(e2e::waitUdpBound(sipp_port, 5000));
    const unsigned short rt = e2e::freeUdpPort();
    Start(SipConfig(sipp_port, true) + "[GENERAL_INFO]\nDEBUG_SOCKETS=Yes\n", "-embedded -rt " + std::to_string(rt));
    DebugClient client;
    LogInOverTcp(client, rt);
    // The phone registers first: calls go to the proxy that registration made the active one.
    ASSERT_TRUE(wait_for([&] { return e2e::readFile(dir + "/messages.log").find("SIP/2.0 200 OK") != std::string::npos; }, 60))
        << e2e::readFile(dir + "/messages.log");
    ASSERT_TRUE(wait_for([&] { return client.Command("screen").find("SIP Phon") != std::string::npos; }, 60)) << client.all;
    client.Command("key OffHook");
    client.Command("dig 2002");
    ASSERT_TRUE(wait_for([&] { return e2e::readFile(dir + "/messages.log").find("INVITE sip:2002@") != std::string::npos; }, 30))
        << e2e::readFile(dir + "/messages.log") << client.all;
    ASSERT_TRUE(wait_for([&] { return e2e::readFile(dir + "/messages.log").find("ACK sip:") != std::string::npos; }, 20))
        << e2e::readFile(dir + "/messages.log");
    client.Command("key OnHook");
    EXPECT_EQ(sipp.wait(20000), 0) << e2e::readFile(dir + "/messages.log") << e2e::readFile(dir + "/sipp.log");
}

}  // namespace
