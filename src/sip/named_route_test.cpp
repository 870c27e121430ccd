// The phone's requests in a dialog whose route names its proxy by host name: the dispatch thread never
// waits for the name server, the request goes to the name's address once it answers, the last address
// serves while the name server is silent (kept by the call when the table of names let the name go), a
// name pointing elsewhere takes the requests there, and a name without an address sends them to the
// outbound proxy or the last hop with their target and route, where an ACK that cannot follow the route
// ends the call.
#include "sip/sender_test_env.h"
#include "sipkit/e2e/held_names.h"

namespace {

class NamedRoute : public SenderTest {
protected:
    void SetUp() override
    {
        e2e::HeldNames::Install();
        SenderTest::SetUp();
    }
    void TearDown() override
    {
        e2e::HeldNames::LetGo();
        // A call that call control owns is ended and freed by the phone itself, maybe already; one still in
        // the table goes with it.
        if (call != nullptr && !controller->owns_calls)
            manager->DeleteCallFromHash(call);
        controller->on_sip = nullptr;
        SenderTest::TearDown();
        e2e::HeldNames::Uninstall();
    }
    // The phone calls the peer, whose 200 (sent from `from`, the peer itself unless given) carries a
    // Record-Route naming `host` (at `routePort`, the peer's unless given); call control acknowledges it.
    // The 200's text.
    std::string CallThrough(const std::string& host, UdpPeer* from = nullptr, uint16_t routePort = 0)
    {
        call = NewCall();
        controller->on_sip = [this](SipEvent* e) {
            if (e->GetEventId() == KX_Sip_Ok || e->GetEventId() == KX_Sip_ReInvt_Ok)
                manager->SendAck(call);
        };
        EXPECT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
        const std::string invite = Next("INVITE ");
        std::string ok = Answer(invite, 200, "OK", kPeerSdp);
        ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
        ok.insert(ok.find("Contact: "),
            "Record-Route: <sip:" + host + ":" + std::to_string(routePort ? routePort : peer.port) + ";lr>\r\n");
        (from ? *from : peer).send(ok, port);
        EXPECT_EQ(NextEventExceptMute(), "sip " + std::to_string(KX_Sip_Ok));
        return ok;
    }
    // The call's ACK and BYE arrive at `at` with the 200's Contact as Request-URI and the route as Route;
    // call control is told the ACK could not follow the route, and the BYE is answered.
    void ExpectAckAndByeAt(UdpPeer& at, const std::string& route)
    {
        const std::string target = " sip:peer@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0";
        for (const char* method : {"ACK", "BYE"}) {
            const std::string m = NextAt(at, std::string(method) + " ");
            ASSERT_FALSE(m.empty()) << method;
            EXPECT_EQ(StartLine(m), method + target);
            EXPECT_EQ(HeaderOf(m, "Route"), route) << m;
            if (method[0] == 'A') {
                EXPECT_EQ(TimeoutCode(), kSipTimeoutAckNotSent);
                continue;
            }
            ReplyAndForget(m, at);
        }
    }
    // Waits for call control's time-out event of the call; its failure code, -1 when none came.
    int TimeoutCode()
    {
        for (std::string e = NextEventExceptMute(); !e.empty(); e = NextEventExceptMute())
            if (e == "sip " + std::to_string(KX_Sip_Timeout)) {
                std::lock_guard<std::mutex> g(controller->m);
                return controller->failure_codes.back();
            }
        return -1;
    }
    // The next datagram `from` receives whose first line starts with start (others skipped).
    static std::string NextAt(UdpPeer& from, const std::string& start)
    {
        for (int i = 0; i < 20; ++i) {
            std::string m = from.receive(5000);
            if (m.empty() || m.compare(0, start.size(), start) == 0)
                return m;
        }
        return "";
    }
    // The peer's answer to the request, sent from `from`.
    void ReplyFrom(
        UdpPeer& from, const std::string& request, int code, const std::string& reason, const std::string& body = "")
    {
        std::string r = Answer(request, code, reason, body);
        r.replace(r.find("PORT"), 4, std::to_string(peer.port));
        from.send(r, port);
    }
    static std::string StartLine(const std::string& m) { return m.substr(0, m.find("\r\n")); }
    // Answers the hang-up and waits for the phone to take the ended call out of its table, where it is
    // freed: the tear-down leaves it alone from then on.
    void ReplyAndForget(const std::string& bye) { ReplyAndForget(bye, peer); }
    void ReplyAndForget(const std::string& bye, UdpPeer& from)
    {
        const auto entries = [this] {
            CallObjectHashGuard guard(manager);
            return guard.get()->dNumberOfElements;
        };
        const Sdf_ty_u32bit before = entries();
        ReplyFrom(from, bye, 200, "OK");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (entries() >= before && std::chrono::steady_clock::now() < deadline)
            poll(nullptr, 0, 5);
        EXPECT_LT(entries(), before) << "the ended call stayed in the table";
        call = nullptr;
    }
    Sdf_st_callObject* call = nullptr;
    StubSession session;
};

// Call control acknowledges the peer's 200 on the dispatch thread; the ACK follows the Record-Route to
// "pbx.test", whose name server is silent. Another caller's INVITE still reaches call control at once,
// and the ACK goes to the name's address when it answers.
TEST_F(NamedRoute, SilentNameServerHoldsUpNoOtherCall)
{
    call = NewCall();
    controller->on_sip = [this](SipEvent* e) {
        if (e->GetEventId() == KX_Sip_Ok)
            manager->SendAck(call);
    };
    ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
    const std::string invite = Next("INVITE ");
    ASSERT_FALSE(invite.empty());
    std::string ok = Answer(invite, 200, "OK", kPeerSdp);
    ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
    ok.insert(ok.find("Contact: "), "Record-Route: <sip:pbx.test:" + std::to_string(peer.port) + ";lr>\r\n");
    peer.send(ok, port);
    ASSERT_EQ(NextEventExceptMute(), "sip " + std::to_string(KX_Sip_Ok));
    ASSERT_EQ(e2e::HeldNames::WaitAsked(), "pbx.test");

    UdpPeer other;
    other.send("INVITE sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(other.port) +
            ";branch=z9hG4bKother1\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nTo: <sip:phone@127.0.0.1>\r\n"
            "Call-ID: other-call\r\nCSeq: 1 INVITE\r\nContact: <sip:carol@127.0.0.1:" +
            std::to_string(other.port) + ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
            std::to_string(std::strlen(kPeerSdp)) + "\r\n\r\n" + kPeerSdp,
        port);
    EXPECT_EQ(NextEventExceptMute(), "sip " + std::to_string(KX_Sip_Invite));
    EXPECT_FALSE(e2e::HeldNames::Answered());  // the INVITE was taken while the name server was silent
    EXPECT_EQ(peer.receive(0), "");  // the ACK waits for its name

    e2e::HeldNames::LetGo();
    const std::string ack = Next("ACK ");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(HeaderOf(ack, "Route"), "<sip:pbx.test:" + std::to_string(peer.port) + ";lr>");
    EXPECT_EQ(HeaderOf(ack, "CSeq"), "1 ACK");
    if (Sdf_st_callObject* incoming = controller->last_call; incoming && incoming != call)
        manager->DeleteCallFromHash(incoming);
}

// The answer for the route's name expired and the name server went silent: Hold and the hang-up still
// reach the far end, at the name's last address, at once; the name is asked again meanwhile, and once it
// answers, the next request goes to the fresh answer.
TEST_F(NamedRoute, SilentNameServerAfterTheAnswerExpiredHoldsUpNeitherHoldNorHangUp)
{
    e2e::HeldNames::LetGo();
    CallThrough("pbx.test");
    ASSERT_FALSE(Next("ACK ").empty());
    e2e::HeldNames::Hold();
    e2e::HeldNames::Pass(sipkit::kAnswerMs + 1000);
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string reinvite = Next("INVITE ");
    ASSERT_FALSE(reinvite.empty());
    EXPECT_NE(HeaderOf(reinvite, "Route").find("pbx.test"), std::string::npos) << reinvite;
    EXPECT_TRUE(e2e::HeldNames::WaitLookups(2));  // asked again, and silent
    Reply(reinvite, 200, "OK", kPeerSdp);
    ASSERT_FALSE(Next("ACK ").empty());

    e2e::HeldNames::LetGo();  // answering again
    ASSERT_TRUE(manager->SendRequest(call));
    const std::string bye = Next("BYE ");
    ASSERT_FALSE(bye.empty());
    ReplyAndForget(bye);
}

// The route's name fails when the phone acknowledges the 2xx: the ACK goes to the address the 200 came
// from, with its route; call control is told the ACK could not follow the route (the time-out of an ACK
// not sent), and the dialog is ended with BYE, which goes there at once in the name's back-off.
TEST_F(NamedRoute, AckThroughAFailingNameEndsTheCallOnBothSides)
{
    controller->owns_calls = true;
    e2e::HeldNames::LetGo();
    e2e::HeldNames::Fail(true);
    CallThrough("gone.test");
    const std::string route = "<sip:gone.test:" + std::to_string(peer.port) + ";lr>";
    const std::string ack = Next("ACK ");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(HeaderOf(ack, "Route"), route);
    EXPECT_EQ(TimeoutCode(), kSipTimeoutAckNotSent);
    const std::string bye = Next("BYE ");
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ(HeaderOf(bye, "Route"), route);
    EXPECT_EQ(e2e::HeldNames::Lookups(), 1);
    ReplyAndForget(bye);
}

// The route's name answers an address no call can go to from the phone (a filtering name server blocking
// it): "this network", the limited broadcast, or the phone's own address and port. ACK and BYE go to the
// address the 200 came from, with the 200's Contact as Request-URI and the route as Route, as for a name
// that never answers; call control is told the ACK could not follow the route, the log says why, and the
// call ends on both sides. Nothing goes to the answer (0.0.0.0 would have reached the far end's port here
// on the phone's host, the phone's own address the phone itself).
TEST_F(NamedRoute, RouteNameAnsweringAnAddressNoCallCanGoToSendsAckAndByeToTheFallbackHop)
{
    const struct {
        const char* answer;
        bool phonesPort;  // the route names the phone's own port
    } rows[] = {{"0.0.0.0", false}, {"255.255.255.255", false}, {"127.0.0.1", true}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.answer);
        controller->owns_calls = true;
        e2e::HeldNames::LetGo();
        e2e::HeldNames::AnswerWith(r.answer);
        UdpPeer hop;
        const std::string host = "blocked" + std::to_string(i) + ".test";
        const uint16_t routePort = r.phonesPort ? port : peer.port;
        output();
        CallThrough(host, &hop, routePort);
        ExpectAckAndByeAt(hop, "<sip:" + host + ":" + std::to_string(routePort) + ";lr>");
        const std::string log = output();
        EXPECT_NE(log.find("The ACK of the call could not be sent along its route (its host name failed, answered an "
                           "address no call can go to, or cannot be used): the call is ended with BYE."),
            std::string::npos)
            << log;
        EXPECT_EQ(peer.receive(0), "");
        controller->on_sip = nullptr;
    }
}

