// The program kx7 registered at Kamailio, tried at its own SIP port as a hostile LAN would: a REFER
// outside any call, requests that claim to come from the proxy (a forged received= or sent-by),
// floods of cancelled calls, and NOTIFYs of transfers the phone never started; after each a real
// call through the proxy still rings and is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/kx7_datagrams.h"
#include "app/e2e/kx7_embedded_fixture.h"
#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// A request of a peer to the phone's user 2001 (lines of the header after the request line, each
// ended by CRLF; the Content-Length and the empty line are added).
std::string request(
    const std::string& method, unsigned short phone_port, const std::string& headers, const std::string& body = "")
{
    return method + " sip:2001@127.0.0.1:" + std::to_string(phone_port) + " SIP/2.0\r\n" + headers +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The dialog headers of a peer's request: its Via (sent-by and parameters as given), From, To,
// Call-ID, CSeq, Contact and Max-Forwards.
std::string dialog_headers(const std::string& via, const std::string& call_id, const std::string& cseq,
    const std::string& from_tag, unsigned short phone_port, const std::string& to_tag = "")
{
    return "Via: SIP/2.0/UDP " + via + "\r\nFrom: <sip:3001@127.0.0.1>;tag=" + from_tag +
        "\r\nTo: <sip:2001@127.0.0.1:" + std::to_string(phone_port) + ">" + (to_tag.empty() ? "" : ";tag=" + to_tag) +
        "\r\nCall-ID: " + call_id + "\r\nCSeq: " + cseq + "\r\nContact: <sip:3001@127.0.0.1>\r\nMax-Forwards: 70\r\n";
}

// The status of an answer ("SIP/2.0 202 Accepted" gives 202), 0 for none.
int status_of(const std::string& answer)
{
    return answer.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(answer.c_str() + 8) : 0;
}

// The value of the first header of that name (with its ": "), "" when none.
std::string header_of(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 4;
    return message.substr(start, message.find("\r\n", start) - start);
}

// kx7 as phone 2001 registered at Kamailio (every new request goes to its Request-URI), with the
// steps the cases share: a real call through the proxy, and the phone still running.
class Kx7HostilePeers : public Kx7AtProxy {
protected:
    void SetUp() override
    {
        Kx7AtProxy::SetUp();
        if (HasFatalFailure())
            return;
        start("");
    }
    // A call from 3001 through the proxy rings, is answered with the hook and ended with it: the
    // caller waits for the phone's BYE, so the call stays connected until its screen was seen.
    void real_call_is_answered(const std::string& name)
    {
        auto caller = sipp(caller_scenario(std::string(kRinging) + kAnswered + kByeFromPhone), name, true);
        ASSERT_TRUE(row_starts(0, "1. To", 20000)) << history() << messages(name);
        hook();
        ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages(name);
        hook();
        EXPECT_EQ(caller->wait(20000), 0) << messages(name);
        ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    }
    void still_running()
    {
        EXPECT_FALSE(pane.ended()) << sanitizer_reports(dir);
        EXPECT_EQ(sanitizer_reports(dir), "");
    }
};

// A REFER outside any call, from anyone: refused with 403 (there is no call to transfer, so no
// NOTIFY could follow a 202), and the phone goes on.
TEST_F(Kx7HostilePeers, ReferOutsideACallIsRefusedAndThePhoneGoesOn)
{
    Datagrams peer("127.0.0.1");
    const std::string via = "127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKrefer1";
    for (int i = 1; i <= 3; ++i) {
        const std::string id = "refer-ood-" + std::to_string(i) + "@127.0.0.1";
        peer.send(request("REFER", phone_port,
                      dialog_headers(via + std::to_string(i), id, "1 REFER", "r1", phone_port) +
                          "Refer-To: <sip:4001@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n"),
            phone_port);
        const std::string answer = peer.next("SIP/2.0 ", 5000);
        EXPECT_EQ(status_of(answer), 403) << answer;
    }
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("after-refer"));
    still_running();
}

