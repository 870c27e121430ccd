// The stack's callbacks against a peer on loopback: offers and answers, provisional and final
// responses to the phone's INVITE, a challenged INVITE, CANCEL and BYE, and the requests the
// callbacks answer themselves (OPTIONS, NOTIFY packages, MESSAGE, REFER, unknown methods).
#include <arpa/inet.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/section_guards.h"
#include "sip/sender_test_env.h"
#include "sip/sip_utils.h"

namespace {

class Signalling : public KX::SignallingPort {
public:
    void RebootWhenIdle() override { ++reboots; }
    std::atomic<int> reboots {0};
};

class Callbacks : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        KX::SetSignallingPort(&signalling);
    }
    void TearDown() override
    {
        SenderTest::TearDown();
        KX::SetSignallingPort(nullptr);
    }
    std::string Request(const std::string& method, const std::string& call_id, const std::string& extra,
        const std::string& body = "", const std::string& type = "application/sdp",
        const std::string& via_host = "127.0.0.1")
    {
        // A sent-by with its own port or parameters stands as given.
        const std::string sent_by =
            via_host.find_first_of(":;") == std::string::npos ? via_host + ":" + std::to_string(peer.port) : via_host;
        return method + " sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + sent_by + ";branch=z9hG4bK" + call_id +
            "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " + call_id +
            "\r\nCSeq: 1 " + method + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) +
            ">\r\nMax-Forwards: 70\r\n" + extra + (body.empty() ? "" : "Content-Type: " + type + "\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The phone's answer to a request sent by the peer ("" when none within the wait).
    std::string Exchange(const std::string& text, int wait_ms = 3000)
    {
        peer.send(text, port);
        return peer.receive(wait_ms);
    }
    // The configured proxy (the phone takes it up again as when it starts).
    void proxy_at(const std::string& address, uint16_t port)
    {
        {
            sip_config_WA guard;
            KXConfigManager::instance()->sip_config().proxy_addr = address.c_str();
            KXConfigManager::instance()->sip_config().proxy_port = port;
        }
        manager->RefreshProxySources();
    }
    static int Status(const std::string& answer)
    {
        return answer.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(answer.c_str() + 8) : 0;
    }
    // An outgoing INVITE from the phone, as the peer received it.
    std::string Outgoing(Sdf_st_callObject*& call)
    {
        call = NewCall();
        EXPECT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, "127.0.0.7", "RTP/AVP", "", nullptr));
        return Next("INVITE ");
    }
    // Everything the phone did for earlier datagrams is done once a later OPTIONS is answered
    // (one dispatch thread, one queue).
    void Settle()
    {
        const std::string answer = Exchange(Request("OPTIONS", "cb-settle-" + std::to_string(++settles), ""));
        EXPECT_EQ(Status(answer), 200) << answer;
    }
    void ExpectNoEvent()
    {
        Settle();
        EXPECT_EQ(controller->snapshot().size(), events);
    }
    static inline int settles = 0;  // the stack keeps answered transactions by branch for 32 s
    int FailureOf(size_t event) { return controller->failure_codes.at(event); }
    std::shared_ptr<SdpMediaInfo> MediaOf(size_t event) { return controller->media.at(event); }

    Signalling signalling;
};

const char* const kG722Only =
    "v=0\r\no=peer 5 9 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 9\r\n";