// The route's name never answers: the ACK waits for it, and once the name server gives up, ACK and BYE go
// to the outbound proxy with the 200's Contact as Request-URI and the route set as Route, so that the
// proxy can deliver them. The proxy re-sends the 200 after the phone ended the call: that dialog too is
// acknowledged and ended along its route.
TEST_F(NamedRoute, RouteNameNeverAnsweredSendsAckAndByeToTheProxyWithTheDialogsTargetAndRoute)
{
    controller->owns_calls = true;
    UdpPeer proxy;
    ASSERT_TRUE(profiles->SetOutboundProxy(0, "127.0.0.1", proxy.port));
    e2e::HeldNames::Fail(true);  // silent until let go, then failing
    call = NewCall();
    controller->on_sip = [this](SipEvent* e) {
        if (e->GetEventId() == KX_Sip_Ok)
            manager->SendAck(call);
    };
    ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
    const std::string invite = NextAt(proxy, "INVITE ");
    ASSERT_FALSE(invite.empty());
    const std::string route = "<sip:edge.test:" + std::to_string(proxy.port) + ";lr>";
    std::string ok = Answer(invite, 200, "OK", kPeerSdp);
    ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
    ok.insert(ok.find("Contact: "), "Record-Route: " + route + "\r\n");
    proxy.send(ok, port);
    ASSERT_EQ(NextEventExceptMute(), "sip " + std::to_string(KX_Sip_Ok));
    ASSERT_EQ(e2e::HeldNames::WaitAsked(), "edge.test");
    EXPECT_EQ(proxy.receive(0), "");  // the ACK waits for the name
    e2e::HeldNames::LetGo();
    ExpectAckAndByeAt(proxy, route);
    proxy.send(ok, port);
    const std::string target = " sip:peer@127.0.0.1:" + std::to_string(peer.port) + " SIP/2.0";
    for (const char* method : {"ACK", "BYE"}) {
        const std::string m = NextAt(proxy, std::string(method) + " ");
        ASSERT_FALSE(m.empty()) << method;
        EXPECT_EQ(StartLine(m), method + target);
        EXPECT_EQ(HeaderOf(m, "Route"), route) << m;
    }
    EXPECT_EQ(peer.receive(0), "");  // nothing went to the far end past the proxy
}

