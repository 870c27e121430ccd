// What the phone owes a peer at its SIP port when the peer misbehaves: a hang-up while the phone's
// own re-INVITE is pending still ends the call, a re-INVITE into silence ends the dialog with BYE and
// leaves the registration alone, a failed PBX subscription is tried again only after a growing wait,
// and a registrar's grant in the Contact's expires parameter sets the refresh.
#include <chrono>
#include <functional>
#include <thread>

#include "sip/sender_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The CSeq number of a message text.
unsigned long CSeqOf(const std::string& message) { return std::stoul(HeaderOf(message, "CSeq")); }

std::string TagOf(const std::string& value)
{
    const size_t at = value.find(";tag=");
    return at == std::string::npos ? "" : value.substr(at + 5, value.find_first_of(";> ", at + 5) - at - 5);
}

// Counts the registration results handed on to the manager.
struct RegistrationResults : KX::SignallingPort {
    void ProcessRegistrationResult(int status, const char* text, bool primary, const char* server) override
    {
        ++count;
        KX::SignallingPort::ProcessRegistrationResult(status, text, primary, server);
    }
    std::atomic<int> count {0};
};

class PeerObligations : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        controller->owns_calls = true;
        KX::SetSignallingPort(&results);
    }
    void TearDown() override
    {
        manager->ForgetRegistrations();
        KX::SetSignallingPort(nullptr);
        SenderTest::TearDown();
    }
    // Waits for the controller's event of that id after those already taken (handed on as it is or,
    // when the call left the table before, as invalidated); false after 10 s.
    bool WaitEvent(int id, bool or_invalidated = false)
    {
        const std::string want = "sip " + std::to_string(id);
        const std::string invalidated = "invalidated " + std::to_string(id);
        const auto start = Clock::now();
        while (ms_since(start) < 10000) {
            const std::vector<std::string> seen = controller->snapshot();
            for (size_t i = events; i < seen.size(); ++i)
                if (seen[i] == want || (or_invalidated && seen[i] == invalidated)) {
                    events = i + 1;
                    return true;
                }
            controller->wait_for(seen.size() + 1);
        }
        return false;
    }
    // The phone's call to the peer, answered and acknowledged.
    Sdf_st_callObject* Established()
    {
        Sdf_st_callObject* call = NewCall(peer.port);
        EXPECT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
        const std::string invite = Next("INVITE");
        EXPECT_FALSE(invite.empty());
        Reply(invite, 200, "OK", kPeerSdp);
        EXPECT_TRUE(WaitEvent(KX_Sip_Ok));
        delete GetMediaAddressFromCallObject(call, profiles);
        EXPECT_TRUE(manager->SendAck(call));
        EXPECT_FALSE(Next("ACK").empty());
        return call;
    }
    // The BYE the phone sends once its request timed out (other datagrams skipped); "" after 20 s.
    std::string ByeAfterTimeOut()
    {
        const auto start = Clock::now();
        while (ms_since(start) < 20000) {
            const std::string m = peer.receive(1000);
            if (m.rfind("BYE ", 0) == 0)
                return m;
        }
        return "";
    }
    RegistrationResults results;
    StubSession session;
};

