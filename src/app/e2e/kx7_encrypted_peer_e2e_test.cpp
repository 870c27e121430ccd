// Two kx7 programs registered at one Kamailio, both with encryption normally on, calling each other:
// the offer carries MIKEY, the media between them is SRTP, both screens show the padlock and the
// line's encryption LED follows the line LED, also while held; one side switching encryption off
// mid-call warns the other.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/e2e/kx7_leds_e2e_support.h"
#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

void enter_own_network()
{
    static const bool entered = unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 && std::system("ip link set lo up") == 0;
    ASSERT_TRUE(entered) << "a private network namespace is needed";
}

// The folder with its data folder made (the LED reader watches the data folder from its start).
std::string made(const std::string& folder)
{
    EXPECT_EQ(std::system(("mkdir -p -m 0700 " + folder + "/data").c_str()), 0);
    return folder;
}

// One phone: its folder (data folder, tmux socket), user, ports and LEDs.
struct Phone {
    Phone(const std::string& folder, const std::string& user, unsigned short rtp_start, int web_port)
        : folder(made(folder))
        , user(user)
        , rtp_start(rtp_start)
        , web_port(web_port)
        , pane(folder)
        , leds(folder + "/data")
    {
    }
    std::string folder, user;
    unsigned short sip_port = e2e::freeUdpPort();
    unsigned short rtp_start;
    int web_port;
    kx7_e2e::Kx7Tmux pane;
    kx7_leds::LedBoard leds;
    std::vector<std::string> screens;

    std::string display()
    {
        const std::string text = pane.display();
        if (screens.empty() || screens.back() != text)
            screens.push_back(text);
        return text;
    }
    std::string history() const
    {
        std::string text = user + ":\n";
        for (const std::string& s : screens)
            text += "[" + s + "]\n";
        return text + leds.history();
    }
    bool row_starts(int row, const std::string& text, int ms = 15000)
    {
        return kx7_e2e::wait_ms(
            [&] { return display().compare(static_cast<size_t>(row) * 17, text.size(), text) == 0; }, ms);
    }
    std::string row(int r) { return display().substr(static_cast<size_t>(r) * 17, 16); }
    void keys(const std::string& k) { ASSERT_TRUE(pane.keys(k)); }
    // The hook switch: Home as xterm sends it.
    void hook() { keys("-H 1b 4f 48"); }
    // The encryption key: the function key (Insert), then F15 (shift F3 on xterm).
    void encryption_key() { keys(kx7_e2e::function_then("-H 1b 5b 31 3b 32 52")); }
};

// Every RTP voice datagram from one phone's RTP ports to the other's in the capture (the 2000 ports from each
// start: plain and encrypted media take their own), UDP payload bytes.
std::vector<std::string> rtp_payloads(const std::string& pcap, unsigned short from, unsigned short to)
{
    const std::string filter = "udp.srcport >= " + std::to_string(from) + " && udp.srcport < " +
        std::to_string(from + 2000) + " && udp.dstport >= " + std::to_string(to) + " && udp.dstport < " +
        std::to_string(to + 2000);
    const std::string rows =
        kx7_e2e::output_of("tshark -r " + pcap + " -Y '" + filter + "' -T fields -e udp.payload 2>/dev/null");
    std::vector<std::string> payloads;
    std::stringstream in(rows);
    for (std::string hex; std::getline(in, hex);) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Version 2 and payload type 0 (PCMU): the voice packets, not the control packets beside them.
        if (bytes.size() > 12 && (static_cast<unsigned char>(bytes[0]) >> 6) == 2 && (bytes[1] & 0x7f) == 0)
            payloads.push_back(bytes);
    }
    return payloads;
}

// The SIP messages of the capture, one a line (source port, destination port, first line), for
// failure messages.
std::string sip_flow(const std::string& pcap)
{
    return kx7_e2e::output_of("tshark -r " + pcap +
        " -Y sip -T fields -e udp.srcport -e udp.dstport -e sip.Request-Line -e sip.Status-Line 2>/dev/null");
}

