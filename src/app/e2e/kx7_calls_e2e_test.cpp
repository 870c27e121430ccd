// The program kx7 on the console under tmux, registered at Kamailio, in calls with SIPp: an incoming
// call's ringing, in-call and disconnect screens, a call dialed from the idle screen reaching the callee
// with its number, the call list's redial and its missed calls on the date set on the phone, and a call
// forwarded with 302.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// The answered call: acknowledged, a while in the call, then the caller hangs up.
std::string answered_then_bye(int talk_ms)
{
    return caller_scenario(std::string(kRinging) + kAnswered + sipp_pause(talk_ms) + kCallerBye);
}

// kx7 as phone 2001 registered at Kamailio, where a new request for the phone's user goes to its
// Request-URI and every other one (the phone's calls) to the callee.
class Kx7Calls : public Kx7AtProxy {
protected:
    void SetUp() override
    {
        Kx7AtProxy::SetUp();
        if (HasFatalFailure())
            return;
        start("if ($rU != \"2001\") { $du = \"sip:127.0.0.1:" + std::to_string(callee_port) + "\"; }");
    }
    std::unique_ptr<e2e::Peer> start_callee() { return sipp(kCallee, "callee", false, callee_port); }

    unsigned short callee_port = e2e::freeUdpPort();
};

TEST_F(Kx7Calls, IncomingCallRingsIsAnsweredAndEndsWithTheDisconnectScreen)
{
    auto caller = sipp(answered_then_bye(4000), "caller", true);
    ASSERT_TRUE(row_starts(0, "1. ")) << history() << messages("caller");
    ASSERT_TRUE(shows([](const std::string& d) { return d == "1. To           |Alice           |3001            "; }))
        << history();
    // Up while ringing opens the ringer's volume, a second Up steps it; two seconds after the last key
    // the ringing screen is back, and the level is stored.
    keys("-H 1b 4f 41");
    ASSERT_TRUE(row_starts(0, "Volume:")) << history();
    EXPECT_TRUE(row_starts(1, "Ringer 10")) << history();
    keys("-H 1b 4f 41");
    EXPECT_TRUE(row_starts(1, "Ringer 11")) << history();
    ASSERT_TRUE(row_starts(0, "1. To ", 10000)) << history();
    EXPECT_TRUE(wait_ms(
        [&] { return e2e::readFile(dir + "/data/QelWren.cfg").find("RING_VOLUME=11\n") != std::string::npos; }, 10000))
        << e2e::readFile(dir + "/data/QelWren.cfg");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("caller");
    ASSERT_TRUE(wait_ms([&] { return messages("caller").find("SIP/2.0 200") != std::string::npos; }, 5000));
    EXPECT_NE(messages("caller").find("m=audio"), std::string::npos);
    // The far end hangs up: the disconnect screen stays until the phone goes on hook.
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history() << messages("caller");
    EXPECT_EQ(caller->wait(10000), 0) << messages("caller");
    hook();
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
}

// The far end hangs up: the phone's voice stream ends on the wire with an RTCP BYE of the stream's
// SSRC (after its sender report and SDES), and no voice packet follows it.
TEST_F(Kx7Calls, StreamEndsWithAnRtcpByeWhenTheCallEnds)
{
    ASSERT_TRUE(e2e::programExists("tshark")) << "tshark is needed";
    const unsigned short media = e2e::freeUdpPort();
    const std::string rtp = std::to_string(media), rtcp = std::to_string(media + 1);
    e2e::Capture capture(media, "udp port " + rtp + " or udp port " + rtcp);
    auto caller = sipp(answered_then_bye(3000), "caller", true, 0, {"-mp", rtp});
    ASSERT_TRUE(row_starts(0, "1. To ")) << history() << messages("caller");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("caller");
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history() << messages("caller");
    EXPECT_EQ(caller->wait(10000), 0) << messages("caller");
    // Per frame: destination port, RTP SSRC, RTCP packet types and the sender's SSRC.
    auto frames = [&] {
        return e2e::runCapture({"tshark", "-r", capture.file, "-d", "udp.port==" + rtp + ",rtp", "-d",
            "udp.port==" + rtcp + ",rtcp", "-Y", "rtp || rtcp", "-T", "fields", "-E", "occurrence=a", "-E",
            "aggregator=,", "-e", "udp.dstport", "-e", "rtp.ssrc", "-e", "rtcp.pt", "-e", "rtcp.senderssrc"});
    };
    std::string rows;
    ASSERT_TRUE(wait_ms([&] { return (rows = frames()).find("\t200,202,203\t") != std::string::npos; }, 10000)) << rows;
    capture.peer->stop();
    rows = frames();
    std::istringstream in(rows);
    std::string ssrc, bye_ssrc, line;
    size_t voice = 0, voice_after_bye = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string port, rtp_ssrc, types, sender;
        std::getline(fields, port, '\t');
        std::getline(fields, rtp_ssrc, '\t');
        std::getline(fields, types, '\t');
        std::getline(fields, sender, '\t');
        if (port == rtp && !rtp_ssrc.empty()) {
            ssrc = rtp_ssrc;
            ++voice;
            voice_after_bye += !bye_ssrc.empty();
        } else if (port == rtcp && types == "200,202,203") {
            bye_ssrc = sender;
        }
    }
    EXPECT_GT(voice, 50u) << rows;
    EXPECT_FALSE(ssrc.empty()) << rows;
    EXPECT_EQ(bye_ssrc, ssrc) << rows;
    EXPECT_EQ(voice_after_bye, 0u) << rows;
    hook();
}

