// Tests of the line session's call flows: the state and event table, outgoing calls and the
// request URI, incoming calls, re-INVITEs, release, failure with the encryption retry, transfer,
// park and redirection.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "call/call_test_port.h"
#include "call/session.h"
#include "call/session_timers.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/upper_ports.h"
#include "sipkit/call.h"
#include "sipkit/message.h"
#include "sipkit/sipkit.h"

namespace {

const char* method_name(int m)
{
    static const char* names[] = {"BYE", "CANCEL", "INVITE hold", "INVITE retrieve", "INVITE enc-on", "INVITE enc-off", "NOTIFY"};
    return m >= 0 && m <= 6 ? names[m] : "?";
}

// Records what the session asks of the session manager, as short texts in order.
class FlowPort : public SwitchPort {
public:
    std::vector<std::string> sip;
    std::vector<Sdf_st_callObject*> table;
    std::vector<std::string> posted;  // hook events for the dispatch thread: "hook <button> <origin> <line>"
    std::vector<std::unique_ptr<KX::TimerEvent>> timers;
    std::map<std::string, int> numbers;
    std::map<std::string, std::string> texts;
    std::vector<std::string> lists;  // "received|missed|dialed|parked <number> <name>"
    int registration = 0;
    bool from_proxy = true;
    bool send_ok = true;
    bool make_ok = true;
    bool proxy = true;
    std::string proxy_host = "pbx.example";
    uint16_t proxy_port = 5060;
    std::string answer_tag;  // empty: unknown
    std::string notify_body;
    std::string redirect;
    std::string replaces[3];
    std::string asserted;
    std::vector<std::string> keys;  // posted keys