// The user hangs up while the far end leaves the phone's hold re-INVITE pending or answers it
// oddly: the call still ends with a BYE in its dialog (RFC 3261 15), never left to the far end.
TEST_F(PeerObligations, HangUpWhileTheHoldReInviteIsPendingSendsBye)
{
    struct Row {
        const char* name;
        std::function<void(const std::string&)> answer;
    } rows[] = {
        {"180 forever", [this](const std::string& r) { Reply(r, 180, "Ringing"); }},
        {"junk",
            [this](const std::string&) { peer.send("SIP/2.0 200 OK\r\nVia: \x01\x02\r\nCSeq: junk\r\n\r\n", port); }},
        {"302 to itself",
            [this](const std::string& r) {
                Reply(r, 302, "Moved Temporarily");
                // Not taken for a redirected call: a refused re-INVITE, acknowledged as such.
                EXPECT_TRUE(WaitEvent(KX_Sip_Call_Failed));
                EXPECT_TRUE(manager->SendAck(controller->last_call));
                EXPECT_FALSE(Next("ACK").empty());
            }},
        {"200 with another To tag",
            [this](const std::string& r) {
                std::string a = Answer(r, 200, "OK", kPeerSdp);
                a.replace(a.find(";tag=peer1"), 10, ";tag=other");
                a.replace(a.find("PORT"), 4, std::to_string(peer.port));
                peer.send(a, port);
                // A dialog the phone never took: acknowledged and ended at once.
                const std::string ack = Next("ACK");
                EXPECT_EQ(TagOf(HeaderOf(ack, "To")), "other") << ack;
                const std::string bye = Next("BYE");
                EXPECT_EQ(TagOf(HeaderOf(bye, "To")), "other") << bye;
                Reply(bye, 200, "OK");
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sdf_st_callObject* call = Established();
        ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
        const std::string reinvite = Next("INVITE");
        ASSERT_FALSE(reinvite.empty());
        row.answer(reinvite);
        AddCallObjectRef(call);
        EXPECT_TRUE(manager->SendRequest(call)) << "the hang-up's BYE is sent";
        const std::string bye = Next("BYE");
        ASSERT_FALSE(bye.empty());
        EXPECT_EQ(TagOf(HeaderOf(bye, "To")), "peer1") << bye;
        EXPECT_GT(CSeqOf(bye), CSeqOf(reinvite));
        Reply(bye, 200, "OK");
        manager->DeleteCallFromHash(call);
        sdf_ivk_uaFreeCallObject(&call);
        // Nothing more of that call: no retransmission of the given-up re-INVITE.
        for (std::string m = peer.receive(1200); !m.empty(); m = peer.receive(600))
            EXPECT_NE(m.rfind("INVITE ", 0), 0u) << m;
    }
}

// The far end (or the proxy on the dialog's route) falls silent while the phone holds the call: the
// re-INVITE's time-out ends the dialog with a BYE and is not taken for a failed registration.
TEST_F(PeerObligations, ReInviteIntoSilenceEndsTheDialogWithByeAndLeavesTheRegistration)
{
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.use_dns_srv = false;
        c.proxy_addr = "127.0.0.1";
        c.proxy_port = peer.port;
        c.srv_proxy_addr = "127.0.0.1";
        c.srv_proxy_port = peer.port;
        c.register_w_proxy = true;
        c.backup_proxy_addr = "";
        c.backup_proxy_active = false;
    }
    profiles->SetOutboundProxy(0, "127.0.0.1", peer.port);
    Sdf_st_error err;
    sdf_ivk_uaSetRetransCount(3, 3, &err);  // a request unanswered times out after 0.5 s + 1 s + 2 s
    Sdf_st_callObject* call = Established();
    AddCallObjectRef(call);
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string reinvite = Next("INVITE");
    ASSERT_FALSE(reinvite.empty());
    const int before = results.count.load();
    const std::string bye = ByeAfterTimeOut();
    ASSERT_FALSE(bye.empty()) << "the dialog is ended";
    EXPECT_EQ(HeaderOf(bye, "Call-ID"), HeaderOf(reinvite, "Call-ID"));
    EXPECT_EQ(TagOf(HeaderOf(bye, "To")), "peer1");
    EXPECT_GT(CSeqOf(bye), CSeqOf(reinvite));
    Reply(bye, 200, "OK");
    // The answer to the BYE may take the call out of the table before the time-out reaches call
    // control, which releases the line in either case.
    EXPECT_TRUE(WaitEvent(KX_Sip_Timeout, true))
        << "call control ends the line; events: " << ::testing::PrintToString(controller->snapshot());
    EXPECT_EQ(results.count.load(), before) << "no registration result for an in-dialog time-out";
    manager->DeleteCallFromHash(call);
    sdf_ivk_uaFreeCallObject(&call);
}

// The phone answered the caller's INVITE and the caller acknowledged it; then the phone's hold re-INVITE
// goes unanswered. What timed out is the re-INVITE, not the ACK the call last received nor one the phone
// sent: call control's event says so, the log names the INVITE, and the dialog ends with BYE.
TEST_F(PeerObligations, UnansweredReInviteOfAnAnsweredCallIsReportedAsTheInvites)
{
    Sdf_st_error err;
    sdf_ivk_uaSetRetransCount(3, 3, &err);
    const std::string id = "answered-then-silent";
    Sdf_st_callObject* call = Incoming(id);
    ASSERT_NE(call, nullptr);
    AddCallObjectRef(call);  // the answer to the BYE takes the call out of the table
    ASSERT_TRUE(manager->Send200ToInvite(call, true));
    const std::string ok = Next("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    peer.send("ACK sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
            ";branch=z9hG4bKack1\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: " + HeaderOf(ok, "To") +
            "\r\nCall-ID: " + id + "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        port);
    ASSERT_TRUE(WaitEvent(KX_Sip_Ack));
    output();
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string reinvite = Next("INVITE");
    ASSERT_FALSE(reinvite.empty());
    const std::string bye = ByeAfterTimeOut();
    ASSERT_FALSE(bye.empty()) << "the dialog is ended";
    // The BYE waits for its answer: the call is still in the table when call control is told.
    ASSERT_TRUE(WaitEvent(KX_Sip_Timeout));
    {
        std::lock_guard<std::mutex> g(controller->m);
        EXPECT_EQ(controller->failure_codes.back(), 0) << "taken for an ACK not sent";
    }
    const std::string log = output();
    EXPECT_NE(log.find("INVITE timed out: the call is ended with BYE."), std::string::npos) << log;
    EXPECT_EQ(log.find("ACK of the call could not be sent"), std::string::npos) << log;
    Reply(bye, 200, "OK");
    manager->DeleteCallFromHash(call);
    sdf_ivk_uaFreeCallObject(&call);
}

// The peer plays the Talon PBX: the phone registers, learns the PBX from the Server header and
// subscribes; every failure of the subscription makes the next SUBSCRIBE wait a floor that doubles
// (here 200 ms, capped at 1600 ms), a Retry-After lengthening it within the cap, never at once.
class PbxSubscription : public PeerObligations {
protected:
    void SetUp() override
    {
        PeerObligations::SetUp();
        UseProxyAt(peer.port);
        manager->GetProxyList(true).Lookup();
        manager->SetSubscribeBackoff(200, 1600);
        Sdf_st_error err;
        sdf_ivk_uaSetRetransCount(3, 3, &err);
    }
    // The URI of the phone's Contact in its request.
    static std::string OwnContact(const std::string& request)
    {
        const std::string c = HeaderOf(request, "Contact");
        const size_t open = c.find('<');
        return open == std::string::npos ? c.substr(0, c.find(';')) : c.substr(open + 1, c.find('>') - open - 1);
    }
    // Registers at the PBX (its answer names it in the Server header).
    void Register()
    {
        EXPECT_EQ(manager->SendRegister(3600, true), 1);
        const std::string reg = Next("REGISTER");
        std::string ok = Answer(reg, 200, "OK");
        ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
        ok.insert(ok.find("Content-Length"), "Server: Korvan Talon 4.2\r\nExpires: 3600\r\n");
        peer.send(ok, port);
    }
    // Registers at the PBX; the phone's first SUBSCRIBE.
    std::string Subscribed()
    {
        Register();
        return Next("SUBSCRIBE");
    }
    // The waits the phone logged for the failures since the last call, in order.
    static std::vector<long> LoggedWaits()
    {
        const std::string text = output(), line = "Subscription failed: the next SUBSCRIBE in ";
        std::vector<long> waits;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            waits.push_back(std::atol(text.c_str() + at + line.size()));
        return waits;
    }
    // The answer of the peer to a request of the phone, with extra header lines.
    void Refuse(const std::string& request, int code, const char* reason, const std::string& extra)
    {
        std::string a = Answer(request, code, reason);
        a.replace(a.find("PORT"), 4, std::to_string(peer.port));
        a.insert(a.find("Content-Length"), extra);
        peer.send(a, port);
    }
    // A NOTIFY of the PBX's in the subscription dialog of that SUBSCRIBE, from the port given.
    static std::string PbxNotify(
        const std::string& subscribe, uint16_t from, const std::string& cseq, const std::string& event)
    {
        return "NOTIFY " + OwnContact(subscribe) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from) +
            ";branch=z9hG4bKpbx" + cseq + "\r\nFrom: " + HeaderOf(subscribe, "To") +
            ";tag=peer1\r\nTo: " + HeaderOf(subscribe, "From") + "\r\nCall-ID: " + HeaderOf(subscribe, "Call-ID") +
            "\r\nCSeq: " + cseq + " NOTIFY\r\n" + event +
            "Subscription-State: active\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }
    // Accepts the SUBSCRIBE and sends the PBX's first NOTIFY (no body): the phone answers it and
    // sends its status NOTIFY, which is returned.
    std::string Accept(const std::string& subscribe)
    {
        Reply(subscribe, 200, "OK");
        peer.send(PbxNotify(subscribe, peer.port, std::to_string(++pbx_cseq), "Event: korvan.event\r\n"), port);
        std::string answer, status;
        const auto start = Clock::now();
        while ((answer.empty() || status.empty()) && ms_since(start) < 10000) {
            const std::string m = peer.receive(500);
            if (m.rfind("SIP/2.0 ", 0) == 0 && HeaderOf(m, "CSeq") == std::to_string(pbx_cseq) + " NOTIFY")
                answer = m;
            else if (m.rfind("NOTIFY ", 0) == 0)
                status = m;
        }
        EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
        return status;
    }
    // The subscription made active: the SUBSCRIBE accepted and the phone's status NOTIFY answered.
    void Activate(const std::string& subscribe)
    {
        const std::string status = Accept(subscribe);
        ASSERT_FALSE(status.empty());
        Reply(status, 200, "OK");
    }
    int pbx_cseq = 0;
    // The next new SUBSCRIBE after the one given (its retransmissions skipped, the time of the last
    // of them kept in last) within ms, and when it came.
    std::string NextSubscribe(const std::string& before, int ms, Clock::time_point& at, Clock::time_point& last)
    {
        const auto start = Clock::now();
        while (ms_since(start) < ms) {
            const std::string m = peer.receive(200);
            if (m.rfind("SUBSCRIBE ", 0) != 0)
                continue;
            if (HeaderOf(m, "Via") == HeaderOf(before, "Via")) {
                last = Clock::now();
                continue;
            }
            at = Clock::now();
            return m;
        }
        return "";
    }
};

struct FailureRow {
    const char* name;
    const char* answer;  // "" for silence
    const char* extra;  // headers added to the answer
    std::vector<long> waits;  // ms, the wait before each following SUBSCRIBE
    // What comes between: the phone registers again during each wait (a new SUBSCRIBE then waits all
    // the same); or, after the first failure, each SUBSCRIBE is accepted and the subscription becomes
    // active before the PBX refuses the phone's next NOTIFY with the answer (the floor again).
    enum { kNothing, kRegisterInTheWait, kActiveBetween } between = kNothing;
};

class SubscriptionFailures : public PbxSubscription, public ::testing::WithParamInterface<FailureRow> { };

TEST_P(SubscriptionFailures, MakeTheNextSubscribeWaitAGrowingFloor)
{
    const FailureRow& row = GetParam();
    std::string subscribe = Subscribed();
    ASSERT_FALSE(subscribe.empty());
    output();
    for (size_t step = 0; step < row.waits.size(); ++step) {
        const long least = row.waits[step];
        Clock::time_point failed = Clock::now();
        std::string refused = subscribe;
        if (row.between == FailureRow::kActiveBetween && step > 0) {
            ASSERT_NO_FATAL_FAILURE(Activate(subscribe));
            ASSERT_TRUE(manager->UpdatePhoneStatus(false));
            refused = Next("NOTIFY");
            ASSERT_FALSE(refused.empty());
        }
        if (*row.answer) {
            Refuse(refused, std::atoi(row.answer), row.answer + 4, row.extra);
            failed = Clock::now();
        }
        if (row.between == FailureRow::kRegisterInTheWait)
            Register();
        Clock::time_point at;
        const std::string next = NextSubscribe(subscribe, 15000, at, failed);
        ASSERT_FALSE(next.empty()) << "subscribed again";
        // For silence, from the last retransmission: the time-out comes after it, then the wait.
        const long waited =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - failed).count());
        EXPECT_GE(waited, least - 30);
        if (*row.answer) {
            EXPECT_LT(waited, least + 3000);
        }
        subscribe = next;
    }
    EXPECT_EQ(LoggedWaits(), row.waits);
    // Answered at last, and its NOTIFY too: active, nothing more is sent.
    const std::string notify = Accept(subscribe);
    ASSERT_FALSE(notify.empty());
    Reply(notify, 200, "OK");
    Clock::time_point at, from;
    EXPECT_EQ(NextSubscribe(subscribe, 600, at, from), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, SubscriptionFailures,
    ::testing::Values(FailureRow {"481", "481 Call/Transaction Does Not Exist", "", {200, 400, 800}},
        FailureRow {"500RetryAfter0", "500 Server Internal Error", "Retry-After: 0\r\n", {200, 400, 800}},
        FailureRow {"503RetryAfter1", "503 Service Unavailable", "Retry-After: 1\r\n", {1000, 1000}},
        FailureRow {"603RetryAfterPastTheCap", "603 Decline", "Retry-After: 3600\r\n", {1600}},
        FailureRow {"Silence", "", "", {200, 400}},
        FailureRow {
            "603RegisteredInTheWait", "603 Decline", "Retry-After: 3600\r\n", {1600}, FailureRow::kRegisterInTheWait},
        FailureRow {"481ActiveBetween", "481 Call/Transaction Does Not Exist", "", {200, 200, 200},
            FailureRow::kActiveBetween}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The PBX answers the SUBSCRIBE but refuses the NOTIFY that would activate it with 481: each round
// waits longer, since the subscription never became active.
TEST_F(PbxSubscription, NotifyAnswered481WaitsAGrowingFloorBeforeSubscribingAgain)
{
    std::string subscribe = Subscribed();
    ASSERT_FALSE(subscribe.empty());
    for (long least : {200L, 400L, 800L}) {
        const std::string notify = Accept(subscribe);
        ASSERT_FALSE(notify.empty());
        Reply(notify, 481, "Call/Transaction Does Not Exist");
        const Clock::time_point failed = Clock::now();
        Clock::time_point at, last;
        subscribe = NextSubscribe(subscribe, 10000, at, last);
        ASSERT_FALSE(subscribe.empty());
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at - failed).count(), least - 30);
    }
    Reply(subscribe, 200, "OK");
}

// Two failures before the first one's retry: the second's wait alone counts. The PBX refuses the phone's
// two status NOTIFYs with 481, the first with a Retry-After of 1 s, the second with none (400 ms, the
// floor doubled): one SUBSCRIBE comes after 400 ms, and no other when the first failure's second ends.
TEST_F(PbxSubscription, TwoFailuresBeforeTheRetryLeaveOneSubscribe)
{
    std::string subscribe = Subscribed();
    ASSERT_FALSE(subscribe.empty());
    ASSERT_NO_FATAL_FAILURE(Activate(subscribe));
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    const std::string first = Next("NOTIFY");
    ASSERT_FALSE(first.empty());
    output();
    Refuse(first, 481, "Call/Transaction Does Not Exist", "Retry-After: 1\r\n");
    const std::string second = Next("NOTIFY");
    ASSERT_FALSE(second.empty());
    Refuse(second, 481, "Call/Transaction Does Not Exist", "");
    const Clock::time_point failed = Clock::now();
    Clock::time_point at, last;
    subscribe = NextSubscribe(subscribe, 10000, at, last);
    ASSERT_FALSE(subscribe.empty());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at - failed).count(), 400 - 30);
    EXPECT_EQ(LoggedWaits(), (std::vector<long> {1000, 400}));
    Reply(subscribe, 200, "OK");
    EXPECT_EQ(NextSubscribe(subscribe, 1500, at, last), "");
}

