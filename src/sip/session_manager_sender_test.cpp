// The session manager's senders against a UDP peer on loopback: a new call, ACK, hold and resume
// re-INVITEs, offers, NOTIFY bodies, BYE, refused kinds, responses with and without SDP or
// Contact, the 302 target, REFER and the PBX dialog's SUBSCRIBE.
#include <chrono>
#include <cstring>
#include <thread>

#include "sip/call_message_readers.h"
#include "sip/sender_test_env.h"
#include "sip/sip_port_layer.h"

namespace {

// Answers MESSAGE with the configured code (2xx with a text body), like a controller would.
struct MessageAnswers : NotingCallbacks {
    Sdf_ty_retVal Callback(
        const char* name, Sdf_st_callObject** call, Sdf_st_eventContext* ctx, Sdf_st_error* err) override
    {
        KXSessionManager* m = KXSessionManager::current();
        Sdf_st_transaction* t = (*call)->pUasTransaction;
        Sdf_ty_s8bit* method = nullptr;
        Sdf_st_error e;
        const bool request = std::strcmp(name, "sdf_cbk_uaUnknownMethodReceived") == 0 ||
            std::strcmp(name, "sdf_cbk_uaTransactionReceived") == 0;
        if (request && t && t->pSipMsg && sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &method, &e) &&
            std::string(method) == "MESSAGE")
            return (code < 300 ? m->Send2XXResponse(*call, "MESSAGE", code, e, false, "ok")
                               : m->SendErrorResponse(*call, "MESSAGE", code, e))
                ? 1
                : 0;
        return NotingCallbacks::Callback(name, call, ctx, err);
    }
    uint16_t code = 603;
};

class Sender : public SenderTest { };