// What the phone believes only from its proxy is decided by the datagram's source: an INVITE
// asking to be answered by itself (Alert-Info) and a check-sync NOTIFY are not the proxy's when
// another host forges received= or another port forges the proxy's sent-by; the same INVITE
// through the proxy is answered by itself.
TEST_F(Kx7HostilePeers, RequestsForgingTheProxysViaAreNotTheProxys)
{
    const std::string alert = "Alert-Info: <http://127.0.0.1/ring>;info=alert-autoanswer\r\n";
    // Another host writes the proxy's address as received=: the phone's answers go there, to the
    // same port on the proxy's address. The port the system picks on 127.0.0.2 may be taken on
    // 127.0.0.1 (by a peer, or a socket bound to every address): pick again until both are free.
    std::unique_ptr<Datagrams> other_host_socket, answers_socket;
    for (int attempt = 0; attempt < 50 && !(answers_socket && answers_socket->bound()); ++attempt) {
        other_host_socket = std::make_unique<Datagrams>("127.0.0.2");
        ASSERT_TRUE(other_host_socket->bound());
        answers_socket = std::make_unique<Datagrams>("127.0.0.1", other_host_socket->port());
    }
    ASSERT_TRUE(answers_socket->bound());
    const Datagrams& other_host = *other_host_socket;
    const Datagrams& answers = *answers_socket;
    // The proxy's own address from another port, whose Via names the proxy's port.
    Datagrams other_port("127.0.0.1");
    const struct {
        const char* name;
        const Datagrams& from;
        const Datagrams& hears;
        std::string via;
    } forged[] = {
        {"received", other_host, answers,
            "127.0.0.2:" + std::to_string(other_host.port()) + ";received=127.0.0.1;branch=z9hG4bKfr"},
        {"sent-by", other_port, other_port, "127.0.0.1:" + std::to_string(proxy_port) + ";rport;branch=z9hG4bKfs"},
    };
    for (const auto& f : forged) {
        const std::string id = std::string("forged-") + f.name + "@127.0.0.9";
        const std::string headers = dialog_headers(f.via, id, "1 INVITE", "f1", phone_port);
        f.from.send(request("INVITE", phone_port, headers + alert), phone_port);
        const std::string ringing = f.hears.next("SIP/2.0 180", 10000);
        ASSERT_EQ(status_of(ringing), 180) << f.name;
        ASSERT_TRUE(row_starts(0, "1. To")) << history();
        // Not answered by itself: still ringing, no 200, until the caller gives up.
        EXPECT_EQ(f.hears.next("SIP/2.0 200", 3000), "") << f.name;
        f.from.send(request("CANCEL", phone_port, dialog_headers(f.via, id, "1 CANCEL", "f1", phone_port)), phone_port);
        const std::string cancelled = f.hears.next("SIP/2.0 487", 10000);
        ASSERT_EQ(status_of(cancelled), 487) << f.name;
        f.from.send(request("ACK", phone_port,
                        dialog_headers(f.via, id, "1 ACK", "f1", phone_port,
                            header_of(cancelled, "To").substr(header_of(cancelled, "To").find(";tag=") + 5))),
            phone_port);
        ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
        // check-sync: no restart on its word.
        const std::string sync_id = std::string("sync-") + f.name + "@127.0.0.9";
        f.from.send(request("NOTIFY", phone_port,
                        dialog_headers(f.via + "n", sync_id, "1 NOTIFY", "s1", phone_port) + "Event: check-sync\r\n"),
            phone_port);
        EXPECT_EQ(status_of(f.hears.next("SIP/2.0 ", 5000)), 403) << f.name;
    }
    // The proxy's own INVITE with the same Alert-Info is answered by itself.
    std::string scenario = caller_scenario(std::string(kRinging) + kAnswered + sipp_pause(500) + kCallerBye);
    replace_all(scenario, "      Max-Forwards: 70\n      Content-Type",
        "      " + alert.substr(0, alert.size() - 2) + "\n      Max-Forwards: 70\n      Content-Type");
    auto caller = sipp(scenario, "auto-answered", true);
    EXPECT_EQ(caller->wait(20000), 0) << messages("auto-answered");
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history();
    hook();  // the hook key follows the phone's own hook: one press hangs up
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("after-forged"));
    still_running();
}

