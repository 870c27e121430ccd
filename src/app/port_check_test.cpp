// Tests of the start's port check: which of the phone's ports another socket holds, on which address.
#include "app/port_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// A UDP socket holding a port on 127.0.0.1 (a free one when port is 0).
struct Holder {
    explicit Holder(uint16_t wanted = 0)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(wanted);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Holder() { ::close(fd); }
    int fd = -1;
    bool bound = false;
    uint16_t port = 0;
};

constexpr uint32_t kLoopback = 0x7F000001, kOtherLoopback = 0x7F000002;
constexpr uint32_t kNoInterface = 0xC0000201;  // 192.0.2.1, kept for documentation

TEST(PortCheck, ReportsTheFirstHeldPortOfTheSipPortAndTheRtpPairs)
{
    Holder held;
    ASSERT_TRUE(held.bound);
    const uint16_t p = held.port;
    const std::string where = " is already in use on ";
    struct Case {
        const char* name;
        uint32_t address;
        uint16_t sip, rtp_base;
        std::string found;  // "" when every port is free
    } cases[] = {
        {"SIP port", kLoopback, p, 20000, "Port " + std::to_string(p) + " (SIP)" + where + "127.0.0.1"},
        {"SIP port on any address", 0, p, 20000, "Port " + std::to_string(p) + " (SIP)" + where + "0.0.0.0"},
        {"another address", kOtherLoopback, p, 20000, ""},
        // Binding there fails for another reason than a holder: no other program is blamed.
        {"an address of no interface of this host", kNoInterface, p, p, ""},
        {"no SIP port of its own", kLoopback, 0, 20000, ""},
        {"first RTP port", kLoopback, 0, p, "Port " + std::to_string(p) + " (RTP)"},
        {"an RTCP port", kLoopback, 0, static_cast<uint16_t>(p - 3), "Port " + std::to_string(p) + " (RTCP)"},
        {"last plain port", kLoopback, 0, static_cast<uint16_t>(p - 7), "Port " + std::to_string(p) + " (RTCP)"},
        {"past the plain pairs", kLoopback, 0, static_cast<uint16_t>(p - 8), ""},
        {"first encrypted port", kLoopback, 0, static_cast<uint16_t>(p - 1000), "Port " + std::to_string(p) + " (RTP)"},
        {"last encrypted port", kLoopback, 0, static_cast<uint16_t>(p - 1007), "Port " + std::to_string(p) + " (RTCP)"},
        {"past the encrypted pairs", kLoopback, 0, static_cast<uint16_t>(p - 1008), ""},
        {"before the encrypted pairs", kLoopback, 0, static_cast<uint16_t>(p - 999), ""},
    };
    for (const Case& c : cases) {
        std::string text;
        const bool found = find_port_in_use(c.address, c.sip, c.rtp_base, text);
        EXPECT_EQ(found, !c.found.empty()) << c.name << ": " << text;
        if (found) {
            EXPECT_EQ(text.rfind(c.found, 0), 0u) << c.name << ": " << text;
        }
    }
    // The paging pair, on its own address: the first of it, the second, and either one past.
    struct Paging {
        const char* name;
        uint32_t address;
        uint16_t port;
        std::string found;
    } paging[] = {
        {"paging port", kLoopback, p, "Port " + std::to_string(p) + " (paging)" + where + "127.0.0.1"},
        {"paging on any address", 0, p, "Port " + std::to_string(p) + " (paging)" + where + "0.0.0.0"},
        {"second paging port", kLoopback, static_cast<uint16_t>(p - 1), "Port " + std::to_string(p) + " (paging)"},
        {"before the paging pair", kLoopback, static_cast<uint16_t>(p + 1), ""},
        {"past the paging pair", kLoopback, static_cast<uint16_t>(p - 2), ""},
        {"paging on another address", kOtherLoopback, p, ""},
        {"no paging", kLoopback, 0, ""},
    };
    for (const Paging& c : paging) {
        std::string text;
        // The other ports are checked on another address, where they are free.
        const bool found = find_port_in_use(kOtherLoopback, p, p, text, c.address, c.port);
        EXPECT_EQ(found, !c.found.empty()) << c.name << ": " << text;
        if (found) {
            EXPECT_EQ(text.rfind(c.found, 0), 0u) << c.name << ": " << text;
        }
    }
    std::string text;
    ASSERT_TRUE(find_port_in_use(kLoopback, p, 20000, text));
    EXPECT_NE(text.find("The phone does not start."), std::string::npos) << text;
}

// The highest port, 65535, is one of the phone's as any other: as its SIP port, as the last RTCP port of the
// plain pairs and as the second paging port.
TEST(PortCheck, TheHighestPortIsChecked)
{
    Holder held(65535);
    ASSERT_TRUE(held.bound) << "port 65535 on 127.0.0.1 is taken";
    const struct {
        const char* name;
        uint16_t sip, rtp_base, paging;
        const char* found;
    } cases[] = {
        {"SIP port", 65535, 20000, 0, "Port 65535 (SIP)"},
        {"last plain RTCP port", 0, 65528, 0, "Port 65535 (RTCP)"},
        {"second paging port", 0, 20000, 65534, "Port 65535 (paging)"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_TRUE(find_port_in_use(kLoopback, c.sip, c.rtp_base, text, kLoopback, c.paging)) << c.name;
        EXPECT_EQ(text.rfind(c.found, 0), 0u) << c.name << ": " << text;
    }
}

// The message names the program that holds the port, as the system's socket tables and the process's
// descriptors tell: here this test program itself.
TEST(PortCheck, NamesTheProgramHoldingThePort)
{
    Holder held;
    ASSERT_TRUE(held.bound);
    char name[64] = "";
    FILE* comm = std::fopen("/proc/self/comm", "r");
    ASSERT_NE(comm, nullptr);
    ASSERT_NE(std::fgets(name, sizeof name, comm), nullptr);
    std::fclose(comm);
    name[std::strcspn(name, "\n")] = '\0';
    std::string text;
    ASSERT_TRUE(find_port_in_use(kLoopback, held.port, 20000, text));
    EXPECT_NE(text.find(std::string("another program holds it (") + name + ", pid " + std::to_string(getpid()) +
                  "). The phone does not start."),
        std::string::npos)
        << text;
}

}  // namespace
