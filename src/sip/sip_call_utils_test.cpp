// Call-object utilities: SDP setters, bodies and Parking-ID, the stored session version, the
// outbound proxy of a call, proxy switching and persistent headers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/section_guards.h"
#include "runtime/runtime_test_library.h"
#include "sip/dn_resolver.h"
#include "sip/profile_manager.h"
#include "sip/sip_port_layer.h"
#include "sip/sip_utils.h"

namespace {

// Checks the call-object helpers against real stack objects: each test builds SDP or a SIP request
// as text, has the stack parse it, runs the helper and reads the result back from the formed text
// or the call's fields. The fixture writes known proxy settings into the shared configuration and
// makes a new profile manager per test, so a test may alter both freely. Call objects and bodies
// are raw stack pointers, and the tests release them by hand. In the proxy tests every address
// differs by source, so the value found in a call tells where it came from.
const char* const kSdp = "v=0\r\no=peer 1 7 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                         "m=audio 5004 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";

// The local SDP pointer is released as soon as it's set in the body, yet the tests go on reading
// the SDP through the body. The caller owns the body and frees it with sip_freeSipMsgBody.
SipMsgBody* SdpBody(const std::string& text)
{
    SdpMessage* sdp = nullptr;
    SipError err;
    sdp_parseSdpMessage(text.c_str(), static_cast<Sdf_ty_u32bit>(text.size()), &sdp, &err);
    SipMsgBody* body = nullptr;
    sip_initSipMsgBody(&body, SipSdpBody, &err);
    sip_setSdpInMsgBody(body, sdp, &err);
    sip_freeSdpMessage(sdp);
    return body;
}

// Forms the text anew from the parsed SDP, so a check sees what the setters left in the structure
// and not the input string. A body without SDP gives "".
std::string BodyText(SipMsgBody* body)
{
    SdpMessage* sdp = nullptr;
    SipError err;
    if (sip_getSdpFromMsgBody(body, &sdp, &err) != Sdf_co_success)
        return "";
    Sdf_ty_s8bit* text = nullptr;
    sdp_formSdpMessage(sdp, &text, &err);
    sip_freeSdpMessage(sdp);
    // Copied before the stack's buffer is released; the pointer stays null if forming the text
    // fails, and a std::string can't be built from null.
    std::string s = text ? text : "";
    sdf_memfree(text);
    return s;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Bodies are decoded along with the headers, which is what lets a test ask the transaction for
// parsed SDP. The request ends up in the call's pUasTransaction. The caller frees the call.
Sdf_st_callObject* CallFrom(const std::string& text)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = nullptr;
    sdf_ivk_uaInitCall(&call, &err);
    sdf_ivk_uaDecodeMessage(
        call, text.data(), static_cast<Sdf_ty_u32bit>(text.size()), Sdf_en_optDecodeBodies, nullptr, &err);
    return call;
}

// Only the Via's sent-by, the additional headers and the body vary. Each header in extra must end
// with its own CRLF, because the content headers follow it directly. Content-Length is computed
// from the body, so changing the SDP text needs no other edit.
std::string Request(const std::string& sent_by, const std::string& extra = "", const std::string& body = "")
{
    return "INVITE sip:phone@10.1.2.3 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " +
        sent_by +
        ";branch=z9hG4bKx1\r\n"
        "From: <sip:peer@192.0.2.5>;tag=a1\r\n"
        "To: <sip:phone@10.1.2.3>\r\n"
        "Call-ID: util-1@192.0.2.5\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:peer@192.0.2.5>\r\n"
        "Max-Forwards: 70\r\n" +
        extra +
        (body.empty() ? std::string("Content-Length: 0\r\n\r\n")
                      : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
}

// Gives "ip:port", or "" when a link of the chain is null, so a missing proxy shows up as a failed
// comparison rather than a crash.
std::string ProxyOf(Sdf_st_initData* data)
{
    if (!data || !data->pOutboundProxy || !data->pOutboundProxy->pIp)
        return "";
    return std::string(data->pOutboundProxy->pIp) + ":" + std::to_string(data->pOutboundProxy->dPort);
}

// Stands in for DNS: one known name has an address, and an empty string means that the lookup
// found none.
KX::String ResolveProxyName(const KX::String& host)
{
    return KX::String(std::string(host.c_str()) == "proxy.test" ? "192.0.2.77" : "");
}

class CallUtils : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.device_id = KX::String("2001");
        c.phone_sip_port = 5070;
        c.srv_proxy_addr = KX::String("10.9.9.1");
        c.srv_proxy_port = 5070;
        c.backup_proxy_addr = KX::String("10.9.9.2");
        c.backup_proxy_port = 5060;
        c.backup_proxy_active = false;
        c.registrar_addr = KX::String();
        profiles.reset(new KXProfileManager(SipAddresses {"10.1.2.3", "10.1.2.3", 5070, false}));
    }
    void TearDown() override
    {
        // The manager goes before the base class takes the runtime down, the reverse of the order
        // in SetUp.
        profiles.reset();
        Runtime_Test::TearDown();
    }
    std::unique_ptr<KXProfileManager> profiles;
};

