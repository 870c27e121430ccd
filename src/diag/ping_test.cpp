// Tests of the ping self test: request bytes, checksum, reply filter, runs on loopback, the call block.
#include "diag/ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_ports.h"
#include "diag/board_diag_port.h"
#include "runtime/runtime_test_library.h"
#include "sip/session_manager.h"

namespace {

// Test display with scripted keys; records each print as "column,line:text".
struct Script_UI : KX::SelfTestUI {
    std::deque<int> keys;
    std::vector<std::string> printed;
    int waits_without_limit = 0;
    void vprint(int column, int line, const char* format, va_list args) override
    {
        char text[128];
        vsnprintf(text, sizeof text, format, args);
        printed.push_back(std::to_string(column) + "," + std::to_string(line) + ":" + text);
    }
    void clear(int) override { }
    int getKey(int timeout_ms) override
    {
        if (timeout_ms < 0)
            ++waits_without_limit;
        if (keys.empty())
            return 0;
        const int k = keys.front();
        keys.pop_front();
        return k;
    }
    bool stopRequested() override { return false; }
    bool saw_match(const char* pattern) const
    {
        const std::regex re(pattern);
        for (const auto& p : printed)
            if (std::regex_match(p, re))
                return true;
        return false;
    }
    bool saw(const std::string& line) const
    {
        for (const auto& p : printed)
            if (p == line)
                return true;
        return false;
    }
};

// RFC 1071 sum with end-around carry, independent of the code under test.
uint16_t folded_sum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
}

using Ping = Runtime_Test;

}  // namespace

TEST_F(Ping, ChecksumMatchesOnesComplementSum)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        uint8_t data[32];
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        data[2] = data[3] = 0;
        const uint16_t sum = folded_sum(data, sizeof data);
        if (sum == 0xFFFF)
            continue;  // negative zero: both forms are valid
        EXPECT_EQ(ping_checksum(data, sizeof data), static_cast<uint16_t>(~sum));
    }
    const uint8_t odd[3] = {0x12, 0x34, 0xFF};  // the trailing byte is not summed
    EXPECT_EQ(ping_checksum(odd, 3), static_cast<uint16_t>(~0x1234));
}

TEST_F(Ping, RequestBytes)
{
    uint8_t r[kPingRequestSize];
    ping_build_request(r, 0xBEEF, 0x0102, 0xA1B2C3D4);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[4], 0xBE);
    EXPECT_EQ(r[5], 0xEF);
    EXPECT_EQ(r[6], 0x01);
    EXPECT_EQ(r[7], 0x02);
    EXPECT_EQ(r[8], 0xA1);
    EXPECT_EQ(r[9], 0xB2);
    EXPECT_EQ(r[10], 0xC3);
    EXPECT_EQ(r[11], 0xD4);
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(r[i], i - 8) << i;
    EXPECT_EQ(folded_sum(r, sizeof r), 0xFFFF);  // a receiver's check of the whole message
}

TEST_F(Ping, MillisecondsRoundUp)
{
    const struct {
        uint32_t us, ms;
    } rows[] = {{0, 0}, {1, 1}, {200, 1}, {999, 1}, {1000, 1}, {1001, 2}, {0xFFFFFFFFu, 4294968}};
    for (const auto& row : rows)
        EXPECT_EQ(ping_us_to_ms(row.us), row.ms) << row.us;
}

namespace {

// An IPv4 datagram of the header length (in 32-bit words) carrying an echo message.
std::vector<uint8_t> datagram(int ihl, uint8_t type, uint16_t id, uint16_t sequence, uint32_t send_us)
{
    std::vector<uint8_t> d(static_cast<size_t>(ihl) * 4, 0);
    d[0] = static_cast<uint8_t>(0x40 | ihl);
    std::vector<uint8_t> icmp(kPingRequestSize);
    ping_build_request(icmp.data(), id, sequence, send_us);
    icmp[0] = type;
    d.insert(d.end(), icmp.begin(), icmp.end());
    return d;
}

}  // namespace

TEST_F(Ping, ReplyFilter)
{
    const uint32_t target = inet_addr("10.1.2.3"), other = inet_addr("10.1.2.4");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t source;
        bool accepted;
    } rows[] = {
        {"reply", datagram(5, 0, 77, 9, 1234), target, true},
        {"header of 15 words", datagram(15, 0, 77, 9, 1234), target, true},
        {"header and 12 bytes",
            [] {
                auto d = datagram(5, 0, 77, 9, 1234);
                d.resize(32);
                return d;
            }(),
            target, true},
        {"header and 11 bytes",
            [] {
                auto d = datagram(5, 0, 77, 9, 1234);
                d.resize(31);
                return d;
            }(),
            target, false},
        {"15 words, short",
            [] {
                auto d = datagram(15, 0, 77, 9, 1234);
                d.resize(71);
                return d;
            }(),
            target, false},
        {"header below 5 words", datagram(4, 0, 77, 9, 1234), target, false},
        {"echo request", datagram(5, 8, 77, 9, 1234), target, false},
        {"other identifier", datagram(5, 0, 78, 9, 1234), target, false},
        {"other source", datagram(5, 0, 77, 9, 1234), other, false},
        {"old sequence", datagram(5, 0, 77, 8, 1234), target, false},
        {"empty", {}, target, false},
    };
    for (const auto& row : rows) {
        uint32_t send_us = 0;
        EXPECT_EQ(
            ping_parse_reply(row.bytes.data(), row.bytes.size(), row.source, target, 77, 9, &send_us), row.accepted)
            << row.name;
        if (row.accepted) {
            EXPECT_EQ(send_us, 1234u) << row.name;
        }
    }
}