TEST_F(Callbacks, OfferIsAnsweredWithTheChosenCodecOrRefused606)
{
    Sdf_st_callObject* call = Incoming("cb-offer-1");
    ASSERT_NE(call, nullptr);
    auto media = MediaOf(0);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(ntohs(media->address.sin_port), 6000);  // the peer's, from the offer
    EXPECT_EQ(media->address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(media->payload_type, 0);  // the one the phone chose
    EXPECT_EQ(media->dtmf_payload_type, 101);
    ASSERT_TRUE(manager->Send200ToInvite(call, false));
    const std::string ok = Next("SIP/2.0 200");
    EXPECT_EQ(SdpLine(ok, "m="), "m=audio 1962 RTP/AVP 0 101");
    manager->DeleteCallFromHash(call);

    // Nothing in common: 606 from the callback, no event.
    const std::string refused = Exchange(Request("INVITE", "cb-offer-2", "", kG722Only));
    EXPECT_EQ(Status(refused), 606);
    ExpectNoEvent();
    // The peer's ACK of the failure takes the call out of the table.
    const unsigned calls = manager->HashTableLength();
    EXPECT_EQ(calls, 1u);
    std::string ack = Request("ACK", "cb-offer-2", "");
    ack.replace(ack.find("To: <sip:phone@127.0.0.1>"), 25, "To: " + HeaderOf(refused, "To"));
    peer.send(ack, port);
    Settle();
    EXPECT_EQ(manager->HashTableLength(), 0u);
}

// The media call control is handed for an offer: the peer's line from the offer (its own c= before
// the session's, the first line with a port), the payload the phone put in its answer, and the
// answer's ptime and direction only where the offer has none.
TEST_F(Callbacks, OfferedMediaComesFromTheOfferAndThePayloadFromTheAnswer)
{
    const std::string head = "v=0\r\no=alice 77 3 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const struct {
        const char* lines;  // after the session part
        uint16_t port;
        const char* address;
        int dtmf;
        int packet_time;
        int direction;
    } rows[] = {
        {"m=audio 6000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n", 6000, "127.0.0.1", 101, 20, 3},
        {"m=audio 6002 RTP/AVP 8 0 96\r\nc=IN IP4 127.0.0.5\r\na=rtpmap:96 telephone-event/8000\r\na=ptime:30\r\n"
         "a=sendonly\r\n",
            6002, "127.0.0.5", 96, 30, 0},
        {"m=audio 0 RTP/AVP 0\r\nm=audio 6004 RTP/AVP 0 8\r\na=ptime:40\r\na=recvonly\r\n", 6004, "127.0.0.1", -1, 40,
            1},
        {"m=audio 6006 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=inactive\r\n", 6006, "127.0.0.1", 101,
            20, 2},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines);
        const size_t event = controller->snapshot().size();
        Sdf_st_callObject* call = Incoming("cb-media-" + std::to_string(++n), head + r.lines);
        ASSERT_NE(call, nullptr);
        auto media = MediaOf(event);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(ntohs(media->address.sin_port), r.port);
        in_addr expected {};
        ASSERT_EQ(::inet_pton(AF_INET, r.address, &expected), 1);
        EXPECT_EQ(media->address.sin_addr.s_addr, expected.s_addr);
        EXPECT_FALSE(media->encrypted);
        EXPECT_EQ(media->dtmf_payload_type, r.dtmf);
        EXPECT_EQ(media->packet_time, r.packet_time);
        EXPECT_EQ(media->direction, r.direction);
        EXPECT_STREQ(media->origin.c_str(), "o=alice 77 3 IN IP4 127.0.0.9");
        EXPECT_STREQ(media->mikey.c_str(), "");
        ASSERT_TRUE(manager->Send200ToInvite(call, false));
        const std::string line = SdpLine(Next("SIP/2.0 200"), "m=");
        const size_t proto = line.find("RTP/AVP ");
        ASSERT_NE(proto, std::string::npos) << line;
        EXPECT_EQ(media->payload_type, std::atoi(line.c_str() + proto + 8)) << line;
        manager->DeleteCallFromHash(call);
    }
}

TEST_F(Callbacks, OptionsAndOfferlessInviteGetTheDefaultOfferOfTheEncryptionSetting)
{
    const struct {
        int encryption;
        const char* proto;
    } rows[] = {{3, "RTP/AVP"}, {1, "RTP/AVP"}, {2, "RTP/SAVP"}, {0, "RTP/SAVP"}};
    int n = 0;
    for (const auto& r : rows) {
        {
            sip_config_WA guard;
            KXConfigManager::instance()->sip_config().encryption = r.encryption;
        }
        const std::string answer = Exchange(Request("OPTIONS", "cb-opt-" + std::to_string(++n), ""));
        EXPECT_EQ(Status(answer), 200) << answer;
        EXPECT_NE(SdpLine(answer, "m=").find(r.proto), std::string::npos) << r.encryption << "\n" << answer;
    }
    // An INVITE without SDP: the event carries no media; the 200 carries the offer.
    peer.send(Request("INVITE", "cb-noffer", ""), port);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Invite));
    EXPECT_EQ(MediaOf(0), nullptr);
    Sdf_st_callObject* call = controller->last_call;
    ASSERT_TRUE(manager->Send200ToInvite(call, false));
    EXPECT_NE(SdpLine(Next("SIP/2.0 200"), "m=").find("RTP/SAVP"), std::string::npos);
    manager->DeleteCallFromHash(call);
}