TEST_F(Sender, CallHoldResumeOffersNotifyAndBye)
{
    Sdf_st_callObject* call = NewCall();
    const KXSessionManager::HeaderList headers = {
        {KX::String("Korvan-Data: line=1"), SipHdrTypeUnknown}, {KX::String("Subject: front desk"), SipHdrTypeSubject}};
    ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, "127.0.0.7", "RTP/AVP", "", &headers));
    const std::string invite = Next("INVITE ");
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(HeaderOf(invite, "Allow"), "INVITE, BYE, CANCEL, ACK, OPTIONS, REGISTER, NOTIFY, MESSAGE, REFER");
    EXPECT_EQ(HeaderOf(invite, "User-Agent").rfind("Korvan QelWren -", 0), 0u) << invite;
    EXPECT_EQ(HeaderOf(invite, "Korvan-Data"), "line=1");
    EXPECT_EQ(HeaderOf(invite, "Subject"), "front desk");
    EXPECT_EQ(SdpLine(invite, "m="), "m=audio 40000 RTP/AVP 0 8 18 101");
    EXPECT_EQ(SdpLine(invite, "c="), "c=IN IP4 127.0.0.7");
    EXPECT_EQ(SdpLine(invite, "o=").substr(SdpLine(invite, "o=").rfind(' ')), " 127.0.0.7");
    EXPECT_EQ(BodyOf(invite).find("keymgmt"), std::string::npos);
    EXPECT_EQ(manager->HashTableLength(), 1u);
    Reply(invite, 200, "OK", kPeerSdp);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Ok));
    // The answer's media as call control reads it; the trimmed answer becomes the session SDP.
    std::unique_ptr<SdpMediaInfo> media(GetMediaAddressFromCallObject(call, profiles));
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(ntohs(media->address.sin_port), 6000);
    EXPECT_EQ(media->payload_type, 0);
    EXPECT_EQ(media->dtmf_payload_type, 101);
    KX::String session_version;
    ASSERT_TRUE(GetSdpVersionFromCallObject(call, session_version, false));
    ASSERT_TRUE(manager->SendAck(call));
    EXPECT_FALSE(Next("ACK ").empty());

    // Hold: the call's offer with the connection address 0.0.0.0, the next origin version and the
    // line's own media port (the kept answer names the profile's default, 1962).
    StubSession session;
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string hold = Next("INVITE ");
    EXPECT_EQ(SdpLine(hold, "c="), "c=IN IP4 0.0.0.0");
    EXPECT_EQ(SdpLine(hold, "m=").rfind("m=audio 41000 RTP/AVP ", 0), 0u) << hold;
    EXPECT_EQ(OriginVersion(hold), std::stoul(session_version.c_str()) + 1);
    EXPECT_EQ(HeaderOf(hold, "Korvan-Data"), "") << "custom headers are not repeated";
    Reply(hold, 200, "OK", kPeerSdp);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_ReInvt_Ok));
    ASSERT_TRUE(manager->SendAck(call));

    // Resume: the call's own offer, one version higher, with the session's media.
    session.encrypted = true;
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_RESUME, &session, nullptr, nullptr));
    const std::string resume = Next("INVITE ");
    EXPECT_EQ(SdpLine(resume, "c="), "c=IN IP4 127.0.0.9");
    EXPECT_EQ(SdpLine(resume, "m="), "m=audio 41002 RTP/SAVP 0 8 18 101");
    EXPECT_EQ(SdpLine(resume, "a=keymgmt-data:"), "a=keymgmt-data:AQEFgAAAAA");
    EXPECT_EQ(OriginVersion(resume), OriginVersion(hold) + 1);
    Reply(resume, 200, "OK", kPeerSdp);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_ReInvt_Ok));
    ASSERT_TRUE(manager->SendAck(call));
    // Hold of the encrypted call: the line's encrypted port and protocol and its MIKEY data go with
    // the held address (without the keys the far end refuses the offer).
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, &session, nullptr, nullptr));
    const std::string held = Next("INVITE ");
    EXPECT_EQ(SdpLine(held, "c="), "c=IN IP4 0.0.0.0");
    EXPECT_EQ(SdpLine(held, "m=").rfind("m=audio 41002 RTP/SAVP ", 0), 0u) << held;
    EXPECT_EQ(SdpLine(held, "a=keymgmt-data:"), "a=keymgmt-data:AQEFgAAAAA");
    Reply(held, 200, "OK", kPeerSdp);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_ReInvt_Ok));
    ASSERT_TRUE(manager->SendAck(call));

    // New offers: plain, encrypted, and the session's current setting.
    struct Row {
        int kind;
        bool session_encrypted;
        const char* media;
        bool mikey;
    } rows[] = {{KXSessionManager::RK_ENCRYPT_OFF, true, "m=audio 41000 RTP/AVP ", false},
        {KXSessionManager::RK_ENCRYPT_ON, false, "m=audio 41002 RTP/SAVP ", true},
        {KXSessionManager::RK_REOFFER, false, "m=audio 41000 RTP/AVP ", false}};
    for (const Row& r : rows) {
        session.encrypted = r.session_encrypted;
        ASSERT_TRUE(manager->SendRequest(call, r.kind, &session, nullptr, nullptr)) << r.kind;
        const std::string offer = Next("INVITE ");
        EXPECT_EQ(SdpLine(offer, "m=").rfind(r.media, 0), 0u) << offer;
        EXPECT_EQ(SdpLine(offer, "c="), "c=IN IP4 127.0.0.9") << r.kind;
        EXPECT_EQ(BodyOf(offer).find("a=keymgmt-data:AQEFgAAAAA") != std::string::npos, r.mikey) << r.kind;
        Reply(offer, 200, "OK", kPeerSdp);
        ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_ReInvt_Ok));
        ASSERT_TRUE(manager->SendAck(call));
    }
    // A re-INVITE kind without the line's session and an unknown kind are refused.
    EXPECT_FALSE(manager->SendRequest(call, KXSessionManager::RK_RESUME, nullptr, nullptr, nullptr));
    EXPECT_FALSE(manager->SendRequest(call, 9, &session, nullptr, nullptr));
    const std::string log = output();
    EXPECT_NE(log.find("Unsupported SIP Request"), std::string::npos);
    EXPECT_NE(log.find("Forming UNKNOWN request failed."), std::string::npos);

    // Two NOTIFYs: each carries only its own body and headers.
    const KXSessionManager::HeaderList event = {{KX::String("Event: refer"), SipHdrTypeEvent},
        {KX::String("Content-Type: message/sipfrag"), SipHdrTypeContentType}};
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_NOTIFY, nullptr, &event, "SIP/2.0 100 Trying"));
    std::string notify = Next("NOTIFY ");
    EXPECT_EQ(HeaderOf(notify, "Event"), "refer");
    EXPECT_EQ(HeaderOf(notify, "Content-Type"), "message/sipfrag");
    EXPECT_EQ(BodyOf(notify), std::string("SIP/2.0 100 Trying", 19));
    Reply(notify, 200, "OK");
    ASSERT_EQ(NextEvent(), "completed");
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_NOTIFY, nullptr, nullptr, "SIP/2.0 200 OK"));
    notify = Next("NOTIFY ");
    EXPECT_EQ(BodyOf(notify), std::string("SIP/2.0 200 OK", 15));
    EXPECT_EQ(HeaderOf(notify, "Event"), "");
    Reply(notify, 200, "OK");
    ASSERT_EQ(NextEvent(), "completed");

    ASSERT_TRUE(manager->SendRequest(call));
    const std::string bye = Next("BYE ");
    EXPECT_EQ(HeaderOf(bye, "Call-ID"), HeaderOf(invite, "Call-ID"));
    Reply(bye, 200, "OK");
    // The BYE's final response takes the call out of the table.
    for (int i = 0; i < 500 && manager->HashTableLength() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->HashTableLength(), 0u);
}

