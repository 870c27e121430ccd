// Tests of the line session's outgoing call: the request URI, To and destination of the INVITE,
// the escaped destination, refused destinations, paging and the encryption of a dialled call.
#include "call/session_flow_fixture.h"

// ---- outgoing call ----

namespace {
// Checks BuildCallTarget directly against a table, then drives whole calls through MakeCall and
// the hook event and reads back what reached the SIP layer, the call object, the event list and
// the call log. The fp and ui objects of the fixture record these effects and supply the settings.
// Each dial starts from clean SIP and event records, while the call log and settings carry over
// within a test. Tests that dial twice clear the session in between.
struct TargetCase {
    const char* destination;
    const char* domain;
    uint16_t default_port;
    const char* text;
    const char* number;
    uint16_t port;
    const char* name;
    bool ignored;
};
// The last five rows probe the port: 0 and an empty port are ignored in favour of the default, 1
// and 65535 are the accepted ends of the range, and 65536 is ignored again. The ignored port still
// stands in number but not in text.
const TargetCase kTargets[] = {
    {"1234", "pbx.example", 5060, "1234@pbx.example", "1234@pbx.example", 5060, "1234", false},
    {"1234", "", 5060, "1234", "1234", 5060, "1234", false},
    {"sip:bob@192.0.2.5:5080", "pbx.example", 5060, "bob@192.0.2.5", "bob@192.0.2.5:5080", 5080, "bob", false},
    {"SIP:bob@192.0.2.5", "pbx.example", 5070, "bob@192.0.2.5", "bob@192.0.2.5", 5070, "bob", false},
    {"bob", "pbx.example", 5060, "bob@pbx.example", "bob@pbx.example", 5060, "bob", false},
    {"bob", "", 5060, "bob", "bob", 5060, "bob", false},
    {"bob@h:0", "", 5060, "bob@h", "bob@h:0", 5060, "bob", true},
    {"bob@h:", "", 5070, "bob@h", "bob@h:", 5070, "bob", true},
    {"bob@h:1", "", 5060, "bob@h", "bob@h:1", 1, "bob", false},
    {"bob@h:65535", "", 5060, "bob@h", "bob@h:65535", 65535, "bob", false},
    {"bob@h:65536", "", 5060, "bob@h", "bob@h:65536", 5060, "bob", true},
};
}  // namespace

class OutgoingTest : public FlowTest {
protected:
    // Starts from Dialing because MakeCall posts its progress event only when the state is not yet
    // Trying. The null display name makes the session derive the party from the destination.
    void dial(const char* destination, int purpose = KXSession::CP_ORDINARY)
    {
        s1->SetState(S_State_Dialing);
        s1->SetCallPurpose(purpose);
        fp.sip.clear();
        ui.events.clear();
        s1->MakeCall(destination, nullptr, nullptr);
    }
    // The To header and request URI of the INVITE the session built.
    std::string to() const
    {
        // The most recently made call object is read, so a dial must have got as far as creating
        // one.
        Sdf_st_callObject* c = fp.made.back();
        Sdf_st_error err;
        Sdf_st_nameInfo* info = nullptr;
        if (!sdf_ivk_uaGetToInfoFromCallObject(c, &info, &err) || info == nullptr)
            return "";
        std::string s = std::string(info->pName ? info->pName : "") + " " + (info->pAddress ? info->pAddress : "") +
            ":" + std::to_string(info->dPort);
        sdf_ivk_uaFreeNameInfo(info);
        return s;
    }
    std::string dest() const
    {
        // Empty when the call never got a destination transport.
        Sdf_st_transportInfo* d = fp.made.back()->pCommonInfo->pDestInfo;
        return d ? std::string(d->pIp ? d->pIp : "") + ":" + std::to_string(d->dPort) : "";
    }
};

TEST_F(OutgoingTest, CallTargetBuildsTheRequestUriPortAndName)
{
    for (const TargetCase& c : kTargets) {
        const CallTarget t = KXSession::BuildCallTarget(c.destination, false, c.domain, c.default_port);
        EXPECT_STREQ(t.text.c_str(), c.text) << c.destination;
        EXPECT_STREQ(t.number.c_str(), c.number) << c.destination;
        EXPECT_EQ(t.port, c.port) << c.destination;
        EXPECT_STREQ(t.name.c_str(), c.name) << c.destination;
        EXPECT_EQ(t.port_ignored, c.ignored) << c.destination;
    }
    // A given display name leaves the name to the caller.
    EXPECT_STREQ(KXSession::BuildCallTarget("bob", true, "", 5060).name.c_str(), "");
}

TEST_F(OutgoingTest, DigitsGoToTheProxyHost)
{
    dial("1234");
    EXPECT_EQ(s1->GetState(), S_State_Trying);
    EXPECT_EQ(sip(), "MakeCall 16384 - RTP/AVP -");
    EXPECT_EQ(to(), "\"1234\" 1234@pbx.example:5060");
    EXPECT_EQ(dest(), "pbx.example:5060");
    // The event value is the failure code, so 0 stands for progress; the refused destinations
    // below yield "2/5".
    EXPECT_EQ(ui.events, (std::vector<std::string> {"2/0"}));
    // The log gets the number as dialled, without the domain that was added for the request.
    EXPECT_EQ(fp.lists, (std::vector<std::string> {"dialed 1234 1234"}));
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "1234");
}