TEST_F(Callbacks, ProvisionalAndFinalResponsesToThePhonesInvite)
{
    Sdf_st_callObject* call = nullptr;
    const std::string invite = Outgoing(call);
    ASSERT_FALSE(invite.empty());
    Reply(invite, 100, "Trying");
    Reply(invite, 180, "Ringing");
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Ringing));
    EXPECT_EQ(MediaOf(0), nullptr);
    Reply(invite, 183, "Session Progress", kPeerSdp);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Session_Progress));
    ASSERT_NE(MediaOf(1), nullptr);
    EXPECT_EQ(ntohs(MediaOf(1)->address.sin_port), 6000);
    Reply(invite, 486, "Busy Here");
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Call_Failed));
    EXPECT_EQ(FailureOf(2), 1);  // busy
    EXPECT_EQ(controller->snapshot().size(), 3u) << "100 posts nothing";
    manager->DeleteCallFromHash(call);
}

TEST_F(Callbacks, ChallengedInviteIsSentAgainWithCredentialsAndTheSameOffer)
{
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.device_id = "2001";
        c.auth_password = "secret";
    }
    Sdf_st_callObject* call = nullptr;
    const std::string invite = Outgoing(call);
    ASSERT_FALSE(invite.empty());
    std::string challenge = Answer(invite, 407, "Proxy Authentication Required");
    challenge.replace(challenge.find("PORT"), 4, std::to_string(peer.port));
    challenge.insert(challenge.find("Content-Length"), "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"n1\"\r\n");
    peer.send(challenge, port);
    EXPECT_FALSE(Next("ACK ").empty());
    const std::string again = Next("INVITE ");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(HeaderOf(again, "Call-ID"), HeaderOf(invite, "Call-ID"));
    EXPECT_NE(HeaderOf(again, "Proxy-Authorization").find("username=\"2001\""), std::string::npos) << again;
    EXPECT_EQ(HeaderOf(again, "Proxy-Authorization").find("secret"), std::string::npos);
    EXPECT_EQ(BodyOf(again), BodyOf(invite));
    // The same challenge again: the credentials were refused; the call fails once.
    std::string refused = Answer(again, 407, "Proxy Authentication Required");
    refused.replace(refused.find("PORT"), 4, std::to_string(peer.port));
    refused.insert(refused.find("Content-Length"), "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"n2\"\r\n");
    peer.send(refused, port);
    EXPECT_FALSE(Next("ACK ").empty());
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Call_Failed));
    EXPECT_EQ(FailureOf(0), 2);
    EXPECT_EQ(peer.receive(300), "") << "no third INVITE";
    manager->DeleteCallFromHash(call);
}

TEST_F(Callbacks, InviteChallengedWithAnotherSchemeFailsTheCall)
{
    Sdf_st_callObject* call = nullptr;
    const std::string invite = Outgoing(call);
    std::string challenge = Answer(invite, 401, "Unauthorized");
    challenge.replace(challenge.find("PORT"), 4, std::to_string(peer.port));
    challenge.insert(challenge.find("Content-Length"), "WWW-Authenticate: Basic realm=\"pbx\"\r\n");
    output();
    peer.send(challenge, port);
    EXPECT_FALSE(Next("ACK ").empty());
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Call_Failed));
    EXPECT_NE(output().find("AUTHENTICATION SCHEME NOT SUPPORTED: Basic"), std::string::npos);
    EXPECT_EQ(peer.receive(300), "");
    manager->DeleteCallFromHash(call);
}

TEST_F(Callbacks, CancelAndByeAreAnsweredAndReported)
{
    Sdf_st_callObject* call = Incoming("cb-cancel");
    ASSERT_NE(call, nullptr);
    std::string cancel = Request("CANCEL", "cb-cancel", "");
    cancel.replace(cancel.find("1 CANCEL"), 8, "1 CANCEL");
    EXPECT_EQ(Status(Exchange(cancel)), 200);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Cancel));
    EXPECT_EQ(controller->last_call, call) << "the INVITE's call object";
    manager->DeleteCallFromHash(call);
    // A CANCEL of no transaction: 481 (RFC 3261 9.2), call control hears nothing.
    EXPECT_EQ(Status(Exchange(Request("CANCEL", "cb-cancel-gone", ""))), 481);
    ExpectNoEvent();

    call = Incoming("cb-bye");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(manager->Send200ToInvite(call, false));
    const std::string ok = Next("SIP/2.0 200");
    std::string bye = Request("BYE", "cb-bye", "");
    bye.replace(bye.find("To: <sip:phone@127.0.0.1>"), 25, "To: " + HeaderOf(ok, "To"));
    bye.replace(bye.find("CSeq: 1 BYE"), 11, "CSeq: 2 BYE");
    bye.replace(bye.find("branch=z9hG4bKcb-bye"), 20, "branch=z9hG4bKcb-bye2");
    EXPECT_EQ(Status(Exchange(bye)), 200);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Bye));
    manager->DeleteCallFromHash(call);
}