// Inside the active subscription every NOTIFY is answered at once: one without Event gets 489 and
// leaves no transaction open, so a stranger's NOTIFY that follows gets its own refusal and the PBX's
// next NOTIFY its own answer.
TEST_F(PbxSubscription, EveryNotifyInTheSubscriptionIsAnsweredAtOnceOnItsOwn)
{
    std::string subscribe = Subscribed();
    ASSERT_FALSE(subscribe.empty());
    ASSERT_NO_FATAL_FAILURE(Activate(subscribe));
    const auto notify = [&](uint16_t from, const std::string& cseq, const std::string& event) {
        return PbxNotify(subscribe, from, cseq, event);
    };
    peer.send(notify(peer.port, "10", ""), port);
    std::string answer = Next("SIP/2.0");
    EXPECT_EQ(answer.rfind("SIP/2.0 489", 0), 0u) << answer;
    EXPECT_EQ(HeaderOf(answer, "CSeq"), "10 NOTIFY");
    UdpPeer stranger;
    stranger.send(notify(stranger.port, "11", "Event: korvan.event\r\n"), port);
    const std::string refused = stranger.receive(5000);
    EXPECT_EQ(refused.rfind("SIP/2.0 403", 0), 0u) << refused;
    EXPECT_EQ(HeaderOf(refused, "CSeq"), "11 NOTIFY");
    EXPECT_EQ(peer.receive(300), "") << "the PBX gets no answer of the stranger's";
    peer.send(notify(peer.port, "12", "Event: korvan.event\r\n"), port);
    answer = Next("SIP/2.0");
    EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
    EXPECT_EQ(HeaderOf(answer, "CSeq"), "12 NOTIFY");
    // A CSeq number is below 2^31 (RFC 3261 8.1.1.5): one beyond is refused, the last valid one taken.
    const struct {
        const char* cseq;
        const char* answer;
    } rows[] = {{"2147483648", "SIP/2.0 400"}, {"4294967295", "SIP/2.0 400"}, {"4294967296", "SIP/2.0 400"},
        {"99999999999999999999", "SIP/2.0 400"}, {"2147483647", "SIP/2.0 200"}};
    for (const auto& row : rows) {
        peer.send(notify(peer.port, row.cseq, "Event: korvan.event\r\n"), port);
        answer = Next("SIP/2.0");
        EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << row.cseq << ": " << answer;
    }
}