TEST_F(Ping, LoopbackReplyThenEscapeShowsSummary)
{
    Script_UI ui;
    ui.keys = {27, 'x'};
    ping_run(&ui, "127.0.0.1");
    EXPECT_TRUE(ui.saw("0,0:\x8A"
                       "127.0.0.1"));
    EXPECT_FALSE(ui.saw("0,1:Resolving"));
    EXPECT_TRUE(ui.saw("0,1:01:             "));
    // The time depends on the load; its shape does not.
    EXPECT_TRUE(ui.saw_match(R"(4,1:reply = [ 0-9]{2}[0-9] ms)"));
    EXPECT_TRUE(ui.saw_match(R"(0,2:[0-9]{3} / [0-9]{3} / [0-9]{3})"));
    EXPECT_TRUE(ui.saw("0,1:Sent  1. Rcvd  1"));
    EXPECT_EQ(ui.waits_without_limit, 1);
    EXPECT_EQ(block_incoming_calls::active(), 0);
}

// Runs the ping on a thread of its own, after the preparation ran on that thread (capabilities and
// network namespaces belong to the thread).
template <typename Prepare> void ping_on_thread(Script_UI& ui, const char* host, Prepare prepare)
{
    std::thread t([&] {
        if (prepare())
            ping_run(&ui, host);
    });
    t.join();
}

TEST_F(Ping, NoReplyShowsTimeOut)
{
    Script_UI ui;
    ui.keys = {0, 27, 'x'};
    bool ready = false;
    ping_on_thread(ui, "10.77.0.2", [&] {
        ready = unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 &&
            system("ip link set lo up && ip link add ping0 type veth peer name ping1 && "
                   "ip addr add 10.77.0.1/24 dev ping0 && ip link set ping0 up && ip link set ping1 up") == 0;
        return ready;
    });
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ui.saw("4,1: time-out      "));
    EXPECT_TRUE(ui.saw("0,1:02:             "));
    EXPECT_TRUE(ui.saw("0,1:Sent  2. Rcvd  0"));
}

TEST_F(Ping, WithoutRawSocketRightShowsError2)
{
    Script_UI ui;
    ui.keys = {'x'};
    bool dropped = false;
    ping_on_thread(ui, "127.0.0.1", [&] {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] {};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        dropped = syscall(SYS_capset, &header, data) == 0;
        return dropped;
    });
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(ui.saw("0,1:Error 2"));
    EXPECT_TRUE(ui.saw("0,2:127.0.0.1"));
    EXPECT_EQ(ui.waits_without_limit, 1);
    EXPECT_EQ(block_incoming_calls::active(), 0);
}

TEST_F(Ping, UnknownHostWaitsForAKeyWithoutSending)
{
    Script_UI ui;
    ui.keys = {'x'};
    ping_run(&ui, "no-such-host.invalid");
    EXPECT_TRUE(ui.saw("0,1:Resolving"));
    EXPECT_TRUE(ui.saw("0,1:Unknown host"));
    EXPECT_TRUE(ui.saw("0,2:no-such-host.invalid"));
    for (const auto& p : ui.printed)
        EXPECT_EQ(p.find("Sent"), std::string::npos);
    EXPECT_EQ(ui.waits_without_limit, 1);
}

TEST_F(Ping, ErrorScreen)
{
    Script_UI ui;
    ping_show_error(2, "10.0.0.1", &ui);
    EXPECT_EQ(ui.printed, (std::vector<std::string> {"0,0:Ping", "0,1:Error 2", "0,2:10.0.0.1"}));
}

TEST_F(Ping, CallBlockEndsWithTheLastGuard)
{
    KXSessionManager manager;
    {
        block_incoming_calls first;
        EXPECT_TRUE(manager.IsCallsBlocked());
        {
            block_incoming_calls second;
        }
        EXPECT_TRUE(manager.IsCallsBlocked());
    }
    EXPECT_FALSE(manager.IsCallsBlocked());
    // The board drivers' block and unblock share the count with the guards.
    DiagBoardPort port;
    port.block_incoming_calls();
    {
        block_incoming_calls test;
    }
    EXPECT_TRUE(manager.IsCallsBlocked());
    port.unblock_incoming_calls();
    port.unblock_incoming_calls();  // an unmatched unblock changes nothing
    EXPECT_FALSE(manager.IsCallsBlocked());
    EXPECT_EQ(block_incoming_calls::active(), 0);
}