// The caller's NOTIFY of the "refer" event inside the answered call (after kAnswered), with the
// sipfrag body given, and the phone's answer expected.
std::string in_call_refer_notify(int cseq, const std::string& sipfrag, int answer)
{
    return R"(  <send retrans="500">
    <![CDATA[

      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "@NAME@" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To:[$callee]
      Call-ID: [call_id]
      CSeq: )" +
        std::to_string(cseq) + R"( NOTIFY
      Max-Forwards: 70
      Event: refer
      Subscription-State: active;expires=60
      Contact: <sip:3001@[local_ip]:[local_port]>
      Content-Type: message/sipfrag
      Content-Length: [len]

      )" +
        sipfrag + R"(
    ]]>
  </send>
  <recv response=")" +
        std::to_string(answer) + R"(" />
)";
}

// A NOTIFY of a transfer the phone never asked for, inside a call: refused 481 and the call goes on;
// a sipfrag whose status is no 100 to 699 is refused 400. The caller then hangs up, and the next call
// rings and is answered.
TEST_F(Kx7HostilePeers, NotifyOfAReferThePhoneNeverSentChangesNothing)
{
    std::string bye = kCallerBye;
    replace_all(bye, "CSeq: 2 BYE", "CSeq: 5 BYE");
    auto caller = sipp(
        caller_scenario(std::string(kRinging) + kAnswered + sipp_pause(1000) +
            in_call_refer_notify(2, "SIP/2.0 200 OK", 481) + in_call_refer_notify(3, "SIP/2.0 999999999999 x", 400) +
            in_call_refer_notify(4, "SIP/2.0 700 Beyond", 400) + sipp_pause(1000) + bye),
        "notifier", true);
    ASSERT_TRUE(row_starts(0, "1. To", 20000)) << history() << messages("notifier");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("notifier");
    // Still in the call once the NOTIFYs are answered, until the caller's BYE.
    ASSERT_TRUE(wait_ms([&] { return messages("notifier").find("SIP/2.0 400") != std::string::npos; }, 20000))
        << messages("notifier");
    EXPECT_TRUE(row_starts(0, "1. Connected", 1000)) << history();
    EXPECT_EQ(caller->wait(20000), 0) << messages("notifier");
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history();
    hook();
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("after-notify"));
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("after-notify-2"));
    still_running();
}

// A caller that gives up at once: INVITE, CANCEL after the 180, the 487 acknowledged; a call the
// phone refuses (486 with both lines taken, 503 with its tables full) is acknowledged as well.
std::string cancelled_call()
{
    return caller_scenario("  <recv response=\"486\" optional=\"true\" next=\"ack\" />\n"
                           "  <recv response=\"503\" optional=\"true\" next=\"ack\" />\n" +
        std::string(kRinging) + caller_cancel() + "  <label id=\"ack\" />\n" + invite_error_ack());
}

// One request of a hostile peer outside any call, with its expected answer: the headers after the
// request line (Call-ID and From tag of the SIPp call, the sequence number given), then the lines
// given.
std::string hostile_request(
    const std::string& method, int cseq, const std::string& lines, int answer, const std::string& body = "")
{
    return R"(  <send>
    <![CDATA[

      )" +
        method + R"( sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: )" +
        std::to_string(cseq) + " " + method + R"(
      Contact: <sip:3001@[local_ip]:[local_port]>
      Max-Forwards: 70
)" + lines +
        R"(      Content-Length: [len]

)" + body +
        R"(
    ]]>
  </send>
  <recv response=")" +
        std::to_string(answer) + R"(" />
)";
}