TEST_F(Sender, ResponsesToAnInvite)
{
    Sdf_st_callObject* call = Incoming("resp-1@127.0.0.1");
    ASSERT_NE(call, nullptr);
    Sdf_st_error err;
    ASSERT_TRUE(manager->SendTracedResponse(call, "INVITE", 180, err));
    const std::string ringing = Next("SIP/2.0 180");
    EXPECT_TRUE(BodyOf(ringing).empty());
    ASSERT_TRUE(manager->Send200ToInvite(call, true));
    const std::string ok = Next("SIP/2.0 200");
    EXPECT_EQ(SdpLine(ok, "c="), "c=IN IP4 0.0.0.0");
    // The answer to the peer's offer: the one codec chosen and telephone-events.
    EXPECT_EQ(SdpLine(ok, "m="), "m=audio 1962 RTP/AVP 0 101");
    EXPECT_FALSE(HeaderOf(ok, "Contact").empty());
    manager->DeleteCallFromHash(call);

    call = Incoming("resp-2@127.0.0.1");
    ASSERT_NE(call, nullptr);
    profiles->SetOutboundProxy(0, "10.9.9.1", 5070);
    ASSERT_TRUE(manager->Send302Response(call, "INVITE", "2002", err));
    EXPECT_EQ(HeaderOf(Next("SIP/2.0 302"), "Contact"), "<sip:2002@10.9.9.1:5070>");
    EXPECT_FALSE(manager->Send302Response(call, "BYE", "2002", err)) << "no BYE to answer";
    manager->DeleteCallFromHash(call);
}