TEST_F(Callbacks, NotifyPackages)
{
    const std::string summary = "Messages-Waiting: yes\r\nMessage-Account: sip:2001@127.0.0.1\r\n";
    const std::string none = "Messages-Waiting: no\r\n";
    const char* mwi_type = "application/simple-message-summary";
    // The proxy is the peer's address and port: followed; the Via's own claim doesn't matter, the
    // datagram's source does.
    proxy_at("127.0.0.1", peer.port);
    EXPECT_EQ(
        Status(Exchange(Request("NOTIFY", "cb-mwi-1", "Event: message-summary\r\n", summary, mwi_type, "127.0.0.9"))),
        200);
    EXPECT_TRUE(manager->IsMessageWaiting());
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-mwi-2", "Event: message-summary\r\n", none, mwi_type))), 200);
    EXPECT_FALSE(manager->IsMessageWaiting());
    // The proxy elsewhere, and the Via naming it: a forged sent-by (another address; the same
    // address on the proxy's port) is answered and ignored; a forged received= is ignored too (its
    // answer goes where the received= points, so it isn't awaited).
    const std::string port_text = std::to_string(peer.port), next_port = std::to_string(peer.port + 1);
    const struct {
        const char* address;
        int port;
        std::string via;
        bool answered;
    } forged[] = {{"127.0.0.9", peer.port, "127.0.0.9:" + port_text, true},
        {"127.0.0.1", peer.port + 1, "127.0.0.1:" + next_port + ";rport", true},
        {"127.0.0.9", peer.port, "127.0.0.1:" + port_text + ";received=127.0.0.9", false}};
    int n = 0;
    for (const auto& f : forged) {
        proxy_at(f.address, static_cast<uint16_t>(f.port));
        const std::string id = std::to_string(++n);
        const std::string mwi =
            Exchange(Request("NOTIFY", "cb-mwi-f" + id, "Event: message-summary\r\n", summary, mwi_type, f.via),
                f.answered ? 3000 : 200);
        const std::string sync = Exchange(
            Request("NOTIFY", "cb-sync-f" + id, "Event: check-sync\r\n", "", "", f.via), f.answered ? 3000 : 200);
        if (f.answered) {
            EXPECT_EQ(Status(mwi), 200) << f.via;
            EXPECT_EQ(Status(sync), 403) << f.via;
        }
        Settle();
        EXPECT_FALSE(manager->IsMessageWaiting()) << f.via;
        EXPECT_EQ(signalling.reboots.load(), 0) << f.via;
    }
    proxy_at("127.0.0.1", peer.port);
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-sync", "Event: check-sync\r\n"))), 200);
    Settle();
    EXPECT_EQ(signalling.reboots.load(), 1);
    proxy_at("", 0);
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-pbx", "Event: korvan.event\r\n"))), 481)
        << "no subscription dialog";
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-pres", "Event: presence\r\n"))), 606);
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-noevent", ""))), 489) << "answered at once, never left open";
    ExpectNoEvent();

    // REFER progress outside any REFER of the phone: refused 481, a sipfrag without a status line
    // of 100 to 699 refused 400 first; call control hears of neither.
    const struct {
        const char* body;
        int status;
    } notifies[] = {{"SIP/2.0 200 OK\r\n", 481}, {"SIP/2.0 100 Trying", 481}, {"SIP/2.0 699 Last\r\n", 481},
        {"SIP/2.0 999999999999 x\r\n", 400}, {"SIP/2.0 099 Low\r\n", 400}, {"SIP/2.0 700 High\r\n", 400},
        {"SIP/2.0 20 Short\r\n", 400}, {"SIP/2.0 2000 Long\r\n", 400}, {"", 400}};
    int r = 0;
    for (const auto& notify : notifies)
        EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-refer-" + std::to_string(++r), "Event: refer\r\n", notify.body,
                      "message/sipfrag"))),
            notify.status)
            << notify.body;
    ExpectNoEvent();
}