// The datagrams of a hostile peer, each under its own Call-ID: a REFER outside any call (403), a
// NOTIFY of a REFER the phone never sent (481), a check-sync NOTIFY whose Via claims the proxy's
// address (403: no restart).
std::string hostile_requests()
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"hostile\">\n") +
        hostile_request("REFER", 1, "      Refer-To: <sip:4001@[local_ip]:[local_port]>\n", 403) +
        hostile_request("NOTIFY", 2,
            "      Event: refer\n      Subscription-State: active;expires=60\n      Content-Type: message/sipfrag\n",
            481, "      SIP/2.0 200 OK") +
        hostile_request("NOTIFY", 3, "      Event: check-sync\n", 403) + "</scenario>\n";
}

// kx7 in embedded mode (its debug terminal on a pipe) registered at Kamailio, for the floods: its
// table counts from the debug terminal, its resident size, and a real call through the proxy.
class Kx7Floods : public kx7_embedded::Kx7Embedded {
protected:
    void SetUp() override
    {
        Kx7Embedded::SetUp();
        if (HasFatalFailure())
            return;
        // A phone that died shows in the checks, not as a write to its closed terminal ending the test.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(e2e::programExists("kamailio")) << "kamailio is needed";
        proxy = start_kamailio(dir, proxy_config(proxy_port, ""), proxy_port);
        ASSERT_TRUE(proxy) << proxy_log();
        sip_section = "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(proxy_port) +
            "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" + std::to_string(phone_port) + "\n";
        // Freed memory goes back to the allocator at once, so that the resident size shows what is kept.
        start(false,
            {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms="
             "500"});
        ASSERT_TRUE(until([&] { return proxy_log().find("registered 2001") != std::string::npos; }, 90000))
            << proxy_log() << log();
        ASSERT_TRUE(screen_shows("QelWren SIP Phon", 0, 60)) << output();
    }
    std::string proxy_log() const { return e2e::readFile(dir + "/kamailio.log"); }
    // The counts of the debug terminal's "Tables:" line: calls, SIP timers, dispatch timers.
    std::string tables()
    {
        const size_t from = output().size();
        command("s_sctrl_print");
        std::string line;
        until(
            [&] {
                const std::string text = output();
                const size_t at = text.find("Tables: ", from);
                if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                    return false;
                line = text.substr(at, text.find('\n', at) - at);
                line.erase(line.find_last_not_of("\r") + 1);
                return true;
            },
            10000);
        return line;
    }
    // The tables back at the figures given within the seconds (ended transactions wait out their
    // timers, 32 s at most).
    bool tables_at(const std::string& figures, int seconds)
    {
        return until([&] { return tables() == figures; }, seconds * 1000);
    }
    long rss_kb() const
    {
        const std::string status = e2e::readFile("/proc/" + std::to_string(pid_) + "/status");
        const size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }
    // SIPp running the cancelled-call scenario straight at the phone: calls at the rate per second,
    // its statistics in dir/name.log.
    std::unique_ptr<e2e::Peer> flood(const std::string& name, int calls, int rate, int at_once = 0)
    {
        std::string scenario = cancelled_call();
        replace_all(scenario, "@PHONE@", std::to_string(phone_port));
        e2e::writeFile(dir + "/" + name + ".xml", scenario);
        return std::make_unique<e2e::Peer>(
            std::vector<std::string> {"sipp", "-sf", dir + "/" + name + ".xml",
                "127.0.0.1:" + std::to_string(phone_port), "-i", "127.0.0.1", "-p", std::to_string(e2e::freeUdpPort()),
                "-r", std::to_string(rate), "-m", std::to_string(calls), "-timeout", "600s", "-timeout_error",
                "-nostdin", "-l", std::to_string(at_once > 0 ? at_once : calls), "-trace_screen", "-screen_file",
                dir + "/" + name + ".screen"},
            dir + "/" + name + ".log");
    }
    // A call from 3001 through the proxy rings, the speaker key answers it, the caller hangs up.
    void real_call_is_answered(const std::string& name)
    {
        auto caller = kx7_e2e::sipp_peer(dir, name,
            caller_scenario(std::string(kRinging) + kAnswered + sipp_pause(500) + kCallerBye), phone_port,
            {"127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(e2e::freeUdpPort()), "-rsa",
                "127.0.0.1:" + std::to_string(proxy_port)});
        const size_t from = output().size();
        ASSERT_TRUE(screen_shows("1. To", from, 30)) << output().substr(from) << sipp_messages(dir, name);
        command("key Speaker");
        EXPECT_EQ(caller->wait(30000), 0) << sipp_messages(dir, name);
        EXPECT_NE(sipp_messages(dir, name).find("SIP/2.0 200"), std::string::npos);
        // The caller's BYE: the speaker key leaves the disconnect screen.
        ASSERT_TRUE(screen_shows("1. Disconnected", from, 30)) << output().substr(from);
        const size_t ended = output().size();
        command("key Speaker");
        ASSERT_TRUE(screen_shows("QelWren SIP Phon", ended, 30)) << output().substr(ended);
    }