    Sdf_st_callObject* FetchCallObject(Sdf_st_callObjectKey* key) override
    {
        for (Sdf_st_callObject* c : table)
            if (c->pCommonInfo->pKey == key ||
                (key->pCallId && c->pCommonInfo->pKey->pCallId && !strcmp(key->pCallId, c->pCommonInfo->pKey->pCallId)))
                return c;
        return nullptr;
    }
    bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b) override
    {
        return a == b || (a->pCallId && b->pCallId && !strcmp(a->pCallId, b->pCallId));
    }
    bool SendRequestWith(Sdf_st_callObject*, int method, KXSession*, const KX::SipHeaderList* headers, const char* body) override
    {
        std::string s = method_name(method);
        if (headers)
            for (const auto& h : *headers)
                s += " [" + h.text + "/" + std::to_string(h.kind) + "]";
        if (body)
            s += std::string(" ") + body;
        sip.push_back(s);
        return send_ok;
    }
    bool MakeCall(Sdf_st_callObject* call, uint16_t port, const char* addr, const char* proto, const char* mikey,
                  const KX::SipHeaderList* headers) override
    {
        std::string s = "MakeCall " + std::to_string(port) + " " + (addr ? addr : "-") + " " + proto + " " + (*mikey ? mikey : "-");
        if (headers)
            for (const auto& h : *headers)
                s += " [" + h.text + "]";
        sip.push_back(s);
        if (!make_ok) {
            sdf_ivk_uaFreeCallObject(&call);
            return false;
        }
        made.push_back(call);
        table.push_back(call);
        return true;
    }
    void Send200ToInvite(Sdf_st_callObject*, bool hold) override { sip.push_back(hold ? "200 hold" : "200"); }
    void SendErrorResponse(Sdf_st_callObject*, const char*, int code) override { sip.push_back(std::to_string(code)); }
    void SendTracedResponse(Sdf_st_callObject*, const char*, int code) override { sip.push_back(std::to_string(code)); }
    void Send2XXResponse(Sdf_st_callObject*, const char* method, int code) override { sip.push_back(std::to_string(code) + " " + method); }
    void SendAck(Sdf_st_callObject*) override { sip.push_back("ACK"); }
    bool SendRefer(Sdf_st_callObject*, const char* referTo) override
    {
        sip.push_back(std::string("REFER ") + referTo);
        return send_ok;
    }
    void DeleteCallFromHash(Sdf_st_callObject* call) override
    {
        sip.push_back("delete");
        for (auto it = table.begin(); it != table.end(); ++it)
            if (*it == call) {
                table.erase(it);
                break;
            }
    }
    void AddDelayedRequest(int kind, Sdf_st_callObject*) override { sip.push_back("delayed " + std::to_string(kind)); }
    void AddReceivedCall(PartyRecord& p, timeval*) override { lists.push_back("received " + std::string(p.number().c_str())); }
    void AddMissedCall(PartyRecord& p) override { lists.push_back("missed " + std::string(p.number().c_str())); }
    void AddDialedCall(PartyRecord& p, timeval*) override
    {
        lists.push_back("dialed " + std::string(p.number().c_str()) + " " + p.name_.c_str());
    }
    void AddParkedCall(PartyRecord& p) override
    {
        lists.push_back("parked " + std::string(p.number().c_str()) + " " + p.name_.c_str());
    }
    int GetRegistrationStatus() override { return registration; }
    int GetPrimaryRegistrationStatus() override { return registration; }
    bool GetUnknownHeader(Sdf_st_callObject*, const char* name, KX::String& value) override
    {
        if (std::string(name) != "P-Asserted-Identity" || asserted.empty())
            return false;
        value = asserted.c_str();
        return true;
    }
    bool IsFromProxy(Sdf_st_callObject*) override { return from_proxy; }
    bool GetReplaces(Sdf_st_callObject*, KX::String& id, KX::String& to, KX::String& from) override
    {
        if (replaces[0].empty())
            return false;
        id = replaces[0].c_str();
        to = replaces[1].c_str();
        from = replaces[2].c_str();
        return true;
    }
    KX::String GetCallRedirectUrl(Sdf_st_callObject*) override { return KX::String(redirect.c_str()); }
    bool GetStatusLine(Sdf_st_callObject*, KX::String& line) override
    {
        line = "SIP/2.0 200 OK\r\n";
        return true;
    }
    bool GetNotifyBody(Sdf_st_callObject*, KX::String& body) override
    {
        body = notify_body.c_str();
        return !notify_body.empty();
    }
    bool GetAnswerToTag(Sdf_st_callObject*, KX::String& tag) override
    {
        tag = answer_tag.c_str();
        return !answer_tag.empty();
    }
    void PostSessionEvent(KXEvent* event) override
    {
        if (auto* h = dynamic_cast<HookEvent*>(event))
            posted.push_back("hook " + std::to_string(h->GetHook()) + " " + std::to_string(h->GetOrigin()) + " " +
                             std::to_string(h->GetAssocLine()));
        event->release();
    }
    void AddTimer(KX::TimerEvent* event) override { timers.emplace_back(event); }
    KX::String PagingGroupExtension(const char* name) override { return KX::String(std::string(name) == "sales" ? "42" : ""); }
    int SettingNumber(const char* key) override { return numbers.count(key) ? numbers[key] : 0; }
    KX::String SettingText(const char* key) override { return KX::String(texts.count(key) ? texts[key].c_str() : ""); }
    bool ProfileProxy(int, KX::String& host, uint16_t& port) override
    {
        host = proxy_host.c_str();
        port = proxy_port;
        return proxy;
    }
    void PostKey(int tkey, int button) override { keys.push_back(std::to_string(tkey) + "/" + std::to_string(button)); }
    void ReplaceSrcByDst(int tone, int, int, int ms) override { sip.push_back("tone " + std::to_string(tone) + " " + std::to_string(ms)); }
    void PlayOnce(int tone, int, int) override { sip.push_back("once " + std::to_string(tone)); }
    uint16_t GetRtpMediaPort(int32_t, bool encrypted) override { return encrypted ? 16386 : 16384; }
    std::vector<Sdf_st_callObject*> made;
};

// Keeps the telephony events posted to the UI: "type/code", park events as "park id/code".
class UIEvents : public KX::UIPort {
public:
    std::vector<std::string> events;
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool) override
    {
        if (auto* p = dynamic_cast<ParkEvent*>(event))
            events.push_back(std::string("park ") + p->getParkId().c_str() + "/" + std::to_string(p->getFailureCode()));
        else if (auto* t = dynamic_cast<TelephonyEvent*>(event))
            events.push_back(std::to_string(t->getType()) + "/" + std::to_string(t->getFailureCode()));
        event->release();
    }
    bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

std::string invite_text(const char* callId, const char* from, const char* fromTag, const char* toTag)
{
    std::string to = "To: <sip:100@192.0.2.7>";
    if (toTag && *toTag)
        to += std::string(";tag=") + toTag;
    return std::string("INVITE sip:100@192.0.2.7 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK") + callId +
           "\r\nMax-Forwards: 70\r\nFrom: " + from + " <sip:200@192.0.2.9>;tag=" + fromTag + "\r\n" + to +
           "\r\nCall-ID: " + callId + "\r\nCSeq: 1 INVITE\r\nContact: <sip:200@192.0.2.9>\r\nContent-Length: 0\r\n\r\n";
}

