// The phone's requests in a dialog whose route names its proxy by host name: the dispatch thread never
// waits for the name server, and the request goes to the name's address once it answers.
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
        if (call != nullptr)
            manager->DeleteCallFromHash(call);
        controller->on_sip = nullptr;
        SenderTest::TearDown();
        e2e::HeldNames::Uninstall();
    }
    Sdf_st_callObject* call = nullptr;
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

}  // namespace
