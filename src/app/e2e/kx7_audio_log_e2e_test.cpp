// A client of kx7's audio log during a call with SIPp (RTP echoed back): the greeting, the length field
// of each channel request and the framing of the logged audio (gap markers and 160-byte blocks); 10,000
// misbehaving clients, after which the log, the calls and the pages still answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

#include "app/e2e/kx7_embedded_fixture.h"
#include "app/kx7_e2e_support.h"

namespace {

using Kx7AudioLog = kx7_embedded::Kx7Embedded;

// The resident size of the process (kB), 0 when it is gone.
long resident_kb(pid_t pid)
{
    const std::string status = e2e::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// One connection to the log on loopback port 9900: the ten zero bytes, then one channel request whose
// answer is read as far as its length field says.
struct Dump {
    bool greeted = false;
    std::string length_field;
    std::string bytes;  // the first `length` bytes of the dump
};

// Reads until n bytes arrived (true) or the connection ended or 10 s passed.
bool read_n(int fd, std::string& into, size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (into.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - into.size()), 0);
        if (got <= 0)
            return false;
        into.append(buffer, size_t(got));
    }
    return true;
}

// A connection to the log; true once its first ten bytes came (put in hello).
bool connect_to_log(int fd, std::string& hello)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9900);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && read_n(fd, hello, 10);
}

Dump request(char channel)
{
    Dump dump;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string hello;
    if (connect_to_log(fd, hello)) {
        dump.greeted = hello == std::string(10, '\0');
        (void)!send(fd, &channel, 1, MSG_NOSIGNAL);
        if (read_n(fd, dump.length_field, 10)) {
            const size_t length = std::strtoul(dump.length_field.c_str(), nullptr, 10);
            read_n(fd, dump.bytes, length);
        }
    }
    close(fd);
    return dump;
}

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
        uint8_t(s[at + 3]);
}

// Walks a dump of an audio channel: gap markers (00 12 43 56, the gap with its top byte 0 and bit 0
// set, the time, a zero byte) and 160-byte blocks, ending exactly at the dump's end. Empty on success,
// else what went wrong.
std::string walk(const std::string& d, int& markers, int& blocks)
{
    markers = blocks = 0;
    size_t at = 0;
    while (at < d.size()) {
        if (d.size() - at >= 13 && d.compare(at, 4, std::string("\x00\x12\x43\x56", 4)) == 0) {
            const uint32_t gap = be32(d, at + 4);
            if ((gap >> 24) != 0 || (gap & 1) == 0 || d[at + 12] != '\0')
                return "bad marker at " + std::to_string(at);
            ++markers;
            at += 13;
        } else {
            ++blocks;
            at += 160;
        }
    }
    return at == d.size() ? "" : "the last block is cut at " + std::to_string(d.size());
}