class FlowTest : public CallTest<KXSession> {
protected:
    void SetUp() override
    {
        KX::SetUIPort(&ui);
        CallTest<KXSession>::SetUp();
        KX::SetCallControlPort(&fp);
        s1 = make(1);
        s2 = make(2);
        ui.events.clear();
    }
    void TearDown() override
    {
        s1.reset();
        s2.reset();
        fp.timers.clear();
        for (Sdf_st_callObject* c : owned)
            sdf_ivk_uaFreeCallObject(&c);
        for (Sdf_st_callObject* c : fp.made)
            sdf_ivk_uaFreeCallObject(&c);
        CallTest<KXSession>::TearDown();
        KX::SetUIPort(nullptr);
    }
    std::unique_ptr<KXSession> make(uint8_t line) override { return std::make_unique<KXSession>(line); }

    // A received INVITE as a call object in the table.
    Sdf_st_callObject* incoming(const char* callId, const char* from = "\"Alice\"", const char* fromTag = "ft1",
                                const char* toTag = "")
    {
        const std::string text = invite_text(callId, from, fromTag, toTag);
        Sdf_st_callObject* co = nullptr;
        Sdf_st_error err;
        EXPECT_TRUE(sdf_ivk_uaInitCall(&co, &err));
        sdf_ivk_uaDecodeMessage(co, text.data(), static_cast<Sdf_ty_u32bit>(text.size()), 0x20, nullptr, &err);
        owned.push_back(co);
        fp.table.push_back(co);
        return co;
    }
    // Line 1 holding a call in the given state, active.
    Sdf_st_callObject* line_in(SessionState state)
    {
        Sdf_st_callObject* co = incoming("main-1", "\"Alice\"", "ft1", "tt1");
        Sdf_st_callObjectKey* key = nullptr;
        Sdf_st_error err;
        EXPECT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(co, &key, &err));
        s1->SetCallKey(key);
        s1->SetActive(true);
        hc->SetLineState(1, LS_ACTIVE, false);
        s1->SetState(state);
        fp.sip.clear();
        ui.events.clear();
        return co;
    }
    static SdpMediaInfo media(const char* addr, int port, int direction = 3, bool encrypted = false, const char* mikey = "")
    {
        SdpMediaInfo m;
        m.address.sin_family = AF_INET;
        m.address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, addr, &m.address.sin_addr);
        m.direction = direction;
        m.encrypted = encrypted;
        m.mikey = mikey;
        m.payload_type = 0;
        m.origin = "o=peer 1 1 IN IP4 192.0.2.9";
        return m;
    }
    std::string sip() const
    {
        std::string s;
        for (const auto& x : fp.sip)
            s += (s.empty() ? "" : "; ") + x;
        return s;
    }

    UIEvents ui;
    FlowPort fp;
    std::vector<Sdf_st_callObject*> owned;
};

}  // namespace

// ---- the state and event table ----