// The phone's NOTIFY challenged: sent once more with credentials; challenged again, even with a
// stale nonce the kit would answer, it is given up rather than sent a third time.
TEST_F(PbxSubscription, NotifyChallengedTwiceIsSentAgainOnlyOnce)
{
    const std::string subscribe = Subscribed();
    ASSERT_FALSE(subscribe.empty());
    const std::string status = Accept(subscribe);
    ASSERT_FALSE(status.empty());
    const auto challenge = [&](const std::string& request, const std::string& nonce, bool stale) {
        std::string a = Answer(request, 401, "Unauthorized");
        a.replace(a.find("PORT"), 4, std::to_string(peer.port));
        a.insert(a.find("Content-Length"),
            "WWW-Authenticate: Digest realm=\"kx\", nonce=\"" + nonce + "\"" + (stale ? ", stale=true" : "") + "\r\n");
        peer.send(a, port);
    };
    challenge(status, "n1", false);
    const std::string again = Next("NOTIFY");
    ASSERT_NE(again.find("nonce=\"n1\""), std::string::npos) << again;
    challenge(again, "n2", true);
    const auto start = Clock::now();
    while (ms_since(start) < 1500) {
        const std::string m = peer.receive(300);
        EXPECT_EQ(m.find("nonce=\"n2\""), std::string::npos) << m;
    }
}