TEST_F(Kx7AudioLog, ChannelsDuringACallAreFramedAsMarkersAndBlocks)
{
    extra_config = "[GENERAL_INFO]\nDEBUG_SOCKETS=Yes\n";
    start(false, {"KX7_VOICE0=tone:1000:-10"});
    ASSERT_TRUE(until([&] { return log().find("AUDIO Logging: enabled") != std::string::npos; }, 90000)) << log();
    ASSERT_TRUE(e2e::waitUdpBound(phone_port, 90000)) << log();

    // SIPp calls and echoes the phone's RTP; the speaker key answers.
    auto call = caller("call", {"-d", "30000", "-rtp_echo", "-mi", "127.0.0.1"});
    ASSERT_TRUE(until([&] { return messages("call").find("SIP/2.0 180") != std::string::npos; }, 30000))
        << messages("call");
    command("key Speaker");
    ASSERT_TRUE(until([&] { return messages("call").find("SIP/2.0 200") != std::string::npos; }, 30000))
        << messages("call") << output();

    // Capture: asked again (each dump takes what the channel held) until a second of audio came; the
    // first dump that holds anything opens with the marker of a first block (gap 16777215).
    std::vector<Dump> dumps;
    size_t total = 0;
    ASSERT_TRUE(until(
        [&] {
            dumps.push_back(request(2));
            total += dumps.back().bytes.size();
            return total >= 8000;
        },
        30000))
        << total << " bytes in " << dumps.size() << " dumps";
    bool first = true;
    int all_markers = 0, all_blocks = 0;
    for (const Dump& d : dumps) {
        ASSERT_TRUE(d.greeted);
        ASSERT_EQ(d.length_field.size(), 10u);
        const std::string digits = std::to_string(d.bytes.size());
        EXPECT_EQ(d.length_field, digits + std::string(10 - digits.size(), '\0'));
        int markers = 0, blocks = 0;
        EXPECT_EQ(walk(d.bytes, markers, blocks), "");
        all_markers += markers;
        all_blocks += blocks;
        if (first && !d.bytes.empty()) {
            first = false;
            ASSERT_GE(d.bytes.size(), 13u);
            EXPECT_EQ(d.bytes.substr(0, 8), std::string("\x00\x12\x43\x56\x00\xFF\xFF\xFF", 8));
        }
    }

    EXPECT_GE(all_blocks, 8000 / 173) << "a second of 160-byte blocks";
    EXPECT_LT(all_markers, all_blocks) << "a marker only where a block came late";

    // Playout (the echoed RTP): the same framing.
    int markers = 0, blocks = 0, playout_blocks = 0;
    ASSERT_TRUE(until(
        [&] {
            const Dump playout = request(1);
            EXPECT_EQ(walk(playout.bytes, markers, blocks), "");
            playout_blocks += blocks;
            return playout_blocks >= 10;
        },
        30000));
    // RTP records: whole 12-byte records.
    const Dump rtp = request(3);
    EXPECT_TRUE(rtp.greeted);
    EXPECT_EQ(rtp.bytes.size() % 12, 0u);
    call.reset();
}

// Clients that misbehave in every way the log's reader can meet: gone at once, bytes that are no
// channel, a request whose answer is never read, a flood of junk. 10,000 of them later the log
// still serves a client, the phone still rings for a call and serves its pages, and its memory is
// where it was after a warm-up.
TEST_F(Kx7AudioLog, TenThousandBadClientsLeaveTheLogTheCallsAndThePagesAnswering)
{
    kx7_e2e::small_quarantine();
    extra_config = "[GENERAL_INFO]\nDEBUG_SOCKETS=Yes\n";
    start(false);
    ASSERT_TRUE(until([&] { return log().find("AUDIO Logging: enabled") != std::string::npos; }, 90000)) << log();
    ASSERT_TRUE(e2e::waitUdpBound(phone_port, 90000)) << log();
    ASSERT_TRUE(until([&] { return request(1).greeted; }, 30000));

    unsigned seed = 11;
    const auto soak = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            std::string hello;
            // The greeting shows the log took this client: the next one never meets a full backlog.
            if (connect_to_log(fd, hello)) {
                std::string junk;
                switch (i % 4) {
                case 0:
                    break;  // gone at once
                case 1:  // bytes that name no channel (0 and 4..255)
                    for (int k = 0; k < 1 + i % 64; ++k) {
                        const auto c = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
                        junk += static_cast<char>(c >= 1 && c <= 3 ? c + 3 : c);
                    }
                    break;
                case 2:  // a request whose answer is never read
                    junk = std::string(1, static_cast<char>(1 + i % 3));
                    break;
                default:
                    junk = std::string(3000, '\x7f');
                }
                (void)!send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
            }
            close(fd);
        }
    };
    soak(3000);
    const long before = resident_kb(pid_);
    soak(10000);
    // Free pages go back to the system within half a second.
    long rss = 0;
    until([&] { return (rss = resident_kb(pid_)) - before <= 1024; }, 5000);
    ASSERT_GT(before, 0);
    EXPECT_LE(rss - before, 1024) << before << " kB before, " << rss << " kB after";

    const Dump after = request(1);
    EXPECT_TRUE(after.greeted);
    EXPECT_EQ(after.length_field.size(), 10u);
    auto call = caller("after");
    EXPECT_TRUE(until([&] { return messages("after").find("SIP/2.0 180") != std::string::npos; }, 30000))
        << messages("after") << log();
    call.reset();
    std::string page;
    EXPECT_TRUE(until(
        [&] {
            page = kx7_e2e::output_of("curl -s -L --max-time 5 http://127.0.0.1:8080/ 2>/dev/null");
            return page.find("Login") != std::string::npos;
        },
        30000))
        << page;
}

}  // namespace
