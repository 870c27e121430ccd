// End-to-end tests of the SIP kit on loopback: Digest registration and a proxy challenge with
// kamailio, calls both ways with SIPp (cancel, hold and resume, REFER with sipfrag NOTIFYs) and
// with baresip (hold and resume),
// time-outs of unanswered requests, malformed requests, rport, and tshark's verdict on what the
// kit sent.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "peers.h"
#include "held_names.h"
#include "test_phone.h"

namespace {

using namespace e2e;
using std::chrono::milliseconds;

size_t count(const std::vector<std::string>& v, const std::string& s)
{
    return (size_t)std::count(v.begin(), v.end(), s);
}

// The distinct datagrams the phone sent whose start line begins with prefix, in order, with the
// time of their first sending (retransmissions repeat the same bytes).
std::vector<TestPhone::Sent> sent(TestPhone& phone, const std::string& prefix, bool withRepeats = false)
{
    std::vector<TestPhone::Sent> out;
    for (const auto& s : phone.SentLines()) {
        if (s.line.rfind(prefix, 0) != 0)
            continue;
        if (!withRepeats &&
            std::any_of(out.begin(), out.end(), [&](const TestPhone::Sent& o) { return o.text == s.text; }))
            continue;
        out.push_back(s);
    }
    return out;
}

// The text after key up to the end of its line.
std::string lineAfter(const std::string& text, const std::string& key)
{
    size_t p = text.find(key);
    if (p == std::string::npos)
        return {};
    p += key.size();
    return text.substr(p, text.find("\r\n", p) - p);
}

long long gapMs(const TestPhone::Sent& a, const TestPhone::Sent& b)
{
    return std::chrono::duration_cast<milliseconds>(b.at - a.at).count();
}

// Retransmission limits for one test, restored afterwards.
struct RetransLimits {
    RetransLimits(Sdf_ty_u32bit invite, Sdf_ty_u32bit nonInvite)
    {
        Sdf_st_error e;
        sdf_ivk_uaSetRetransCount(invite, nonInvite, &e);
    }
    ~RetransLimits()
    {
        Sdf_st_error e;
        sdf_ivk_uaSetRetransCount(5, 9, &e);
    }
};

// The phone calls SIPp (with a text part when given); the call once SIPp accepted it, else null.
Sdf_st_callObject* callSipp(TestPhone& phone, const Sipp& sipp, int ms = 3000, const std::string& text = {})
{
    Sdf_st_callObject* call = phone.Call("service@127.0.0.1", sipp.port, text);
    bool accepted = call != nullptr && phone.WaitFor("accepted", ms);
    EXPECT_TRUE(accepted) << sipp.Log();
    return accepted ? call : nullptr;
}

// The phone hangs up; SIPp's scenario must then end well.
void hangUp(TestPhone& phone, Sdf_st_callObject* call, Sipp& sipp)
{
    ASSERT_TRUE(phone.Bye(call));
    EXPECT_TRUE(phone.WaitFor("bye done", 3000));
    EXPECT_EQ(sipp.Wait(5000), 0) << sipp.Log();
}

class E2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* p : {"kamailio", "sipp", "tshark"})
            ASSERT_TRUE(programExists(p)) << p << " is not installed";
    }
};

// A line of a message's head ("" when it has none).
std::string headerLine(const std::string& text, const std::string& name)
{
    const size_t p = text.find("\r\n" + name + ":");
    return p == std::string::npos ? std::string {} : text.substr(p + 2, text.find("\r\n", p + 2) - p - 2);
}