TEST_F(Callbacks, MessageReferAndUnknownMethods)
{
    EXPECT_EQ(Status(Exchange(Request("MESSAGE", "cb-msg", "", "hello", "text/plain"))), 603);
    EXPECT_EQ(Status(Exchange(Request("REFER", "cb-refer-bad", ""))), 403);
    ExpectNoEvent();
    // Outside any call (no To tag) there is nothing to transfer: refused, no event.
    EXPECT_EQ(Status(Exchange(Request("REFER", "cb-refer-ood", "Refer-To: <sip:2002@127.0.0.1>\r\n"))), 403);
    ExpectNoEvent();
    // Inside an answered call the Refer-To read on arrival is handed to call control after the 202
    // has replaced the REFER.
    Sdf_st_callObject* call = Incoming("cb-refer-named");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(manager->Send200ToInvite(call, false));
    const std::string to = HeaderOf(Next("SIP/2.0 200"), "To");
    std::string ack = Request("ACK", "cb-refer-named", "");
    ack.replace(ack.find("To: <sip:phone@127.0.0.1>"), 25, "To: " + to);
    peer.send(ack, port);
    NextEvent();
    std::string refer = Request("REFER", "cb-refer-named",
        "Refer-To: \"Carol \\\"A\\\"\" <sip:2003@192.0.2.9:5070?Replaces=c9%3Bto-tag%3Dt9%3Bfrom-tag%3Df9>\r\n"
        "Referred-By: <sip:peer@127.0.0.1>\r\n");
    refer.replace(refer.find("To: <sip:phone@127.0.0.1>"), 25, "To: " + to);
    refer.replace(refer.find("CSeq: 1 REFER"), 13, "CSeq: 2 REFER");
    EXPECT_EQ(Status(Exchange(refer)), 202);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Refer));
    std::unique_ptr<ReferToInfo> info = manager->GetReceivedRefers().Take(controller->last_call);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->url.c_str(), "2003@192.0.2.9:5070");
    EXPECT_STREQ(info->display_name.c_str(), "Carol A") << "unquoted: the new call quotes it again";
    ASSERT_EQ(info->headers.size(), 2u);
    EXPECT_STREQ(info->headers[0]->text.c_str(), "Replaces: c9;to-tag=t9;from-tag=f9");
    EXPECT_STREQ(info->headers[1]->text.c_str(), "Referred-By: <sip:peer@127.0.0.1>");
    EXPECT_FALSE(manager->GetReceivedRefers().Take(controller->last_call)) << "taken once";
    manager->DeleteCallFromHash(call);
    EXPECT_EQ(Status(Exchange(Request("REGISTER", "cb-reg", ""))), 405);
}

}  // namespace

namespace {

std::mutex g_lookup_mutex;
std::vector<std::string> g_lookup_threads;

// "proxy.kx7.test" is the loopback address; each lookup notes the thread it ran on.
std::vector<in_addr_t> loopback_proxy(const std::string& host)
{
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    g_lookup_threads.push_back(name);
    return host == "proxy.kx7.test" ? std::vector<in_addr_t> {htonl(INADDR_LOOPBACK)} : std::vector<in_addr_t> {};
}

TEST_F(Callbacks, ProxyGivenByNameIsResolvedWhenTheSettingChangesNeverOnTheDispatchThread)
{
    ProxySources::SetLookup(loopback_proxy);
    const std::string summary = "Messages-Waiting: yes\r\n";
    const char* mwi_type = "application/simple-message-summary";
    // Before: the peer is no proxy, its message summary is answered and ignored.
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-dns-1", "Event: message-summary\r\n", summary, mwi_type))), 200);
    Settle();
    EXPECT_FALSE(manager->IsMessageWaiting());
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().proxy_addr = "proxy.kx7.test";
        KXConfigManager::instance()->sip_config().proxy_port = peer.port;
    }
    manager->GetProxySources().WaitResolved();
    EXPECT_EQ(Status(Exchange(Request("NOTIFY", "cb-dns-2", "Event: message-summary\r\n", summary, mwi_type))), 200);
    Settle();
    EXPECT_TRUE(manager->IsMessageWaiting());
    // A write of another setting of the section looks nothing up again.
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().mute_status = !KXConfigManager::instance()->sip_config().mute_status;
    }
    manager->GetProxySources().WaitResolved();
    ProxySources::SetLookup(nullptr);
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    EXPECT_EQ(g_lookup_threads, std::vector<std::string> {"SIP_proxy_dns"});
}

}  // namespace