class Kx7EncryptedPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        enter_own_network();
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("dumpcap") && e2e::programExists("tshark"))
            << "kamailio, dumpcap and tshark are needed";
        // Registrar and proxy for both users (Digest with one password), calls going to the callee's
        // registered contact.
        proxy = std::make_unique<e2e::Kamailio>("^200[12]$", "kx7-secret", e2e::Kamailio::kLocation);
        ASSERT_TRUE(e2e::waitUdpBound(proxy->port, 10000)) << proxy_log();
        for (Phone* phone : {&a, &b}) {
            // Encryption normally on (0): calls are offered encrypted, and an encrypted offer is taken.
            e2e::writeFile(phone->folder + "/data/QelWren.cfg",
                kx7_e2e::phone_configuration(kx7_e2e::loopback_network() + "[SIP_CONFIG]\nDEVICE_ID=" + phone->user +
                    "\nAUTH_PASSWORD=kx7-secret\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(proxy->port) +
                    "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" + std::to_string(phone->sip_port) +
                    "\nRTP_START_PORT=" + std::to_string(phone->rtp_start) + "\nENCRYPTION=0\n"));
            ASSERT_TRUE(phone->pane.start(phone->folder + "/data",
                "KX7_WEB_PORT=" + std::to_string(phone->web_port) + " " + kx7_e2e::kx7_word()));
        }
        for (Phone* phone : {&a, &b}) {
            ASSERT_TRUE(phone->row_starts(0, "QelWren SIP Phon", 90000)) << phone->history();
            ASSERT_TRUE(kx7_e2e::wait_ms(
                [&] { return proxy_log().find("registered " + phone->user) != std::string::npos; }, 30000))
                << proxy_log();
        }
    }
    void TearDown() override
    {
        for (Phone* phone : {&a, &b})
            kx7_e2e::expect_clean_exit(phone->pane.stop(), phone->folder);
    }
    std::string proxy_log() const { return proxy ? proxy->Log() : std::string(); }
    std::string what() { return a.history() + b.history(); }
    // 2001 dials 2002, 2002 answers: both in-call screens show the padlock after "1.Connect", the
    // line and encryption LEDs steady green.
    void call_encrypted()
    {
        a.hook();
        a.keys("2 0 0 2");
        ASSERT_TRUE(b.row_starts(0, "1. ", 30000)) << what() << proxy_log();
        b.hook();
        ASSERT_TRUE(a.row_starts(0, "1.Connect@", 30000)) << what();
        ASSERT_TRUE(b.row_starts(0, "1.Connect@")) << what();
        for (Phone* phone : {&a, &b}) {
            EXPECT_TRUE(phone->leds.wait_shows(0, "GGGG", 15000)) << what();
            EXPECT_TRUE(phone->leds.wait_shows(2, "GGGG", 15000)) << what();
        }
    }

    std::string dir = e2e::tempDir();
    Phone a {dir + "/a", "2001", 20000, 8081};
    Phone b {dir + "/b", "2002", 22000, 8082};
    std::unique_ptr<e2e::Kamailio> proxy;
};

