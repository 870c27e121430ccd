// Tests of the call session object's call side: construction and clearing, the RTP stream, call
// objects, the SDP writers, the encryption policy against the MIKEY outcome, and the line attributes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "call/call_test_port.h"
#include "call/session.h"
#include "hxl/hxl_debug_group.h"
#include "runtime/events.h"
#include "runtime/kx_exception.h"
#include "runtime/upper_ports.h"
#include "sipkit/call.h"
#include "sipkit/message.h"
#include "sipkit/null_hooks.h"

namespace {

// A call object of the SIP stack, freed when it goes.
struct KitCall {
    KitCall()
    {
        Sdf_st_error err;
        EXPECT_TRUE(sdf_ivk_uaInitCall(&call, &err));
    }
    ~KitCall() { sdf_ivk_uaFreeCallObject(&call); }
    KitCall(const KitCall&) = delete;
    KitCall& operator=(const KitCall&) = delete;
    Sdf_st_callObject* call = nullptr;
};

// A MIKEY association whose exchange succeeds for the message "good"; of the two messages below, a
// request only while it has sent none of its own, a response only to a request of its own.
constexpr const char* kMikeyRequest = "AQQA";  // Base64 of version 1, type 4 (DH initiator), 0
constexpr const char* kMikeyResponse = "AQUA";  // version 1, type 5 (DH responder)
class FakeMikey : public KX::MikeyAssociation {
public:
    std::string identity;
    bool keyed = false;
    bool sent = false;
    uint32_t request_ssrc = 0, request_roc = 0;
    uint8_t key[16] = {1};
    uint8_t salt[14] = {0xAB, 0x01, 0xC2, 0x0D, 0xE3, 0x0F};

    void Init(const char* id) override { identity = id; }
    void Reset() override { keyed = false; }
    bool CreateRequest(uint32_t ssrc, uint32_t roc, KX::String& out) override
    {
        request_ssrc = ssrc;
        request_roc = roc;
        sent = true;
        out = "REQ";
        return true;
    }
    bool CreateResponse(uint32_t, uint32_t, KX::String& out) override
    {
        out = "RESP";
        return true;
    }
    bool ProcessMessage(const char* text) override
    {
        if (std::strcmp(text, kMikeyRequest) == 0)
            return keyed = !sent;
        if (std::strcmp(text, kMikeyResponse) == 0)
            return keyed = sent;
        return keyed = std::strcmp(text, "good") == 0;
    }
    const uint8_t* Key() override { return keyed ? key : nullptr; }
    const uint8_t* Salt() override { return keyed ? salt : nullptr; }
    int SaltLength() override { return keyed ? 14 : 0; }
    uint32_t PeerSsrc() override { return 0x11223344; }
    uint32_t PeerRoc() override { return 0x5566; }
};

// What the session asked of the RTP manager and the session manager.
class MediaPort : public SwitchPort {
public:
    struct Destination {
        int32_t id, payload;
        uint16_t local_seq;
        uint32_t local_ssrc;
        uint16_t peer_seq;
        uint32_t peer_ssrc;
        bool keyed, verify;
    };
    FakeMikey* mikey = nullptr;
    int32_t rtp_id = 7;
    KX::LineRtpListener* listener = nullptr;
    std::vector<std::string> log;  // "history", "close", "pt r/s", "dtmf t"
    std::vector<Destination> destinations;
    std::vector<std::pair<int, int>> requests;  // (method, line)
    bool send_ok = true;
    std::vector<std::string> notifies;
    std::vector<std::string> body_writes;
    std::vector<int> reports;
    int conf_notifies = 0;
    Sdf_st_callObject* table_object = nullptr;
    Sdf_st_callObjectKey* fetched = nullptr;

