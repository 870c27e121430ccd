// Tests of the audio log: gap markers on an injected clock and the dump protocol over TCP.
#include "diag/alog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"

namespace {

// The log takes its clock as a bare function pointer, which cannot capture, so the time lives in
// this global. It keeps its value between tests; a test that checks markers sets it before each
// logged block.
unsigned fake_ms = 0;
unsigned fake_clock() { return fake_ms; }

using AudioLog = Runtime_Test;

// A client of the dump protocol on loopback.
struct Client {
    int fd = -1;
    explicit Client(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // A missing answer makes recv fail after five seconds, so a broken log gives a short read
        // and not a hung test.
        timeval limit {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection on the listening socket, so this succeeds before the
        // log has called Serve. On failure fd becomes -1, which the tests assert against before
        // they go on.
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    // TCP may deliver an answer in pieces, so this loops until n bytes are there. On a close,
    // error or timeout it returns the shorter part that arrived.
    std::vector<uint8_t> read(size_t n)
    {
        std::vector<uint8_t> out(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(fd, out.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    // Asks for a channel; the length field's text and the bytes it announces.
    std::vector<uint8_t> dump(uint8_t request, std::string* length)
    {
        send(fd, &request, 1, MSG_NOSIGNAL);
        // The field is decimal text filled up with zero bytes. The string keeps all ten characters
        // for comparison, while atoi stops at the first zero byte; an empty read counts as length
        // 0.
        const auto field = read(10);
        *length = std::string(field.begin(), field.end());
        return read(static_cast<size_t>(atoi(length->c_str())));
    }
};

// Builds the 13 bytes expected before a late block, numbers high byte first. For marker(15, 1055)
// the gap bytes are 00 00 0F and the time bytes 00 00 04 1F; only the low 24 bits of the gap are
// kept.
std::vector<uint8_t> marker(uint32_t gap_field, uint32_t now)
{
    return {0x00, 0x12, 0x43, 0x56, 0, static_cast<uint8_t>(gap_field >> 16), static_cast<uint8_t>(gap_field >> 8),
        static_cast<uint8_t>(gap_field), static_cast<uint8_t>(now >> 24), static_cast<uint8_t>(now >> 16),
        static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now), 0};
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

TEST_F(AudioLog, GapMarkersBeforeLateBlocks)
{
    ALogImpl log("127.0.0.1", 0, fake_clock);
    const std::vector<uint8_t> block(160, 0x5A);
    // Start times of 160-byte (20 ms) blocks and the gap field of the marker before each (0 = none).
    const struct {
        // Lateness counts from the previous start plus 20 ms: 1055 is 15 past 1040, and 1152 is 11
        // past 1141. A block 10 ms late (1121) or early (1160) gets no marker. The row at 1091 is
        // 16 past 1075 yet expects 17, so do not refill this column by plain subtraction.
        unsigned at;
        uint32_t field;
    } rows[] = {{1000, 0xFFFFFF}, {1020, 0}, {1055, 15}, {1091, 17}, {1121, 0}, {1152, 11}, {1160, 0}};
    // Clear forgets the capture's last block: its next block gets the "no block yet" gap.
    fake_ms = 900;
    log.LogCapture(block.data(), 8);
    log.Clear();
    std::vector<uint8_t> expected;
    for (const auto& row : rows) {
        fake_ms = row.at;
        log.LogPlayout(block.data(), 160);
        if (row.field)
            append(expected, marker(row.field, row.at));
        append(expected, block);
    }
    fake_ms = 2001;
    log.LogCapture(block.data(), 8);
    std::vector<uint8_t> capture = marker(0xFFFFFF, 2001);
    append(capture, std::vector<uint8_t>(8, 0x5A));

    Client client(log.port());
    ASSERT_GE(client.fd, 0);
    log.Serve();
    // The ten zero bytes sent on connecting must be read first, or dump would take them for a
    // length field.
    EXPECT_EQ(client.read(10), std::vector<uint8_t>(10, 0));
    std::string length;
    EXPECT_EQ(client.dump(1, &length), expected);
    // Seven blocks and four markers make 7 * 160 + 4 * 13 = 1172 bytes, so the field is "1172" and
    // six zero bytes.
    EXPECT_EQ(
        length, std::string(std::to_string(expected.size())).append(10 - std::to_string(expected.size()).size(), '\0'));
    EXPECT_EQ(client.dump(2, &length), capture);
}

TEST_F(AudioLog, DumpProtocol)
{
    ALogImpl log("127.0.0.1", 0, fake_clock);
    EXPECT_TRUE(log.IsEnabled());
    const uint8_t header[12] = {0x80, 0, 0, 7, 0, 0, 1, 0, 1, 2, 3, 4};
    log.LogRtp(header, 12);
    Client client(log.port());
    ASSERT_GE(client.fd, 0);
    log.Serve();
    client.read(10);
    std::string length;
    // Byte 4 is ignored; the following request is answered.
    const uint8_t ignored = 4;
    send(client.fd, &ignored, 1, MSG_NOSIGNAL);
    EXPECT_EQ(client.dump(3, &length), std::vector<uint8_t>(header, header + 12));
    // The explicit count of 10 keeps the zero bytes; without it the string would end after "12".
    EXPECT_EQ(length, std::string("12\0\0\0\0\0\0\0\0", 10));
    // The dump emptied the channel: "0" and nine zero bytes.
    EXPECT_TRUE(client.dump(3, &length).empty());
    EXPECT_EQ(length, std::string("0\0\0\0\0\0\0\0\0\0", 10));
    EXPECT_TRUE(client.dump(1, &length).empty());
    EXPECT_EQ(length, std::string("0\0\0\0\0\0\0\0\0\0", 10));
}

TEST_F(AudioLog, SecondLogOnAPortInUseFails)
{
    ALogImpl first("127.0.0.1", 0, fake_clock);
    try {
        // The first log still holds the port here, so the constructor itself has to throw.
        ALogImpl second("127.0.0.1", first.port(), fake_clock);
        FAIL() << "bound twice";
    } catch (const HXL_Exception& e) {
        // rfind from position 0 tests only the start of the text, leaving the error number after
        // it open.
        EXPECT_EQ(std::string(e.what()).rfind("Socket bind error code ", 0), 0u) << e.what();
    }
    ALogNull null;
    EXPECT_FALSE(null.IsEnabled());
}

using AudioLogChoice = ConfigTest;

TEST_F(AudioLogChoice, RealLogOnlyInUnitTestModeOrWithASwitch)
{
    FakeApp app;
    app.instance = 3;
    config_ports::install(&app);
    EXPECT_EQ(dynamic_cast<ALogImpl*>(&ALog::instance()), nullptr);
    EXPECT_FALSE(ALog::instance().IsEnabled());
    for (int row = 0; row < 3; ++row) {
        {
            general_info_WA guard;
            // Each row turns on one switch and turns the other two off, so each is shown to be
            // enough alone.
            KXConfigManager::instance()->general_info().debug_sockets = row == 0;
            KXConfigManager::instance()->general_info().utm = row == 1;
        }
        app.unit_test = row == 2;
        auto* real = dynamic_cast<ALogImpl*>(&ALog::instance());
        ASSERT_NE(real, nullptr) << row;
        EXPECT_EQ(real->port(), 9903);
        EXPECT_TRUE(real->IsEnabled());
    }
}
