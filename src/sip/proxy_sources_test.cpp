// The proxies' transport addresses: hosts resolved on the caller's or the sources' own thread, a
// later set winning over an earlier one, the source check by address and port.
#include "sip/proxy_sources.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sipkit/hooks.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lookups;  // "host@thread"

std::string thread_name()
{
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// proxy.test and backup.test have two and one addresses; every other name none.
std::vector<in_addr_t> fake_lookup(const std::string& host)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lookups.push_back(host + "@" + thread_name());
    }
    if (host == "proxy.test")
        return {inet_addr("192.0.2.10"), inet_addr("192.0.2.11")};
    if (host == "backup.test")
        return {inet_addr("198.51.100.7")};
    return {};
}

SipTranspAddr at(const char* address, uint16_t port)
{
    SipTranspAddr a {};
    std::snprintf(a.dIpv4, sizeof a.dIpv4, "%s", address);
    a.dPort = port;
    return a;
}

class ProxySourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProxySources::SetLookup(fake_lookup);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lookups.clear();
    }
    void TearDown() override { ProxySources::SetLookup(nullptr); }
    static std::vector<std::string> lookups()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_lookups;
    }
};

TEST_F(ProxySourcesTest, NamesAndDottedAddressesWithTheirPorts)
{
    ProxySources sources;
    sources.SetConfigured(
        {{"proxy.test", 5060}, {"203.0.113.5", 5070}, {"backup.test", 0}, {"", 5060}, {"nowhere.test", 5060}});
    const struct {
        const char* address;
        uint16_t port;
        bool from_proxy;
    } rows[] = {
        {"192.0.2.10", 5060, true},
        {"192.0.2.11", 5060, true},
        {"192.0.2.10", 5061, false},
        {"192.0.2.12", 5060, false},
        {"203.0.113.5", 5070, true},
        {"203.0.113.5", 5060, false},
        {"198.51.100.7", 0, false},
        {"0.0.0.0", 5060, false},
        {"not-an-address", 5060, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(sources.Contains(at(r.address, r.port)), r.from_proxy) << r.address << ":" << r.port;
    EXPECT_EQ(sources.size(), 3u);
    // The dotted address is not looked up, nor a host without a port; the rest on this thread.
    const std::string me = thread_name();
    EXPECT_EQ(lookups(), (std::vector<std::string> {"proxy.test@" + me, "nowhere.test@" + me}));
}

TEST_F(ProxySourcesTest, LaterResolutionRunsOnItsOwnThreadAndOnlyForNewHosts)
{
    ProxySources sources;
    sources.SetConfiguredLater({{"proxy.test", 5060}});
    sources.WaitResolved();
    EXPECT_TRUE(sources.Contains(at("192.0.2.11", 5060)));
    sources.SetConfiguredLater({{"proxy.test", 5060}});  // the same hosts: nothing to do
    sources.SetConfiguredLater({{"backup.test", 5062}});
    sources.WaitResolved();
    EXPECT_FALSE(sources.Contains(at("192.0.2.11", 5060)));
    EXPECT_TRUE(sources.Contains(at("198.51.100.7", 5062)));
    EXPECT_EQ(lookups(), (std::vector<std::string> {"proxy.test@SIP_proxy_dns", "backup.test@SIP_proxy_dns"}));
    // A set given on the caller's thread supersedes; stopping twice is harmless.
    sources.SetConfigured({{"203.0.113.5", 5060}});
    sources.WaitResolved();
    EXPECT_TRUE(sources.Contains(at("203.0.113.5", 5060)));
    EXPECT_FALSE(sources.Contains(at("198.51.100.7", 5062)));
    sources.Stop();
    sources.Stop();
    sources.WaitResolved();
}

TEST_F(ProxySourcesTest, NotedDestinationsStayAcrossNewSettingsAndTheOldestGoes)
{
    ProxySources sources;
    for (int i = 1; i <= 9; ++i)
        sources.Note(at(("192.0.2." + std::to_string(i)).c_str(), 5060));
    EXPECT_FALSE(sources.Contains(at("192.0.2.1", 5060))) << "the oldest of nine went";
    EXPECT_TRUE(sources.Contains(at("192.0.2.2", 5060)));
    EXPECT_TRUE(sources.Contains(at("192.0.2.9", 5060)));
    sources.SetConfigured({});
    EXPECT_TRUE(sources.Contains(at("192.0.2.9", 5060)));
    EXPECT_EQ(sources.size(), 8u);
}

}  // namespace