// 2001 dials 2002: the INVITE offers MIKEY, 2002 answers encrypted; both in-call screens show the
// padlock after "1.Connect", both line LEDs and encryption LEDs are steady green, and the voice between
// them is SRTP (each packet 160 bytes of enciphered u-law plus the 4-byte authentication tag, never
// the clear stream's repeated silence byte). Then 2001 switches encryption off: 2002 warns
// "Warning:" / "Encryption off" / "by far end." with its encryption LED red-green, and after the warning
// both calls go on in the clear.
TEST_F(Kx7EncryptedPeer, EncryptedCallCarriesSrtpAndTheFarEndSwitchingItOffWarns)
{
    e2e::Capture capture(e2e::freeUdpPort(), "udp");
    ASSERT_NO_FATAL_FAILURE(call_encrypted());
    // The key text beside the padlock: six characters, the same on both sides.
    EXPECT_EQ(a.row(0).substr(10, 6), b.row(0).substr(10, 6)) << what();
    // Let some voice pass both ways before the capture is read.
    ASSERT_TRUE(
        kx7_e2e::wait_ms([&] { return rtp_payloads(capture.file, a.rtp_start, b.rtp_start).size() >= 25; }, 15000))
        << what();
    for (const auto& [from, to] : {std::pair {a.rtp_start, b.rtp_start}, std::pair {b.rtp_start, a.rtp_start}}) {
        const auto packets = rtp_payloads(capture.file, from, to);
        ASSERT_GE(packets.size(), 25u) << from;
        for (const std::string& p : packets) {
            ASSERT_EQ(p.size(), 12u + 160u + 4u) << from;
            EXPECT_NE(p.substr(12, 160), std::string(160, p[12])) << "a clear-looking payload from " << from;
        }
    }
    // The first offer (the INVITE) and its answer (the first 2xx with SDP) both carry MIKEY.
    const std::string sdp = kx7_e2e::output_of("tshark -r " + capture.file +
        " -Y 'sdp' -T fields -e sip.Method -e sip.Status-Code -e sdp.media_attr 2>/dev/null");
    std::string offer, answer;
    std::stringstream rows(sdp);
    for (std::string row; std::getline(rows, row);) {
        if (offer.empty() && row.rfind("INVITE\t", 0) == 0)
            offer = row;
        else if (!offer.empty() && answer.empty() && row.rfind("\t200\t", 0) == 0)
            answer = row;
    }
    EXPECT_NE(offer.find("keymgmt-prot:MIKEY"), std::string::npos) << sdp;
    EXPECT_NE(answer.find("keymgmt-prot:MIKEY"), std::string::npos) << sdp;

    // 2001 switches encryption off: its far end warns, its encryption LED shows the warning.
    a.encryption_key();
    ASSERT_TRUE(b.row_starts(0, "Warning:", 20000)) << what();
    EXPECT_EQ(b.display(), "Warning:        |Encryption off  |by far end.     ") << what();
    EXPECT_TRUE(b.leds.wait_shows(2, "RRGG", 5000)) << what();
    // The warning closes by itself; both calls go on in the clear, the encryption LEDs dark.
    ASSERT_TRUE(b.row_starts(0, "1. Connected", 20000)) << what();
    ASSERT_TRUE(a.row_starts(0, "1. Connected")) << what();
    for (Phone* phone : {&a, &b}) {
        EXPECT_TRUE(phone->leds.wait_shows(2, "OOOO", 15000)) << what();
        EXPECT_TRUE(phone->leds.shows(0, "GGGG")) << what();
    }
    // The voice is clear RTP now: 160 bytes of u-law after the 12-byte header, no tag.
    auto clear = [&](unsigned short from, unsigned short to) {
        size_t n = 0;
        for (const std::string& p : rtp_payloads(capture.file, from, to))
            n += p.size() == 12u + 160u;
        return n;
    };
    EXPECT_TRUE(kx7_e2e::wait_ms(
        [&] { return clear(a.rtp_start, b.rtp_start) >= 25 && clear(b.rtp_start, a.rtp_start) >= 25; }, 15000))
        << clear(a.rtp_start, b.rtp_start) << " " << clear(b.rtp_start, a.rtp_start);
    a.hook();
    EXPECT_TRUE(b.row_starts(0, "1. Disconnected")) << what();
    b.hook();
    EXPECT_TRUE(a.leds.wait_shows(0, "OOOO", 15000)) << what();
}

// Held, the encryption LED takes the line LED's shape; resumed, both are steady green again and the
// call is still encrypted. The hold offer carries the call's MIKEY data (the far end refused it
// without), and the held far end lets its RTP go without the RTP thread touching the freed listener.
TEST_F(Kx7EncryptedPeer, HeldEncryptedCallKeepsItsKeysAndTheEncryptionLedFollowsTheLineLed)
{
    e2e::Capture capture(e2e::freeUdpPort(), "udp");
    ASSERT_NO_FATAL_FAILURE(call_encrypted());
    a.keys("/");
    EXPECT_TRUE(a.leds.wait_shows(0, "OOGG", 15000)) << what() << sip_flow(capture.file);
    EXPECT_TRUE(a.leds.wait_shows(2, "OOGG", 15000)) << what();
    a.keys("/");
    EXPECT_TRUE(a.leds.wait_shows(0, "GGGG", 15000)) << what() << sip_flow(capture.file);
    EXPECT_TRUE(a.leds.wait_shows(2, "GGGG", 15000)) << what();
    EXPECT_TRUE(a.row_starts(0, "1.Connect@")) << what();
    a.hook();
    EXPECT_TRUE(b.row_starts(0, "1. Disconnected")) << what();
    b.hook();
}

}  // namespace
