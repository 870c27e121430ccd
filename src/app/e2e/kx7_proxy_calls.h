// kx7 as phone 2001 registered at a Kamailio on loopback, on the console of a tmux pane, with SIPp
// peers: the proxy's configuration (one routing line given by the test), the caller's scenario pieces
// (INVITE, answer and ACK, BYE, CANCEL) and the fixture that starts the proxy and the phone.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace kx7_e2e {

// Registrar and proxy on the port given: the phone registers without a challenge ("registered <user>"
// logged); the routing line given decides where a new request goes (else to its Request-URI), with
// Record-Route; in-dialog requests follow their Route. Global settings may be added.
inline std::string proxy_config(unsigned short port, const std::string& route, const std::string& globals = "")
{
    std::string text = R"(#!KAMAILIO
debug=2
log_stderror=yes
children=1
listen=udp:127.0.0.1:@PORT@
auto_aliases=no
@GLOBALS@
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
  @ROUTE@
  record_route();
  t_relay();
}
)";
    replace_all(text, "@PORT@", std::to_string(port));
    replace_all(text, "@GLOBALS@", globals);
    replace_all(text, "@ROUTE@", route);
    return text;
}

// A caller's scenario: INVITE from the name given (no display name at all when it is empty), user 3001, to
// the phone's user 2001 (at @PHONE@, the phone's port, filled in when SIPp starts), then rest (from the
// provisional answers on).
inline std::string caller_scenario(const std::string& rest, const std::string& name = "Alice")
{
    std::string text = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "@NAME@" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:3001@[local_ip]:[local_port]>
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
)" + rest +
        "</scenario>\n";
    if (name.empty())
        replace_all(text, "\"@NAME@\" ", "");
    replace_all(text, "@NAME@", name);
    return text;
}

// The phone rings.
inline constexpr const char* kRinging = "  <recv response=\"180\" />\n";