TEST_F(CallUtils, SdpSettersRewriteTheOffer)
{
    SipMsgBody* body = SdpBody(kSdp);
    EXPECT_TRUE(SetLocalMediaPortInMessage(body, 40002, 0));
    EXPECT_TRUE(SetLocalMediaProtoInMessage(body, "RTP/SAVP", 0));
    EXPECT_TRUE(SetLocalMediaAddrInMessage(body, "10.0.0.7"));
    EXPECT_TRUE(SetMikeyMsgInMessage(body, "AQID", 0));
    // A second key message replaces the first instead of adding to it: afterwards only BAUG is
    // found, and both keymgmt attributes occur once.
    EXPECT_TRUE(SetMikeyMsgInMessage(body, "BAUG", 0));
    std::string text = BodyText(body);
    // Only the address of the origin line changes; user name, session id and version stay "peer 1
    // 7".
    EXPECT_NE(text.find("o=peer 1 7 IN IP4 10.0.0.7\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("c=IN IP4 10.0.0.7\r\n"), std::string::npos) << text;
    // Pins the order too: the key attributes stand directly below their m= line, data before
    // protocol, and push the existing rtpmap down.
    EXPECT_NE(text.find("m=audio 40002 RTP/SAVP 0 101\r\na=keymgmt-data:BAUG\r\na=keymgmt-prot:MIKEY\r\na=rtpmap:101"),
        std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "keymgmt-data"), 1u);
    EXPECT_EQ(Count(text, "keymgmt-prot"), 1u);
    // An empty key message removes both attributes and still counts as success.
    EXPECT_TRUE(SetMikeyMsgInMessage(body, "", 0));
    EXPECT_EQ(BodyText(body).find("keymgmt"), std::string::npos);
    // A media index past the last line and a body without SDP fail.
    EXPECT_FALSE(SetLocalMediaPortInMessage(body, 1, 1));
    EXPECT_FALSE(SetLocalMediaProtoInMessage(body, "RTP/AVP", 3));
    sip_freeSipMsgBody(body);
    SipMsgBody* text_body = nullptr;
    SipError err;
    sip_initSipMsgBody(&text_body, SipUnknownBody, &err);
    EXPECT_FALSE(SetLocalMediaAddrInMessage(text_body, "10.0.0.7"));
    EXPECT_FALSE(SetMikeyMsgInMessage(text_body, "AQID", 0));
    sip_freeSipMsgBody(text_body);
}

TEST_F(CallUtils, BodiesAndParkingId)
{
    Sdf_st_callObject* call = CallFrom(Request("192.0.2.5:5999", "Parking-ID: 731\r\n", kSdp));
    SipMsgBody* body = nullptr;
    EXPECT_TRUE(GetMessageBodyFromTransaction(call->pUasTransaction, SipSdpBody, &body));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->dType, SipSdpBody);
    // A failed lookup also clears the output pointer, which still held the SDP body from the call
    // before.
    EXPECT_FALSE(GetMessageBodyFromTransaction(call->pUasTransaction, SipUnknownBody, &body));
    EXPECT_EQ(body, nullptr);
    // The stored-body lookup doesn't fall back to the received message, where the SDP was found
    // just above.
    EXPECT_FALSE(GetStoredMessageBodyFromTransaction(call->pUasTransaction, SipSdpBody, &body));
    ASSERT_NE(GetParkingIdFromTransaction(call->pUasTransaction), nullptr);
    EXPECT_STREQ(GetParkingIdFromTransaction(call->pUasTransaction), "731");
    sdf_ivk_uaFreeCallObject(&call);

    // The first unknown header must be the Parking-ID itself.
    for (const char* extra : {"X-Other: 1\r\nParking-ID: 731\r\n", "parking-id: 731\r\n", ""}) {
        call = CallFrom(Request("192.0.2.5:5999", extra));
        // Null in all three cases: another unknown header comes first, the name differs in case,
        // or there is none.
        EXPECT_EQ(GetParkingIdFromTransaction(call->pUasTransaction), nullptr) << extra;
        sdf_ivk_uaFreeCallObject(&call);
    }
}

