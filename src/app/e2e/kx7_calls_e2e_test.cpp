// The program kx7 on the console under tmux, registered at Kamailio, in calls with SIPp: an incoming
// call's ringing, in-call and disconnect screens, a call dialed from the idle screen reaching the callee
// with its number, the call list's redial, and a call forwarded with 302.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

using kx7_e2e::kCallee;
using kx7_e2e::replace_all;

// Registrar and proxy: the phone registers without a challenge; a new request for the phone's user
// goes to its Request-URI, every other new request (the phone's calls) to the callee, with
// Record-Route; in-dialog requests follow their Route.
const char* const kProxyConfig = R"(#!KAMAILIO
debug=2
log_stderror=yes
children=1
listen=udp:127.0.0.1:@PORT@
auto_aliases=no
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "xlog.so"
modparam("usrloc", "db_mode", 0)
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK") && t_check_trans()) { t_relay(); }
    exit;
  }
  if (is_method("CANCEL")) {
    if (t_check_trans()) { t_relay(); }
    exit;
  }
  if (is_method("REGISTER")) {
    if (!save("location")) { sl_reply_error(); exit; }
    xlog("L_INFO", "registered $fU\n");
    exit;
  }
  if ($rU != "2001") { $du = "sip:127.0.0.1:@CALLEE@"; }
  record_route();
  t_relay();
}
)";

// A caller through the proxy: INVITE from "Alice" 3001 to the phone's user, then @REST@ (from the
// ringing on).
const char* const kCaller = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:3001@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=alice 53655765 2353687637 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
@REST@</scenario>
)";

