// The program kx7 registered at Kamailio behind a STUN server that fails as a LAN's server can (silent,
// answering with another transaction id, with XOR-MAPPED-ADDRESS only, malformed, as a symmetric NAT):
// the start-up gives up on it, the phone is ready and a call rings, and SIGTERM ends it cleanly even
// while the background discovery waits on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// The requests the responder logged, one a line.
size_t lines_of(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The requests logged, a retransmission (the same transaction, flags and ports) counted once.
size_t requests_in(const std::string& text)
{
    std::set<std::string> requests;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        requests.insert(line);
    return requests.size();
}

class Kx7BehindFailingStun : public Kx7AtProxy, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override
    {
        Kx7AtProxy::TearDown();
        EXPECT_EQ(sanitizer_reports(dir), "");
        responder.reset();
    }
    // The responder in its mode; its port goes into the phone's network section.
    void start_responder(const char* mode)
    {
        responder = std::make_unique<e2e::Peer>(std::vector<std::string> {"/usr/bin/python3",
                                                    e2e::source("src/net/stun_test_responder.py"), mode, stun_log()},
            dir + "/stun.out");
        ASSERT_TRUE(wait_for([&] { return e2e::readFile(dir + "/stun.out").find('\n') != std::string::npos; }, 20));
        const int port = std::atoi(e2e::readFile(dir + "/stun.out").c_str());
        ASSERT_GT(port, 0);
        network_lines = "STUN_SERVER=127.0.0.1\nSTUN_SERVER_PORT=" + std::to_string(port) + "\n";
    }
    std::string stun_log() const { return dir + "/stun.log"; }
    std::string phone_log() const { return e2e::readFile(dir + "/data/kx7.log"); }

    std::unique_ptr<e2e::Peer> responder;
};

TEST_P(Kx7BehindFailingStun, StartUpEndsReadyACallRingsAndTheExitIsClean)
{
    ASSERT_NO_FATAL_FAILURE(start_responder(GetParam()));
    ASSERT_NO_FATAL_FAILURE(start(""));
    ASSERT_TRUE(wait_ms(
        [&] { return phone_log().find("STUN discovery failed; the phone goes on") != std::string::npos; }, 60000));
    // The idle screen is up (the system window closed on "System ready"), and calls are taken.
    EXPECT_EQ(display().find("Looking for Stun"), std::string::npos) << history();
    auto caller = sipp(caller_scenario(std::string(kRinging) + kAnswered + kByeFromPhone), "call", true);
    ASSERT_TRUE(row_starts(0, "1. To", 20000)) << history() << messages("call");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("call");
    hook();
    EXPECT_EQ(caller->wait(20000), 0) << messages("call");
    EXPECT_EQ(phone_log().find("calls are blocked"), std::string::npos);
    // The background discovery asks the server again (10 s after the start-up gave up): SIGTERM comes
    // while that request waits for an answer that does not come, where the server leaves it waiting.
    const size_t asked = lines_of(e2e::readFile(stun_log()));
    ASSERT_TRUE(wait_ms([&] { return lines_of(e2e::readFile(stun_log())) > asked; }, 40000));
}

// SIGTERM while the start-up itself waits on a silent server: the lookup ends at once, and the phone is gone
// within a few seconds (its schedule alone would wait ten), cleanly.
TEST_F(Kx7BehindFailingStun, SigtermDuringTheStartUpsLookupEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_responder("silent"));
    e2e::writeFile(dir + "/data/QelWren.cfg", phone_configuration(loopback_network(network_lines)));
    pane = Kx7Tmux(dir);
    ASSERT_TRUE(pane.start(dir + "/data", kx7_e2e::kx7_word()));
    ASSERT_TRUE(wait_ms([&] { return !e2e::readFile(stun_log()).empty(); }, 60000)) << history();
    const auto asked = std::chrono::steady_clock::now();
    expect_clean_exit(pane.stop(), dir);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(6));
    // One request, however often it was sent again before the signal came: a retransmission repeats its line.
    EXPECT_EQ(requests_in(e2e::readFile(stun_log())), 1u) << e2e::readFile(stun_log());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Kx7BehindFailingStun,
    ::testing::Values("silent", "wrongid", "xoronly", "malformed", "symmetric"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