// A 100 Trying sent in a batch waits for the datagram after it and both arrive in order; one that nothing
// follows leaves when the outermost batch closes; outside a batch, and any other answer in one, leaves at
// once. (A datagram sent on loopback is in the peer's queue when the send returns.)
TEST_F(Sender, TryingInABatchLeavesWithTheAnswerAfterIt)
{
    auto starts = [](const std::string& datagram, const char* line) { return datagram.rfind(line, 0) == 0; };
    Sdf_st_error err;
    Sdf_st_callObject* call = Incoming("batch-1@127.0.0.1");
    ASSERT_NE(call, nullptr);
    while (!peer.receive(0).empty()) { }
    {
        SipSendBatch batch;
        ASSERT_TRUE(manager->SendResponse(call, "INVITE", 100, err));
        EXPECT_EQ(peer.receive(0), "") << "the 100 is held";
        ASSERT_TRUE(manager->SendResponse(call, "INVITE", 180, err));
        EXPECT_TRUE(starts(peer.receive(0), "SIP/2.0 100 "));
        EXPECT_TRUE(starts(peer.receive(0), "SIP/2.0 180 "));
        EXPECT_EQ(peer.receive(0), "");
    }
    EXPECT_EQ(peer.receive(0), "") << "nothing more when the batch closes";
    manager->DeleteCallFromHash(call);

    call = Incoming("batch-2@127.0.0.1");
    ASSERT_NE(call, nullptr);
    while (!peer.receive(0).empty()) { }
    {
        SipSendBatch outer;
        {
            SipSendBatch inner;
            ASSERT_TRUE(manager->SendResponse(call, "INVITE", 100, err));
        }
        EXPECT_EQ(peer.receive(0), "") << "an inner batch leaves it to the outer one";
    }
    EXPECT_TRUE(starts(peer.receive(0), "SIP/2.0 100 ")) << "sent when the batch closed";
    {
        SipSendBatch batch;
        ASSERT_TRUE(manager->SendResponse(call, "INVITE", 180, err));
        EXPECT_TRUE(starts(peer.receive(0), "SIP/2.0 180 ")) << "only a 100 waits";
    }
    manager->DeleteCallFromHash(call);

    call = Incoming("batch-3@127.0.0.1");
    ASSERT_NE(call, nullptr);
    while (!peer.receive(0).empty()) { }
    ASSERT_TRUE(manager->SendResponse(call, "INVITE", 100, err));
    EXPECT_TRUE(starts(peer.receive(0), "SIP/2.0 100 ")) << "no batch: at once";
    manager->DeleteCallFromHash(call);
}

// What a batch holds until the batch closes when nothing follows it: a 100, and the 200 of a CANCEL (its
// 487 follows in the same turn of the dispatch loop); every other datagram leaves at once.
TEST_F(Sender, BatchHoldsATryingAndTheOkOfACancel)
{
    const struct {
        const char* text;
        bool held;
    } cases[] = {
        {"SIP/2.0 100 Trying\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", true},
        {"SIP/2.0 200 OK\r\nCSeq: 7 CANCEL\r\nContent-Length: 0\r\n\r\n", true},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5100\r\nCSeq: 7 CANCEL \r\n\r\n", true},
        {"SIP/2.0 200 OK\r\nCSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n", false},
        {"SIP/2.0 200 OK\r\nCSeq: 7 XCANCEL\r\nContent-Length: 0\r\n\r\n", false},
        {"SIP/2.0 200 OK\r\nX-CSeq: 7 CANCEL\r\nCSeq: 7 BYE\r\n\r\n", false},
        {"SIP/2.0 200 OK\r\nCSeq: 7 BYE\r\nContent-Length: 9\r\n\r\n\r\nCSeq: 7 CANCEL", false},
        {"SIP/2.0 487 Request Terminated\r\nCSeq: 7 CANCEL\r\nContent-Length: 0\r\n\r\n", false},
        {"SIP/2.0 180 Ringing\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", false},
        {"SIP/2.0 1000 x\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", false},
        {"SIP/2.0 10 Trying\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", false},
        {"CANCEL sip:peer@127.0.0.1 SIP/2.0\r\nCSeq: 7 CANCEL\r\nContent-Length: 0\r\n\r\n", false},
    };
    SipTranspAddr to;
    std::strcpy(to.dIpv4, "127.0.0.1");
    to.dPort = peer.port;
    while (!peer.receive(0).empty()) { }
    for (const auto& c : cases) {
        {
            SipSendBatch batch;
            Sdf_st_error err;
            ASSERT_TRUE(sip_sendToNetwork(c.text, Sdf_ty_u32bit(std::strlen(c.text)), &to, Sdf_en_protoUdp, &err));
            EXPECT_EQ(peer.receive(0), c.held ? "" : c.text) << c.text;
        }
        EXPECT_EQ(peer.receive(0), c.held ? c.text : "") << c.text;
    }
}