    KX::String DeviceId() override { return KX::String("kx-0a0b"); }
    uint32_t LocalAddress() override { return 0xC0000207; }  // 192.0.2.7
    std::unique_ptr<KX::MikeyAssociation> CreateMikey() override
    {
        auto m = std::make_unique<FakeMikey>();
        mikey = m.get();
        return m;
    }
    int32_t CreateRtpSession(KX::LineRtpListener* l) override
    {
        listener = l;
        return rtp_id;
    }
    void AddRtpToHistory(int32_t id, uint8_t line) override
    {
        log.push_back("history " + std::to_string(id) + "/" + std::to_string(line));
    }
    void CloseRtpSession(int32_t id) override { log.push_back("close " + std::to_string(id)); }
    bool GetRtpInfo(int32_t, uint8_t, KX::RtpInfo*) override { return true; }
    uint16_t GetRtpMediaPort(int32_t, bool encrypted) override { return encrypted ? 16386 : 16384; }
    uint32_t media_address = 0xC0000207;
    uint32_t GetRtpMediaAddress(int32_t) override { return media_address; }
    void SetRtpDestination(int32_t id, const SdpMediaInfo& media, int32_t pt, uint16_t ls, uint32_t lssrc, uint16_t ps,
        uint32_t pssrc, const uint8_t* key, const uint8_t* salt, int32_t, bool verify) override
    {
        (void)media;
        destinations.push_back({id, pt, ls, lssrc, ps, pssrc, key != nullptr && salt != nullptr, verify});
    }
    void SetRtpPayloadType(int32_t, int32_t r, int32_t s) override
    {
        log.push_back("pt " + std::to_string(r) + "/" + std::to_string(s));
    }
    void SetRtpDtmfPayloadType(int32_t, int32_t t) override { log.push_back("dtmf " + std::to_string(t)); }
    CallObjectRef FetchCallObject(Sdf_st_callObjectKey* key) override
    {
        fetched = key;
        return CallObjectRef(table_object);
    }
    bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b) override
    {
        return a->pCallId && b->pCallId && !std::strcmp(a->pCallId, b->pCallId);
    }
    bool SendRequest(Sdf_st_callObject*, int method, KXSession* s) override
    {
        requests.emplace_back(method, s->GetLine());
        return send_ok;
    }
    void SendPbxNotify(const char* header, const char* body, int kind) override
    {
        notifies.push_back(std::string(header) + "|" + body + "|" + std::to_string(kind));
    }
    std::vector<SipMsgBody*> bodies;
    bool SetLocalMediaPortInMessage(SipMsgBody* b, uint16_t p, int i) override
    {
        bodies.push_back(b);
        return write("port " + std::to_string(p) + "/" + std::to_string(i));
    }
    bool SetLocalMediaAddrInMessage(SipMsgBody*, const char* a) override
    {
        return write(std::string("addr ") + (a ? a : "null"));
    }
    bool SetLocalMediaProtoInMessage(SipMsgBody*, const char* p, int i) override
    {
        return write(std::string("proto ") + p + "/" + std::to_string(i));
    }
    bool SetMikeyMsgInMessage(SipMsgBody*, const char* m, int i) override
    {
        return write(std::string("mikey ") + m + "/" + std::to_string(i));
    }
    // The line state reports (44) that every state change makes are not counted.
    void UnitTestReport(int code, const char*) override
    {
        if (code != 44)
            reports.push_back(code);
    }
    void SendConferenceStatusNotify(bool) override { ++conf_notifies; }

private:
    bool write(const std::string& what)
    {
        body_writes.push_back(what);
        return true;
    }
};

// Keeps the telephony event types posted to the UI.
class UIRecorder : public KX::UIPort {
public:
    std::vector<int> types;
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool) override
    {
        if (auto* t = dynamic_cast<TelephonyEvent*>(event))
            types.push_back(t->getType());
        event->release();
    }
};

class SessionCallTest : public CallTest<KXSession> {
protected:
    void SetUp() override
    {
        KX::SetUIPort(&ui);
        CallTest<KXSession>::SetUp();
        KX::SetCallControlPort(&mp);
        s1 = make(1);
        mikey = mp.mikey;
        mp.log.clear();
        mp.reports.clear();
        ui.types.clear();
        static_cast<LoggedSession*>(s1.get())->group()->settings().max_level = 5;  // the "SS" group
    }
    void TearDown() override
    {
        CallTest<KXSession>::TearDown();
        KX::SetUIPort(nullptr);
    }
    // A session whose trace group the test can open up to the debug level.
    struct LoggedSession : KXSession {
        using KXSession::KXSession;
        HXL_Debug_Group* group() { return group_; }
    };
    std::unique_ptr<KXSession> make(uint8_t line) override { return std::make_unique<LoggedSession>(line); }

    static SdpMediaInfo media(const char* addr, int port, bool encrypted, const char* mikey, int pt = 0)
    {
        SdpMediaInfo m;
        m.address.sin_family = AF_INET;
        m.address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, addr, &m.address.sin_addr);
        m.encrypted = encrypted;
        m.mikey = mikey;
        m.payload_type = pt;
        m.dtmf_payload_type = 101;
        return m;
    }

    UIRecorder ui;
    MediaPort mp;
    FakeMikey* mikey = nullptr;
};

TEST_F(SessionCallTest, ConstructionTakesTheRtpSessionAndTheMikeyIdentity)
{
    EXPECT_EQ(s1->GetState(), S_State_Idle);
    EXPECT_EQ(mp.listener, static_cast<KX::LineRtpListener*>(s1.get()));
    EXPECT_EQ(s1->GetRtpId(), 7);
    EXPECT_EQ(mikey->identity, "kx-0a0b@192.0.2.7");
    EXPECT_TRUE(s1->IsRtpClosed());
    EXPECT_TRUE(s1->IsExternalCall());
    EXPECT_TRUE(s1->IsEncryptRetryAllowed());
    output();
    std::unique_ptr<KXSession> s = make(2);
    const std::string out = output();
    size_t lines = 0;
    for (size_t at = out.find("Session 2; State: "); at != std::string::npos;
         at = out.find("Session 2; State: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_NE(out.find("Session 2; State: S_State_Idle; Active: no, Call Type: CT_NONE"), std::string::npos);
    mp.rtp_id = -1;
    EXPECT_THROW(KXSession bad(2), KX::KXException);
}

TEST_F(SessionCallTest, ClearSessionResetsTheLineAndRecordsTheStreamOnce)
{
    SdpMediaInfo m = media("192.0.2.50", 4000, false, "");
    ASSERT_TRUE(s1->SetDestination(m));
    EXPECT_FALSE(s1->IsRtpClosed());
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&key, &err));
    ++key->dRefCount;  // the test's own reference
    s1->SetCallKey(key);
    s1->SetState(S_State_In_Call);
    s1->ClearSession();
    s1->ClearSession();
    EXPECT_EQ(key->dRefCount, 1);  // the session gave its reference back once
    sdf_ivk_uaFreeCallObjectKey(key);
    EXPECT_EQ(mp.log, (std::vector<std::string> {"history 7/1", "close 7"}));
    EXPECT_EQ(s1->GetState(), S_State_Idle);
    EXPECT_EQ(s1->GetRemoteMedia(), nullptr);
    EXPECT_EQ(s1->GetRemotePayloadType(), -1);
    // Each clear: disconnected, then encryption off.
    EXPECT_EQ(ui.types,
        (std::vector<int> {KX_Tel_Disconnected_Ev_Type, KX_Tel_Encrypt_Off_Ev_Type, KX_Tel_Disconnected_Ev_Type,
            KX_Tel_Encrypt_Off_Ev_Type}));
    EXPECT_EQ(mp.reports, (std::vector<int> {7, 7}));
}