    unsigned short proxy_port = e2e::freeUdpPort();
    std::unique_ptr<e2e::Peer> proxy;
};

// 10,000 calls that ring and are cancelled (two at most ringing at once, the rest refused 486),
// 200 a second, beside 9,000 hostile requests outside any call: every one is answered, the tables
// are back at their idle figures, a real call through the proxy rings and is answered, and the
// resident size, once the flood's memory has gone back, is within 1 MB of its figure once the
// warm-up's had.
TEST_F(Kx7Floods, TenThousandCancelledCallsLeaveTheTablesIdle)
{
    const std::string idle = tables();
    ASSERT_TRUE(std::regex_match(
        idle, std::regex("Tables: calls [0-9]+ of 100, SIP timers [0-9]+ of 500, dispatch timers [0-9]+")))
        << idle << output();
    // A first round as long as a transaction's memory lasts (32 s) settles the allocator's caches;
    // the resident size is taken after it.
    const long at_start = rss_kb();
    auto warm = flood("warm-up", 7000, 200);
    ASSERT_EQ(warm->wait(300000), 0) << sipp_messages(dir, "warm-up");
    ASSERT_TRUE(tables_at(idle, 60)) << tables();
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("first-call"));
    ASSERT_TRUE(tables_at(idle, 60)) << tables();
    // The size before is taken, as the size after is, once the warm-up's memory has gone back to the
    // system (the phone hands it back when quiet after the transactions' 32 s): taken while the
    // warm-up's freed blocks were still held, it would let the flood keep megabytes unseen.
    long before = rss_kb();
#ifndef __SANITIZE_ADDRESS__
    ASSERT_TRUE(until(
        [&] {
            before = rss_kb();
            return before - at_start <= 2048;
        },
        90000))
        << "resident " << at_start << " kB at start, " << before << " kB after the warm-up";
#endif
    auto calls = flood("flood", 10000, 200);
    // Beside the calls, 3,000 rounds of hostile requests outside any call.
    std::string hostile = hostile_requests();
    replace_all(hostile, "@PHONE@", std::to_string(phone_port));
    e2e::writeFile(dir + "/hostile.xml", hostile);
    auto peers = std::make_unique<e2e::Peer>(
        std::vector<std::string> {"sipp", "-sf", dir + "/hostile.xml", "127.0.0.1:" + std::to_string(phone_port), "-i",
            "127.0.0.1", "-p", std::to_string(e2e::freeUdpPort()), "-r", "60", "-m", "3000", "-timeout", "600s",
            "-timeout_error", "-nostdin"},
        dir + "/hostile.log");
    EXPECT_EQ(calls->wait(300000), 0) << e2e::readFile(dir + "/flood.log");
    EXPECT_EQ(peers->wait(300000), 0) << e2e::readFile(dir + "/hostile.log");
    EXPECT_TRUE(tables_at(idle, 60)) << tables() << " (idle: " << idle << ")";
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("last-call"));
    EXPECT_TRUE(tables_at(idle, 60)) << tables();
    long after = rss_kb();