// The far end's 200 to the phone's INVITE, with a Record-Route naming a proxy by its host name.
std::string okWithNamedRoute(const std::string& invite, unsigned short port)
{
    const std::string sdp = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return "SIP/2.0 200 OK\r\n" + headerLine(invite, "Via") + "\r\n" + headerLine(invite, "From") + "\r\n" +
        headerLine(invite, "To") + ";tag=far1\r\n" + headerLine(invite, "Call-ID") + "\r\n" +
        headerLine(invite, "CSeq") + "\r\nRecord-Route: <sip:proxy.test:" + std::to_string(port) +
        ";lr>\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(port) +
        ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// The far end's dialog routes through a proxy named by its host name, and its name server is silent:
// the ACK and BYE wait for the name, on a thread of its own, while another caller's INVITE to the
// phone's port is answered 180; once the name answers, ACK then BYE go to its address.
TEST(NamedRoute, SilentNameServerHoldsUpNoOtherCall)
{
    HeldNames::Install();
    struct Restore {
        ~Restore() { HeldNames::Uninstall(); }
    } restore;
    TestPhone phone(freeUdpPort(), "100", "x");
    RawPeer far, caller;
    Sdf_st_callObject* call = phone.Call("bob@127.0.0.1", far.port);
    ASSERT_NE(call, nullptr);
    const std::string invite = far.Receive(3000);
    ASSERT_EQ(invite.rfind("INVITE ", 0), 0u) << invite;
    far.Send(okWithNamedRoute(invite, far.port), phone.port());
    ASSERT_TRUE(phone.WaitFor("accepted", 3000));
    ASSERT_EQ(HeldNames::WaitAsked(), "proxy.test");
    phone.autoAnswer = false;
    caller.Send("INVITE sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.port) +
            ";branch=z9hG4bKother1\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nTo: <sip:100@127.0.0.1>\r\n"
            "Call-ID: other-call\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@127.0.0.1:" +
            std::to_string(caller.port) + ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        phone.port());
    std::string ringing = caller.Receive(3000);
    EXPECT_EQ(ringing.rfind("SIP/2.0 180", 0), 0u) << ringing;
    EXPECT_FALSE(HeldNames::Answered());  // it was answered while the name server was silent
    ASSERT_TRUE(phone.Bye(call));  // returns while the name is looked up
    EXPECT_EQ(far.Receive(0), "");  // nothing went before the name's answer

    HeldNames::LetGo();
    const std::string ack = far.Receive(3000);
    EXPECT_EQ(ack.rfind("ACK sip:bob@127.0.0.1:", 0), 0u) << ack;
    EXPECT_NE(headerLine(ack, "Route").find("proxy.test"), std::string::npos) << ack;
    const std::string bye = far.Receive(3000);
    ASSERT_EQ(bye.rfind("BYE sip:bob@127.0.0.1:", 0), 0u) << bye;
    far.Send("SIP/2.0 200 OK\r\n" + headerLine(bye, "Via") + "\r\n" + headerLine(bye, "From") + "\r\n" +
            headerLine(bye, "To") + "\r\n" + headerLine(bye, "Call-ID") + "\r\n" + headerLine(bye, "CSeq") +
            "\r\nContent-Length: 0\r\n\r\n",
        phone.port());
    EXPECT_TRUE(phone.WaitFor("bye done", 3000));
}

// A peer is stopped whole: its main process and a worker that ignores SIGTERM (as a daemon's workers
// may) both end, and both are reaped.
TEST(PeerProcess, StopEndsAndReapsTheWholeGroup)
{
    const std::string dir = tempDir();
    Peer peer({"sh", "-c",
                  "(trap '' TERM; exec sleep 600) & echo $! > " + dir + "/worker.tmp; mv " + dir + "/worker.tmp " +
                      dir + "/worker; exec sleep 600"},
        dir + "/peer.log");
    std::string worker;
    for (int i = 0; i < 3000 && (worker = readFile(dir + "/worker")).empty(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_FALSE(worker.empty()) << "the peer did not start its worker";
    const pid_t worker_pid = static_cast<pid_t>(std::stol(worker));
    ASSERT_EQ(::kill(worker_pid, 0), 0);
    peer.stop();
    EXPECT_FALSE(peer.running());
    errno = 0;
    EXPECT_EQ(::kill(worker_pid, 0), -1) << "the worker outlived its peer, or was left unreaped";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(E2E, DigestRegisterRefreshUnregisterAndMinExpires)
{
    Kamailio k("100", "s3cret");
    TestPhone phone(freeUdpPort(), "100", "s3cret");
    Capture cap(phone.port());
    ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 3600));
    ASSERT_TRUE(phone.WaitFor("REGISTER 200", 3000)) << k.Log();
    ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 3600));  // refresh on the same Call-ID
    EXPECT_TRUE(phone.WaitFor("REGISTER 200", 3000, 2));
    ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 30));  // below the registrar's minimum
    EXPECT_TRUE(phone.WaitFor("REGISTER 423", 3000));
    ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 0));  // unregister
    EXPECT_TRUE(phone.WaitFor("REGISTER 200", 3000, 3));
    cap.Check(phone.port(), 6);
}