// A registrar that grants the binding in its Contact's expires parameter alone (no Expires header)
// sets the refresh: 20 s granted, the next REGISTER within the refresh share of it (half: 10 s).
TEST_F(PbxSubscription, GrantInTheContactsExpiresParameterSetsTheRefresh)
{
    struct Row {
        const char* contacts;  // the 200's Contact lines; @ME@ the phone's own URI, @OTHER@ its address on another port
        unsigned expected;  // the expiry the phone keeps
    } rows[] = {
        {"Contact: <sip:9999@192.0.2.7:5060>;expires=3000\r\nContact: <@ME@>;expires=20\r\n", 20},
        {"Contact: <@ME@>;expires=20\r\n", 20},
        {"Contact: <@ME@> ; Expires = 21 ;q=0.5\r\n", 21},
        {"Contact: <@ME@>\r\n", 0},  // nothing granted: the setting
        // The phone's address on another port is another phone's binding.
        {"Contact: <@OTHER@>;expires=30\r\nContact: <sip:9999@192.0.2.7:5060>;expires=40\r\n", 0},
        // Strangers' bindings alone grant nothing.
        {"Contact: <sip:9999@192.0.2.7:5060>;expires=30\r\nContact: <sip:8888@192.0.2.8>;expires=40\r\n", 0},
        // Its own binding at 0 beside an Expires header: the binding's 0 grants nothing, the header is
        // not read.
        {"Contact: <@ME@>;expires=0\r\nExpires: 30\r\n", 0},
    };
    unsigned configured = 3600;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.contacts);
        // A new setting each row: a grant holds for the setting it answered.
        --configured;
        {
            sip_config_WA guard;
            KXConfigManager::instance()->sip_config().registration_expires = static_cast<uint16_t>(configured);
        }
        manager->ForgetRegistrations();
        ASSERT_EQ(manager->SendRegister(configured, true), 1);
        const std::string reg = Next("REGISTER");
        const std::string me = OwnContact(reg);
        std::string contacts = row.contacts;
        ASSERT_EQ(me, "sip:127.0.0.1:" + std::to_string(port));
        const std::string other = "sip:127.0.0.1:" + std::to_string(port == 65535 ? port - 1 : port + 1);
        for (const auto& [mark, text] : {std::pair<std::string, std::string> {"@ME@", me}, {"@OTHER@", other}})
            if (contacts.find(mark) != std::string::npos)
                contacts.replace(contacts.find(mark), mark.size(), text);
        std::string ok = Answer(reg, 200, "OK");
        ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
        ok.erase(ok.find("Contact: "), ok.find("\r\n", ok.find("Contact: ")) + 2 - ok.find("Contact: "));
        ok.insert(ok.find("Content-Length"), contacts);
        // The expiry is taken before the result is handed on.
        const int results_before = results.count.load();
        peer.send(ok, port);
        const auto start = Clock::now();
        while (results.count.load() == results_before && ms_since(start) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(manager->CurrentExpires(KXSessionManager::kExpiresPrimary), row.expected ? row.expected : configured);
    }
    // A grant of 20 s in the Contact: the refresh comes after 10 s, asking for 20.
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().registration_expires = 3600;
    }
    manager->ForgetRegistrations();
    ASSERT_EQ(manager->SendRegister(3600, true), 1);
    const std::string reg = Next("REGISTER");
    const std::string me = OwnContact(reg);
    std::string ok = Answer(reg, 200, "OK");
    ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
    ok.erase(ok.find("Contact: "), ok.find("\r\n", ok.find("Contact: ")) + 2 - ok.find("Contact: "));
    ok.insert(ok.find("Content-Length"), "Contact: <" + me + ">;expires=20\r\n");
    const auto sent = Clock::now();
    peer.send(ok, port);
    std::string refresh;
    while (refresh.empty() && ms_since(sent) < 15000) {
        const std::string m = peer.receive(500);
        if (m.rfind("REGISTER ", 0) == 0 && CSeqOf(m) != CSeqOf(reg))
            refresh = m;
    }
    ASSERT_FALSE(refresh.empty()) << "refreshed within the grant";
    EXPECT_GE(ms_since(sent), 9900);
    EXPECT_EQ(HeaderOf(refresh, "Expires"), "20");
}

