// SIP profiles: From, Contact, proxy and registrar of each profile, default headers, the default
// SDP offer byte for byte, and the media lines of plain, secure and dual offers.
#include <gtest/gtest.h>

#include <string>

#include "config/section_guards.h"
#include "runtime/runtime_test_library.h"
#include "sip/profile_manager.h"
#include "sip/sip_error.h"

namespace {

// Compares the profiles with the exact header and SDP text that the kit prints for them. Helpers
// turn kit objects into strings and free the kit's buffers through Take, which reads null as empty
// text. The fixture sets a known configuration before each test; a test changes it and then calls
// Make, because the profiles are built from the settings present at construction. Make also
// destroys the previous manager, so a test must fetch its profiles again after each call.
std::string Take(Sdf_ty_s8bit* text)
{
    std::string s = text ? text : "";
    sdf_memfree(text);
    return s;
}

// If the kit produces no text the pointer stays null and the result is empty, so the comparison in
// the test fails rather than the helper.
std::string HeaderValue(SipHeader* header)
{
    Sdf_ty_s8bit* text = nullptr;
    SipError err;
    sip_getHeaderValueAsString(header, &text, &err);
    return Take(text);
}

std::string FromOf(Sdf_st_initData* p) { return HeaderValue(p->pFrom); }

// Reads only the first Contact, the one BuildProfile adds; an empty string means that the list had
// none.
std::string ContactOf(Sdf_st_initData* p)
{
    void* h = nullptr;
    Sdf_st_error err;
    sdf_listGetAt(&p->slContact, 0, &h, &err);
    return h ? HeaderValue(static_cast<SipHeader*>(h)) : "";
}

// An empty result stands for a missing body or one without SDP. The message obtained from the body
// is released once its text is formed.
std::string DefaultSdp(Sdf_st_initData* p)
{
    void* b = nullptr;
    Sdf_st_error err;
    sdf_listGetAt(&p->slMsgBodyList, 0, &b, &err);
    SdpMessage* sdp = nullptr;
    SipError serr;
    if (!b || sip_getSdpFromMsgBody(static_cast<SipMsgBody*>(b), &sdp, &serr) != Sdf_co_success)
        return "";
    Sdf_ty_s8bit* text = nullptr;
    sdp_formSdpMessage(sdp, &text, &serr);
    sip_freeSdpMessage(sdp);
    return Take(text);
}

// The media lines of a list made by MakeSdpBody, as SDP text (m= and a= lines).
std::string MediaText(Sdf_ty_slist* list)
{
    // The kit prints whole messages, so the media go into a scratch message whose other fields are
    // fillers.
    SdpMessage* sdp = nullptr;
    SipError err;
    sip_initSdpMessage(&sdp, &err);
    sdp_setVersion(sdp, "0", &err);
    sdp_setOrigin(sdp, "u", "0", "0", "IN", "IP4", "10.1.2.3", &err);
    sdp_setSessionName(sdp, "s", &err);
    sdp_addTime(sdp, "0", "0", &err);
    Sdf_ty_u32bit n = 0;
    Sdf_st_error lerr;
    sdf_listSizeOf(list, &n, &lerr);
    for (Sdf_ty_u32bit i = 0; i < n; ++i) {
        void* m = nullptr;
        sdf_listGetAt(list, i, &m, &lerr);
        sdp_addMedia(sdp, static_cast<SdpMedia*>(m), &err);
    }
    Sdf_ty_s8bit* text = nullptr;
    sdp_formSdpMessage(sdp, &text, &err);
    sip_freeSdpMessage(sdp);
    std::string s = Take(text);
    // None of the filler lines contains "m=", so the first match is the start of the first media
    // line and the cut drops just the fillers.
    const size_t m = s.find("m=");
    return m == std::string::npos ? "" : s.substr(m);
}

class Profiles : public Runtime_Test {
protected:
    // The base has no proxy, registrar, backup or domain. The phone, registrar and backup ports
    // differ (5070, 5080, 5090), so a port in an expected text shows which setting it came from.
    void SetUp() override
    {
        Runtime_Test::SetUp();
        KXConfigManager* config = KXConfigManager::instance();
        const unsigned char address[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
        config->SetMacAddress(address);
        mac = config->GetMacAddress().c_str();
        board = config->GetBoardName().c_str();
        version = config->GetSoftwareVersion().c_str();
        sip_config& c = config->sip_config();
        c.device_id = KX::String("2001");
        c.display_name = KX::String("Front Desk");
        c.phone_sip_port = 5070;
        c.registrar_addr = KX::String();
        c.registrar_port = 5080;
        c.backup_proxy_addr = KX::String();
        c.backup_proxy_port = 5090;
        c.srv_proxy_addr = KX::String();
        c.srv_proxy_port = 5060;
        config->net_config().domain = KX::String();
        // Codec 0 gives the format order 0 8 18 101 that the exact SDP texts rely on.
        int codec = 0;
        c.set_codec(codec);
    }
    KXProfileManager* Make(bool stun = false)
    {
        // The public address and port are passed in either case; only the flag decides whether the
        // profiles use them.
        manager.reset(new KXProfileManager(SipAddresses {"10.1.2.3", "198.51.100.7", 40000, stun}));
        return manager.get();
    }
    std::string mac, board, version;
    std::unique_ptr<KXProfileManager> manager;
};

TEST_F(Profiles, DefaultSdpIsExact)
{
    KXProfileManager* m = Make();
    const std::string sdp = "v=0\r\n"
                            "o=" +
        board + "-2001-" + version +
        "-se 0 0 IN IP4 10.1.2.3\r\n"
        "s=korvan media\r\n"
        "c=IN IP4 10.1.2.3\r\n"
        "t=0 0\r\n"
        "m=audio 1962 RTP/AVP 0 8 18 101\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:18 G729/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=ptime:20\r\n";
    // Profiles 3 and 4 differ from 0 in their servers, not in their media, so the same text is
    // expected.
    for (unsigned n : {0u, 3u, 4u})
        EXPECT_EQ(DefaultSdp(m->GetProfile(n)), sdp) << n;
    const std::string media = sdp.substr(sdp.find("m=audio"));
    std::string secure = sdp;
    // Seven is the length of "RTP/AVP"; the protocol is the only difference between the secure
    // body and the plain one.
    secure.replace(secure.find("RTP/AVP"), 7, "RTP/SAVP");
    EXPECT_EQ(DefaultSdp(m->GetProfile(1u)), secure);
    // Builds the second media line by putting a secure start before the unchanged formats and
    // attributes. Both lines show 1962 because a default body uses the template port for each.
    const std::string second = "m=audio 1962 RTP/SAVP" + media.substr(std::string("m=audio 1962 RTP/AVP").size());
    EXPECT_EQ(DefaultSdp(m->GetProfile(2u)), sdp + second);
}

TEST_F(Profiles, ConfiguredCodecLeadsTheFormats)
{
    struct Row {
        int codec;
        const char* line;
    };
    // The configured codec moves to the front and the rest keep their order: 1 puts 8 first, while
    // 2 and 3 both put 18 first. Codec 0 is covered by the exact SDP test.
    const Row rows[] = {{1, "m=audio 1962 RTP/AVP 8 0 18 101\r\n"}, {2, "m=audio 1962 RTP/AVP 18 0 8 101\r\n"},
        {3, "m=audio 1962 RTP/AVP 18 0 8 101\r\n"}};
    for (const Row& r : rows) {
        int codec = r.codec;
        KXConfigManager::instance()->sip_config().set_codec(codec);
        // A new manager for each row, since the body of an existing profile does not follow a
        // later codec change.
        EXPECT_NE(DefaultSdp(Make()->GetProfile(0u)).find(r.line), std::string::npos) << r.codec;
    }
}

TEST_F(Profiles, OfferMediaByMode)
{
    KXProfileManager* m = Make();
    const std::string attrs = "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
                              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";
    struct Row {
        unsigned mode;
        const char* mikey;
        std::string text;
    };
    // Modes 0 and 2 ignore the key text, and mode 1 leaves out the key lines for null and for
    // empty text. The padded row loses its tail while the inner "=" of "QU=JD" stays. In the last
    // row the caller's 20000 appears on the first line only.
    const Row rows[] = {
        {0, "QUJD==", "m=audio 20000 RTP/AVP 0 8 18 101\r\n" + attrs},
        {1, nullptr, "m=audio 20000 RTP/SAVP 0 8 18 101\r\n" + attrs},
        {1, "", "m=audio 20000 RTP/SAVP 0 8 18 101\r\n" + attrs},
        {1, "QUJD==\r\n ",
            "m=audio 20000 RTP/SAVP 0 8 18 101\r\n" + attrs + "a=keymgmt-prot:MIKEY\r\na=keymgmt-data:QUJD\r\n"},
        {1, "QU=JD",
            "m=audio 20000 RTP/SAVP 0 8 18 101\r\n" + attrs + "a=keymgmt-prot:MIKEY\r\na=keymgmt-data:QU=JD\r\n"},
        {2, "QUJD", "m=audio 20000 RTP/AVP 0 8 18 101\r\n" + attrs + "m=audio 1962 RTP/SAVP 0 8 18 101\r\n" + attrs},
    };
    for (const Row& r : rows) {
        Sdf_ty_slist list;
        // The list goes in uninitialised because MakeSdpBody does that itself; its elements stay
        // with the list, which is emptied at the end of each round.
        ASSERT_TRUE(m->MakeSdpBody(&list, r.mode, 20000, r.mikey));
        EXPECT_EQ(MediaText(&list), r.text) << r.mode << " " << (r.mikey ? r.mikey : "null");
        Sdf_st_error err;
        sdf_listDeleteAll(&list, &err);
    }
}

TEST_F(Profiles, FromContactAndHeadersWithoutProxies)
{
    KXProfileManager* m = Make();
    // With no server set, the special From rules of profiles 3 and 4 do not apply, so the five
    // must agree.
    for (unsigned n = 0; n < 5; ++n) {
        Sdf_st_initData* p = m->GetProfile(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(FromOf(p), "\"Front Desk\" <sip:2001@10.1.2.3:5070>") << n;
        EXPECT_EQ(ContactOf(p), "\"2001\" <sip:2001@10.1.2.3:5070>") << n;
        EXPECT_STREQ(p->pTag, "qelhawk");
        EXPECT_EQ(p->pOutboundProxy, nullptr) << n;
        EXPECT_EQ(p->pRegistrar, nullptr) << n;
        ASSERT_NE(p->pTransport, nullptr);
        EXPECT_STREQ(p->pTransport->pIp, "10.1.2.3");
        EXPECT_EQ(p->pTransport->dPort, 5070);
        // The bar separates headers, while commas stay inside one. Nine calls for Allow must
        // therefore show up as one value before the first bar.
        std::string headers;
        Sdf_ty_u32bit count = 0;
        Sdf_st_error err;
        sdf_listSizeOf(&p->slExtraHeaders, &count, &err);
        for (Sdf_ty_u32bit i = 0; i < count; ++i) {
            void* h = nullptr;
            sdf_listGetAt(&p->slExtraHeaders, i, &h, &err);
            headers += HeaderValue(static_cast<SipHeader*>(h)) + "|";
        }
        std::string agent = "Korvan QelWren - " + version;
        while (agent.back() == ' ')
            agent.pop_back();  // a header value carries no trailing blank
        EXPECT_EQ(headers, "INVITE, BYE, CANCEL, ACK, OPTIONS, REGISTER, NOTIFY, MESSAGE, REFER|" + agent + "|") << n;
    }
    // 5 is one past the last profile and -1 goes through the signed overload; both must give null.
    EXPECT_EQ(m->GetProfile(5u), nullptr);
    EXPECT_EQ(m->GetProfile(-1), nullptr);
    // A profile without a proxy or registrar reads as empty text.
    EXPECT_EQ(m->GetProxyAddr(0), "");
    EXPECT_EQ(m->GetRegistrarAddr(4), "");
}

// Rows: settings, then the From of profiles 0, 3 and 4 and the Contact of profile 0.
TEST_F(Profiles, FromAndContactTable)
{
    struct Row {
        const char* name;
        const char* device;
        const char* display;
        const char* proxy;
        const char* registrar;
        const char* backup;
        const char* domain;
        bool stun;
        const char* from0;
        const char* from3;
        const char* from4;
        const char* contact;
    };
    // In the second row the proxy is set too, yet profile 3 uses the registrar and its port 5080.
    // In the domain row the three hosts become equal but the ports 5070, 5080 and 5090 remain, and
    // the Contact keeps the local address.
    const Row rows[] = {
        {"empty display name", "2001", "", "", "", "", "", false, "\"2001\" <sip:2001@10.1.2.3:5070>",
            "\"2001\" <sip:2001@10.1.2.3:5070>", "\"2001\" <sip:2001@10.1.2.3:5070>",
            "\"2001\" <sip:2001@10.1.2.3:5070>"},
        {"registrar first", "2001", "A", "px.example", "reg.example", "bk.example", "", false,
            "\"A\" <sip:2001@10.1.2.3:5070>", "\"A\" <sip:2001@reg.example:5080>", "\"A\" <sip:2001@bk.example:5090>",
            "\"2001\" <sip:2001@10.1.2.3:5070>"},
        {"proxy for 3", "2001", "A", "px.example", "", "", "", false, "\"A\" <sip:2001@10.1.2.3:5070>",
            "\"A\" <sip:2001@px.example:5061>", "\"A\" <sip:2001@10.1.2.3:5070>", "\"2001\" <sip:2001@10.1.2.3:5070>"},
        {"domain", "2001", "A", "px.example", "reg.example", "bk.example", "corp.example", false,
            "\"A\" <sip:2001@corp.example:5070>", "\"A\" <sip:2001@corp.example:5080>",
            "\"A\" <sip:2001@corp.example:5090>", "\"2001\" <sip:2001@10.1.2.3:5070>"},
        {"stun", "2001", "A", "", "", "", "", true, "\"A\" <sip:2001@198.51.100.7:40000>",
            "\"A\" <sip:2001@198.51.100.7:40000>", "\"A\" <sip:2001@198.51.100.7:40000>",
            "\"2001\" <sip:2001@198.51.100.7:40000>"},
    };
    for (const Row& r : rows) {
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.device_id = KX::String(r.device);
        c.display_name = KX::String(r.display);
        c.srv_proxy_addr = KX::String(r.proxy);
        // Differs from the 5060 that a zero port would give, so the "proxy for 3" row proves that
        // the configured port is used.
        c.srv_proxy_port = 5061;
        c.registrar_addr = KX::String(r.registrar);
        c.backup_proxy_addr = KX::String(r.backup);
        KXConfigManager::instance()->net_config().domain = KX::String(r.domain);
        KXProfileManager* m = Make(r.stun);
        EXPECT_EQ(FromOf(m->GetProfile(0u)), r.from0) << r.name;
        EXPECT_EQ(FromOf(m->GetProfile(3u)), r.from3) << r.name;
        EXPECT_EQ(FromOf(m->GetProfile(4u)), r.from4) << r.name;
        EXPECT_EQ(ContactOf(m->GetProfile(0u)), r.contact) << r.name;
        // Holds for the STUN row as well: the public address reaches From and Contact but not the
        // transport.
        EXPECT_STREQ(m->GetProfile(0u)->pTransport->pIp, "10.1.2.3") << r.name;
        EXPECT_EQ(m->GetProfile(0u)->pTransport->dPort, 5070) << r.name;
    }
}

TEST_F(Profiles, ContactWithoutUserWhenDeviceIdIsTheMacAndNoProxy)
{
    // The id equals the MAC address but no proxy is set, so the Contact has neither display name
    // nor user. Setting a proxy below brings both back with the same id.
    KXConfigManager::instance()->sip_config().device_id = KX::String(mac.c_str());
    EXPECT_EQ(ContactOf(Make()->GetProfile(0u)), "<sip:10.1.2.3:5070>");
    KXConfigManager::instance()->sip_config().srv_proxy_addr = KX::String("px.example");
    EXPECT_EQ(ContactOf(Make()->GetProfile(0u)), "\"" + mac + "\" <sip:" + mac + "@10.1.2.3:5070>");
}

// A proxy without a port (the list exhausted) is reached on 5060.
TEST_F(Profiles, ProxyPortZeroMeans5060)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.srv_proxy_addr = KX::String("px.example");
    c.srv_proxy_port = 0;
    KXProfileManager* m = Make();
    EXPECT_EQ(m->GetProxyAddr(0), "px.example");
    // Reads the port from the profile itself, because GetProxyAddr returns only the host.
    EXPECT_EQ(m->GetProfile(0u)->pOutboundProxy->dPort, 5060);
}

TEST_F(Profiles, ProxyAndRegistrarPerProfileAndUpdates)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.srv_proxy_addr = KX::String("px.example");
    c.srv_proxy_port = 5061;
    c.backup_proxy_addr = KX::String("bk.example");
    KXProfileManager* m = Make();
    // No registrar is configured, so the proxy fills both roles for profiles 0 to 3.
    for (unsigned n = 0; n < 4; ++n) {
        EXPECT_EQ(m->GetProxyAddr(n), "px.example") << n;
        EXPECT_EQ(m->GetRegistrarAddr(n), "px.example") << n;
        EXPECT_EQ(m->GetProfile(n)->pOutboundProxy->dPort, 5061) << n;
    }
    // The backup likewise serves profile 4 as both proxy and registrar, with its own port 5090.
    EXPECT_EQ(m->GetProxyAddr(4), "bk.example");
    EXPECT_EQ(m->GetRegistrarAddr(4), "bk.example");
    EXPECT_EQ(m->GetProfile(4u)->pRegistrar->dPort, 5090);