// A wrong password gets exactly one authenticated retry.
TEST_F(E2E, WrongPasswordIsAnsweredOnce)
{
    Kamailio k("100", "right");
    TestPhone phone(freeUdpPort(), "100", "wrong");
    ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 3600));
    ASSERT_TRUE(phone.WaitFor("auth refused", 3000));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(count(phone.Events(), "REGISTER 401"), 2u);
}

// A proxy challenges the INVITE with 407: it is sent again with Proxy-Authorization (CSeq+1,
// same Call-ID), the proxy checks the Digest and relays the call; ACK and BYE follow the
// proxy's Record-Route.
TEST_F(E2E, ProxyChallengedCallFollowsRecordRoute)
{
    Kamailio k("100", "secret");
    Sipp sipp("sipp-uas-proxied");
    TestPhone phone(freeUdpPort(), "100", "secret");
    Capture cap(phone.port());
    phone.UseProxy("127.0.0.1", k.port);
    Sdf_st_callObject* call = callSipp(phone, sipp, 4000);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(count(phone.Events(), "failed 407"), 1u);
    auto invites = sent(phone, "INVITE ");
    ASSERT_EQ(invites.size(), 2u);
    const std::string& again = invites[1].text;
    std::string credentials = lineAfter(again, "Proxy-Authorization: Digest ");
    for (const std::string& field : std::vector<std::string> {"username=\"100\"", "realm=\"127.0.0.1\"",
             "uri=\"sip:service@127.0.0.1:" + std::to_string(sipp.port) + "\"", "response=\"", "nonce=\"", "qop=auth",
             "nc=00000001", "cnonce=\""})
        EXPECT_NE(credentials.find(field), std::string::npos) << field << " in " << credentials;
    EXPECT_EQ(again.find("\r\nAuthorization:"), std::string::npos);
    EXPECT_EQ(lineAfter(again, "CSeq: "), "2 INVITE");
    EXPECT_EQ(lineAfter(again, "Call-ID: "), lineAfter(invites[0].text, "Call-ID: "));
    hangUp(phone, call, sipp);
    auto bye = sent(phone, "BYE ");
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_NE(lineAfter(bye[0].text, "Route: "), "");
    cap.Check(phone.port(), 5);
}

TEST_F(E2E, SippCallsThePhone)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    Capture cap(phone.port());
    Sipp sipp("uac", {"127.0.0.1:" + std::to_string(phone.port()), "-d", "200"});
    EXPECT_EQ(sipp.Wait(12000), 0) << sipp.Log();
    EXPECT_TRUE(phone.WaitFor("bye", 2000));
    auto ev = phone.Events();
    EXPECT_EQ(count(ev, "new call"), 1u);
    EXPECT_EQ(count(ev, "ack"), 1u);
    cap.Check(phone.port(), 3);
}

TEST_F(E2E, PhoneCallsSipp)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    Capture cap(phone.port());
    Sipp sipp("uas");
    Sdf_st_callObject* call = callSipp(phone, sipp);
    ASSERT_NE(call, nullptr);
    std::this_thread::sleep_for(milliseconds(200));
    hangUp(phone, call, sipp);
    cap.Check(phone.port(), 3);
}

