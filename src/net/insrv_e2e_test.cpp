// SRV lookups through the C library resolver against dnsmasq and a scripted responder, in a private namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hxl/hxl_private_files.h"
#include "net/insrv.h"
#include "net/net_setup.h"
#include "runtime/runtime_test_library.h"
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
        folder_ = std::make_unique<Test_Folder>("kx7_insrv");  // in the private /tmp
        hxl_set_data_folder(folder_->path().c_str());
        ASSERT_TRUE(setup_dns(nullptr, nullptr, 0x7F000001, 0, 0, 0));
    }
    void TearDown() override
    {
        hxl_set_data_folder(nullptr);
        Net_Test::TearDown();
    }
    void start_dnsmasq(const std::vector<std::string>& records) { ::start_dnsmasq(dnsmasq_, records); }

    Child_Process dnsmasq_;
    std::unique_ptr<Test_Folder> folder_;
};

TEST_F(Insrv_E2E, ServersOfTheAnswerInPriorityOrder)
{
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq({"--srv-host=_sip._udp.example.com,c.example.com,5062,30,0",
        "--srv-host=_sip._udp.example.com,a.example.com,5060,10,0",
        "--srv-host=_sip._udp.example.com,b.example.com,5061,20,0"}));
    Servers s;
    EXPECT_EQ(insrv_lookup(&s, "sip", "udp", "example.com"), 0);
    EXPECT_EQ(s.list, (List {{"a.example.com", 5060}, {"b.example.com", 5061}, {"c.example.com", 5062}}));
    EXPECT_TRUE(insrv_test(INSRV_FROM_ANSWER));
}

// An answer without SRV records (a plain host) and a name error both lead to the host on the
// service's well-known port.
TEST_F(Insrv_E2E, HostWithoutServiceRecordsFallsBackToTheWellKnownPort)
{
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq({"--host-record=pbx.example.com,127.0.0.9"}));
    Servers s;
    EXPECT_EQ(insrv_lookup(&s, "sip", "udp", "pbx.example.com"), -ENOENT);
    EXPECT_EQ(s.list, (List {{"pbx.example.com", 5060}, {"sip.pbx.example.com", 5060}}));
    EXPECT_TRUE(insrv_test(INSRV_FROM_FALLBACK));

    Servers missing;
    EXPECT_EQ(insrv_lookup(&missing, "sip", "udp", "nosuch.example.com"), -ENOENT);
    EXPECT_EQ(missing.list, (List {{"nosuch.example.com", 5060}, {"sip.nosuch.example.com", 5060}}));
}

// A resolver file of another user is not trusted: its name server is never asked.
TEST_F(Insrv_E2E, ResolverFileOfAnotherUserIsNotUsed)
{
    ASSERT_NO_FATAL_FAILURE(start_dnsmasq({"--srv-host=_sip._udp.example.com,a.example.com,5070,10,0"}));
    trace_all("dns");
    ASSERT_EQ(chown(resolver_file().c_str(), 65534, 65534), 0);
    Servers s;
    insrv_lookup(&s, "sip", "udp", "example.com");
    EXPECT_EQ(
        std::find(s.list.begin(), s.list.end(), std::make_pair(std::string("a.example.com"), 5070)), s.list.end());
    EXPECT_TRUE(traced("is not a file of this user, not used"));
}

// Answers the query with the truncation flag set and the first record of a longer answer.
TEST_F(Insrv_E2E, TruncatedAnswerFallsBackToTheWellKnownPort)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(53);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    std::thread responder([fd] {
        pollfd p {fd, POLLIN, 0};
        while (poll(&p, 1, 3000) > 0) {
            unsigned char q[512];
            sockaddr_storage from {};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(fd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12)
                continue;
            std::vector<unsigned char> a(q, q + n);
            a[2] = 0x83;  // response, truncated, recursion desired
            a[3] = 0x80;
            a[7] = 1;  // one answer record
            const unsigned char record[] = {0xC0, 0x0C, 0, 33, 0, 1, 0, 0, 0, 60, 0, 21, 0, 1, 0, 0, 0x13, 0xC4, 1, 'x',
                7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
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
    EXPECT_EQ(s.list, (List {{"example.com", 5060}, {"sip.example.com", 5060}}));
    EXPECT_TRUE(insrv_test(INSRV_FROM_FALLBACK));
}

}  // namespace