TEST_F(SessionCallTest, ClearSessionResetsTheHookControllerLineOnlyFromError)
{
    hc->SetLineState(1, LS_RINGING, false);
    s1->SetState(S_State_Call_End);
    s1->ClearSession();
    EXPECT_EQ(hc->GetLineState(1), LS_RINGING);
    s1->SetState(S_State_Error);
    s1->ClearSession();
    EXPECT_EQ(hc->GetLineState(1), LS_IDLE);
}

TEST_F(SessionCallTest, ClearSessionStopsTalkTimeAndRestoresCallFlags)
{
    struct Talk : MediaPort {
        int starts = 0, stops = 0;
        void TalkTimeStart() override { ++starts; }
        void TalkTimeStop() override { ++stops; }
    } talk;
    KX::SetCallControlPort(&talk);
    s1->StartTalkTime();
    s1->StartTalkTime();
    s1->SetPbxCallId("pbx-1");
    s1->SetSupervisorUri("sip:sup@pbx");
    s1->SetMonitoredSession(s2.get());
    s1->ClearSession();
    EXPECT_EQ(talk.starts, 1);
    EXPECT_EQ(talk.stops, 1);
    EXPECT_STREQ(s1->GetPbxCallId().c_str(), "");
    EXPECT_STREQ(s1->GetSupervisorUri().c_str(), "");
    EXPECT_EQ(s1->GetMonitoredSession(), nullptr);
    KX::SetCallControlPort(&mp);
}

TEST_F(SessionCallTest, CallObjectsComeFromTheTableByKey)
{
    EXPECT_EQ(s1->GetCallObject(false).get(), nullptr);  // no key: the table is not asked
    EXPECT_EQ(mp.fetched, nullptr);
    Sdf_st_callObjectKey *main = nullptr, *aux = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&main, &err));
    ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&aux, &err));
    s1->SetCallKey(main);
    s1->SetAuxCallKey(aux);
    KitCall object;
    mp.table_object = object.call;
    {
        // Each fetch holds a reference of its own until it goes.
        const CallObjectRef held = s1->GetCallObject(false);
        EXPECT_EQ(held.get(), object.call);
        EXPECT_EQ(object.call->dRefCount, 2u);
    }
    EXPECT_EQ(object.call->dRefCount, 1u);
    EXPECT_EQ(mp.fetched, main);
    EXPECT_EQ(s1->GetCallObject(true).get(), object.call);
    EXPECT_EQ(mp.fetched, aux);
    mp.table_object = nullptr;  // deleted meanwhile
    EXPECT_EQ(s1->GetCallObject(true).get(), nullptr);
}

TEST_F(SessionCallTest, AuxCallIsRecognisedByItsKey)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&call, &err));
    Sdf_st_callObjectKey* key = call->pCommonInfo->pKey;
    ASSERT_NE(key, nullptr);
    key->pCallId = strdup("call-77");
    EXPECT_FALSE(s1->IsAuxCall(call));  // no aux call
    Sdf_st_callObjectKey* aux = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&aux, &err));
    aux->pCallId = strdup("call-77");
    s1->SetAuxCallKey(aux);
    EXPECT_TRUE(s1->IsAuxCall(call));
    EXPECT_EQ(key->dRefCount, 1);  // the key taken for the test was given back
    free(key->pCallId);
    key->pCallId = strdup("call-78");
    EXPECT_FALSE(s1->IsAuxCall(call));
    sdf_ivk_uaFreeCallObject(&call);
}