TEST_F(CallUtils, StoredSessionVersion)
{
    struct Row {
        const char* version;
        // The version counts in 32 bits: 4294967295 plus one wraps to 0. A number too large for 32
        // bits also gives 0, as if held at the maximum first; merely cutting 99999999999 to 32
        // bits would give 1215752192 as the next version.
        const char* next;
    } rows[] = {{"7", "8"}, {"4294967294", "4294967295"}, {"4294967295", "0"}, {"99999999999", "0"}};
    for (const Row& r : rows) {
        Sdf_st_callObject* call = nullptr;
        Sdf_st_error err;
        sdf_ivk_uaInitCall(&call, &err);
        KX::String version;
        // A new call has no stored SDP, so there is no version to read.
        EXPECT_FALSE(GetSdpVersionFromCallObject(call, version, false));
        std::string sdp = kSdp;
        // The five characters " 1 7 " are session id and version in the o= line; only the version
        // is exchanged for the row's.
        sdp.replace(sdp.find(" 1 7 "), 5, std::string(" 1 ") + r.version + " ");
        SipMsgBody* body = SdpBody(sdp);
        Sdf_ty_slist list;
        // Without a free function the list doesn't own its element: emptying it leaves the body
        // alive, and the test frees it at the end of the loop.
        sdf_listInit(&list, nullptr, &err);
        sdf_listAppend(&list, body, &err);
        // Only the negotiated SDP is there: it is the one read.
        sdf_ivk_uaCopyMsgBodyToPersistent(call, &list, "uat-negotiatedsdp", &err);
        sdf_listDeleteAll(&list, &err);
        EXPECT_TRUE(GetSdpVersionFromCallObject(call, version, false));
        EXPECT_STREQ(version.c_str(), r.version);
        // With true the incremented version is returned; the read after it, with false, shows that
        // the stored SDP was changed as well.
        EXPECT_TRUE(GetSdpVersionFromCallObject(call, version, true));
        EXPECT_STREQ(version.c_str(), r.next);
        EXPECT_TRUE(GetSdpVersionFromCallObject(call, version, false));
        EXPECT_STREQ(version.c_str(), r.next) << "the increment is written back";
        sip_freeSipMsgBody(body);
        sdf_ivk_uaFreeCallObject(&call);
    }
}

TEST_F(CallUtils, SwitchToProxy)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.backup_proxy_addr = KX::String();
    profiles->SetOutboundProxy(0, "10.9.9.1", 5070);
    // Without a backup address the switch is refused before it changes anything: neither the
    // profile's proxy nor the active flag moves.
    EXPECT_FALSE(SwitchToProxy(false, profiles.get()));
    EXPECT_EQ(profiles->GetProxyAddr(0), "10.9.9.1");
    EXPECT_FALSE(c.backup_proxy_active);

    c.backup_proxy_addr = KX::String("10.9.9.2");
    c.backup_proxy_port = 5062;
    EXPECT_TRUE(SwitchToProxy(false, profiles.get()));
    EXPECT_TRUE(c.backup_proxy_active);
    // Profiles 0 to 2 take over address and port of the backup; profile 3 is outside the switch.
    for (unsigned n = 0; n < 3; ++n) {
        EXPECT_EQ(profiles->GetProxyAddr(n), "10.9.9.2") << n;
        EXPECT_EQ(profiles->GetProfile(n)->pOutboundProxy->dPort, 5062) << n;
    }
    EXPECT_NE(profiles->GetProxyAddr(3), "10.9.9.2") << "the registration profiles keep their proxy";

    // True selects the main proxy from srv_proxy_addr, false the backup.
    EXPECT_TRUE(SwitchToProxy(true, profiles.get()));
    EXPECT_FALSE(c.backup_proxy_active);
    EXPECT_EQ(profiles->GetProxyAddr(2), "10.9.9.1");
    c.srv_proxy_addr = KX::String();
    EXPECT_FALSE(SwitchToProxy(true, profiles.get()));
    EXPECT_FALSE(c.backup_proxy_active);
}