#ifndef __SANITIZE_ADDRESS__
    // The calls' memory goes back to the system within seconds after the tables are idle, not at once:
    // the size after is taken once it has.
    const bool within = until(
        [&] {
            after = rss_kb();
            return after - before <= 1024;
        },
        60000);
#endif
    RecordProperty("resident_kb",
        std::to_string(at_start) + " at start, " + std::to_string(before) + " before, " + std::to_string(after) +
            " after");
    std::printf("resident %ld kB at start, %ld kB before, %ld kB after\n", at_start, before, after);
    // The sanitizer's allocator keeps what it once mapped (and its stack records): the resident size
    // says nothing of the phone's own memory there, so it is only reported.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_TRUE(within) << "resident " << at_start << " kB at start, " << before << " kB before, " << after
                        << " kB after";
#endif
}

// How many of the answer was received in a SIPp run, from its screen file (the "<----" rows).
int sipp_received(const std::string& screen, int status)
{
    const std::regex row("\\b" + std::to_string(status) + " <-+ +([0-9]+)");
    std::smatch m;
    return std::regex_search(screen, m, row) ? std::atoi(m[1].str().c_str()) : 0;
}

// 600 calls that ring and are cancelled, 20 a second, while another process keeps writing and
// syncing the disk the phone's data folder is on: each missed call is listed at once and the list is
// written in the background, so every call finds a line free and rings (95 % at least, as a
// scheduler's hiccup may still let two calls overlap), and the list on disk holds the last caller.
TEST_F(Kx7Floods, CancelledCallsRingWhileTheDiskIsBusy)
{
    std::atomic<bool> writing {true};
    std::thread writer([&] {
        std::vector<char> block(1 << 20, 'x');
        const std::string path = dir + "/disk-writer.bin";
        for (int n = 0; writing; ++n) {
            FILE* f = std::fopen(path.c_str(), n % 16 == 0 ? "w" : "a");
            if (!f)
                break;
            std::fwrite(block.data(), 1, block.size(), f);
            std::fflush(f);
            fsync(fileno(f));
            std::fclose(f);
        }
        unlink(path.c_str());
    });
    auto calls = flood("busy-disk", 600, 20);
    const int code = calls->wait(300000);
    writing = false;
    writer.join();
    ASSERT_EQ(code, 0) << e2e::readFile(dir + "/busy-disk.log");
    const std::string screen = e2e::readFile(dir + "/busy-disk.screen");
    const int rang = sipp_received(screen, 180);
    EXPECT_GE(rang, 570) << screen;
    EXPECT_EQ(rang + sipp_received(screen, 486) + sipp_received(screen, 503), 600) << screen;
    // The list is on disk within the saver's pause after the last change.
    const std::string list = dir + "/data/QelWren.cf2";
    EXPECT_TRUE(until([&] { return e2e::readFile(list).find("3001") != std::string::npos; }, 30000))
        << e2e::readFile(list);
}