TEST_F(Sender, SipUriOfARedirectTarget)
{
    struct Row {
        uint16_t proxy_port;
        const char* target;
        const char* uri;
    } rows[] = {
        {5070, "2002", "sip:2002@10.9.9.1:5070"},
        {5060, "2002", "sip:2002@10.9.9.1"},
        {1024, "2002", "sip:2002@10.9.9.1"},
        {1025, "2002", "sip:2002@10.9.9.1:1025"},
        {5070, "ann@host.test", "sip:ann@host.test"},
        {5070, "sip:ann@h", "sip:ann@h"},
        {5070, "sip:2002", "sip:2002@10.9.9.1:5070"},
    };
    for (const Row& r : rows) {
        profiles->SetOutboundProxy(0, "10.9.9.1", r.proxy_port);
        EXPECT_EQ(manager->MakeSipUri(r.target), r.uri) << r.target << " " << r.proxy_port;
    }
}

TEST_F(Sender, ResponsesToMessageCarryNoContact)
{
    MessageAnswers answers;
    KX::SetSipCallbackPort(&answers);
    for (uint16_t code : {603, 200}) {
        answers.code = code;
        const std::string id = "msg-" + std::to_string(code) + "@127.0.0.1";
        peer.send("MESSAGE sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                ";branch=z9hG4bK" + id +
                "\r\nFrom: <sip:peer@127.0.0.1>;tag=m1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " + id +
                "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
            port);
        const std::string answer = Next("SIP/2.0 " + std::to_string(code));
        ASSERT_FALSE(answer.empty()) << code;
        EXPECT_EQ(answer.find("\r\nContact:"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("\r\nm:"), std::string::npos) << answer;
        if (code == 200) {
            EXPECT_EQ(BodyOf(answer), std::string("ok", 3));
        }
    }
}

// The phone's call to the peer, answered, and its REFER in it: the INVITE's and the REFER's texts.
class Refer : public Sender {
protected:
    void SetUp() override
    {
        Sender::SetUp();
        call = NewCall();
        ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
        invite = Next("INVITE ");
        Reply(invite, 200, "OK", kPeerSdp);
        ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Ok));
        ASSERT_TRUE(manager->SendAck(call));
        ASSERT_TRUE(manager->SendRefer(call, "Refer-To: <sip:2003@127.0.0.1>"));
        refer = Next("REFER ");
    }
    void TearDown() override
    {
        if (call != nullptr)
            manager->DeleteCallFromHash(call);
        Sender::TearDown();
    }
    Sdf_st_callObject* call = nullptr;
    std::string invite, refer;
};

TEST_F(Refer, ReferAndReferredBy)
{
    EXPECT_EQ(HeaderOf(refer, "Refer-To"), "<sip:2003@127.0.0.1>");
    EXPECT_NE(HeaderOf(refer, "Referred-By").find("<sip:"), std::string::npos) << refer;
    EXPECT_FALSE(manager->SendRefer(call, "Refer-To <broken"));
}

