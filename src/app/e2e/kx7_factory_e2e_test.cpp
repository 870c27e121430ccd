// kx7's factory test against SIPp: a phone started for the test brings no SIP up, so an INVITE that
// comes while the test runs gets no answer at all and the test screen goes on; once the test has
// ended (and the phone restarted) the same INVITE rings.
#include "app/e2e/kx7_embedded_fixture.h"

namespace {

using Kx7Factory = kx7_embedded::Kx7Embedded;

TEST_F(Kx7Factory, InviteDuringTheTestIsIgnoredAndRingsAfterIt)
{
    start(true);
    // A key ends the LED and display cycle; the keypad test follows.
    ASSERT_TRUE(screen_shows("Test Keypad", 0, 90, [&] { command("key 5"); })) << output() << log();

    // A phone started for the factory test brings no SIP up: the INVITE gets no SIP answer of any
    // kind (no 100, no 180, no error response).
    EXPECT_FALSE(e2e::waitUdpBound(phone_port, 0)) << "no SIP port during the factory test";
    invite("during");
    EXPECT_EQ(messages("during").find("SIP/2.0 "), std::string::npos) << messages("during");
    const std::string during = e2e::readFile(dir + "/during.messages");
    EXPECT_NE(during.find("INVITE sip:2001@"), std::string::npos) << "SIPp sent its INVITE\n" << messages("during");

    // The test screen goes on: still the keypad test, which completes with the buttons in order.
    const size_t now = output().size();
    ASSERT_TRUE(screen_shows("Test Keypad", now, 10)) << output().substr(now);
    EXPECT_EQ(output().find("Alice", now), std::string::npos) << "no ringing screen";
    command("key Call1 Call2 Msg DND 1 2 3 Redial 4 5 6 Conf 7 8 9 Trans * 0 # Hold F Down Up Speaker");
    EXPECT_TRUE(screen_shows("   Completed", now, 30)) << output().substr(now);
    EXPECT_EQ(wait_exit(60), 75) << "the factory test ends with a restart\n" << log();

    // Started again without the held key: the phone takes calls, the same INVITE rings.
    start(false);
    ASSERT_TRUE(e2e::waitUdpBound(phone_port, 90000)) << log();
    ASSERT_TRUE(until([&] { return log().find("AUDIO started") != std::string::npos; }, 90000)) << log();
    invite("after");
    EXPECT_NE(messages("after").find("SIP/2.0 180"), std::string::npos) << messages("after");
}

}  // namespace