TEST_F(Kx7Calls, CallCancelledWhileRingingClosesTheRingingScreen)
{
    auto caller = sipp(caller_scenario(std::string(kRinging) + sipp_pause(1500) + caller_cancel() + invite_error_ack()),
        "caller", true);
    ASSERT_TRUE(row_starts(0, "1. ")) << history() << messages("caller");
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
    // The idle screen counts the call as missed until the next key.
    EXPECT_TRUE(shows([](const std::string& d) { return d.rfind("QelWren SIP Phon|1 missed call", 0) == 0; }))
        << history();
    keys("-H 1b 4f 42");  // Down: the volume screen for two seconds, then the idle screen without the count
    ASSERT_TRUE(row_starts(0, "Volume:")) << history();
    EXPECT_TRUE(shows([](const std::string& d) { return d.rfind("QelWren SIP Phon|" + std::string(16, ' '), 0) == 0; }))
        << history();
}

// A caller that sends no display name rings with its user part as the name, and once it gave up the call
// list shows it as a missed call, with the phone's date (in its zone) and time.
TEST_F(Kx7Calls, CallerWithoutADisplayNameRingsWithItsNumberAndIsListedAsMissed)
{
    auto caller =
        sipp(caller_scenario(std::string(kRinging) + sipp_pause(1500) + caller_cancel() + invite_error_ack(), ""),
            "caller", true);
    ASSERT_TRUE(shows([](const std::string& d) { return d == "1. To           |3001            |                "; }))
        << history() << messages("caller");
    EXPECT_NE(messages("caller").find("From: <sip:3001@"), std::string::npos) << messages("caller");
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
    EXPECT_TRUE(shows([](const std::string& d) { return d.rfind("QelWren SIP Phon|1 missed call", 0) == 0; }))
        << history();
    keys("+");  // the call list, on its newest entry
    const tm day = default_zone_time();
    char date[48];
    std::snprintf(date, sizeof date, "%02d/%d/%d ", day.tm_mon + 1, day.tm_mday, day.tm_year + 1900);
    EXPECT_TRUE(shows([&](const std::string& d) {
        return d.rfind("In 01 (missed): |3001            |" + std::string(date), 0) == 0;
    })) << history();
}

// Off hook and 1 2 3: after the digit time-out the INVITE for 123 reaches the callee through the