// The NOTIFYs of the phone's REFER that arrive before the phone answered the first (its dispatch thread
// was held up): the fragment read before each answer is that NOTIFY's own, and each answer goes to its
// own NOTIFY, in order, so the final one is neither lost nor left unanswered; a header (a park's
// Parking-ID) is read from the NOTIFY whose turn it is.
TEST_F(Refer, NotifiesArrivingTogetherAreReadAndAnsweredEachInTurn)
{
    Reply(refer, 202, "Accepted");
    std::string accepted = NextEvent();
    if (accepted == "completed")
        accepted = NextEvent();
    ASSERT_EQ(accepted, "sip " + std::to_string(KX_Sip_Refer_Accepted));
    const std::string frags[] = {"SIP/2.0 100 Trying\r\n", "SIP/2.0 200 OK\r\n"};
    for (int cseq : {1, 2}) {
        const std::string& frag = frags[cseq - 1];
        peer.send("NOTIFY sip:phone@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                std::to_string(peer.port) + ";branch=z9hG4bKnf" + std::to_string(cseq) +
                "\r\nFrom: " + HeaderOf(invite, "To") + ";tag=peer1\r\nTo: " + HeaderOf(invite, "From") +
                "\r\nCall-ID: " + HeaderOf(invite, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) +
                " NOTIFY\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) +
                ">\r\nMax-Forwards: 70\r\nEvent: refer\r\nSubscription-State: active;expires=60\r\nParking-ID: 7" +
                std::to_string(cseq) + "\r\nContent-Type: message/sipfrag\r\nContent-Length: " +
                std::to_string(frag.size()) + "\r\n\r\n" + frag,
            port);
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Notify_On_Refer)) << i;
    for (int cseq : {1, 2}) {
        // As the line session takes each: the fragment first, then the 200.
        KX::String body("");
        ASSERT_TRUE(ReadNotifyBody(CallReceivedRequest(call, "NOTIFY"), body)) << cseq;
        EXPECT_EQ(std::string(body.c_str()), frags[cseq - 1]);
        KX::String park("");
        Sdf_st_error err;
        ASSERT_TRUE(KXSessionManager::GetUnknownHeader(CallRequestInTurn(call), "Parking-ID", park, &err)) << cseq;
        EXPECT_EQ(std::string(park.c_str()), "7" + std::to_string(cseq));
        ASSERT_TRUE(manager->Send2XXResponse(call, "NOTIFY", 200, err, false, nullptr)) << cseq;
        const std::string answer = Next("SIP/2.0 200 ");
        EXPECT_EQ(HeaderOf(answer, "CSeq"), std::to_string(cseq) + " NOTIFY") << answer;
    }
}

TEST_F(Sender, SubscriptionDialogRequests)
{
    Sdf_st_callObject* slot = nullptr;
    const KXSessionManager::HeaderList headers = {
        {KX::String("Event: korvan.event"), SipHdrTypeEvent}, {KX::String("Expires: 3600"), SipHdrTypeExpires}};
    profiles->SetOutboundProxy(3, "127.0.0.1", peer.port);
    ASSERT_TRUE(manager->SendSubscriptionRequest(
        "SUBSCRIBE", &headers, slot, "[event]\nname=korvan.event.*\nupdate_status = yes\n", true));
    ASSERT_NE(slot, nullptr);
    const std::string subscribe = Next("SUBSCRIBE ");
    EXPECT_EQ(HeaderOf(subscribe, "Event"), "korvan.event");
    EXPECT_EQ(HeaderOf(subscribe, "Expires"), "3600");
    const std::string from = HeaderOf(subscribe, "From");
    EXPECT_EQ(HeaderOf(subscribe, "To").rfind(from.substr(0, from.find(';')), 0), 0u) << subscribe;
    const char* body = "[event]\nname=korvan.event.*\nupdate_status = yes\n";
    EXPECT_EQ(BodyOf(subscribe), std::string(body, std::strlen(body) + 1));
    EXPECT_EQ(subscribe.find("Authorization"), std::string::npos);
    EXPECT_EQ(manager->HashTableLength(), 1u);
    Reply(subscribe, 200, "OK");
    manager->DeleteCallFromHash(slot);
}

}  // namespace