// Answered: acknowledges, stays in the call for a while, hangs up (the phone's Contact has a display
// name, which SIPp's [next_url] keeps: the URI is taken from between the angle brackets).
const char* const kAnsweredThenBye = R"(  <recv response="180" />
  <recv response="200" rrs="true">
    <action>
      <ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="contact_all,contact" />
    </action>
  </recv>
  <Reference variables="contact_all" />
  <send>
    <![CDATA[

      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="@TALK@" />
  <send retrans="500">
    <![CDATA[

      BYE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
)";

// Given up while ringing: CANCEL and the ACK of the 487 in the INVITE's transaction (its branch).
const char* const kCancelled = R"(  <recv response="180" />
  <pause milliseconds="@TALK@" />
  <send>
    <![CDATA[

      CANCEL sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <recv response="487" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

// Redirected: the 302 and its ACK in the INVITE's transaction.
const char* const kRedirected = R"(  <recv response="302" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

// Every case runs in a network namespace of its own (the test process's, inherited by kx7, tmux,
// Kamailio and SIPp): the phone's fixed ports never meet another test's.
void enter_own_network()
{
    static const bool entered = unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
    ASSERT_TRUE(entered) << "a private network namespace is needed";
}

// kx7 as phone 2001 on the console of a tmux pane, registered at Kamailio; SIPp peers on demand.
class Kx7Calls : public ::testing::Test {
protected:
    void SetUp() override
    {
        enter_own_network();
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("sipp")) << "kamailio and sipp are needed";
        callee_port = e2e::freeUdpPort();
        phone_port = e2e::freeUdpPort();
        std::string cfg = kProxyConfig;
        replace_all(cfg, "@PORT@", std::to_string(proxy_port));
        replace_all(cfg, "@CALLEE@", std::to_string(callee_port));
        proxy = kx7_e2e::start_kamailio(dir, cfg, proxy_port);
        ASSERT_TRUE(proxy) << e2e::readFile(dir + "/kamailio.log");

        ASSERT_EQ(std::system(("mkdir -m 0700 " + dir + "/data").c_str()), 0);
        // A fixed address on loopback (no DHCP), the proxy, the phone's own SIP port.
        e2e::writeFile(dir + "/data/QelWren.cfg",
                       kx7_e2e::phone_configuration(kx7_e2e::loopback_network() + "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" +
                                                    std::to_string(proxy_port) + "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" +
                                                    std::to_string(phone_port) + "\n" + extra_config));
        pane = kx7_e2e::Kx7Tmux(dir);
        ASSERT_TRUE(pane.start(dir + "/data", KX7_PROGRAM));
        // The idle screen, and the phone's registration at the proxy.
        ASSERT_TRUE(shows([](const std::string& d) { return d.rfind("QelWren SIP Phon", 0) == 0; }, 90000)) << history();
        ASSERT_TRUE(until([&] { return proxy_log().find("registered 2001") != std::string::npos; }, 30000))
            << proxy_log();
    }
    void TearDown() override
    {
        kx7_e2e::expect_clean_exit(pane.stop(), dir);
    }

    static bool until(const std::function<bool()>& done, int ms) { return kx7_e2e::wait_ms(done, ms); }
    std::string proxy_log() const { return e2e::readFile(dir + "/kamailio.log"); }
    // The top-left 16 by 3 of the pane, rows joined by "|".
    std::string display()
    {
        const std::string text = pane.display();
        if (screens.empty() || screens.back() != text)
            screens.push_back(text);
        return text;
    }
    // Every screen seen so far, for the failure messages.
    std::string history() const
    {
        std::string text;
        for (const std::string& s : screens)
            text += "[" + s + "]\n";
        return text;
    }
    bool shows(const std::function<bool(const std::string&)>& check, int ms = 15000)
    {
        return until([&] { return check(display()); }, ms);
    }
    bool row_starts(int row, const std::string& text, int ms = 15000)
    {
        return shows([&](const std::string& d) { return d.compare(static_cast<size_t>(row) * 17, text.size(), text) == 0; },
                     ms);
    }
    void keys(const std::string& keys) { ASSERT_TRUE(pane.keys(keys)); }
    // The hook switch: Home as the program's console terminal (xterm) knows it, ESC O H.
    void hook() { keys("-H 1b 4f 48"); }

    // SIPp with the scenario; a caller sends to the phone through the proxy, a callee listens on its port.
    std::unique_ptr<e2e::Peer> sipp(const std::string& scenario, bool caller, const std::string& name)
    {
        std::string text = scenario;
        replace_all(text, "@PHONE@", std::to_string(phone_port));
        e2e::writeFile(dir + "/" + name + ".xml", text);
        std::vector<std::string> argv{"sipp", "-sf", dir + "/" + name + ".xml"};
        if (caller)
            argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(phone_port), "-rsa",
                                     "127.0.0.1:" + std::to_string(proxy_port), "-p",
                                     std::to_string(e2e::freeUdpPort())});
        else
            argv.insert(argv.end(), {"-p", std::to_string(callee_port)});
        argv.insert(argv.end(), {"-i", "127.0.0.1", "-m", "1", "-timeout", "60s", "-timeout_error", "-nostdin",
                                 "-trace_msg", "-message_file", dir + "/" + name + ".messages"});
        auto peer = std::make_unique<e2e::Peer>(argv, dir + "/" + name + ".log");
        if (!caller) {
            EXPECT_TRUE(e2e::waitUdpBound(callee_port, 10000)) << e2e::readFile(dir + "/" + name + ".log");
        }
        return peer;
    }
    std::string messages(const std::string& name) const
    {
        return e2e::readFile(dir + "/" + name + ".log") + e2e::readFile(dir + "/" + name + ".messages");
    }

    std::string dir = e2e::tempDir();
    std::vector<std::string> screens;
    std::string extra_config;
    kx7_e2e::Kx7Tmux pane;
    unsigned short proxy_port = e2e::freeUdpPort();
    unsigned short callee_port = 0, phone_port = 0;
    std::unique_ptr<e2e::Peer> proxy;
};

TEST_F(Kx7Calls, IncomingCallRingsIsAnsweredAndEndsWithTheDisconnectScreen)
{
    std::string scenario = kCaller;
    replace_all(scenario, "@REST@", kAnsweredThenBye);
    replace_all(scenario, "@TALK@", "4000");
    auto caller = sipp(scenario, true, "caller");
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
    EXPECT_TRUE(until([&] { return e2e::readFile(dir + "/data/QelWren.cfg").find("RING_VOLUME=11\n") != std::string::npos; },
                      10000))
        << e2e::readFile(dir + "/data/QelWren.cfg");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("caller");
    ASSERT_TRUE(until([&] { return messages("caller").find("SIP/2.0 200") != std::string::npos; }, 5000));
    EXPECT_NE(messages("caller").find("m=audio"), std::string::npos);
    // The far end hangs up: the disconnect screen stays until the phone goes on hook.
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history() << messages("caller");
    EXPECT_EQ(caller->wait(10000), 0) << messages("caller");
    hook();
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
}

TEST_F(Kx7Calls, CallCancelledWhileRingingClosesTheRingingScreen)
{
    std::string scenario = kCaller;
    replace_all(scenario, "@REST@", kCancelled);
    replace_all(scenario, "@TALK@", "1500");
    auto caller = sipp(scenario, true, "caller");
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

// Off hook and 1 2 3: after the digit time-out the INVITE for 123 reaches the callee through the
// proxy; on hook ends the call; the redial key then shows the number dialed.
TEST_F(Kx7Calls, DialedNumberReachesTheCalleeThroughTheProxyAndIsRedialable)
{
    auto callee = sipp(kCallee, false, "callee");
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
    keys("IC");
    keys("-H 1b 5b 31 35 3b 32 7e");  // F17, the DND key, as xterm sends it
    ASSERT_TRUE(row_starts(0, "Forward")) << history();
    keys("-H 1b 4f 42");  // Down
    ASSERT_TRUE(shows([](const std::string& d) { return d.find("all calls") != std::string::npos; })) << history();
    keys("IC");
    keys("-");  // Enter in function mode
    keys("3 0 0 0");
    ASSERT_TRUE(shows([](const std::string& d) {
        return d.rfind("Forward", 0) == 0 && d.substr(17, 9) == "all calls" && d.find("3000", 34) != std::string::npos;
    })) << history();
    keys("-");  // Enter in the entry form
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    EXPECT_TRUE(until(
        [&] {
            const std::string stored = e2e::readFile(dir + "/data/QelWren.cfg");
            return stored.find("FWD_CONDITION=1\n") != std::string::npos &&
                   stored.find("FWD_ADDRESS=3000\n") != std::string::npos;
        },
        10000))
        << e2e::readFile(dir + "/data/QelWren.cfg");
    std::string scenario = kCaller;
    replace_all(scenario, "@REST@", kRedirected);
    auto caller = sipp(scenario, true, "caller");
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
    EXPECT_NE(messages("caller").find("Contact: <sip:3000"), std::string::npos) << messages("caller");
}

// On hook, 4 5 6 and the speaker key: the call goes out at once (no digit time-out) and the speaker key
// ends it again.
TEST_F(Kx7Calls, PreDialedNumberGoesOutWithTheSpeakerKey)
{
    auto callee = sipp(kCallee, false, "callee");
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