namespace {
enum Ev { HOOK, CONF, HOLD, PARK, DIGIT, REINV_HOLD, REINV_RESUME, ACK, R180, R183, R200, REINV_200, CANCEL };
const char* ev_name(Ev e)
{
    static const char* n[] = {"Hook", "Conf", "Hold", "Park", "Digit", "ReInviteHold", "ReInviteResume", "Ack",
                              "R180", "R183", "R200", "ReInvite200", "Cancel"};
    return n[e];
}
struct Cell {
    SessionState state;
    Ev event;
    SessionState after;
    const char* sip;  // what the session sent, "; " between
};

// Expected cells: each row is one state and one event of the table (-- cells leave state and SIP alone).
const Cell kCells[] = {
    // hook
    {S_State_Uninitialized, HOOK, S_State_Uninitialized, ""},
    {S_State_Idle, HOOK, S_State_Dialing, ""},
    {S_State_Idle_Reserved, HOOK, S_State_Dialing, ""},
    {S_State_Error, HOOK, S_State_Idle, ""},
    {S_State_Dialing, HOOK, S_State_Idle, ""},
    {S_State_Trying, HOOK, S_State_Idle, "CANCEL; delayed 1"},
    {S_State_Ringing, HOOK, S_State_Ringing, "200"},
    {S_State_Early_Media, HOOK, S_State_Idle, "CANCEL; delayed 1"},
    {S_State_In_Call, HOOK, S_State_Idle, "BYE"},
    {S_State_Call_End, HOOK, S_State_Idle, ""},
    {S_State_On_Hold, HOOK, S_State_Trans_To_Off_Hold, "INVITE retrieve [Korvan-Data: hold=off;/43]"},
    {S_State_Trans_To_On_Hold, HOOK, S_State_Idle, "delayed 2"},
    {S_State_Trans_To_Off_Hold, HOOK, S_State_Idle, "delayed 2"},
    {S_State_Far_End_Hold, HOOK, S_State_Idle, "BYE"},
    {S_State_Conference_Hold, HOOK, S_State_In_Call, ""},
    {S_State_Encrypt_Trans, HOOK, S_State_Idle, "delayed 2"},
    // BN_CONF
    {S_State_Uninitialized, CONF, S_State_Uninitialized, ""},
    {S_State_Idle, CONF, S_State_Dialing, ""},
    {S_State_Error, CONF, S_State_Error, ""},
    {S_State_Dialing, CONF, S_State_Dialing, ""},
    {S_State_Trying, CONF, S_State_Trying, ""},
    {S_State_Ringing, CONF, S_State_Ringing, "200"},
    {S_State_Early_Media, CONF, S_State_Early_Media, ""},
    {S_State_In_Call, CONF, S_State_In_Call, ""},
    {S_State_Call_End, CONF, S_State_Call_End, ""},
    {S_State_On_Hold, CONF, S_State_Trans_To_Off_Hold, "INVITE retrieve [Korvan-Data: hold=off;/43]"},
    {S_State_Trans_To_On_Hold, CONF, S_State_Trans_To_On_Hold, ""},
    {S_State_Far_End_Hold, CONF, S_State_Far_End_Hold, ""},
    {S_State_Conference_Hold, CONF, S_State_In_Call, ""},
    {S_State_Encrypt_Trans, CONF, S_State_Encrypt_Trans, ""},
    // BN_HOLD
    {S_State_Idle, HOLD, S_State_Idle, ""},
    {S_State_Trying, HOLD, S_State_Trying, ""},
    {S_State_Ringing, HOLD, S_State_Ringing, ""},
    {S_State_Early_Media, HOLD, S_State_Early_Media, ""},
    {S_State_In_Call, HOLD, S_State_Trans_To_On_Hold, "INVITE hold [Korvan-Data: hold=on;/43]"},
    {S_State_Far_End_Hold, HOLD, S_State_Trans_To_On_Hold, "INVITE hold [Korvan-Data: hold=on;/43]"},
    {S_State_On_Hold, HOLD, S_State_Trans_To_Off_Hold, "INVITE retrieve [Korvan-Data: hold=off;/43]"},
    {S_State_Trans_To_Off_Hold, HOLD, S_State_Trans_To_Off_Hold, ""},
    {S_State_Conference_Hold, HOLD, S_State_In_Call, ""},
    // BN_PARK: only In_Call parks
    {S_State_In_Call, PARK, S_State_In_Call, "REFER Refer-To: sip:*7@pbx.example"},
    {S_State_Far_End_Hold, PARK, S_State_Far_End_Hold, ""},
    {S_State_Ringing, PARK, S_State_Ringing, ""},
    {S_State_On_Hold, PARK, S_State_On_Hold, ""},
    // re-INVITE: hold and resume change state only from In_Call and Far_End_Hold
    {S_State_Idle, REINV_HOLD, S_State_Idle, "200 hold"},
    {S_State_In_Call, REINV_HOLD, S_State_Far_End_Hold, "200 hold"},
    {S_State_Far_End_Hold, REINV_HOLD, S_State_Far_End_Hold, "200 hold"},
    {S_State_On_Hold, REINV_HOLD, S_State_On_Hold, "200 hold"},
    {S_State_Far_End_Hold, REINV_RESUME, S_State_In_Call, "200"},
    {S_State_In_Call, REINV_RESUME, S_State_In_Call, "200"},
    {S_State_Ringing, REINV_RESUME, S_State_Ringing, "200"},
    // ACK
    {S_State_Ringing, ACK, S_State_In_Call, ""},
    {S_State_In_Call, ACK, S_State_In_Call, ""},
    {S_State_Idle, ACK, S_State_Idle, ""},
    {S_State_Conference_Hold, ACK, S_State_Conference_Hold, ""},
    // 180
    {S_State_Trying, R180, S_State_Trying, ""},
    {S_State_Early_Media, R180, S_State_Early_Media, ""},
    {S_State_Idle, R180, S_State_Idle, ""},
    {S_State_In_Call, R180, S_State_In_Call, ""},
    // 183 with SDP
    {S_State_Trying, R183, S_State_Early_Media, ""},
    {S_State_Ringing, R183, S_State_Ringing, ""},
    {S_State_In_Call, R183, S_State_In_Call, ""},
    // 200 to the INVITE
    {S_State_Trying, R200, S_State_In_Call, "ACK"},
    {S_State_Early_Media, R200, S_State_In_Call, "ACK"},
    {S_State_Uninitialized, R200, S_State_Uninitialized, "ACK; BYE"},
    {S_State_Idle, R200, S_State_Idle, "ACK; BYE"},
    {S_State_Ringing, R200, S_State_Ringing, "ACK; BYE"},
    {S_State_Dialing, R200, S_State_Dialing, "ACK; BYE"},
    {S_State_In_Call, R200, S_State_In_Call, "ACK"},  // the confirmed dialog's 2xx again
    {S_State_On_Hold, R200, S_State_On_Hold, "ACK"},
    // 200 to a re-INVITE
    {S_State_Trans_To_On_Hold, REINV_200, S_State_On_Hold, "ACK"},
    {S_State_Trans_To_Off_Hold, REINV_200, S_State_In_Call, "ACK"},
    {S_State_Encrypt_Trans, REINV_200, S_State_In_Call, "ACK"},
    {S_State_In_Call, REINV_200, S_State_In_Call, "ACK"},
    {S_State_Trying, REINV_200, S_State_Trying, "ACK"},
    // CANCEL
    {S_State_Ringing, CANCEL, S_State_Idle, "487"},
    {S_State_In_Call, CANCEL, S_State_In_Call, ""},
    {S_State_Far_End_Hold, CANCEL, S_State_Far_End_Hold, ""},
    {S_State_Trying, CANCEL, S_State_Trying, ""},
    {S_State_Idle, CANCEL, S_State_Idle, ""},
    {S_State_On_Hold, CANCEL, S_State_On_Hold, ""},
    // digits
    {S_State_Early_Media, DIGIT, S_State_Early_Media, ""},
    {S_State_In_Call, DIGIT, S_State_In_Call, ""},
    {S_State_Ringing, DIGIT, S_State_Ringing, ""},
};

void PrintTo(const Cell& c, std::ostream* os)
{
    *os << session_state_name(c.state) << " + " << ev_name(c.event);
}

class StateEventTable : public FlowTest, public ::testing::WithParamInterface<Cell> {};

}  // namespace

