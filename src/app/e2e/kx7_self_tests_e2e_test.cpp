// The program kx7's self tests on the console under tmux. Ping across a veth pair to a peer in a network
// namespace of its own: replies from the peer with their times and the running minimum / mean /
// maximum, the requests as a capture shows them, Escape ending the series, and time-outs from an
// address nobody holds; SIPp's INVITE is ignored while the test runs and rings after it. The menu's
// keypad test: the buttons pressed in order on the simulated keypad complete it, and the phone neither
// restarts nor changes its LEDs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/kx7_console_test_support.h"
#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

class Kx7SelfTestScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"tmux", "dumpcap", "tshark", "nsenter", "sipp"})
            ASSERT_TRUE(e2e::programExists(tool)) << tool << " is needed";
        std::string dir = "/tmp/kx7_selftests_XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        pane_.folder = dir;
        pane_.tmux = "tmux -S " + dir + "/tmux.sock ";
        // kx7 replaces each step of the start, so the pane's process is kx7 (the ping's identifier).
        const std::string command = "exec unshare -n -u sh -c 'ip link set lo up && cd " + dir +
            " && exec env TERM=xterm " + kx7_e2e::kx7_word() + " -tftp 127.0.0.1 2>/dev/null'";
        ASSERT_EQ(std::system((pane_.tmux + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
        phone_ = std::atoi(kx7_e2e::output_of(pane_.tmux + "display -p '#{pane_pid}'").c_str());
        ASSERT_GT(phone_, 0);
        // The peer: a process in a namespace of its own holding the far end of the pair.
        peer_ = std::make_unique<e2e::Peer>(std::vector<std::string> {"unshare", "-n", "-u", "sh", "-c",
                                                "echo $$ > " + dir + "/peer.pid; exec sleep 600"},
            dir + "/peer.log");
        ASSERT_TRUE(
            kx7_e2e::wait_for([&] { return e2e::readFile(dir + "/peer.pid").find('\n') != std::string::npos; }, 10));
        const std::string peer = std::to_string(std::atoi(e2e::readFile(dir + "/peer.pid").c_str()));
        const std::string in_phone = "nsenter -t " + std::to_string(phone_) + " -n ",
                          in_peer = "nsenter -t " + peer + " -n ";
        ASSERT_EQ(std::system((in_phone + "ip link add pk0 type veth peer name pk1 netns " + peer + " && " + in_phone +
                      "ip addr add 10.93.1.1/24 dev pk0 && " + in_phone + "ip link set pk0 up && " + in_peer +
                      "ip addr add 10.93.1.2/24 dev pk1 && " + in_peer + "ip link set pk1 up")
                                  .c_str()),
            0);
    }
    void TearDown() override
    {
        capture_.reset();
        peer_.reset();
        pane_.stop();
    }

    std::string display() { return kx7_e2e::pane_display(pane_.tmux); }
    std::string row(int r) { return display().substr(size_t(r) * 17, 16); }
    bool shows(int r, const std::string& pattern, int seconds = 30)
    {
        const std::regex re(pattern);
        return kx7_e2e::wait_for([&] { return std::regex_match(row(r), re); }, seconds);
    }
    void keys(const std::string& keys) { ASSERT_EQ(std::system((pane_.tmux + "send-keys " + keys).c_str()), 0); }
    // The self-test list from the idle screen: the function key and '+' (Menu), four downs, '-' (OK).
    void self_tests()
    {
        ASSERT_TRUE(kx7_e2e::wait_for(
            [&] { return display().rfind("QelWren", 0) == 0 && display().find(':') != std::string::npos; }, 90))
            << display();
        keys(kx7_e2e::function_then("+"));
        ASSERT_TRUE(shows(1, ">Phone Book *")) << display();
        keys("Down Down Down Down");
        ASSERT_TRUE(shows(2, ">Self Test *")) << display();
        keys("-");
        ASSERT_TRUE(shows(1, ">Ping *")) << display();
    }
    // The ping's address form: the first entry of the list.
    void ping_form()
    {
        self_tests();
        keys("-");
        ASSERT_TRUE(shows(0, "Ping *")) << display();
    }
    // Types the digits into the form one key at a time, each seen in the field before the next.
    void type(const std::string& text)
    {
        const std::string before = row(1).substr(0, row(1).find_last_not_of(' ') + 1);
        for (size_t i = 0; i < text.size(); ++i) {
            keys("-l '" + text.substr(i, 1) + "'");
            const std::string shown = before + text.substr(0, i + 1);
            ASSERT_TRUE(kx7_e2e::wait_for([&] { return row(1).rfind(shown, 0) == 0; }, 10)) << display();
        }
    }
    void escape() { keys(kx7_e2e::function_then("'&'")); }
    // The echo requests and replies captured on the phone's end: one line each, "type|source|
    // destination|identifier|checksum status|data".
    std::vector<std::string> messages()
    {
        capture_.reset();
        std::istringstream rows(e2e::runCapture({"tshark", "-r", pcap(), "-Y", "icmp.type == 8 || icmp.type == 0", "-T",
            "fields", "-e", "icmp.type", "-e", "ip.src", "-e", "ip.dst", "-e", "icmp.ident", "-e",
            "icmp.checksum.status", "-e", "data.data", "-E", "separator=|"}));
        std::vector<std::string> lines;
        for (std::string line; std::getline(rows, line);)
            lines.push_back(line);
        return lines;
    }
    // A capture on the phone's end of the pair, live once a probe datagram to the peer shows in its file
    // (a bare pcap header is 24 bytes).
    void start_capture()
    {
        capture_ = std::make_unique<e2e::Peer>(std::vector<std::string> {"nsenter", "-t", std::to_string(phone_), "-n",
                                                   "dumpcap", "-q", "-P", "-i", "pk0", "-w", pcap()},
            pane_.folder + "/dumpcap.log");
        ASSERT_TRUE(captured_after(24)) << e2e::readFile(pane_.folder + "/dumpcap.log");
    }
    // Sends probe datagrams to the peer until the capture file grows past the size: the capture hands
    // packets on in blocks, so what went out before is in the file then.
    bool captured_after(size_t size)
    {
        const std::string probe =
            "nsenter -t " + std::to_string(phone_) + " -n bash -c 'echo probe > /dev/udp/10.93.1.2/9'";
        return kx7_e2e::wait_for(
            [&] {
                (void)!std::system(probe.c_str());
                return e2e::readFile(pcap()).size() > size;
            },
            20);
    }
    std::string pcap() const { return pane_.folder + "/ping.pcap"; }
    // SIPp's own caller scenario for user 2001 at the phone's SIP port, in the phone's namespace.
    std::unique_ptr<e2e::Peer> caller(const std::string& name)
    {
        return std::make_unique<e2e::Peer>(
            std::vector<std::string> {"nsenter", "-t", std::to_string(phone_), "-n", "sipp", "-sn", "uac", "-s", "2001",
                "127.0.0.1:5060", "-p", "5070", "-i", "127.0.0.1", "-m", "1", "-nostdin", "-trace_msg", "-message_file",
                pane_.folder + "/" + name + ".messages"},
            pane_.folder + "/" + name + ".log");
    }
    std::string messages(const std::string& name) const
    {
        return e2e::readFile(pane_.folder + "/" + name + ".messages");
    }
    size_t ignored_invites() const
    {
        const std::string log = e2e::readFile(pane_.folder + "/kx7.log");
        size_t n = 0;
        for (size_t at = log.find(kIgnored); at != std::string::npos; at = log.find(kIgnored, at + 1))
            ++n;
        return n;
    }
    static constexpr const char* kIgnored = "Refusing INVITE with 480: calls are blocked.";

    Kx7Pane pane_;
    int phone_ = -1;
    std::unique_ptr<e2e::Peer> peer_, capture_;
};

TEST_F(Kx7SelfTestScreens, PeerRepliesAreTimedUntilEscapeAnUnusedAddressTimesOutAndCallsWaitForTheEnd)
{
    // The peer's address as one number (10.93.1.2: a dotted address needs the star key twice within
    // the form's character-picker time); the name lookup turns it into the address.
    ping_form();
    type("173867266");
    start_capture();
    keys("-");
    // One request a second: its number, the reply's time, and minimum / mean / maximum below.
    ASSERT_TRUE(shows(1, "03: reply = +[0-9]+ ", 20)) << display();
    EXPECT_TRUE(std::regex_match(row(2), std::regex("[0-9]{3} / [0-9]{3} / [0-9]{3} *"))) << display();
    EXPECT_EQ(row(0), ">10.93.1.2      ") << "the arrow's stand-in before the address\n" << display();
    {
        // Incoming calls are held off while the test runs: SIPp's INVITE is refused for now, with
        // the time to try again.
        auto during = caller("during");
        EXPECT_TRUE(kx7_e2e::wait_for([&] { return ignored_invites() >= 1; }, 20)) << messages("during");
        EXPECT_TRUE(kx7_e2e::wait_for([&] { return messages("during").find("SIP/2.0 480 ") != std::string::npos; }, 20))
            << messages("during");
    }
    EXPECT_NE(messages("during").find("Retry-After: 10"), std::string::npos) << messages("during");
    EXPECT_EQ(messages("during").find("SIP/2.0 180"), std::string::npos) << messages("during");
    // Escape ends the series after the current request: the count stays until a key.
    escape();
    ASSERT_TRUE(shows(1, "Sent +[0-9]+\\. Rcvd +[0-9]+ *", 10)) << display();
    const int sent = std::atoi(row(1).substr(5, 2).c_str());
    EXPECT_EQ(row(1),
        "Sent " + std::string(sent < 10 ? " " : "") + std::to_string(sent) + ". Rcvd " +
            std::string(sent < 10 ? " " : "") + std::to_string(sent))
        << "every request answered";
    ASSERT_TRUE(captured_after(e2e::readFile(pcap()).size()));
    keys("Down");  // any key leaves the count
    ASSERT_TRUE(shows(0, "Self Test *", 10)) << display();
    EXPECT_EQ(row(1), ">Ping           ") << display();

    // The requests: 32 bytes each (8 of header, 24 of data ending in 8 to 23), the identifier kx7's
    // process id, a valid checksum; each answered by the peer.
    const std::string payload_end = "08090a0b0c0d0e0f1011121314151617";
    const std::string id = std::to_string(phone_ & 0xFFFF);
    int requests = 0, replies = 0;
    for (const std::string& m : messages()) {
        std::vector<std::string> f;
        std::istringstream fields(m);
        for (std::string v; std::getline(fields, v, '|');)
            f.push_back(v);
        ASSERT_EQ(f.size(), 6u) << m;
        if (f[0] == "8") {
            ++requests;
            EXPECT_EQ(f[1] + ">" + f[2], "10.93.1.1>10.93.1.2") << m;
            EXPECT_EQ(f[3], id) << m;
            EXPECT_EQ(f[4], "1") << "checksum good: " << m;
            EXPECT_EQ(f[5].size(), 48u) << m;
            EXPECT_EQ(f[5].substr(f[5].size() > 32 ? f[5].size() - 32 : 0), payload_end) << m;
        } else if (f[0] == "0") {
            ++replies;
            EXPECT_EQ(f[1] + ">" + f[2], "10.93.1.2>10.93.1.1") << m;
        }
    }
    EXPECT_GE(requests, 3);
    EXPECT_EQ(requests, sent) << "no request after the one Escape came in";
    EXPECT_EQ(replies, requests);

    // The form keeps the address; its last digit changed, it names one nobody holds.
    keys("-");
    ASSERT_TRUE(shows(1, ">173867266 *")) << display();
    keys("BSpace");
    ASSERT_TRUE(shows(1, ">17386726 *")) << display();
    type("9");  // 10.93.1.5
    keys("-");
    ASSERT_TRUE(shows(1, "01:  time-out   ", 20)) << display();
    escape();
    ASSERT_TRUE(shows(1, "Sent +[0-9]+\\. Rcvd  0", 10)) << display();
    keys("Down");
    EXPECT_TRUE(shows(0, "Self Test *", 10)) << display();

    // With the test over, the same call rings.
    const size_t held_off = ignored_invites();
    auto after = caller("after");
    EXPECT_TRUE(kx7_e2e::wait_for([&] { return messages("after").find("SIP/2.0 180") != std::string::npos; }, 20))
        << messages("after");
    EXPECT_EQ(ignored_invites(), held_off);
}

TEST_F(Kx7SelfTestScreens, MenuKeypadTestCompletesWithoutRestartOrLeds)
{
    self_tests();
    keys("Down Down");
    ASSERT_TRUE(shows(2, ">Buttons & keys *")) << display();
    struct stat before { };
    ASSERT_EQ(stat((pane_.folder + "/board/leds").c_str(), &before), 0);
    keys("-");
    ASSERT_TRUE(shows(0, "Test Keypad *")) << display();
    ASSERT_TRUE(shows(1, "Press each *")) << display();
    // The buttons in order on the simulated keypad (index = code - 1). The marks stand at column i mod 8,
    // line i div 8; the mark's stand-in on a console is a blank, so each press is seen as the text
    // under its place going.
    const int order[24] = {1, 2, 3, 4, 22, 18, 13, 5, 21, 17, 12, 6, 20, 16, 11, 7, 19, 15, 10, 8, 24, 23, 14, 9};
    for (int i = 0; i < 24; ++i) {
        const std::string press =
            "key " + std::to_string(order[i] - 1) + " down\nkey " + std::to_string(order[i] - 1) + " up\n";
        const int link = open((pane_.folder + "/board/link").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(link, 0);
        EXPECT_EQ(write(link, press.data(), press.size()), ssize_t(press.size()));
        close(link);
        if (i == 23)
            break;
        ASSERT_TRUE(kx7_e2e::wait_for([&] { return row(i / 8)[size_t(i % 8)] == ' '; }, 10)) << i << "\n" << display();
    }
    ASSERT_TRUE(shows(0, "   Completed *")) << display();
    // Ten seconds later the window goes: back on the list (call control told the handset is down, so no
    // line is seized), no restart, and the LEDs were never written.
    ASSERT_TRUE(shows(0, "Self Test *", 30)) << display();
    EXPECT_EQ(e2e::readFile(pane_.folder + "/kx7.log").find("REBOOTING"), std::string::npos);
    EXPECT_EQ(std::atoi(kx7_e2e::output_of(pane_.tmux + "display -p '#{pane_pid}'").c_str()), phone_)
        << "still the same kx7";
    struct stat after { };
    ASSERT_EQ(stat((pane_.folder + "/board/leds").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the LED picture was replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