// Callers that never acknowledge the 487 keep their calls in the table until the answer's
// retransmissions give up (32 s): with the table full a new INVITE is refused 503 with Retry-After,
// not left unanswered; then the table empties by itself and a real call rings and is answered.
TEST_F(Kx7Floods, FullCallTableRefusesNewCallsWith503ThenEmpties)
{
    const std::string idle = tables();
    std::string scenario = caller_scenario("  <recv response=\"503\" optional=\"true\" next=\"refused\" />\n" +
        std::string(kRinging) + caller_cancel() + "  <label id=\"refused\" />\n");
    replace_all(scenario, "@PHONE@", std::to_string(phone_port));
    e2e::writeFile(dir + "/no-ack.xml", scenario);
    auto callers = std::make_unique<e2e::Peer>(
        std::vector<std::string> {"sipp", "-sf", dir + "/no-ack.xml", "127.0.0.1:" + std::to_string(phone_port), "-i",
            "127.0.0.1", "-p", std::to_string(e2e::freeUdpPort()), "-r", "50", "-l", "1", "-m", "110", "-timeout",
            "120s", "-timeout_error", "-nostdin"},
        dir + "/no-ack.log");
    ASSERT_EQ(callers->wait(120000), 0) << e2e::readFile(dir + "/no-ack.log");
    EXPECT_NE(tables().find("calls 100 of 100"), std::string::npos) << tables();
    Datagrams peer("127.0.0.1");
    const std::string via = "127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKfull1";
    peer.send(request("INVITE", phone_port, dialog_headers(via, "full-1@127.0.0.1", "1 INVITE", "x1", phone_port)),
        phone_port);
    const std::string refused = peer.next("SIP/2.0 5", 10000);
    EXPECT_EQ(status_of(refused), 503) << refused;
    EXPECT_EQ(header_of(refused, "Retry-After"), "5") << refused;
    EXPECT_TRUE(tables_at(idle, 90)) << tables() << " (idle: " << idle << ")";
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("after-full"));
}

// 10,000 datagrams, each a request whose Via is 3,500 bytes the parser can't read, at the phone's
// port: each bad header writes no line of its own beyond the log's budget and no value longer than
// a cut one, so kx7.log grows by kilobytes, never reaches its bound, and the older kx7.log.1 is kept.
// A registrar that grants far less than the phone asks (Kamailio's max_expires of 10 s, given only in
// the Contact's expires parameter): the phone refreshes within each grant, so well past twice the
// grant a call through the proxy still finds it and rings.
class Kx7ShortGrant : public Kx7HostilePeers {
protected:
    void SetUp() override
    {
        edit_proxy_config = [](std::string text) {
            replace_all(text, "modparam(\"usrloc\", \"db_mode\", 0)",
                "modparam(\"usrloc\", \"db_mode\", 0)\nmodparam(\"registrar\", \"min_expires\", 5)\n"
                "modparam(\"registrar\", \"max_expires\", 10)");
            return text;
        };
        Kx7HostilePeers::SetUp();
    }
    size_t registrations() const
    {
        const std::string log = proxy_log();
        size_t n = 0;
        for (size_t at = log.find("registered 2001"); at != std::string::npos; at = log.find("registered 2001", at + 1))
            ++n;
        return n;
    }
};

TEST_F(Kx7ShortGrant, CallThroughTheProxyRingsPastTwiceTheGrant)
{
    const auto start = std::chrono::steady_clock::now();
    // A refresh at half of each 10 s grant: the fifth registration comes after 20 s.
    ASSERT_TRUE(wait_ms([&] { return registrations() >= 5; }, 60000)) << proxy_log();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(18));
    ASSERT_NO_FATAL_FAILURE(real_call_is_answered("after-grants"));
}

// kx7 by itself, with the test's own sockets as its peers.
class Kx7OwnPeers : public kx7_embedded::Kx7Embedded { };