// The date and time set from the menu, a day that is not the host's (4 March 2027, 10:00:00): the idle
// screen shows it, and a call its caller gives up while it rings is listed as missed with that date and
// time, not the host's.
TEST_F(Kx7Calls, MissedCallIsListedWithTheDateSetOnThePhone)
{
    auto row = [&](int r) { return display().substr(static_cast<size_t>(r) * 17, 16); };
    // Up (ESC O A) until the last row shows the text: each press changes the screen.
    auto up_to = [&](const std::string& text) {
        for (int i = 0; i < 100 && row(2).find(text) == std::string::npos; ++i) {
            const std::string before = display();
            keys("-H 1b 4f 41");
            ASSERT_TRUE(shows([&](const std::string& d) { return d != before; })) << history();
        }
        ASSERT_NE(row(2).find(text), std::string::npos) << history();
    };
    keys(function_then("-- '+'"));  // Menu
    ASSERT_TRUE(row_starts(0, "Menu")) << history();
    keys("Down Down");
    ASSERT_TRUE(row_starts(2, ">User Settings")) << history();
    keys("-");
    ASSERT_TRUE(row_starts(0, "User Settings")) << history();
    keys("Down Down Down");
    ASSERT_TRUE(row_starts(2, ">Date and Time")) << history();
    keys("-");
    ASSERT_TRUE(row_starts(1, "Day:")) << history();
    keys("0 4");
    ASSERT_TRUE(shows([&](const std::string& d) { return d.substr(34, 16).find("04") != std::string::npos; }))
        << history();
    keys("-");
    ASSERT_TRUE(row_starts(1, "Month:")) << history();
    ASSERT_NO_FATAL_FAILURE(up_to("March"));
    keys("-");
    ASSERT_TRUE(row_starts(1, "Year:")) << history();
    ASSERT_NO_FATAL_FAILURE(up_to("2027"));
    keys("-");
    ASSERT_TRUE(row_starts(0, "Enter time:")) << history();
    keys("1 0 0 0 0 0 -");
    ASSERT_TRUE(row_starts(0, "User Settings")) << history();
    keys(function_then("-- '+'"));
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    ASSERT_TRUE(row_starts(2, "03/4/2027  10:0")) << history();

    auto caller = sipp(caller_scenario(std::string(kRinging) + sipp_pause(1500) + caller_cancel() + invite_error_ack()),
        "caller", true);
    ASSERT_TRUE(row_starts(0, "1. To")) << history() << messages("caller");
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
    ASSERT_TRUE(row_starts(1, "1 missed call")) << history();
    keys("+");  // the call list, on its newest entry
    EXPECT_TRUE(shows([&](const std::string& d) {
        return d.rfind("In 01 (missed): |Alice           |03/4/2027  ", 0) == 0 && d.substr(d.size() - 5, 4) == "10:0";
    })) << history();
}
// proxy; on hook ends the call; the redial key then shows the number dialed.
TEST_F(Kx7Calls, DialedNumberReachesTheCalleeThroughTheProxyAndIsRedialable)
{
    auto callee = start_callee();
    hook();
    keys("1 2 3");
    ASSERT_TRUE(row_starts(0, "1. Call")) << history();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("callee");
    const std::string seen = messages("callee");
    EXPECT_NE(seen.find("INVITE sip:123@127.0.0.1:" + std::to_string(proxy_port)), std::string::npos) << seen;
    // The request came through the proxy: its Via is the proxy's, over the phone's.
    EXPECT_NE(seen.find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(proxy_port)), std::string::npos) << seen;
    hook();
    EXPECT_EQ(callee->wait(15000), 0) << messages("callee");
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    keys("+");
    EXPECT_TRUE(shows([](const std::string& d) {
        return d.rfind("Redial 01:", 0) == 0 && d.find("123") != std::string::npos;
    })) << history();
}

// The function key, then DND: the forward menu with the stored mode ("off") selected; "all calls",
// the number 3000 and Enter store the mode and the number; a call then gets 302 to 3000.
TEST_F(Kx7Calls, ForwardAllSetOnTheIdleScreenRedirectsTheNextCall)
{
    // F17, the DND key, as xterm sends it; typed with the function key in one tmux command, well within
    // the function mode's two seconds.
    keys("IC \\; send-keys -H 1b 5b 31 35 3b 32 7e");
    ASSERT_TRUE(row_starts(0, "Forward")) << history();
    keys("-H 1b 4f 42");  // Down
    ASSERT_TRUE(shows([](const std::string& d) { return d.find("all calls") != std::string::npos; })) << history();
    keys("IC -");  // Enter in function mode
    keys("3 0 0 0");
    ASSERT_TRUE(shows([](const std::string& d) {
        return d.rfind("Forward", 0) == 0 && d.substr(17, 9) == "all calls" && d.find("3000", 34) != std::string::npos;
    })) << history();
    keys("-");  // Enter in the entry form
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    EXPECT_TRUE(wait_ms(
        [&] {
            const std::string stored = e2e::readFile(dir + "/data/QelWren.cfg");
            return stored.find("FWD_CONDITION=1\n") != std::string::npos &&
                stored.find("FWD_ADDRESS=3000\n") != std::string::npos;
        },
        10000))
        << e2e::readFile(dir + "/data/QelWren.cfg");
    auto caller =
        sipp(caller_scenario(std::string("  <recv response=\"302\" />\n") + invite_error_ack()), "caller", true);
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
    EXPECT_NE(messages("caller").find("Contact: <sip:3000"), std::string::npos) << messages("caller");
}

// On hook, 4 5 6 and the speaker key: the call goes out at once (no digit time-out) and the speaker key
// ends it again.
TEST_F(Kx7Calls, PreDialedNumberGoesOutWithTheSpeakerKey)
{
    auto callee = start_callee();
    keys("4 5 6");
    ASSERT_TRUE(shows([](const std::string& d) { return d.rfind("1. Call", 0) == 0 && d.substr(17, 4) == "456 "; }))
        << history();
    keys("=");
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("callee");
    EXPECT_NE(messages("callee").find("INVITE sip:456@127.0.0.1:" + std::to_string(proxy_port)), std::string::npos)
        << messages("callee");
    keys("=");
    EXPECT_EQ(callee->wait(15000), 0) << messages("callee");
}

}  // namespace