// The SDP writers go to the first body of the transaction's message; without a body nothing is
// written, and the port, transport and address logs are still written.
TEST_F(SessionCallTest, SdpWritersUseTheTransactionBody)
{
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n";
    const std::string invite = "INVITE sip:100@192.0.2.7 SIP/2.0\r\nVia: SIP/2.0/UDP "
                               "192.0.2.9;branch=z9hG4bKs\r\nFrom: <sip:200@192.0.2.9>;tag=a\r\n"
                               "To: <sip:100@192.0.2.7>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Type: "
                               "application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    SipMessage* msg = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sip_decodeMessage(invite.data(), static_cast<Sdf_ty_u32bit>(invite.size()), &msg, &err)) << err.ErrMsg;
    Sdf_st_callObject* co = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    Sdf_st_callObject& call = *co;
    Sdf_st_transaction& uas = *co->pUasTransaction;
    Sdf_st_transaction& uac = *co->pUacTransaction;  // no message yet
    uas.pSipMsg = msg;
    output();
    s1->SetLocalMediaPortInSrvTran(&call);
    s1->SetLocalMediaProtoInSrvTran(&call);
    s1->SetLocalMediaAddrInSrvTran(&call);
    s1->SetMikeyMsgInSrvTran(&call, "MK");
    s1->SetMikeyMsgInSrvTran(&call, nullptr);
    EXPECT_EQ(
        mp.body_writes, (std::vector<std::string> {"port 16384/0", "proto RTP/AVP/0", "addr 192.0.2.7", "mikey MK/0"}));
    std::string out = output();
    EXPECT_NE(out.find("SetLocalMediaPortInSrvTran: 16384"), std::string::npos);
    EXPECT_NE(out.find("SetLocalMediaProtoInSrvTran: RTP/AVP"), std::string::npos);
    EXPECT_NE(out.find("SetLocalMediaAddrInSrvTran: 192.0.2.7"), std::string::npos);
    EXPECT_NE(out.find("Null mikey message"), std::string::npos);
    mp.body_writes.clear();
    s1->SetLocalMediaPortInClientTran(&call);
    s1->SetLocalMediaAddrInClientTran(&call);
    EXPECT_TRUE(mp.body_writes.empty());
    out = output();
    EXPECT_NE(out.find("Unable to get message body from transaction. Session 1."), std::string::npos);
    EXPECT_NE(out.find("SetLocalMediaPortInClientTran: 16384"), std::string::npos);
    // An encrypted call writes the encrypted port and the secure transport.
    s1->SetState(S_State_Dialing);
    ASSERT_TRUE(s1->ChangeEncryption(true));
    uac.pSipMsg = msg;
    s1->SetLocalMediaPortInClientTran(&call);
    s1->SetLocalMediaProtoInSrvTran(&call);
    EXPECT_EQ(mp.body_writes, (std::vector<std::string> {"port 16386/0", "proto RTP/SAVP/0"}));
    // Without a local RTP address the SDP keeps its own.
    mp.media_address = 0;
    s1->SetLocalMediaAddrInSrvTran(&call);
    EXPECT_EQ(mp.body_writes.back(), "addr null");
    uas.pSipMsg = uac.pSipMsg = nullptr;
    sip_freeSipMessage(msg);
    sdf_ivk_uaFreeCallObject(&co);
}

// A response formed in the overlap transaction (the server transaction holds no response) is the
// one that gets the media.
TEST_F(SessionCallTest, ResponseHeldInTheOverlapTransactionGetsTheMedia)
{
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n";
    auto message = [&](const std::string& first_line) {
        const std::string text = first_line +
            "\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKo\r\nFrom: <sip:200@192.0.2.9>;tag=a\r\n"
            "To: <sip:100@192.0.2.7>;tag=b\r\nCall-ID: c2\r\nCSeq: 2 INVITE\r\n"
            "Content-Type: application/sdp\r\nContent-Length: " +
            std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        SipMessage* msg = nullptr;
        Sdf_st_error err;
        EXPECT_TRUE(sip_decodeMessage(text.data(), static_cast<Sdf_ty_u32bit>(text.size()), &msg, &err)) << err.ErrMsg;
        return msg;
    };
    SipMessage* request = message("INVITE sip:100@192.0.2.7 SIP/2.0");
    SipMessage* response = message("SIP/2.0 200 OK");
    ASSERT_TRUE(request && response);
    Sdf_st_error err;
    SipMsgBody* response_body = nullptr;
    ASSERT_TRUE(sip_getMsgBodyAtIndex(response, &response_body, 0, &err));
    Sdf_st_callObject* co = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    co->pUasTransaction->pSipMsg = request;
    co->pOverlapTransaction->pSipMsg = response;
    s1->SetLocalMediaPortInSrvTran(co);
    ASSERT_EQ(mp.bodies.size(), 1u);
    EXPECT_EQ(mp.bodies[0], response_body);
    // Once the server transaction holds its own response, that one is answered.
    co->pOverlapTransaction->pSipMsg = nullptr;
    co->pUasTransaction->pSipMsg = response;
    co->pOverlapTransaction->pSipMsg = request;
    s1->SetLocalMediaPortInSrvTran(co);
    ASSERT_EQ(mp.bodies.size(), 2u);
    EXPECT_EQ(mp.bodies[1], response_body);
    co->pUasTransaction->pSipMsg = co->pOverlapTransaction->pSipMsg = nullptr;
    sip_freeSipMsgBody(response_body);
    sip_freeSipMessage(request);
    sip_freeSipMessage(response);
    sdf_ivk_uaFreeCallObject(&co);
}