TEST(ContactBinding, ReadsHostPortAndExpiresOfEachForm)
{
    struct Row {
        const char* value;
        bool read;
        const char* host;
        uint16_t port;
        int64_t expires;
    } rows[] = {
        {"<sip:2001@10.0.0.5:5062;transport=udp>;expires=60", true, "10.0.0.5", 5062, 60},
        {"\"Desk\" <sip:2001@10.0.0.5>;q=0.7;expires=0", true, "10.0.0.5", 5060, 0},
        {"sip:2001@10.0.0.5:5070;expires=4294967295", true, "10.0.0.5", 5070, 4294967295LL},
        {"<sip:2001@10.0.0.5:5062;expires=99>", true, "10.0.0.5", 5062, -1},  // a URI parameter, not the binding's
        {"<sip:10.0.0.5:65535>;EXPIRES=7", true, "10.0.0.5", 65535, 7},
        {"<sip:2001@10.0.0.5:65536>;expires=7", false, "", 0, 0},
        {"<sip:2001@10.0.0.5>;expires=12345678901", false, "", 0, 0},
        {"<sip:2001@10.0.0.5>;expires=-1", false, "", 0, 0},
        {"<sip:2001@10.0.0.5;expires=1", false, "", 0, 0},
    };
    for (const Row& r : rows) {
        std::string host;
        uint16_t port = 0;
        int64_t expires = -2;
        ASSERT_EQ(ContactBinding(r.value, host, port, expires), r.read) << r.value;
        if (!r.read)
            continue;
        EXPECT_EQ(host, r.host) << r.value;
        EXPECT_EQ(port, r.port) << r.value;
        EXPECT_EQ(expires, r.expires) << r.value;
    }
}

}  // namespace
