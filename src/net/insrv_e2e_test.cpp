// SRV lookups through the C library resolver against dnsmasq and a scripted responder, in a private namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/insrv.h"
#include "net/net_test_support.h"

namespace {

struct Servers : insrv_customer {
    std::vector<std::pair<std::string, int>> list;
    void add_server(const char* host, std::uint16_t port) override { list.emplace_back(host, port); }
};
using List = std::vector<std::pair<std::string, int>>;

class Insrv_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        ASSERT_NO_FATAL_FAILURE(enter_private_network());
        std::ofstream("/tmp/resolv.conf") << "nameserver 127.0.0.1\n";
    }
    void start_dnsmasq(std::vector<std::string> records)
    {
        std::vector<std::string> argv = {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                         "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1",
                                         "--bind-interfaces", "--port=53", "--user=root", "--pid-file=",
                                         "--local=/example.com/"};
        argv.insert(argv.end(), records.begin(), records.end());
        ASSERT_TRUE(dnsmasq_.start(argv)) << "dnsmasq is not installed";
        ASSERT_TRUE(wait_for_port("udp", 53));
    }

    Child_Process dnsmasq_;
};

TEST_F(Insrv_E2E, ServersOfTheAnswerInPriorityOrder)
{
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq({"--srv-host=_sip._udp.example.com,c.example.com,5062,30,0",
                                           "--srv-host=_sip._udp.example.com,a.example.com,5060,10,0",
                                           "--srv-host=_sip._udp.example.com,b.example.com,5061,20,0"}));
    Servers s;
    EXPECT_EQ(insrv_lookup(&s, "sip", "udp", "example.com"), 0);
    EXPECT_EQ(s.list, (List{{"a.example.com", 5060}, {"b.example.com", 5061}, {"c.example.com", 5062}}));
    EXPECT_TRUE(insrv_test(INSRV_FROM_ANSWER));
}

TEST_F(Insrv_E2E, MissingDomainDeliversNothing)
{
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq({}));
    Servers s;
    EXPECT_EQ(insrv_lookup(&s, "sip", "udp", "nosuch.example.com"), -ENOENT);
    EXPECT_TRUE(s.list.empty());
}

// Answers the query with the truncation flag set and the first record of a longer answer.
TEST_F(Insrv_E2E, TruncatedAnswerFallsBackToTheWellKnownPort)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(53);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    std::thread responder([fd] {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 3000) > 0) {
            unsigned char q[512];
            sockaddr_storage from{};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(fd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12)
                continue;
            std::vector<unsigned char> a(q, q + n);
            a[2] = 0x83;  // response, truncated, recursion desired
            a[3] = 0x80;
            a[7] = 1;  // one answer record
            const unsigned char record[] = {0xC0, 0x0C, 0, 33, 0, 1, 0, 0, 0, 60, 0, 21, 0, 1, 0, 0, 0x13, 0xC4,
                                            1,    'x',  7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
            a.insert(a.end(), record, record + sizeof(record));
            sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            break;
        }
    });
    Servers s;
    const int r = insrv_lookup(&s, "sip", "udp", "example.com");
    responder.join();
    close(fd);
    EXPECT_EQ(r, -EMSGSIZE);
    EXPECT_EQ(s.list, (List{{"example.com", 5060}, {"sip.example.com", 5060}}));
    EXPECT_TRUE(insrv_test(INSRV_FROM_FALLBACK));
}

}  // namespace