// The phone answers; the caller acknowledges along the recorded route (the phone's Contact has a
// display name, which SIPp's [next_url] keeps: the URI is taken from between the angle brackets).
inline constexpr const char* kAnswered = R"(  <recv response="200" rrs="true">
    <action>
      <ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="contact_all,contact" />
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="callee" />
    </action>
  </recv>
  <Reference variables="contact_all,callee" />
  <send>
    <![CDATA[

      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "@NAME@" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";

// The caller hangs up the answered call (after kAnswered).
inline constexpr const char* kCallerBye = R"(  <send retrans="500">
    <![CDATA[

      BYE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "@NAME@" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To:[$callee]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
)";

// The phone hangs up the answered call: the caller answers its BYE.
inline constexpr const char* kByeFromPhone = R"(  <recv request="BYE" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)";

// The phone's re-INVITE (hold or resume) answered with SDP and acknowledged.
inline constexpr const char* kReInviteAnswered = R"(  <recv request="INVITE" />
  <send retrans="500">
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:3001@[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=alice 53655765 2353687638 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK" />
)";

// A request of the caller in the INVITE's transaction (its branch and sequence number).
inline std::string invite_transaction_request(const std::string& method, const std::string& to)
{
    return R"(  <send>
    <![CDATA[

      )" +
        method + R"( sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "@NAME@" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      )" +
        to + R"(
      Call-ID: [call_id]
      CSeq: 1 )" +
        method + R"(
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
}

// The caller gives up while the phone rings: CANCEL, its 200, the 487.
inline std::string caller_cancel()
{
    return invite_transaction_request("CANCEL", "To: <sip:2001@127.0.0.1:@PHONE@>") +
        "  <recv response=\"200\" />\n  <recv response=\"487\" />\n";
}

// The ACK of a final error answer to the INVITE.
inline std::string invite_error_ack() { return invite_transaction_request("ACK", "[last_To:]"); }

// A pause in a scenario.
inline std::string sipp_pause(int ms) { return "  <pause milliseconds=\"" + std::to_string(ms) + "\" />\n"; }

// SIPp running the scenario (@PHONE@ replaced by the phone's port) from dir/name.xml for one call: the
// arguments given, then the common ones (local address, 60 s limit, messages traced to
// dir/name.messages, its log dir/name.log).
inline std::unique_ptr<e2e::Peer> sipp_peer(const std::string& dir, const std::string& name, std::string scenario,
    unsigned short phone_port, std::vector<std::string> args, const std::string& local = "127.0.0.1",
    const std::string& limit = "60s")
{
    replace_all(scenario, "@PHONE@", std::to_string(phone_port));
    e2e::writeFile(dir + "/" + name + ".xml", scenario);
    args.insert(args.begin(), {"sipp", "-sf", dir + "/" + name + ".xml"});
    args.insert(args.end(),
        {"-i", local, "-m", "1", "-timeout", limit, "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
            dir + "/" + name + ".messages"});
    return std::make_unique<e2e::Peer>(args, dir + "/" + name + ".log");
}

// What SIPp named name logged and traced in the folder.
inline std::string sipp_messages(const std::string& dir, const std::string& name)
{
    return e2e::readFile(dir + "/" + name + ".log") + e2e::readFile(dir + "/" + name + ".messages");
}

// kx7 as phone 2001 on the console of a tmux pane, registered at Kamailio, each case in a network
// namespace of its own (the test process's, inherited by kx7, tmux, Kamailio and SIPp): the phone's
// fixed ports never meet another test's. SIPp peers on demand.
class Kx7AtProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool entered = unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 && std::system("ip link set lo up") == 0;
        ASSERT_TRUE(entered) << "a private network namespace is needed";
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("sipp")) << "kamailio and sipp are needed";
        ASSERT_EQ(std::system(("mkdir -m 0700 " + dir + "/data").c_str()), 0);
    }
    void TearDown() override
    {
        print_threads_if_failed();
        expect_clean_exit(pane.stop(), dir);
        print_log_if_failed();
    }
    // Where each of the phone's threads waits, and the proxy's account, while the failed run's phone still runs.
    void print_threads_if_failed()
    {
        if (!HasFailure())
            return;
        printf("kx7 threads:\n%s\n", pane.stacks().c_str());
        const std::string log = proxy_log();
        printf("kamailio log (the last 20 kB):\n%s\n", log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
    }
    // The phone's own account of a failed run, for the first look at its cause.
    void print_log_if_failed()
    {
        if (!HasFailure())
            return;
        const std::string log = e2e::readFile(dir + "/data/kx7.log");
        printf("kx7 log (the last 200 kB):\n%s\n", log.substr(log.size() > 200000 ? log.size() - 200000 : 0).c_str());
    }

    // Starts Kamailio with the routing line and global settings given, then kx7 (the phone's own SIP
    // port, the proxy, the configuration lines given), and waits for the idle screen and the phone's
    // registration.
    void start(const std::string& route, const std::string& globals = "", const std::string& config = "")
    {
        proxy = start_kamailio(dir,
            edit_proxy_config ? edit_proxy_config(proxy_config(proxy_port, route, globals))
                              : proxy_config(proxy_port, route, globals),
            proxy_port);
        ASSERT_TRUE(proxy) << proxy_log();
        e2e::writeFile(dir + "/data/QelWren.cfg",
            phone_configuration((network_section.empty() ? loopback_network(network_lines) : network_section) +
                "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(proxy_port) +
                "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" + std::to_string(phone_port) + "\n" + config));
        pane = Kx7Tmux(dir);
        ASSERT_TRUE(pane.start(dir + "/data", kx7_e2e::kx7_word(), program_options, restart_loop));
        ASSERT_TRUE(row_starts(0, "QelWren SIP Phon", 90000)) << history();
        ASSERT_TRUE(wait_ms([&] { return proxy_log().find("registered 2001") != std::string::npos; }, 30000))
            << proxy_log();
    }
    std::string proxy_log() const { return e2e::readFile(dir + "/kamailio.log"); }
    // A SIPp peer for one call: sending to the phone (through the proxy when via_proxy), or listening
    // on the port given (extra arguments after the scenario).
    std::unique_ptr<e2e::Peer> sipp(const std::string& scenario, const std::string& name, bool via_proxy,
        unsigned short listen = 0, std::vector<std::string> extra = {})
    {
        if (listen == 0) {
            extra.insert(
                extra.end(), {"127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(e2e::freeUdpPort())});
            if (via_proxy)
                extra.insert(extra.end(), {"-rsa", "127.0.0.1:" + std::to_string(proxy_port)});
        } else {
            extra.insert(extra.end(), {"-p", std::to_string(listen)});
        }
        auto peer = sipp_peer(dir, name, scenario, phone_port, extra);
        if (listen != 0) {
            EXPECT_TRUE(e2e::waitUdpBound(listen, 10000)) << messages(name);
        }
        return peer;
    }
    std::string messages(const std::string& name) const { return sipp_messages(dir, name); }
    // The top-left 16 by 3 of the pane, rows joined by "|"; kept for history when it changed.
    std::string display() { return note_screen(screens, pane.display()); }
    // Every screen seen so far, for the failure messages.
    std::string history() const { return screen_history(screens); }
    bool shows(const std::function<bool(const std::string&)>& check, int ms = 15000)
    {
        return wait_ms([&] { return check(display()); }, ms);
    }
    bool row_starts(int row, const std::string& text, int ms = 15000)
    {
        return shows(
            [&](const std::string& d) { return d.compare(static_cast<size_t>(row) * 17, text.size(), text) == 0; }, ms);
    }
    void keys(const std::string& keys) { ASSERT_TRUE(pane.keys(keys)); }
    // The hook switch: Home as the program's console terminal (xterm) sends it, ESC O H.
    void hook() { keys("-H 1b 4f 48"); }

    std::string dir = e2e::tempDir();
    std::vector<std::string> screens;
    Kx7Tmux pane;
    unsigned short proxy_port = e2e::freeUdpPort();
    unsigned short phone_port = e2e::freeUdpPort();
    std::unique_ptr<e2e::Peer> proxy;
    // Lines added to the phone's network section when set before start.
    std::string network_lines;
    // When set before start, the phone's whole network section in place of loopback's.
    std::string network_section;
    // kx7's options, and whether it runs in the restart loop of ./run (see Kx7Tmux::script).
    std::string program_options;
    bool restart_loop = false;
    // When set before start, changes the proxy's configuration text.
    std::function<std::string(std::string)> edit_proxy_config;
};

}  // namespace kx7_e2e