// A held call's route name is let go by the table of names when 32 more calls go out, each through a
// route name of its own; the name server then fails. The call is resumed and hung up all the same: the
// re-INVITE, its ACK and the BYE reach the far end at the name's last address, which the call kept; none
// goes to the fallback hop (the address the call's last answer came from).
TEST_F(NamedRoute, CallKeepsItsRouteAddressWhenTheTableOfNamesLetsItGo)
{
    e2e::HeldNames::LetGo();
    CallThrough("pbx.test");
    ASSERT_FALSE(Next("ACK ").empty());
    Sdf_st_callObject* first = call;
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string hold = Next("INVITE ");
    ASSERT_FALSE(hold.empty());
    UdpPeer hop;
    ReplyFrom(hop, hold, 200, "OK", kPeerSdp);
    ASSERT_EQ(NextEventExceptMute(), "sip " + std::to_string(KX_Sip_ReInvt_Ok));
    ASSERT_FALSE(Next("ACK ").empty());
    std::vector<Sdf_st_callObject*> others;
    for (int i = 0; i < 32; ++i) {
        CallThrough("n" + std::to_string(i) + ".test");
        others.push_back(call);
        ASSERT_FALSE(Next("ACK ").empty()) << i;
    }
    call = first;
    EXPECT_EQ(e2e::HeldNames::Lookups(), 33);
    e2e::HeldNames::Fail(true);
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_RESUME, &session, nullptr, nullptr));
    const std::string resume = Next("INVITE ");
    ASSERT_FALSE(resume.empty());
    EXPECT_NE(HeaderOf(resume, "Route").find("pbx.test"), std::string::npos) << resume;
    Reply(resume, 200, "OK", kPeerSdp);
    ASSERT_FALSE(Next("ACK ").empty());
    ASSERT_TRUE(manager->SendRequest(call));
    const std::string bye = Next("BYE ");
    ASSERT_FALSE(bye.empty());
    ReplyAndForget(bye);
    EXPECT_GE(e2e::HeldNames::Lookups(), 34);  // the name was asked again, and failed
    EXPECT_EQ(hop.receive(0), "");
    for (Sdf_st_callObject* other : others)
        manager->DeleteCallFromHash(other);
}

