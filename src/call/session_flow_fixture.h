// The line session's flow fixture for tests: a port that records what the session asks of the
// session manager, the UI's telephony events, and received INVITEs as call objects.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
    static const char* names[] = {
        "BYE", "CANCEL", "INVITE hold", "INVITE retrieve", "INVITE enc-on", "INVITE enc-off", "NOTIFY"};
    return m >= 0 && m <= 6 ? names[m] : "?";
}

// Records what the session asks of the session manager, as short texts in order.
class FlowPort : public SwitchPort {
public:
    std::vector<std::string> sip;
    std::vector<Sdf_st_callObject*> table;
    std::vector<std::string> posted;  // hook events for the dispatch thread: "hook <button> <origin> <line>"
    std::vector<std::unique_ptr<KX::TimerEvent>> timers;
    int controller_idle = 0;  // times the session controller was told no line is active
    std::map<std::string, int> numbers;
    std::map<std::string, std::string> texts;
    std::vector<std::string> lists;  // "received|missed|dialed|parked <number> <name>"
    int registration = 0;
    bool from_proxy = true;
    bool from_peer = false;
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
    std::string server_origin;  // the SDP origin of the received request
    std::function<void()> throw_on_send;  // run before a request is recorded
    void GetServerSdpOrigin(Sdf_st_callObject*, KX::String& origin) override { origin = server_origin.c_str(); }