    // A null address reports success and changes nothing, so the port 1 passed with it must have
    // no effect.
    EXPECT_TRUE(m->SetOutboundProxy(0, nullptr, 1));
    EXPECT_EQ(m->GetProxyAddr(0), "px.example");
    EXPECT_TRUE(m->SetOutboundProxy(0, "10.9.9.9", 5999));
    EXPECT_TRUE(m->SetRegistrar(3, "10.8.8.8", 5998));
    EXPECT_TRUE(m->SetRegistrar(3, nullptr, 1));
    EXPECT_EQ(m->GetProxyAddr(0), "10.9.9.9");
    EXPECT_EQ(m->GetProfile(0u)->pOutboundProxy->dPort, 5999);
    EXPECT_EQ(m->GetRegistrarAddr(3), "10.8.8.8");
    // Profile 1 still has the configured proxy: an update touches just the profile that is named.
    EXPECT_EQ(m->GetProxyAddr(1), "px.example");
    // Numbers past 4 are refused with false.
    EXPECT_FALSE(m->SetOutboundProxy(5, "10.9.9.9", 1));
    EXPECT_FALSE(m->SetRegistrar(7, "10.9.9.9", 1));
}

TEST_F(Profiles, RegistrarBeatsProxyForProfilesZeroToThree)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.srv_proxy_addr = KX::String("px.example");
    c.registrar_addr = KX::String("reg.example");
    KXProfileManager* m = Make();
    // Both servers are set: registration goes to the registrar on 5080, while the outbound proxy
    // stays the proxy.
    for (unsigned n = 0; n < 4; ++n) {
        EXPECT_EQ(m->GetRegistrarAddr(n), "reg.example") << n;
        EXPECT_EQ(m->GetProfile(n)->pRegistrar->dPort, 5080) << n;
        EXPECT_EQ(m->GetProxyAddr(n), "px.example") << n;
    }
    // Profile 4 does not fall back to the main proxy or registrar, so without a backup it has
    // neither.
    EXPECT_EQ(m->GetProfile(4u)->pOutboundProxy, nullptr);
    EXPECT_EQ(m->GetProfile(4u)->pRegistrar, nullptr);
}

}  // namespace