// The route name's answer expired and the name now points elsewhere (127.0.0.2); the name server answers
// at once: the re-INVITE, its ACK and the BYE go to the new address, none to the old one.
TEST_F(NamedRoute, RequestsGoWhereTheRouteNameNowPointsOnceItsAnswerExpired)
{
    UdpPeer moved(peer.port, INADDR_LOOPBACK + 1);
    ASSERT_TRUE(moved.ok);
    e2e::HeldNames::LetGo();
    CallThrough("pbx.test");
    ASSERT_FALSE(Next("ACK ").empty());
    e2e::HeldNames::Pass(61000);
    e2e::HeldNames::AnswerWith("127.0.0.2");
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string hold = NextAt(moved, "INVITE ");
    ASSERT_FALSE(hold.empty());
    ReplyFrom(moved, hold, 200, "OK", kPeerSdp);
    ASSERT_FALSE(NextAt(moved, "ACK ").empty());
    ASSERT_TRUE(manager->SendRequest(call));
    const std::string bye = NextAt(moved, "BYE ");
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ(peer.receive(0), "");  // nothing went to the old address
    ReplyAndForget(bye, moved);
}

// The 200's Record-Route names a host of 254 characters, which the kit cannot use: ACK and BYE go to
// the address the 200 came from, and call control is told the ACK could not follow the route.
TEST_F(NamedRoute, UnusableRecordRouteHostEndsTheCallOnBothSides)
{
    controller->owns_calls = true;
    std::string host;
    while (host.size() < 254)
        host += host.size() % 64 == 63 ? '.' : 'a';
    CallThrough(host);
    const std::string ack = Next("ACK ");
    ASSERT_FALSE(ack.empty());
    EXPECT_NE(HeaderOf(ack, "Route").find(host), std::string::npos);
    EXPECT_EQ(TimeoutCode(), kSipTimeoutAckNotSent);
    const std::string bye = Next("BYE ");
    ASSERT_FALSE(bye.empty());
    Reply(bye, 200, "OK");
    EXPECT_EQ(e2e::HeldNames::Lookups(), 0);  // never looked up
}