    CallObjectRef FetchCallObject(Sdf_st_callObjectKey* key) override
    {
        for (Sdf_st_callObject* c : table)
            if (c->pCommonInfo->pKey == key ||
                (key->pCallId && c->pCommonInfo->pKey->pCallId && !strcmp(key->pCallId, c->pCommonInfo->pKey->pCallId)))
                return CallObjectRef(c);
        return CallObjectRef();
    }
    bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b) override
    {
        return a == b || (a->pCallId && b->pCallId && !strcmp(a->pCallId, b->pCallId));
    }
    bool SendRequestWith(
        Sdf_st_callObject*, int method, KXSession*, const KX::SipHeaderList* headers, const char* body) override
    {
        if (throw_on_send)
            throw_on_send();
        std::string s = method_name(method);
        if (headers)
            for (const auto& h : *headers)
                s += " [" + h.text + "/" + std::to_string(h.kind) + "]";
        if (body)
            s += std::string(" ") + body;
        sip.push_back(s);
        return send_ok;
    }
    bool SendRequest(Sdf_st_callObject* call, int method, KXSession* session) override
    {
        return SendRequestWith(call, method, session, nullptr, nullptr);
    }
    bool MakeCall(CallObjectRef held, uint16_t port, const char* addr, const char* proto, const char* mikey,
        const KX::SipHeaderList* headers) override
    {
        std::string s =
            "MakeCall " + std::to_string(port) + " " + (addr ? addr : "-") + " " + proto + " " + (*mikey ? mikey : "-");
        if (headers)
            for (const auto& h : *headers)
                s += " [" + h.text + "]";
        sip.push_back(s);
        if (!make_ok)
            return false;  // the object goes with the handle, as the session manager lets it go
        // The table keeps the creator's reference, as the session manager's does.
        Sdf_st_callObject* call = held.release();
        made.push_back(call);
        table.push_back(call);
        return true;
    }
    void Send200ToInvite(Sdf_st_callObject*, bool hold) override { sip.push_back(hold ? "200 hold" : "200"); }
    void SendErrorResponse(Sdf_st_callObject*, const char*, int code) override { sip.push_back(std::to_string(code)); }
    void SendTracedResponse(Sdf_st_callObject*, const char*, int code) override { sip.push_back(std::to_string(code)); }
    void Send2XXResponse(Sdf_st_callObject*, const char* method, int code) override
    {
        sip.push_back(std::to_string(code) + " " + method);
        // As in the SIP stack, the answer becomes the server transaction's message: the NOTIFY's body is gone.
        if (std::string(method) == "NOTIFY")
            notify_body.clear();
    }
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
    void AddReceivedCall(PartyRecord& p, timeval*) override
    {
        lists.push_back("received " + std::string(p.number().c_str()));
    }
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
    bool IsFromPeerOf(Sdf_st_callObject*, Sdf_st_callObject*) override { return from_peer; }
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
        line = status_line.c_str();
        return true;
    }
    std::string status_line = "SIP/2.0 200 OK\r\n";  // of the last answer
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
        else if (auto* b = dynamic_cast<ButtonEvent*>(event))
            posted.push_back("button " + std::to_string(b->GetButton()) + " " + std::to_string(b->GetState()));
        event->release();
    }
    void AddTimer(KX::TimerEvent* event) override { timers.emplace_back(event); }
    void SetControllerIdle() override { ++controller_idle; }
    KX::String PagingGroupExtension(const char* name) override
    {
        return KX::String(std::string(name) == "sales" ? "42" : "");
    }
    // The settings by their names in the sections, numbers and texts as the test stores them.
    int number(const char* key) { return numbers.count(key) ? numbers[key] : 0; }
    KX::String text(const char* key) { return KX::String(texts.count(key) ? texts[key].c_str() : ""); }
    int ExtCallAnswer() override { return number("EXT_CALL_ANSWER"); }
    int IntCallAnswer() override { return number("INT_CALL_ANSWER"); }
    int VireoCallAnswer() override { return number("VIREO_CALL_ANSWER"); }
    int IntCallDisconnect() override { return number("INT_CALL_DISCONNECT"); }
    bool DistinctiveRing() override { return number("DISTINCTIVE_RING") != 0; }
    int DisplayEvents() override { return number("DISPLAY_EVENTS"); }
    bool UseDnsSrv() override { return number("USE_DNS_SRV") != 0; }
    KX::String CallParkExtension() override { return text("CALL_PARK_EXTENSION"); }
    KX::String PageExtension() override { return text("PAGE_EXTENSION"); }
    KX::String ProxyAddr() override { return text("PROXY_ADDR"); }
    bool ProfileProxy(int, KX::String& host, uint16_t& port) override
    {
        host = proxy_host.c_str();
        port = proxy_port;
        return proxy;
    }
    void PostKey(int tkey, int button) override { keys.push_back(std::to_string(tkey) + "/" + std::to_string(button)); }
    void ReplaceSrcByDst(int tone, int, int, int ms) override
    {
        sip.push_back("tone " + std::to_string(tone) + " " + std::to_string(ms));
    }
    void PlayOnce(int tone, int, int) override { sip.push_back("once " + std::to_string(tone)); }
    uint16_t GetRtpMediaPort(int32_t, bool encrypted) override { return encrypted ? 16386 : 16384; }
    std::vector<Sdf_st_callObject*> made;
};

// Keeps the telephony events posted to the UI: "type/code", park events as "park id/code" (then
// " name" when the event carries the parked party's name).
class UIEvents : public KX::UIPort {
public:
    std::vector<std::string> events;
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool) override
    {
        if (auto* p = dynamic_cast<ParkEvent*>(event))
            events.push_back(std::string("park ") + p->getParkId().c_str() + "/" + std::to_string(p->getFailureCode()) +
                (p->getPartyName().empty() ? "" : " " + std::string(p->getPartyName().c_str())));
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

// A received request decoded into a fresh call object (the caller frees it).
Sdf_st_callObject* decoded_call(const std::string& text)
{
    Sdf_st_callObject* co = nullptr;
    Sdf_st_error err;
    EXPECT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    sdf_ivk_uaDecodeMessage(co, text.data(), static_cast<Sdf_ty_u32bit>(text.size()), 0x20, nullptr, &err);
    return co;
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
    Sdf_st_callObject* incoming(
        const char* callId, const char* from = "\"Alice\"", const char* fromTag = "ft1", const char* toTag = "")
    {
        Sdf_st_callObject* co = decoded_call(invite_text(callId, from, fromTag, toTag));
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
    static SdpMediaInfo media(
        const char* addr, int port, int direction = 3, bool encrypted = false, const char* mikey = "")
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