TEST_F(CallUtils, PersistentHeaders)
{
    Sdf_st_callObject* call = CallFrom(Request("192.0.2.5:5999", "Event: refer\r\nRetry-After: 5\r\n"));
    SipMessage* message = call->pUasTransaction->pSipMsg;
    // Compared against later instead of 0, since decoding may already have put headers into the
    // list.
    const size_t before = call->slPersistentHeaders.dSize;
    // Success doesn't mean that something was stored. These types are passed over: Retry-After is
    // in the message and isn't copied, Replaces isn't there and still gives true. Subject, further
    // down, isn't passed over and fails because it's absent.
    for (int kind : {static_cast<int>(SipHdrTypeContactAny), static_cast<int>(SipHdrTypeRetryAfterAny),
             static_cast<int>(SipHdrTypeReplaces)})
        EXPECT_TRUE(CopyHeaderToPersistentList(call, message, kind)) << kind;
    EXPECT_EQ(call->slPersistentHeaders.dSize, before);
    EXPECT_TRUE(CopyHeaderToPersistentList(call, message, SipHdrTypeEvent));
    // Must hold before the entry at index before is read below.
    ASSERT_EQ(call->slPersistentHeaders.dSize, before + 1);
    auto* list = static_cast<Sdf_st_headerList*>(call->slPersistentHeaders.ppElems[before]);
    EXPECT_STREQ(list->pCorrelation, "korvan_cust_corr");
    EXPECT_EQ(list->dType, SipHdrTypeEvent);
    ASSERT_EQ(list->slHeaders.dSize, 1u);
    // The stack allocates this string; the test releases it with sdf_memfree.
    Sdf_ty_s8bit* value = nullptr;
    SipError err;
    sip_getHeaderValueAsString(static_cast<SipHeader*>(list->slHeaders.ppElems[0]), &value, &err);
    EXPECT_STREQ(value, "refer");
    sdf_memfree(value);
    EXPECT_FALSE(CopyHeaderToPersistentList(call, message, SipHdrTypeSubject)) << "no such header";
    EXPECT_EQ(call->slPersistentHeaders.dSize, before + 1);
    sdf_ivk_uaFreeCallObject(&call);
}