// The answer to an INVITE after a body-less 180: the 200 is not formed yet, so the media go into the
// SDP waiting in the server transaction's body list, which the 200 takes when it is formed.
TEST_F(SessionCallTest, AnswerNotFormedYetGetsTheMediaInItsPendingSdp)
{
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n";
    const std::string head = "\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKr\r\nFrom: <sip:200@192.0.2.9>;tag=a\r\n"
                             "To: <sip:100@192.0.2.7>;tag=b\r\nCall-ID: c3\r\nCSeq: 1 INVITE\r\n";
    const std::string invite_text = "INVITE sip:100@192.0.2.7 SIP/2.0" + head +
        "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    const std::string ringing_text = "SIP/2.0 180 Ringing" + head + "Content-Length: 0\r\n\r\n";
    SipMessage* invite = nullptr;
    SipMessage* ringing = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sip_decodeMessage(invite_text.data(), static_cast<Sdf_ty_u32bit>(invite_text.size()), &invite, &err))
        << err.ErrMsg;
    ASSERT_TRUE(sip_decodeMessage(ringing_text.data(), static_cast<Sdf_ty_u32bit>(ringing_text.size()), &ringing, &err))
        << err.ErrMsg;
    // The prepared answer: an SDP in the server transaction's body list.
    SipMsgBody* offer_body = nullptr;
    SdpMessage* answer = nullptr;
    ASSERT_TRUE(sip_getMsgBodyAtIndex(invite, &offer_body, 0, &err));
    ASSERT_TRUE(sip_getSdpFromMsgBody(offer_body, &answer, &err));
    Sdf_st_callObject* co = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    ASSERT_TRUE(sdf_ivk_uaSetSdpInTransaction(co->pUasTransaction, answer, &err)) << err.ErrMsg;
    ASSERT_EQ(co->pUasTransaction->slMsgBodyList.dSize, 1u);
    auto* pending = static_cast<SipMsgBody*>(co->pUasTransaction->slMsgBodyList.ppElems[0]);
    for (SipMessage* last : {ringing, invite}) {  // the 180 formed there, or still the request
        SCOPED_TRACE(last == ringing ? "180 formed" : "request");
        co->pUasTransaction->pSipMsg = last;
        mp.bodies.clear();
        output();
        s1->SetLocalMediaPortInSrvTran(co);
        ASSERT_EQ(mp.bodies.size(), 1u);
        EXPECT_EQ(mp.bodies[0], pending);
        EXPECT_EQ(output().find("Unable to get message body"), std::string::npos);
    }
    co->pUasTransaction->pSipMsg = nullptr;
    sip_freeSdpMessage(answer);
    sip_freeSipMsgBody(offer_body);
    sip_freeSipMessage(invite);
    sip_freeSipMessage(ringing);
    sdf_ivk_uaFreeCallObject(&co);
}

// What becomes of the peer's media by encryption policy, the call's encryption and the MIKEY outcome:
// keys give SRTP; missing keys give plain RTP unless the call must stay encrypted, which refuses it.
TEST_F(SessionCallTest, EncryptionPolicyAgainstMikeyOutcome)
{
    struct Row {
        int policy;
        bool was_encrypted;
        bool savp;
        const char* mikey;
        bool accepted;
        bool encrypted_after;  // the media's flag as the caller sees it
        bool keyed;
    };
    const Row rows[] = {
        // keys derived: encrypted under every policy
        {0, false, true, "good", true, true, true},
        {1, false, true, "good", true, true, true},
        {2, false, true, "good", true, true, true},
        {3, false, true, "good", true, true, true},
        // no keys on a plain call: turned plain unless the policy is "always on"
        {0, false, true, "bad", true, false, false},
        {1, false, true, "bad", true, false, false},
        {3, false, true, "bad", true, false, false},
        {2, false, true, "bad", false, false, false},
        // secure transport without any key exchange
        {1, false, true, "", true, false, false},
        {2, false, true, "", false, false, false},
        // an encrypted call never goes on in clear for want of keys
        {0, true, true, "bad", false, false, false},
        {1, true, true, "", false, false, false},
        // plain media offered plainly stay plain (the peer turning encryption off)
        {0, true, false, "", true, false, false},
        {2, false, false, "", true, false, false},
    };
    int n = 0;
    for (const Row& r : rows) {
        std::unique_ptr<KXSession> s = make(2);
        FakeMikey* m = mp.mikey;
        mp.encryption = r.policy;
        if (r.was_encrypted) {
            s->SetState(S_State_Dialing);
            ASSERT_TRUE(s->ChangeEncryption(true));
            s->NotifyEncrypted(true, false);
        }
        mp.destinations.clear();
        SdpMediaInfo md = media("192.0.2.60", 4000 + n++, r.savp, r.mikey);
        EXPECT_EQ(s->SetDestination(md), r.accepted) << "row " << n;
        EXPECT_EQ(md.encrypted, r.encrypted_after) << "row " << n;
        EXPECT_EQ(mp.destinations.size(), r.accepted ? 1u : 0u) << "row " << n;
        if (!mp.destinations.empty()) {
            EXPECT_EQ(mp.destinations[0].keyed, r.keyed) << "row " << n;
            if (r.keyed) {
                EXPECT_EQ(mp.destinations[0].peer_ssrc, 0x11223344u);
                EXPECT_EQ(mp.destinations[0].peer_seq, 0x5566);
            } else {
                EXPECT_EQ(mp.destinations[0].local_seq, 0);  // plain media start at sequence 0
            }
        }
        EXPECT_EQ(s->IsRtpClosed(), !r.accepted) << "row " << n;
        (void)m;
    }
}

TEST_F(SessionCallTest, MikeyIdsAreDrawnOncePerExchange)
{
    const KX::String req = s1->CreateMikeyRequest();
    EXPECT_STREQ(req.c_str(), "REQ");
    EXPECT_STREQ(s1->GetLastMikeyMsg().c_str(), "REQ");
    const uint32_t ssrc = mikey->request_ssrc;
    const uint32_t roc = mikey->request_roc;
    s1->CreateMikeyRequest();
    EXPECT_EQ(mikey->request_ssrc, ssrc);  // still the same exchange
    SdpMediaInfo m = media("192.0.2.61", 4100, true, "good");
    ASSERT_TRUE(s1->SetDestination(m));
    ASSERT_EQ(mp.destinations.size(), 1u);
    EXPECT_EQ(mp.destinations[0].local_ssrc, ssrc);  // the stream uses the values MIKEY carried
    EXPECT_EQ(mp.destinations[0].local_seq, roc);
    EXPECT_STREQ(s1->CreateMikeyResponse().c_str(), "RESP");
    EXPECT_STREQ(s1->GetSrtpSaltText().c_str(), "AB01C20DE30F0000000000000000");
}