// An INVITE with a text part besides its SDP goes out as multipart/mixed; SIPp finds both parts
// and tshark's multipart dissector finds nothing wrong with it.
TEST_F(E2E, PhoneSendsMultipartInvite)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    Capture cap(phone.port());
    Sipp sipp("sipp-uas-multipart");
    Sdf_st_callObject* call = callSipp(phone, sipp, 3000, "line=1\r\nnote=two bodies\r\n");
    ASSERT_NE(call, nullptr);
    hangUp(phone, call, sipp);
    cap.Check(phone.port(), 3);
}

// The phone holds and resumes the call with re-INVITEs (c=0.0.0.0, then its own address, each
// with a newer SDP version), refers the called party to a third one and takes the two NOTIFYs
// whose sipfrag bodies report the REFER's progress.
TEST_F(E2E, PhoneHoldsResumesAndRefers)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    Capture cap(phone.port());
    Sipp sipp("sipp-uas-hold-refer");
    Sdf_st_callObject* call = callSipp(phone, sipp);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(phone.Hold(call));
    ASSERT_TRUE(phone.WaitFor("accepted", 3000, 2)) << sipp.Log();
    ASSERT_TRUE(phone.Resume(call));
    ASSERT_TRUE(phone.WaitFor("accepted", 3000, 3)) << sipp.Log();
    ASSERT_TRUE(phone.Refer(call, "sip:carol@127.0.0.1"));
    EXPECT_TRUE(phone.WaitFor("REFER 202", 3000)) << sipp.Log();
    EXPECT_TRUE(phone.WaitFor("fragment 200", 3000)) << sipp.Log();
    EXPECT_EQ(count(phone.Events(), "fragment 100"), 1u);
    EXPECT_EQ(count(phone.Events(), "received NOTIFY"), 2u);
    hangUp(phone, call, sipp);
    auto invites = sent(phone, "INVITE ");
    ASSERT_EQ(invites.size(), 3u);
    std::vector<std::string> addresses, versions;
    for (const auto& i : invites) {
        addresses.push_back(lineAfter(i.text, "c=IN IP4 "));
        versions.push_back(lineAfter(i.text, "o=kx 1 "));
    }
    EXPECT_EQ(addresses, (std::vector<std::string> {"127.0.0.1", "0.0.0.0", "127.0.0.1"}));
    EXPECT_LT(std::stoul(versions[0]), std::stoul(versions[1]));
    EXPECT_LT(std::stoul(versions[1]), std::stoul(versions[2]));
    cap.Check(phone.port(), 10);
}

// SIPp calls, holds and resumes; the phone answers both re-INVITEs. SIPp then refers the phone
// to a third party: 202, and the phone reports the progress in two NOTIFYs of the "refer"
// event (sipfrag 100 keeping the subscription active, sipfrag 200 ending it).
TEST_F(E2E, SippHoldsResumesAndRefersThePhone)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    Capture cap(phone.port());
    Sipp sipp("sipp-uac-hold-refer", {"127.0.0.1:" + std::to_string(phone.port())});
    ASSERT_TRUE(phone.WaitFor("received REFER", 5000)) << sipp.Log();
    EXPECT_EQ(count(phone.Events(), "reinvite"), 2u);
    EXPECT_EQ(count(phone.Events(), "reinvite ack"), 2u);
    Sdf_st_callObject* call = phone.Incoming();
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(phone.Notify(call, "SIP/2.0 100 Trying\r\n"));
    ASSERT_TRUE(phone.WaitFor("NOTIFY 200", 3000)) << sipp.Log();
    ASSERT_TRUE(phone.Notify(call, "SIP/2.0 200 OK\r\n"));
    ASSERT_TRUE(phone.WaitFor("NOTIFY 200", 3000, 2)) << sipp.Log();
    EXPECT_TRUE(phone.WaitFor("bye", 3000));
    EXPECT_EQ(sipp.Wait(5000), 0) << sipp.Log();
    auto notifies = sent(phone, "NOTIFY ");
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(lineAfter(notifies[0].text, "Subscription-State: "), "active");
    EXPECT_EQ(lineAfter(notifies[1].text, "Subscription-State: ").rfind("terminated", 0), 0u);
    cap.Check(phone.port(), 8);
}