// The ACK cannot leave along its route, and the phone has sent its next request of the call meanwhile, as each
// encryption setting has it: nothing more (normally off, never on), the re-INVITE that turns encryption off when the
// plain answer refused the offer's (normally on), or the BYE (always on). Each time the failure is the
// ACK's, in call control's event and in the log; what the name's failure holds back goes to the address
// the 200 came from, and the call ends with one BYE.
TEST_F(NamedRoute, AckThatCannotLeaveIsReportedAsTheAckWhateverTheCallSentAfterIt)
{
    const struct {
        const char* name;
        std::string host;  // a name of its own: an answer kept from another row would serve
        int follow;  // request sent right after the ACK, -1 none
    } rows[] = {
        {"nothing after it", "gone-1.test", -1},
        {"re-INVITE after it", "gone-2.test", KXSessionManager::RK_ENCRYPT_OFF},
        {"BYE after it", "gone-3.test", KXSessionManager::RK_BYE},
        // A host the kit cannot use: the ACK and the re-INVITE go to the 200's source, the route unfollowed.
        {"re-INVITE after it, route host unusable", std::string(250, 'a') + ".com", KXSessionManager::RK_ENCRYPT_OFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        controller->owns_calls = true;
        e2e::HeldNames::LetGo();
        e2e::HeldNames::Fail(true);
        call = NewCall();
        controller->on_sip = [this, &row](SipEvent* e) {
            if (e->GetEventId() != KX_Sip_Ok)
                return;
            manager->SendAck(call);
            if (row.follow >= 0) {
                EXPECT_TRUE(manager->SendRequest(call, row.follow, &session, nullptr, nullptr));
            }
        };
        ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
        const std::string invite = Next("INVITE ");
        std::string ok = Answer(invite, 200, "OK", kPeerSdp);
        ok.replace(ok.find("PORT"), 4, std::to_string(peer.port));
        ok.insert(
            ok.find("Contact: "), "Record-Route: <sip:" + row.host + ":" + std::to_string(peer.port) + ";lr>\r\n");
        output();
        peer.send(ok, port);
        ASSERT_EQ(NextEventExceptMute(), "sip " + std::to_string(KX_Sip_Ok));
        EXPECT_EQ(TimeoutCode(), kSipTimeoutAckNotSent);
        const std::string log = output();
        EXPECT_NE(log.find("The ACK of the call could not be sent along its route"), std::string::npos) << log;
        for (const char* wrong : {"INVITE timed out", "BYE timed out", "Request INVITE timeout", "Request BYE timeout"})
            EXPECT_EQ(log.find(wrong), std::string::npos) << wrong << "\n" << log;
        e2e::HeldNames::Fail(false);
        // The ACK, and the re-INVITE of the row that sends one, reach the address the 200 came from;
        // then the BYE, and nothing else.
        std::string bye;
        for (std::string m = peer.receive(5000); !m.empty() && bye.empty(); m = bye.empty() ? peer.receive(5000) : "") {
            const bool expected = m.rfind("ACK ", 0) == 0 ||
                (row.follow == KXSessionManager::RK_ENCRYPT_OFF && m.rfind("INVITE ", 0) == 0);
            if (m.rfind("BYE ", 0) == 0)
                bye = m;
            else
                EXPECT_TRUE(expected) << m;
        }
        ASSERT_FALSE(bye.empty());
        Reply(bye, 200, "OK");
        EXPECT_EQ(peer.receive(300).rfind("BYE ", 0), std::string::npos) << "a second BYE";
        controller->on_sip = nullptr;
        call = nullptr;  // the phone ended and freed it
    }
}

}  // namespace