TEST_F(CallUtils, OutboundProxyOfACall)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    profiles->SetOutboundProxy(0, "10.9.9.3", 5080);
    struct Row {
        const char* sent_by;
        uint16_t backup_port;
        const char* proxy;
    } rows[] = {
        {"10.9.9.1:5070", 5060, "10.9.9.1:5070"},  // the active proxy
        {"10.9.9.1", 5060, "10.9.9.3:5080"},  // its port differs: the profile's
        {"10.9.9.2", 5060, "10.9.9.2:5060"},  // the backup without port: 5060
        {"10.9.9.2", 5062, "10.9.9.3:5080"},
        {"10.9.9.2:5062", 5062, "10.9.9.2:5062"},
        {"10.9.9.2:50x", 5060, "10.9.9.3:5080"},
        {"192.0.2.5:5999", 5060, "10.9.9.3:5080"},
        {"10.9.9.2:65535", 65535, "10.9.9.2:65535"},  // the highest port
        {"10.9.9.2:65536", 0, "10.9.9.3:5080"},  // no port, not 0 either
        {"10.9.9.2:-1", 65535, "10.9.9.3:5080"},
    };
    for (const Row& r : rows) {
        c.backup_proxy_port = r.backup_port;
        Sdf_st_callObject* call = CallFrom(Request(r.sent_by));
        Sdf_st_error err;
        EXPECT_TRUE(SetProfileInCallObject(call, profiles.get(), 0, &err)) << r.sent_by;
        EXPECT_EQ(ProxyOf(call->pInitData), r.proxy) << r.sent_by;
        sdf_ivk_uaFreeCallObject(&call);
    }
    // A call of the phone's own keeps the proxy it has.
    Sdf_st_callObject* call = nullptr;
    Sdf_st_error err;
    sdf_ivk_uaInitCall(&call, &err);
    profiles->SetOutboundProxy(1, "10.9.9.5", 5091);
    EXPECT_TRUE(SetProfileInCallObject(call, profiles.get(), 1, &err));
    EXPECT_EQ(ProxyOf(call->pInitData), "10.9.9.5:5091");
    // The profile moves on, but setting it a second time leaves the proxy that the call got first.
    profiles->SetOutboundProxy(1, "10.9.9.4", 5090);
    EXPECT_TRUE(SetProfileInCallObject(call, profiles.get(), 1, &err));
    EXPECT_EQ(ProxyOf(call->pInitData), "10.9.9.5:5091");

    // A proxy name is resolved while the profile lock is free; no answer refuses the call.
    profiles->SetOutboundProxy(2, "proxy.test", 5066);
    // The lookup is in place before the resolver starts and is taken back only after Shutdown, so
    // the resolver runs on it for its whole active time.
    TDnResolver::SetLookup(&ResolveProxyName);
    TDnResolver* resolver = HXL_Singleton<TDnResolver>::instance();
    resolver->Initialize();
    Sdf_st_callObject* named = nullptr;
    sdf_ivk_uaInitCall(&named, &err);
    EXPECT_TRUE(SetProfileInCallObject(named, profiles.get(), 2, &err));
    EXPECT_EQ(ProxyOf(named->pInitData), "192.0.2.77:5066");
    sdf_ivk_uaFreeCallObject(&named);
    profiles->SetOutboundProxy(2, "nowhere.test", 5066);
    sdf_ivk_uaInitCall(&named, &err);
    // A refused call gets no init data at all, rather than a profile with an unresolved proxy.
    EXPECT_FALSE(SetProfileInCallObject(named, profiles.get(), 2, &err));
    EXPECT_EQ(named->pInitData, nullptr);
    sdf_ivk_uaFreeCallObject(&named);
    resolver->Shutdown();
    TDnResolver::SetLookup(nullptr);
    sdf_ivk_uaFreeCallObject(&call);
}

// A call keeps the profile it was given when the profile changes later, and what changes for one
// call (its proxy after a failover) reaches neither the profile nor another call.
TEST_F(CallUtils, ProfileChangesAndACallsOwnChangesStayApart)
{
    Sdf_st_error err;
    profiles->SetOutboundProxy(0, "10.9.9.3", 5080);
    auto call_with_profile = [&] {
        Sdf_st_callObject* call = CallFrom(Request("192.0.2.5:5999"));
        EXPECT_TRUE(SetProfileInCallObject(call, profiles.get(), 0, &err));
        return call;
    };
    Sdf_st_callObject* first = call_with_profile();
    Sdf_st_callObject* second = call_with_profile();
    EXPECT_EQ(ProxyOf(first->pInitData), "10.9.9.3:5080");
    profiles->SetOutboundProxy(0, "10.9.9.6", 5081);
    EXPECT_EQ(ProxyOf(profiles->GetProfile(0)), "10.9.9.6:5081");
    EXPECT_EQ(ProxyOf(first->pInitData), "10.9.9.3:5080");
    EXPECT_EQ(ProxyOf(second->pInitData), "10.9.9.3:5080");
    Sdf_st_callObject* third = call_with_profile();
    EXPECT_EQ(ProxyOf(third->pInitData), "10.9.9.6:5081");

    // The failover of one call: the backup proxy for it alone.
    KXConfigManager::instance()->sip_config().backup_proxy_port = 5062;
    for (Sdf_st_callObject* call : {first, third}) {
        EXPECT_TRUE(SetCallOutboundProxy(call));
        EXPECT_EQ(ProxyOf(call->pInitData), "10.9.9.2:5062");
    }
    // The second call was given the same profile state as the first, so data shared between calls
    // would show here.
    EXPECT_EQ(ProxyOf(second->pInitData), "10.9.9.3:5080");
    EXPECT_EQ(ProxyOf(profiles->GetProfile(0)), "10.9.9.6:5081");
    // A call made after the failovers still gets the profile's own proxy.
    Sdf_st_callObject* fourth = call_with_profile();
    EXPECT_EQ(ProxyOf(fourth->pInitData), "10.9.9.6:5081");
    for (Sdf_st_callObject* call : {first, second, third, fourth})
        sdf_ivk_uaFreeCallObject(&call);
}

}  // namespace