TEST_P(StateEventTable, Cell)
{
    const Cell& c = GetParam();
    fp.answer_tag = "ft1";  // the peer's tag of the line's dialog
    Sdf_st_callObject* call = line_in(c.state);
    SdpMediaInfo hold = media("0.0.0.0", 4000, 3);
    SdpMediaInfo resume = media("192.0.2.9", 4002, 3);
    SdpMediaInfo early = media("192.0.2.9", 4004, 3);
    switch (c.event) {
    case HOOK: {
        HookEvent e(BN_HOOK, nullptr, HookEvent::Line{1});
        s1->NotifyHookEvent(e);
        break;
    }
    case CONF:
    case HOLD:
    case PARK:
    case DIGIT: {
        fp.muted = true;  // a muted line sends digits without its media running
        const int b = c.event == CONF ? BN_CONF : c.event == HOLD ? BN_HOLD : c.event == PARK ? BN_PARK : BN_FIVE;
        ButtonEvent e(b, 1);
        s1->NotifyButtonEvent(e);
        break;
    }
    case REINV_HOLD: s1->NotifyReInvite(call, &hold); break;
    case REINV_RESUME: s1->NotifyReInvite(call, &resume); break;
    case ACK: s1->NotifyAck(call, nullptr); break;
    case R180: s1->NotifyCallRinging(call); break;
    case R183: s1->NotifyEarlyMedia(call, &early); break;
    case R200: s1->NotifyCallAccepted(call, nullptr); break;
    case REINV_200: s1->NotifyReInviteAccepted(call, nullptr); break;
    case CANCEL: s1->NotifyCancel(call); break;
    }
    EXPECT_EQ(s1->GetState(), c.after) << session_state_name(c.after);
    EXPECT_EQ(sip(), c.sip);
    if (c.event == DIGIT) {
        EXPECT_EQ(fp.dtmf, c.state == S_State_Ringing ? std::vector<std::string>{} : std::vector<std::string>{"05"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, StateEventTable, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                             std::string n = session_state_name(info.param.state);
                             if (info.param.state == S_State_Early_Media)
                                 n = "S_State_Early_Media";
                             return n.substr(8) + "_" + ev_name(info.param.event) + "_" + std::to_string(info.index);
                         });