// A registrar that refuses the phone, or never answers: kx7.log says why, with the registrar's
// address, the answer's code and reason, and whether the credentials were refused.
TEST_F(Kx7OwnPeers, FailedRegistrationIsLoggedWithTheRegistrarAndTheAnswer)
{
    struct Row {
        const char* name;
        std::vector<std::string> answers;  // one per REGISTER; "" for silence
        const char* logged;
    } rows[] = {
        {"403", {"403 Forbidden"}, " answered 403 Forbidden (refused)."},
        {"401 twice", {"401 Unauthorized", "401 Unauthorized"},
            " answered 401 Unauthorized (the credentials were refused)."},
        {"silence", {""}, " timed out: the registrar did not answer."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Datagrams registrar("127.0.0.1");
        ASSERT_TRUE(registrar.bound());
        sip_section = "[SIP_CONFIG]\nDEVICE_ID=2001\nAUTH_PASSWORD=wrong\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" +
            std::to_string(registrar.port()) +
            "\nREGISTER_W_PROXY=Yes\nSIP_NON_INVITE_RETRANS=3\nPHONE_SIP_PORT=" + std::to_string(phone_port) + "\n";
        start(false);
        int nonce = 0;
        for (const std::string& answer : row.answers) {
            const std::string reg = registrar.next("REGISTER ", 90000);
            ASSERT_FALSE(reg.empty()) << registrar.skipped() << log();
            if (answer.empty())
                continue;
            std::string reply = "SIP/2.0 " + answer + "\r\n";
            for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
                reply += std::string(name) + ": " + header_of(reg, name) +
                    (std::string(name) == "To" ? ";tag=r1" : "") + "\r\n";
            if (answer.rfind("401", 0) == 0)
                reply += "WWW-Authenticate: Digest realm=\"kx\", nonce=\"n" + std::to_string(++nonce) + "\"\r\n";
            registrar.send(reply + "Content-Length: 0\r\n\r\n", phone_port);
        }
        const std::string expected = "REGISTER to 127.0.0.1:" + std::to_string(registrar.port()) + row.logged;
        EXPECT_TRUE(until([&] { return log().find(expected) != std::string::npos; }, 30000)) << expected << "\n"
                                                                                             << log();
        kill(pid_, SIGTERM);
        ASSERT_GE(wait_exit(30), 0);
        unlink((dir + "/data/kx7.log").c_str());
    }
}

TEST_F(Kx7OwnPeers, TenThousandLongMalformedViasLeaveTheLogSmallAndItsOlderPartKept)
{
    e2e::writeFile(dir + "/data/kx7.log.1", "older lines\n");
    ASSERT_EQ(chmod((dir + "/data/kx7.log.1").c_str(), 0600), 0);
    start(false);
    ASSERT_TRUE(screen_shows("QelWren SIP Phon", 0, 90)) << output();
    const size_t before = log().size();
    Datagrams peer("127.0.0.1");
    ASSERT_TRUE(peer.bound());
    const std::string junk = "OPTIONS sip:2001@127.0.0.1 SIP/2.0\r\nVia: " + std::string(3500, '@') +
        "\r\nFrom: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:2001@127.0.0.1>\r\nCall-ID: junk\r\nCSeq: 1 OPTIONS\r\n"
        "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 100; ++i)
            peer.send(junk, phone_port);
        // A valid request after each hundred paces the flood to what the phone reads.
        const std::string id = "pace-" + std::to_string(round);
        peer.send(request("OPTIONS", phone_port,
                      dialog_headers("127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK" + id, id,
                          "1 OPTIONS", "p", phone_port)),
            phone_port);
        std::string answer;
        do
            answer = peer.next("SIP/2.0 ", 20000);
        while (!answer.empty() && header_of(answer, "Call-ID") != id);
        ASSERT_FALSE(answer.empty()) << "round " << round;
    }
    const size_t grown = log().size() - before;
    EXPECT_LT(grown, 100000u) << log().substr(before, 4000);
    EXPECT_EQ(e2e::readFile(dir + "/data/kx7.log.1"), "older lines\n");
    EXPECT_EQ(log().find(std::string(65, '@')), std::string::npos) << "each value cut";
    EXPECT_NE(log().find("Received incorrect header: Via"), std::string::npos) << "the flood reached the parser";
}

}  // namespace