namespace {

std::string TransportText(Sdf_st_transportInfo* t)
{
    return t && t->pIp ? std::string(t->pIp) + ":" + std::to_string(t->dPort) : "";
}

TEST_F(Sender, RegistrationTarget)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.registrar_addr = KX::String();
    EXPECT_FALSE(manager->SetRegistrationTarget(true, "", 5062));
    EXPECT_FALSE(manager->SetRegistrationTarget(true, nullptr, 5062));
    EXPECT_EQ(profiles->GetProxyAddr(3), "");
    ASSERT_TRUE(manager->SetRegistrationTarget(true, "10.0.0.1", 5062));
    EXPECT_EQ(TransportText(profiles->GetProfile(3)->pOutboundProxy), "10.0.0.1:5062");
    EXPECT_EQ(TransportText(profiles->GetProfile(3)->pRegistrar), "10.0.0.1:5062");
    c.registrar_addr = KX::String("10.0.0.9");
    c.registrar_port = 5099;
    ASSERT_TRUE(manager->SetRegistrationTarget(true, "10.0.0.1", 5062));
    EXPECT_EQ(TransportText(profiles->GetProfile(3)->pOutboundProxy), "10.0.0.1:5062");
    EXPECT_EQ(TransportText(profiles->GetProfile(3)->pRegistrar), "10.0.0.9:5099");
    ASSERT_TRUE(manager->SetRegistrationTarget(false, "10.0.0.2", 5070));
    EXPECT_EQ(TransportText(profiles->GetProfile(4)->pOutboundProxy), "10.0.0.2:5070");
    EXPECT_EQ(TransportText(profiles->GetProfile(4)->pRegistrar), "10.0.0.2:5070")
        << "the backup ignores REGISTRAR_ADDR";
    EXPECT_EQ(TransportText(profiles->GetProfile(3)->pOutboundProxy), "10.0.0.1:5062");
}

// A new call whose INVITE cannot go out gives the creator's reference up on every path and leaves
// nothing in the call table.
TEST_F(Sender, NewCallThatCannotGoOutIsReleased)
{
    struct Case {
        const char* name;
        int profile;  // -1: none attached
        bool sdp;  // the call's copy of the profile keeps its default SDP
        KXSessionManager::HeaderList headers;
        const char* log;
    };
    const Case cases[] = {
        {"no profile", -1, true, {}, "sdf_ivk_uaMakeCall failed."},
        {"header", 0, true, {{KX::String("Contact: <<<"), SipHdrTypeContactAny}},
            "sip_setHeaderFromStringAtIndex failed"},
        {"extension header", 0, true, {{KX::String("no colon"), SipHdrTypeUnknown}},
            "sip_insertHeaderFromStringAtIndex failed"},
        {"no default SDP", 0, false, {}, "Filling Sdp Failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sdf_st_callObject* call = nullptr;
        Sdf_st_error err;
        ASSERT_TRUE(sdf_ivk_uaInitCall(&call, &err));
        if (c.profile >= 0) {
            ASSERT_TRUE(SetProfileInCallObject(call, profiles, c.profile, &err));
        }
        if (!c.sdp) {
            sdf_listDeleteAll(&call->pInitData->slMsgBodyList, &err);
        }
        sdf_ivk_uaSetTo(call, nullptr, "peer@127.0.0.1", peer.port, "sip", &err);
        AddCallObjectRef(call);  // the test's own, to watch the count
        output();
        EXPECT_FALSE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", &c.headers));
        EXPECT_NE(output().find(c.log), std::string::npos);
        EXPECT_EQ(ref_count_of(call), 1) << "the creator's reference is still held";
        EXPECT_EQ(manager->HashTableLength(), 0u);
        EXPECT_EQ(call->pUacTransaction->pSipMsg, nullptr) << "the INVITE is cleared";
        sdf_ivk_uaFreeCallObject(&call);
    }
}

TEST_F(Sender, DefaultSdpFailureReleasesOnlyANewCall)
{
    Sdf_st_callObject* call = nullptr;
    Sdf_st_error err;
    sdf_ivk_uaInitCall(&call, &err);  // no profile: no default SDP to fill
    AddCallObjectRef(call);
    ASSERT_EQ(ref_count_of(call), 2);
    EXPECT_FALSE(manager->FillDefaultSdp(call, call->pUacTransaction, err, false));
    EXPECT_EQ(ref_count_of(call), 2) << "a call in progress keeps its references";
    EXPECT_FALSE(manager->FillDefaultSdp(call, call->pUacTransaction, err, true));
    EXPECT_EQ(ref_count_of(call), 1);
    sdf_ivk_uaFreeCallObject(&call);
}

}  // namespace
