// kx7 registered at Kamailio calls SIPp through it, and the proxy's Record-Route names it by a host name
// whose name server takes the phone's query and never answers: the ACK and the BYE still reach the callee
// through the proxy, which routes them by the callee's Contact and the route they carry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// The phone at Kamailio, which records the route as "edge.test" (its own alias) and sends the phone's
// calls to the callee; in a mount namespace of the test's own, the resolver file names 127.0.0.2, where a
// socket takes the queries and never answers (one try of a second).
class Kx7NamedRoute : public Kx7AtProxy {
protected:
    void SetUp() override
    {
        Kx7AtProxy::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "a mount namespace needs root";
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        const std::string resolv = dir + "/resolv.conf";
        e2e::writeFile(resolv, "nameserver 127.0.0.2\noptions timeout:1 attempts:1\n");
        ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
        silent = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string edge = "edge.test:" + std::to_string(proxy_port);
        edit_proxy_config = [edge](std::string text) {
            replace_all(text, "record_route();", "record_route_preset(\"" + edge + "\");");
            return text;
        };
        start("if ($rU != \"2001\") { $du = \"sip:127.0.0.1:" + std::to_string(callee_port) + "\"; }", "alias=" + edge);
    }
    void TearDown() override
    {
        Kx7AtProxy::TearDown();
        if (silent >= 0)
            close(silent);
    }

    int silent = -1;
    unsigned short callee_port = e2e::freeUdpPort();
};

// The callee answers; the phone's ACK waits for "edge.test" until the name server is given up, then goes
// to the proxy with the callee's Contact as Request-URI and the route, and the call, which could not
// follow its route, is ended with a BYE that goes the same way: the callee sees both and ends its call.
TEST_F(Kx7NamedRoute, AckAndByeReachTheCalleeThroughTheProxyWhenTheRouteNameNeverAnswers)
{
    auto callee = sipp(kCallee, "callee", false, callee_port);
    hook();
    keys("1 2 3");
    EXPECT_EQ(callee->wait(30000), 0) << messages("callee");
    const std::string seen = messages("callee");
    const std::string target = " sip:service@127.0.0.1:" + std::to_string(callee_port) + " SIP/2.0";
    EXPECT_NE(seen.find("ACK" + target), std::string::npos) << seen;
    EXPECT_NE(seen.find("BYE" + target), std::string::npos) << seen;
    pollfd asked {silent, POLLIN, 0};
    EXPECT_EQ(poll(&asked, 1, 0), 1) << "the name server was never asked";
    EXPECT_TRUE(wait_ms(
        [&] {
            return e2e::readFile(dir + "/data/kx7.log").find("could not be sent along its route") != std::string::npos;
        },
        10000));
    hook();
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
}

}  // namespace