// Every new peer gets ids drawn for it alone: plain media start the phone's stream at sequence 0 with an
// SSRC of its own, apart from the peer's starting SSRC; encrypted media take a new rollover value and SSRC
// for each exchange. Ids that shared bytes, or one left undrawn, would repeat across the peers.
TEST_F(SessionCallTest, EachNewPeerDrawsItsOwnIds)
{
    constexpr int kPeers = 8;
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        mp.destinations.clear();
        for (int i = 0; i < kPeers; ++i) {
            SdpMediaInfo m =
                media(encrypted ? "192.0.2.71" : "192.0.2.70", 4500 + 2 * i, encrypted, encrypted ? "good" : "");
            ASSERT_TRUE(s1->SetDestination(m));
        }
        ASSERT_EQ(mp.destinations.size(), size_t(kPeers));
        std::set<uint32_t> own_ssrcs, peer_ssrcs;
        std::set<uint16_t> seqs;
        for (const auto& d : mp.destinations) {
            own_ssrcs.insert(d.local_ssrc);
            peer_ssrcs.insert(d.peer_ssrc);
            seqs.insert(encrypted ? d.local_seq : d.peer_seq);
            if (!encrypted) {
                EXPECT_EQ(d.local_seq, 0);
                EXPECT_NE(d.local_ssrc, d.peer_ssrc);
            }
        }
        EXPECT_EQ(own_ssrcs.size(), size_t(kPeers));
        EXPECT_GT(seqs.size(), 1u);
        if (!encrypted) {
            EXPECT_EQ(peer_ssrcs.size(), size_t(kPeers));
        }
    }
}

// Both ends re-INVITE at once: the peer's request, arriving while the phone's own waits for its
// answer, is taken by a new association whose keys key the stream and whose response the phone
// sends; the answer to the phone's own request, arriving later, completes the one kept aside.
TEST_F(SessionCallTest, CrossedMikeyRequestsAreEachCompleted)
{
    FakeMikey* own = mikey;
    ASSERT_STREQ(s1->CreateMikeyRequest().c_str(), "REQ");
    SdpMediaInfo offer = media("192.0.2.66", 4400, true, kMikeyRequest);
    ASSERT_TRUE(s1->SetDestination(offer));
    FakeMikey* answering = mp.mikey;
    ASSERT_NE(answering, own);
    EXPECT_EQ(answering->identity, own->identity);
    EXPECT_TRUE(answering->keyed);
    EXPECT_FALSE(own->keyed);
    ASSERT_EQ(mp.destinations.size(), 1u);
    EXPECT_TRUE(mp.destinations[0].keyed);
    EXPECT_STREQ(s1->CreateMikeyResponse().c_str(), "RESP");
    SdpMediaInfo answer = media("192.0.2.66", 4400, true, kMikeyResponse);
    ASSERT_TRUE(s1->SetDestination(answer));
    EXPECT_TRUE(own->keyed);
    ASSERT_EQ(mp.destinations.size(), 2u);
    EXPECT_TRUE(mp.destinations[1].keyed);
    // Without a request of its own outstanding, the phone's association answers a request itself.
    SdpMediaInfo again = media("192.0.2.66", 4402, true, kMikeyRequest);
    own->sent = false;
    ASSERT_TRUE(s1->SetDestination(again));
    EXPECT_EQ(mp.mikey, answering);  // no new association made
    EXPECT_EQ(mp.destinations.size(), 3u);
}

TEST_F(SessionCallTest, SamePeerChangesOnlyThePayloadTypes)
{
    SdpMediaInfo m = media("192.0.2.62", 4200, false, "", 0);
    ASSERT_TRUE(s1->SetDestination(m));
    s1->SetRemoteMedia(&m);
    SdpMediaInfo again = media("192.0.2.62", 4200, false, "", 8);
    again.dtmf_payload_type = 96;
    mp.log.clear();
    output();
    ASSERT_TRUE(s1->SetDestination(again));
    EXPECT_EQ(mp.destinations.size(), 1u);
    EXPECT_EQ(mp.log, (std::vector<std::string> {"pt 8/8", "dtmf 96"}));
    const std::string out = output();
    EXPECT_NE(out.find("SetDestination: Change payload type from 0 to 8 for the session=7."), std::string::npos);
    EXPECT_NE(
        out.find("SetDestination: Change dtmf payload type from 101 to 96 for the session=7."), std::string::npos);
    EXPECT_EQ(s1->GetRemotePayloadType(), 0);  // until SetRemoteMedia
    EXPECT_TRUE(s1->IsSameMedia(&m, &m));
    EXPECT_FALSE(s1->IsSameMedia(&m, &again));
    EXPECT_FALSE(s1->IsSameMedia(&m, nullptr));
    // A new peer address is a new destination, and the ended stream is recorded.
    SdpMediaInfo moved = media("192.0.2.63", 4200, false, "", 0);
    ASSERT_TRUE(s1->SetDestination(moved));
    EXPECT_EQ(mp.destinations.size(), 2u);
    EXPECT_EQ(mp.log.back(), "history 7/1");
}

