// Tests of the start's port check: which of the phone's ports another socket holds, on which address.
#include "app/port_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A UDP socket holding a port on the address, 127.0.0.1 unless told (a free one when port is 0).
struct Holder {
    explicit Holder(uint16_t wanted = 0, uint32_t address = INADDR_LOOPBACK)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(wanted);
        a.sin_addr.s_addr = htonl(address);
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

// A line of the system's UDP table for a socket on the address and port, as the kernel writes it: each
// 32-bit word of the address in network order, shown as the machine holds it.
std::string tableLine(const std::vector<uint32_t>& words, uint16_t port, unsigned long inode = 4242)
{
    std::string address;
    char hex[9];
    for (const uint32_t w : words) {
        std::snprintf(hex, sizeof hex, "%08X", htonl(w));
        address += hex;
    }
    char line[300];
    std::snprintf(line, sizeof line,
        "  12: %s:%04X 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 %lu 2 "
        "0000000000000000 0\n",
        address.c_str(), port, inode);
    return line;
}

// A socket is the holder of a port on an address when the two bindings collide: the same address, or
// either of them on any address; an IPv6 socket on "::" or on the IPv4-mapped address counts too.
TEST(PortCheck, HoldersAreTheSocketsOnTheSameAddressOrAny)
{
    constexpr uint32_t a = 0x0A000002, b = 0x0A000003;  // 10.0.0.2, 10.0.0.3
    constexpr uint16_t port = 6000;
    const struct {
        const char* name;
        std::string line;
        uint32_t probe;
        bool holds;
    } rows[] = {
        {"same address", tableLine({a}, port), a, true},
        {"another address", tableLine({b}, port), a, false},
        {"held on any address", tableLine({0}, port), a, true},
        {"probed on any address", tableLine({b}, port), 0, true},
        {"both on any address", tableLine({0}, port), 0, true},
        {"another port", tableLine({a}, port + 1), a, false},
        {"port one below", tableLine({a}, port - 1), a, false},
        {"IPv6 on ::", tableLine({0, 0, 0, 0}, port), a, true},
        {"IPv4-mapped same address", tableLine({0, 0, 0xFFFF, a}, port), a, true},
        {"IPv4-mapped another address", tableLine({0, 0, 0xFFFF, b}, port), a, false},
        {"IPv4-mapped, probed on any", tableLine({0, 0, 0xFFFF, b}, port), 0, true},
        {"IPv6 address of its own", tableLine({0xFE800000, 0, 0, a}, port), a, false},
        {"IPv6 address ending like an IPv4-mapped one", tableLine({0x20010DB8, 0, 0xFFFF, a}, port), a, false},
        {"IPv6 address of its own, probed on any", tableLine({0xFE800000, 0, 0, 1}, port), 0, false},
        {"no inode", tableLine({a}, port, 0), a, false},
        {"the table's head",
            "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n", a,
            false},
    };
    for (const auto& row : rows) {
        unsigned long inode = 0;
        EXPECT_EQ(udp_entry_collides(row.line.c_str(), port, row.probe, inode), row.holds)
            << row.name << ": " << row.line;
        if (row.holds) {
            EXPECT_EQ(inode, 4242u) << row.name;
        }
    }
}

// Phones holding the port on different addresses: the message names the one on the address checked,
// not the first one found on the port (here the test program itself, on another address).
TEST(PortCheck, NamesTheHolderOnTheAddressCheckedOnly)
{
    Holder other(0, kOtherLoopback);
    ASSERT_TRUE(other.bound);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A later process (a higher pid) holds the port on the address checked, until told to end.
        ::close(done[1]);
        Holder held(other.port, kLoopback);
        const char state = held.bound ? 'y' : 'n';
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(1);
        char end;
        const ssize_t ignored = ::read(done[0], &end, 1);
        (void)ignored;
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char state = 0;
    const bool told = ::read(ready[0], &state, 1) == 1;
    std::string text;
    const bool found = told && find_port_in_use(kLoopback, other.port, 20000, text);
    ::close(done[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ASSERT_EQ(state, 'y');
    ASSERT_TRUE(found);
    EXPECT_NE(text.find(", pid " + std::to_string(child) + ")."), std::string::npos) << text;
    EXPECT_EQ(text.find(", pid " + std::to_string(getpid()) + ")."), std::string::npos) << text;
}

}  // namespace