TEST_F(OutgoingTest, DnsSrvUsesTheProxyAddressSetting)
{
    fp.numbers["USE_DNS_SRV"] = 1;
    fp.texts["PROXY_ADDR"] = "srv.example";
    dial("1234");
    EXPECT_EQ(to(), "\"1234\" 1234@srv.example:5060");
}

// Tests both sides of the boundary: 1024 is still replaced by 5060, 1025 is used as it is.
TEST_F(OutgoingTest, ProxyPortAbove1024OtherThan5060IsTheDefault)
{
    fp.proxy_port = 1024;
    dial("1234");
    EXPECT_EQ(dest(), "pbx.example:5060");
    s1->ClearSession();
    fp.proxy_port = 1025;
    dial("1234");
    EXPECT_EQ(dest(), "pbx.example:1025");
}

TEST_F(OutgoingTest, AnAddressWithPortKeepsItsHostAndPort)
{
    dial("sip:bob@192.0.2.5:5080");
    EXPECT_EQ(to(), "\"bob\" bob@192.0.2.5:5080");
    EXPECT_EQ(dest(), "192.0.2.5:5080");
    s1->ClearSession();
    output();
    // Port 0 is not usable, so the call goes to the same host on the default port and a warning
    // tells the user which one.
    dial("bob@192.0.2.5:0");
    EXPECT_EQ(dest(), "192.0.2.5:5060");
    EXPECT_NE(output().find("Ignoring port value. Set to default 5060. Session 1."), std::string::npos);
}

// The leading '@' is dropped and the space becomes "%20" in the destination, while the party's
// name and number are decoded again.
TEST_F(OutgoingTest, DestinationIsEscapedAndThePartyShowsItPlain)
{
    dial("@bob smith");
    EXPECT_STREQ(s1->GetDestination(), "bob%20smith");
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "bob smith");
    EXPECT_STREQ(s1->GetRemoteParty().number().c_str(), "bob smith");
}

// Covers three separate refusals: bytes above 0x7F, which can't be escaped, an empty destination,
// and 600 digits against the limit of 511. In the first and last nothing may reach the SIP layer.
TEST_F(OutgoingTest, RefusedDestinationsFailWithCode5)
{
    dial("b\xC3\xA9");
    EXPECT_EQ(s1->GetState(), S_State_Error);
    EXPECT_EQ(s1->GetFailureCode(), 5);
    EXPECT_EQ(sip(), "");
    EXPECT_EQ(ui.events, (std::vector<std::string> {"2/5"}));
    // The name is the raw text, though the destination was refused.
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "b\xC3\xA9");
    s1->ClearSession();
    dial("");
    EXPECT_EQ(s1->GetState(), S_State_Error);
    EXPECT_EQ(s1->GetFailureCode(), 5);
    s1->ClearSession();
    dial(std::string(600, '1').c_str());
    EXPECT_EQ(s1->GetState(), S_State_Error);
    EXPECT_EQ(sip(), "");
}

// The log entry is written before the SIP layer is asked, so it survives the failure.
TEST_F(OutgoingTest, AFailedInviteStillListsTheDialledNumber)
{
    fp.make_ok = false;
    dial("1234");
    EXPECT_EQ(s1->GetState(), S_State_Error);
    EXPECT_EQ(s1->GetFailureCode(), 5);
    EXPECT_EQ(fp.lists, (std::vector<std::string> {"dialed 1234 1234"}));
}

TEST_F(OutgoingTest, PagingDialsTheExtensionOfTheGroup)
{
    fp.texts["PAGE_EXTENSION"] = "*8";
    dial("sales", KXSession::CP_PAGING);
    // The prefix "*8" is followed by the extension that the settings give for "sales", here "42".
    EXPECT_STREQ(s1->GetDestination(), "*842");
    EXPECT_STREQ(s1->GetRemoteParty().name_.c_str(), "sales");
    // Only ordinary calls go to the list of dialled numbers.
    EXPECT_TRUE(fp.lists.empty());
    s1->ClearSession();
    // A group without an extension leaves the bare prefix, which is still dialled.
    dial("nobody", KXSession::CP_PAGING);
    EXPECT_STREQ(s1->GetDestination(), "*8");
}

// Goes through the hook event rather than MakeCall, so the session itself chooses encryption.
// Policy 1 gives a plain call with RTP/AVP on port 16384; policy 0 gives RTP/SAVP on the encrypted
// port 16386.
TEST_F(OutgoingTest, HookWithDnisDialsAndPolicyDecidesEncryption)
{
    fp.encryption = 1;
    HookEvent plain(BN_HOOK, "1234", HookEvent::Line {1});
    s1->NotifyHookEvent(plain);
    EXPECT_EQ(sip(), "MakeCall 16384 - RTP/AVP -");
    EXPECT_FALSE(s1->IsEncrypted());
    s1->ClearSession();
    fp.sip.clear();
    fp.encryption = 0;
    ui.events.clear();
    HookEvent secure(BN_HOOK, "1234", HookEvent::Line {1});
    s1->NotifyHookEvent(secure);
    EXPECT_EQ(sip(), "MakeCall 16386 - RTP/SAVP -");
    EXPECT_TRUE(ui.has("19/0"));
}