TEST_F(SessionCallTest, RepeatedMikeyWithUnchangedMediaIsIgnored)
{
    SdpMediaInfo stored = media("192.0.2.64", 4300, true, "old");
    s1->SetRemoteMedia(&stored);
    SdpMediaInfo m = media("192.0.2.64", 4300, true, "good");
    ASSERT_TRUE(s1->SetDestination(m));
    ASSERT_EQ(mp.destinations.size(), 1u);
    output();
    SdpMediaInfo again = m;
    ASSERT_TRUE(s1->SetDestination(again));
    EXPECT_EQ(mp.destinations.size(), 1u);
    EXPECT_NE(output().find("SetDestination: no change in destination."), std::string::npos);
    // The keep-alive check compares port, address and encryption with the stored media.
    EXPECT_TRUE(s1->IsKeepAlive(nullptr, &m));
    SdpMediaInfo other_port = media("192.0.2.64", 4302, true, "good");
    SdpMediaInfo other_addr = media("192.0.2.65", 4300, true, "good");
    SdpMediaInfo plain = media("192.0.2.64", 4300, false, "good");
    EXPECT_FALSE(s1->IsKeepAlive(nullptr, &other_port));
    EXPECT_FALSE(s1->IsKeepAlive(nullptr, &other_addr));
    EXPECT_FALSE(s1->IsKeepAlive(nullptr, &plain));
    EXPECT_FALSE(s1->IsKeepAlive(nullptr, nullptr));
}

TEST_F(SessionCallTest, VerifyBySsrcFollowsTheOriginUser)
{
    struct Row {
        const char* origin;
        bool verify;
    };
    const Row rows[] = {{"o=Talon-se 1 1 IN IP4 x", true}, {"o=Qel-se 1 1 IN IP4 x", true},
        {"o=Talon 1 1 IN IP4 x", false}, {"o=x-se 1 1 Talon", false}, {"Talon-se", false}, {"", false}};
    int n = 0;
    for (const Row& r : rows) {
        SdpMediaInfo m = media("192.0.2.65", 4400 + n++, false, "");
        m.origin = r.origin;
        ASSERT_TRUE(s1->SetDestination(m));
        EXPECT_EQ(mp.destinations.back().verify, r.verify) << r.origin;
    }
}

TEST_F(SessionCallTest, EncryptionChangeByState)
{
    Sdf_st_callObjectKey* key = nullptr;
    Sdf_st_error err;
    ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&key, &err));
    s1->SetCallKey(key);
    KitCall object;
    mp.table_object = object.call;

    s1->SetState(S_State_In_Call);
    output();
    EXPECT_FALSE(s1->ChangeEncryption(false));  // already plain
    EXPECT_NE(output().find("Session is already encrypted"), std::string::npos);
    EXPECT_TRUE(mp.requests.empty());

    EXPECT_TRUE(s1->ChangeEncryption(true));
    EXPECT_EQ(mp.requests, (std::vector<std::pair<int, int>> {{KXSession::REQ_ENCRYPT_ON, 1}}));
    EXPECT_EQ(s1->GetState(), S_State_Encrypt_Trans);
    EXPECT_EQ(ui.types, (std::vector<int> {KX_Tel_Encrypt_Setup_Ev_Type}));
    EXPECT_NE(s1->GetEncryptTime().tv_sec, 0);
    EXPECT_FALSE(s1->ChangeEncryption(true));  // a change is under way
    EXPECT_NE(output().find("BN_ENCRYPT ignored - session in encription transition state"), std::string::npos);

    // The request that was not sent is reported as the failure it is.
    s1->SetState(S_State_In_Call);
    mp.send_ok = false;
    EXPECT_FALSE(s1->ChangeEncryption(true));
    EXPECT_EQ(s1->GetState(), S_State_Error);
    mp.send_ok = true;
    s1->SetState(S_State_In_Call);
    mp.table_object = nullptr;  // the call is gone
    EXPECT_FALSE(s1->RequestEncryptMode(true));
    EXPECT_EQ(s1->GetState(), S_State_Error);

    // Before the call exists the choice is stored at once, without SIP traffic.
    const size_t sent = mp.requests.size();
    ui.types.clear();
    s1->SetState(S_State_Dialing);
    EXPECT_TRUE(s1->ChangeEncryption(true));
    EXPECT_TRUE(s1->IsEncrypted());
    EXPECT_EQ(s1->GetEncryptRequest(), KXSession::ER_ON);
    EXPECT_EQ(ui.types, (std::vector<int> {KX_Tel_Encrypt_On_Ev_Type}));
    EXPECT_EQ(mp.requests.size(), sent);
    s1->SetState(S_State_Ringing);
    EXPECT_FALSE(s1->ChangeEncryption(false));
}