// Nobody answers: after the configured retransmissions the time-out reaches the application.
TEST_F(E2E, UnansweredInviteTimesOut)
{
    RetransLimits limits(1, 1);
    TestPhone phone(freeUdpPort(), "100", "x");
    ASSERT_NE(phone.Call("nobody@127.0.0.1", freeUdpPort()), nullptr);
    EXPECT_TRUE(phone.WaitFor("timeout", 4000));
    auto invites = sent(phone, "INVITE ", true);
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_NEAR(gapMs(invites[0], invites[1]), 500, 250);
}

// The called party answers, then drops the BYE and its retransmissions: the BYE is sent once
// and retransmitted as configured (T1, then doubled), and the time-out reaches the application.
TEST_F(E2E, DroppedByeIsRetransmittedThenTimesOut)
{
    RetransLimits limits(5, 2);
    TestPhone phone(freeUdpPort(), "100", "x");
    Sipp sipp("sipp-uas-ignore-bye");
    Sdf_st_callObject* call = callSipp(phone, sipp);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(phone.Bye(call));
    ASSERT_TRUE(phone.WaitFor("timeout", 6000));
    auto byes = sent(phone, "BYE ", true);
    ASSERT_EQ(byes.size(), 3u);
    EXPECT_NEAR(gapMs(byes[0], byes[1]), 500, 250);
    EXPECT_NEAR(gapMs(byes[1], byes[2]), 1000, 250);
    EXPECT_NEAR(gapMs(byes[0], byes[2]), 1500, 400);
    EXPECT_EQ(count(phone.Events(), "bye done"), 0u);
}

// A request with a broken header line is answered 400 at the address it came from.
TEST_F(E2E, MalformedRequestIsAnswered400)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    RawPeer peer;
    peer.Send("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
            ";branch=z9hG4bKbad1\r\nFrom: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: bad1\r\nCSeq: "
            "1 OPTIONS\r\n"
            "This line has no colon\r\nContent-Length: 0\r\n\r\n",
        phone.port());
    std::string answer = peer.Receive(3000);
    EXPECT_EQ(answer.rfind("SIP/2.0 400", 0), 0u) << answer;
}

// A sender behind a NAT names a port it does not listen on and asks for rport: the answer goes
// to the port the request came from and tells the sender its address (RFC 3581).
TEST_F(E2E, ResponseFollowsRport)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    RawPeer peer;
    peer.Send(
        "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:9;rport;branch=z9hG4bKnat1\r\nFrom: "
        "<sip:x@127.0.0.1>;tag=1\r\n"
        "To: <sip:100@127.0.0.1>\r\nCall-ID: nat1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        phone.port());
    std::string answer = peer.Receive(3000);
    ASSERT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("rport=" + std::to_string(peer.port)), std::string::npos) << answer;
    EXPECT_NE(answer.find("received=127.0.0.1"), std::string::npos) << answer;
}

// The caller cancels while the phone rings: 200 to the CANCEL, 487 to the INVITE, ACK.
TEST_F(E2E, SippCancelsWhileRinging)
{
    TestPhone phone(freeUdpPort(), "100", "x");
    phone.autoAnswer = false;
    Capture cap(phone.port());
    Sipp sipp("sipp-uac-cancel", {"127.0.0.1:" + std::to_string(phone.port())});
    EXPECT_EQ(sipp.Wait(12000), 0) << sipp.Log();
    EXPECT_TRUE(phone.WaitFor("failed ack", 2000));
    EXPECT_EQ(count(phone.Events(), "cancel"), 1u);
    cap.Check(phone.port(), 3);
}

