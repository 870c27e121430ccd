// Host lookups: the answer of the system's resolver, and a stop that ends a lookup the resolver holds.
#include "runtime/host_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

TEST(HostLookup, AnswersFromTheSystemsResolverAndNothingOnceStopped)
{
    EXPECT_EQ(KX::LookupHost("localhost").front(), inet_addr("127.0.0.1"));
    KX::StopHostLookups();
    EXPECT_TRUE(KX::LookupHost("localhost").empty());
    KX::AllowHostLookups();
    EXPECT_FALSE(KX::LookupHost("localhost").empty());
}

// The resolver holds the lookup (a silent name server): the stop ends the caller's wait at once, and the
// lookup's thread ends later, when the resolver lets it go.
// Kept for the whole run: the lookup's thread may still be leaving them when the test ends.
std::promise<void> g_release, g_entered, g_left;

TEST(HostLookup, StopEndsAWaitTheResolverHolds)
{
    KX::SetSystemLookup([](const std::string&) {
        g_entered.set_value();
        g_release.get_future().wait();
        g_left.set_value();
        return std::vector<in_addr_t> {inet_addr("10.0.0.1")};
    });
    auto waiting = std::async(std::launch::async, [] { return KX::LookupHost("slow.example"); });
    ASSERT_EQ(g_entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    KX::StopHostLookups();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiting.get().empty());
    g_release.set_value();
    EXPECT_EQ(g_left.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    KX::SetSystemLookup(nullptr);
    KX::AllowHostLookups();
}

}  // namespace