// The UI event and the PBX NOTIFY for each outcome of an encryption change.
TEST_F(SessionCallTest, NotifyEncryptedOutcomes)
{
    struct Row {
        bool was;
        int request;  // 0 none, 1 on, 2 off
        bool now;
        bool far;
        int event;  // -1 none
        bool rejected;
        bool notify;
    };
    const Row rows[] = {
        {false, 1, true, false, KX_Tel_Encrypt_On_Ev_Type, false, true},
        {false, 1, false, false, KX_Tel_Encrypt_Rejected_Ev_Type, true, false},
        {true, 2, true, false, KX_Tel_Encrypt_Rejected_Ev_Type, true, false},
        {true, 2, false, false, KX_Tel_Encrypt_Off_Ev_Type, false, true},
        {true, 0, false, true, KX_Tel_Encrypt_Far_Off_Ev_Type, false, true},
        {false, 0, false, false, KX_Tel_Encrypt_Off_Ev_Type, false, false},
        {false, 0, false, true, -1, false, false},
        {true, 0, true, true, KX_Tel_Encrypt_On_Ev_Type, false, true},
    };
    KitCall object;
    mp.table_object = object.call;
    int n = 0;
    for (const Row& r : rows) {
        ++n;
        std::unique_ptr<KXSession> s = make(2);
        Sdf_st_callObjectKey* key = nullptr;
        Sdf_st_error err;
        ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&key, &err));
        s->SetCallKey(key);
        if (r.was) {
            s->SetState(S_State_Dialing);
            s->ChangeEncryption(true);
            s->NotifyEncrypted(true, false);
        }
        if (r.request != 0) {
            ASSERT_TRUE(s->RequestEncryptMode(r.request == 1));
        }
        ui.types.clear();
        mp.notifies.clear();
        s->NotifyEncrypted(r.now, r.far);
        EXPECT_EQ(ui.types, r.event < 0 ? std::vector<int> {} : std::vector<int> {r.event}) << "row " << n;
        EXPECT_EQ(s->IsEncryptRejected(), r.rejected) << "row " << n;
        EXPECT_EQ(mp.notifies.size(), r.notify ? 1u : 0u) << "row " << n;
        EXPECT_EQ(s->IsEncrypted(), r.now) << "row " << n;
        EXPECT_EQ(s->GetEncryptRequest(), KXSession::ER_NONE) << "row " << n;
    }
    mp.table_object = nullptr;  // the object goes with this scope
}

TEST_F(SessionCallTest, PbxNotifyCarriesTheCallIdAndTheKeyPrefix)
{
    SdpMediaInfo m = media("192.0.2.66", 4500, true, "good");
    ASSERT_TRUE(s1->SetDestination(m));
    s1->SetPbxCallId("T-42");
    s1->NotifyEncrypted(true, true);
    s1->NotifyEncrypted(false, false);
    ASSERT_EQ(mp.notifies.size(), 2u);
    EXPECT_EQ(mp.notifies[0],
        "Event: korvan.event|[event]\nname=korvan.event.phone.action\n[action]\nencryption=on\n"
        "talon_call_id=T-42\nencryption_key=AB01C2\n|8");
    EXPECT_EQ(mp.notifies[1],
        "Event: korvan.event|[event]\nname=korvan.event.phone.action\n[action]\nencryption=off\n"
        "talon_call_id=T-42\nencryption_key=\n|8");
}

TEST_F(SessionCallTest, HoldConfirmationsAndLineAttributes)
{
    s1->SetState(S_State_Trans_To_On_Hold);
    s1->SetOnHold();
    EXPECT_EQ(s1->GetState(), S_State_On_Hold);
    EXPECT_FALSE(s1->IsActive());
    EXPECT_NE(s1->GetHoldTime().tv_sec, 0);
    SdpMediaInfo m = media("192.0.2.67", 4600, false, "");
    s1->SetOffHold(&m);
    EXPECT_EQ(s1->GetState(), S_State_In_Call);
    EXPECT_EQ(mp.destinations.size(), 1u);
    EXPECT_EQ(ui.types, (std::vector<int> {KX_Tel_OnHold_Ev_Type, KX_Tel_Encrypt_Off_Ev_Type, KX_Tel_OffHold_Ev_Type}));

    // An encrypted call retrieved with media that give no keys stays encrypted.
    SdpMediaInfo keyed = media("192.0.2.68", 4610, true, "good");
    ASSERT_TRUE(s1->SetDestination(keyed));
    s1->NotifyEncrypted(true, true);
    s1->SetOnHold();
    SdpMediaInfo broken = media("192.0.2.68", 4612, true, "bad");
    s1->SetOffHold(&broken);
    EXPECT_TRUE(s1->IsEncrypted());
    EXPECT_EQ(mp.destinations.size(), 2u);

    hc->AddToConference(1);
    hc->AddToConference(2);
    const int before = mp.conf_notifies;
    s1->SetPbxCallId("");
    EXPECT_EQ(mp.conf_notifies, before);  // an empty id sends nothing
    s1->SetPbxCallId("T-7");
    EXPECT_EQ(mp.conf_notifies, before + 1);

    EXPECT_FALSE(s1->IsTransferredLine());
    hc->SetSpecialState(1, SS_TRANSFERRED);
    EXPECT_TRUE(s1->IsTransferredLine());
    EXPECT_FALSE(s1->IsConsultLine());
}

TEST_F(SessionCallTest, RtpListenerForwardsToTheSession)
{
    output();
    mp.listener->OnDtmf('5');
    mp.listener->OnSilence(true);
    const std::string out = output();
    EXPECT_NE(out.find("DTMF notification: 5"), std::string::npos);
    EXPECT_NE(out.find("Internal silence notification is not implemented."), std::string::npos);
    EXPECT_EQ(mp.reports, (std::vector<int> {26}));
}

TEST_F(SessionCallTest, LineSessionsThroughTheController)
{
    struct Lines : MediaPort {
        KXSession* one = nullptr;
        KXSession* GetLineSession(int line) override { return line == 1 ? one : nullptr; }
    } lines;
    lines.one = s1.get();
    KX::SetCallControlPort(&lines);
    EXPECT_EQ(KXMediaHookController::GetLineSession(1), s1.get());
    EXPECT_EQ(KXMediaHookController::GetLineSession(0), nullptr);
    EXPECT_EQ(KXMediaHookController::GetLineSession(3), nullptr);
    KX::SetCallControlPort(&mp);
}

}  // namespace