// The called party challenges with 401: the INVITE is sent again with Digest credentials, the
// call is answered, held with a re-INVITE and ended.
TEST_F(E2E, DigestChallengeThenHoldThenBye)
{
    TestPhone phone(freeUdpPort(), "100", "secret");
    Capture cap(phone.port());
    Sipp sipp("sipp-uas-auth-hold");
    Sdf_st_callObject* call = callSipp(phone, sipp, 4000);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(count(phone.Events(), "failed 401"), 1u);
    ASSERT_TRUE(phone.Hold(call));
    EXPECT_TRUE(phone.WaitFor("accepted", 3000, 2));
    hangUp(phone, call, sipp);
    cap.Check(phone.port(), 6);
}

// baresip calls the phone, which answers; baresip holds (a=sendonly) and the phone's answer
// says a=recvonly; baresip resumes and hangs up.
TEST_F(E2E, BaresipCallsPhoneHoldsAndHangsUp)
{
    ASSERT_TRUE(programExists("baresip")) << "baresip is not installed";
    TestPhone phone(freeUdpPort(), "100", "x");
    Baresip b;
    ASSERT_GE(b.ctrl, 0) << b.Log();
    ASSERT_TRUE(b.Command("dial", "sip:100@127.0.0.1:" + std::to_string(phone.port()))) << b.Log();
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 5000)) << b.Log();
    EXPECT_TRUE(phone.WaitFor("ack", 3000));
    ASSERT_TRUE(b.Command("hold")) << b.Log();
    ASSERT_TRUE(phone.WaitFor("reinvite", 3000)) << b.Log();
    ASSERT_TRUE(phone.WaitFor("reinvite ack", 3000)) << b.Log();
    auto oks = sent(phone, "SIP/2.0 200");
    auto holdAnswer = std::find_if(oks.begin(), oks.end(),
        [](const TestPhone::Sent& s) { return s.text.find("a=recvonly") != std::string::npos; });
    ASSERT_NE(holdAnswer, oks.end()) << b.Log();
    EXPECT_EQ(
        lineAfter(holdAnswer->text, "CSeq: ").substr(lineAfter(holdAnswer->text, "CSeq: ").find(' ') + 1), "INVITE");
    ASSERT_TRUE(b.Command("resume")) << b.Log();
    ASSERT_TRUE(phone.WaitFor("reinvite ack", 3000, 2)) << b.Log();
    ASSERT_TRUE(b.Command("hangup")) << b.Log();
    EXPECT_TRUE(phone.WaitFor("bye", 3000)) << b.Log();
    EXPECT_TRUE(b.WaitEvent("CALL_CLOSED", 3000)) << b.Log();
}

// The phone calls baresip, which answers at once; the phone holds (connection 0.0.0.0) and
// resumes with re-INVITEs that baresip accepts, then hangs up.
TEST_F(E2E, PhoneCallsBaresipHoldsAndHangsUp)
{
    ASSERT_TRUE(programExists("baresip")) << "baresip is not installed";
    TestPhone phone(freeUdpPort(), "100", "x");
    Baresip b;
    ASSERT_GE(b.ctrl, 0) << b.Log();
    Sdf_st_callObject* call = phone.Call("200@127.0.0.1", b.port);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(phone.WaitFor("accepted", 5000)) << b.Log();
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 3000)) << b.Log();
    ASSERT_TRUE(phone.Hold(call));
    ASSERT_TRUE(phone.WaitFor("accepted", 3000, 2)) << b.Log();
    ASSERT_TRUE(b.WaitEvent("CALL_REMOTE_SDP", 3000, 2)) << b.Log();  // the hold offer reached baresip
    auto invites = sent(phone, "INVITE ");
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_NE(invites[1].text.find("c=IN IP4 0.0.0.0"), std::string::npos);
    ASSERT_TRUE(phone.Resume(call));
    ASSERT_TRUE(phone.WaitFor("accepted", 3000, 3)) << b.Log();
    ASSERT_TRUE(phone.Bye(call));
    EXPECT_TRUE(phone.WaitFor("bye done", 3000)) << b.Log();
    EXPECT_TRUE(b.WaitEvent("CALL_CLOSED", 3000)) << b.Log();
}

}  // namespace
