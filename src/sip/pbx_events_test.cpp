// The PBX event dialog against a UDP peer playing the PBX: reading event bodies, the events and the
// phone's answers, refusals outside the dialog or from another address, the answers to the phone's
// own NOTIFYs (queue order, activation, challenges, paging groups) and the refresh.
#include <deque>

#include "config/kx_config_manager.h"
#include "runtime/upper_ports.h"
#include "sip/pbx_events.h"
#include "sip/remote_keys.h"
#include "sip/sender_test_env.h"
#include "sip/subscriptions.h"

namespace {

std::string WithZero(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

class PbxEventBody : public Runtime_Test { };

TEST_F(PbxEventBody, SectionReader)
{
    struct Row {
        const char* body;
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"[EVENT]\r\nname=korvan.event.phone.status\r\n[DND]\r\ndnd=on\r\n", "dnd", "dnd", "on"},
        {"[event]\nname = x\n", "event", "name", "x"},
        {"[event]\n\tname\t=\t v \n", "event", "name", "v "},
        {"[event]\nName=x\n", "event", "name", ""},
        {"[event]\nname=a\nname=b\n", "event", "name", "a"},
        {"[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n", "a", "k", "1"},
        {"[a]\n[b]\nk=2\n[a]\nk=3\n", "a", "k", ""},
        {"[x]\nk=v=w\n", "x", "k", "v=w"},
        {"[x]\nk=v", "x", "k", "v"},
        {" [x]\nk=v\n", "x", "k", ""},
        {"[x]junk\nk=1\n", "x", "k", "1"},
        {"[x\nk=1\n", "x", "k", ""},
        {"[x]\r\rk=1\r", "x", "k", "1"},
        {"[x]\n=v\nk\nk=2\n", "x", "k", "2"},
        {"[x]\nk=1\n", "y", "k", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::string(GetIniValue(r.body, r.section, r.key).c_str()), r.value) << r.body;

    // 100 entries of 20 characters: 21 bytes each of the 1023, so the first 48 only; a shorter
    // entry after them still fits in the room left.
    std::string groups = "[event]\nname=korvan.event.paging.groups\n[paging_groups]\n";
    for (int i = 0; i < 100; ++i)
        groups += "group_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=12345678901\n";
    IniEntries entries = ReadIniSection(groups.c_str(), "paging_groups");
    ASSERT_EQ(entries.size(), 48u);
    EXPECT_EQ(entries.back().first, "group_47");
    groups += "z=1\n";
    entries = ReadIniSection(groups.c_str(), "paging_groups");
    ASSERT_EQ(entries.size(), 49u);
    EXPECT_EQ(entries.back(), std::make_pair(std::string("z"), std::string("1")));
}

TEST_F(PbxEventBody, KeyNames)
{
    ButtonNameTable table;
    EXPECT_EQ(table.Size(), 34u);
    const std::pair<const char*, int> rows[] = {{"Button_dig_1", BN_ONE}, {"Button_dig_0", BN_ZERO}, {"*", BN_STAR},
        {"#", BN_POUND}, {"Hook", BN_HOOK2}, {"F", BN_FUNC}, {"Up", BN_UP}, {"Down2", BN_DOWN2}, {"Mute", BN_MUTE},
        {"Park", BN_PARK}, {"Down", -1}, {"hold", -1}, {"", -1}, {"Button_dig_10", -1}, {"BN_HOOK", -1}};
    for (const auto& [name, code] : rows)
        EXPECT_EQ(table.Find(name), code) << name;
    EXPECT_EQ(
        std::string(kCapabilitiesAnswer).substr(std::string(kCapabilitiesAnswer).size() - 18), ";button_emulation;");
    for (unsigned e : {3600u, 600u, 599u, 1u, 0u})
        EXPECT_EQ(KXSessionManager::RefreshPeriod(e), e == 3600 ? 3300u : e == 600 ? 300u : e == 599 ? 299u : 0u) << e;
}

// The application's side the PBX's events reach, recorded.
struct PbxSignalling : KX::SignallingPort {
    bool SetLocation(const char* location, const char* zone) override
    {
        locations.push_back(std::string(location) + "|" + zone);
        return true;
    }
    bool OpenDebugTerminal(bool open) override
    {
        terminal.push_back(open);
        return open_result;
    }
    std::vector<std::string> locations;
    std::vector<bool> terminal;
    bool open_result = true;
};

struct RecordingUI : KX::UIPort {
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool) override
    {
        std::lock_guard<std::mutex> g(m);
        if (auto* p = dynamic_cast<PagingGroupsEvent*>(event))
            seen.push_back(std::string("paging ") + (p->HasGroups() ? "1" : "0"));
        else if (auto* t = dynamic_cast<TelephonyEvent*>(event))
            seen.push_back("tel " + std::to_string(t->getType()));
        event->release();
    }
    // The events posted so far, after waiting (up to 5 s) for at least n.
    std::vector<std::string> take(size_t n = 0)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> g(m);
                if (seen.size() >= n)
                    return std::exchange(seen, {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    std::mutex m;
    std::vector<std::string> seen;
};

class PbxNotifies : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        KXConfigManager::instance()->sip_config().subscription_expires = 1800;
        KXConfigManager::instance()->locations().loc_list.clear();
        profiles->SetOutboundProxy(3, "127.0.0.1", peer.port);
        profiles->SetOutboundProxy(0, "127.0.0.1", peer.port);
        KX::SetSignallingPort(&signalling);
        KX::SetUIPort(&ui);
    }
    void TearDown() override
    {
        SenderTest::TearDown();
        KX::SetSignallingPort(nullptr);
        KX::SetUIPort(nullptr);
    }
    // The SUBSCRIBE answered 200 (the dialog's tags: the phone's From tag, the PBX's "peer1").
    void Subscribe()
    {
        manager->SetPrimaryRegistrationStatus(0);
        ASSERT_TRUE(manager->SendSubscribe());
        subscribe = NextFromPeer("SUBSCRIBE ");
        Reply(subscribe, 200, "OK");
        ASSERT_EQ(NextEvent(), "completed");
    }
    // A NOTIFY of the PBX in the dialog (or with another Call-ID / tags), sent from the peer.
    std::string Notify(const std::string& body, const std::string& call_id = "", const std::string& from_tag = "peer1",
        bool to_tag = true, uint16_t via_port = 0)
    {
        std::string to = HeaderOf(subscribe, "From");
        if (!to_tag)
            to = to.substr(0, to.find(";tag="));
        std::string from = HeaderOf(subscribe, "To");
        from = from.substr(0, from.find(";tag=")) + (from_tag.empty() ? "" : ";tag=" + from_tag);
        const int n = ++cseq;
        return "NOTIFY sip:phone@127.0.0.1:" + std::to_string(port) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(via_port ? via_port : peer.port) +
            ";branch=z9hG4bKpbx" + std::to_string(peer.port) + "-" + std::to_string(n) + "\r\nFrom: " + from +
            "\r\nTo: " + to + "\r\nCall-ID: " + (call_id.empty() ? HeaderOf(subscribe, "Call-ID") : call_id) +
            "\r\nCSeq: " + std::to_string(n) + " NOTIFY\r\nContact: <sip:pbx@127.0.0.1:" + std::to_string(peer.port) +
            ">\r\nEvent: korvan.event\r\nSubscription-State: active\r\nMax-Forwards: 70\r\n" +
            (body.empty() ? "" : "Content-Type: text/plain\r\n") + "Content-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
    }
    // Sends the request from the peer (or another socket) and returns the phone's answer to it.
    std::string Exchange(const std::string& request, UdpPeer* from = nullptr, int wait_ms = 5000)
    {
        (from ? from : &peer)->send(request, port);
        const std::string cseq_line = HeaderOf(request, "CSeq");
        for (int i = 0; i < 20; ++i) {
            std::string m = (from ? from : &peer)->receive(wait_ms);
            if (m.empty())
                return "";
            if (m.compare(0, 8, "SIP/2.0 ") == 0 && HeaderOf(m, "CSeq") == cseq_line)
                return m;
            backlog.push_back(m);
        }
        return "";
    }
    // The next message from the phone starting with start (the backlog first).
    std::string NextFromPeer(const std::string& start, int wait_ms = 5000)
    {
        for (auto it = backlog.begin(); it != backlog.end(); ++it) {
            if (it->compare(0, start.size(), start) == 0) {
                std::string m = *it;
                backlog.erase(it);
                return m;
            }
        }
        for (int i = 0; i < 20; ++i) {
            std::string m = peer.receive(wait_ms);
            if (m.empty())
                return "";
            if (m.compare(0, start.size(), start) == 0)
                return m;
        }
        return "";
    }
    static int Status(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(8, 3)) : 0; }
    // The controller's notes since the last call.
    std::vector<std::string> Notes()
    {
        std::vector<std::string> all = controller->snapshot();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(noted, all.size())), all.end());
        noted = all.size();
        events = all.size();
        return fresh;
    }
    // A 2xx or error answer from the peer to the phone's NOTIFY, with a text/plain body.
    void ReplyText(const std::string& request, int code, const std::string& reason, const std::string& body)
    {
        std::string r = Answer(request, code, reason);
        r.replace(r.find("PORT"), 4, std::to_string(peer.port));
        r.replace(r.find("Content-Length: 0"), 17,
            "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()));
        peer.send(r + body, port);
    }
    Sdf_st_callObject* Dialog() { return manager->GetSubscriptionCall(); }

    std::string subscribe;
    std::deque<std::string> backlog;
    int cseq = 0;
    size_t noted = 0;
    PbxSignalling signalling;
    RecordingUI ui;
};

TEST_F(PbxNotifies, EventsAndTheirAnswers)
{
    Subscribe();
    const std::string error_head = "[event]\nname=korvan.event.phone.action\nerror_code=";
    struct Row {
        std::string body;
        int status;
        std::string answer;  // the 200's body without its zero byte; "" none
        std::vector<std::string> notes;
    } rows[] = {
        {"[event]\nname=korvan.event.phone.status\n[capabilities]\ncapabilities=list\n", 200, kCapabilitiesAnswer, {}},
        {"[EVENT]\r\nname=korvan.event.phone.status\r\n[DND]\r\ndnd=on\r\n", 200, "", {"dnd 1"}},
        {"[event]\nname = korvan.event.phone.status\n[dnd]\ndnd=off\n[mute]\nmute=on\n", 200, "", {"dnd 0", "mute 1"}},
        {"[event]\nname=korvan.event.phone.status\n[mute]\nmute=maybe\n", 200, "", {}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nbutton=Hold\n", 200, "", {"press 25"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nbutton=Button_dig_5\n", 200, "", {"press 4"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nbutton=Hook\n", 200, "", {"press 13"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nbutton=Down\n", 200,
            error_head + "501\nerror_string=Button not implemented in hardware\n", {}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nbutton=hold\n", 200,
            error_head + "501\nerror_string=Button not implemented in hardware\n", {}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nbutton=Park\ntalon_call_id=c1\nhold=on\n", 200, "",
            {"press 36"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\ntalon_call_id=c1\nhold=maybe\n", 200,
            error_head + "606\nerror_string=Undefined error\n", {}},
        {"[event]\nname=korvan.event.phone.action\n[action]\ntalon_call_id=c1\nhold=on\n", 200, "", {"hold c1 on"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\ntalon_call_id=c1\nhold=on\nencryption=off\n", 200, "",
            {"encrypt c1 off"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\ntalon_call_id=c1\ndisconnect_call=conference\n", 200, "",
            {"disconnect c1 conference"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\ntalon_call_id=c2\nanswer_call=speaker\n", 200, "",
            {"answer c2 speaker"}},
        {"[event]\nname=korvan.event.phone.action\n[action]\nhold=on\n", 200,
            error_head + "606\nerror_string=Undefined error\n", {}},
        {"[event]\nname=korvan.event.nonsense\n", 200,
            "[event]\nname=korvan.event.nonsense\nerror_code=606\nerror_string=Undefined error\n", {}},
        {"[event]\nfoo=1\n", 200, "[event]\nname=Unknown\nerror_code=606\nerror_string=Undefined error\n", {}},
        {"[event]\nName=korvan.event.phone.status\n[dnd]\ndnd=on\n", 200,
            "[event]\nname=Unknown\nerror_code=606\nerror_string=Undefined error\n", {}},
        {"[event]\nname=korvan.event.call.silent_mon\nsupervisor_uri=sip:sup@127.0.0.1\ntalon_call_id=c9\n", 200,
            "[event]\nname=korvan.event.call.silent_mon\nerror_code=515\nerror_string=No such call\n",
            {"monitor sip:sup@127.0.0.1 c9"}},
        {"[event]\nname=korvan.event.call.barge_in\nsupervisor_uri=sip:sup@127.0.0.1\n", 200,
            "[event]\nname=korvan.event.call.barge_in\nerror_code=606\nerror_string=Undefined error\n", {}},
        {"[event]\nname=korvan.event.user.login\n", 200, "", {}},
        {"[event]\nname=korvan.event.nonsense\nname=korvan.event.acd.logout\n", 200, "", {}},
        {"[event]\nname=korvan.event.phone.status\n[location]\nname=Lobby\ntimezone=USR+2:00\n", 200, "", {}},
        {"[nothing]\nx=1\n", 606, "", {}},
    };
    Notes();
    for (const Row& r : rows) {
        const std::string answer = Exchange(Notify(r.body));
        EXPECT_EQ(Status(answer), r.status) << r.body;
        EXPECT_EQ(BodyOf(answer), r.answer.empty() ? "" : WithZero(r.answer)) << r.body;
        EXPECT_EQ(Notes(), r.notes) << r.body;
    }
    EXPECT_EQ(signalling.locations, std::vector<std::string> {"Lobby|USR+2:00"});
    EXPECT_FALSE(manager->NeedToAskLocation());
}

TEST_F(PbxNotifies, OutsideTheDialogOrFromAnotherAddressNothingChanges)
{
    const std::string dnd = "[event]\nname=korvan.event.phone.status\n[dnd]\ndnd=on\n";
    const std::string debug = "[event]\nname=korvan.event.phone.debug\naccess=open\n";
    Subscribe();
    Notes();
    EXPECT_EQ(Status(Exchange(Notify(dnd, "other-call-id"))), 481);
    EXPECT_EQ(Status(Exchange(Notify(dnd, "", "forged"))), 481);
    EXPECT_EQ(Status(Exchange(Notify(dnd, "", ""))), 481) << "no From tag";
    EXPECT_EQ(Status(Exchange(Notify(debug, "", "peer1", false))), 481) << "no To tag: not the dialog";
    // The right dialog from another address of the host: the datagram's source counts.
    UdpPeer stranger(0, INADDR_LOOPBACK + 1);
    ASSERT_TRUE(stranger.ok);
    EXPECT_EQ(Status(Exchange(Notify(dnd, "", "peer1", true, stranger.port), &stranger)), 403);
    EXPECT_EQ(Status(Exchange(Notify(debug, "", "peer1", true, stranger.port), &stranger)), 403);
    EXPECT_EQ(Status(Exchange(Notify("", "", "peer1", true, stranger.port), &stranger)), 403);
    EXPECT_TRUE(Notes().empty());
    EXPECT_TRUE(signalling.terminal.empty());
    EXPECT_FALSE(manager->IsRefreshArmed());
    EXPECT_FALSE(manager->IsPbxSubscriptionRequest(nullptr));
    // The PBX itself is heard.
    EXPECT_EQ(Status(Exchange(Notify(dnd))), 200);
    EXPECT_EQ(Notes(), std::vector<std::string> {"dnd 1"});
    // Without a subscription no NOTIFY of the package is the PBX's.
    manager->DeleteCallFromHash(Dialog());
    manager->ClearSubscription();
    EXPECT_EQ(Status(Exchange(Notify(dnd))), 481);
    EXPECT_TRUE(Notes().empty());
}

TEST_F(PbxNotifies, DebugEventOpensTheTerminalWithItsOwnLogin)
{
    Subscribe();
    KXConfigManager::instance()->general_info().debug_sockets = false;
    EXPECT_EQ(BodyOf(Exchange(Notify("[event]\nname=korvan.event.phone.debug\naccess=open\nsave_config=yes\n"))), "");
    EXPECT_TRUE(KXConfigManager::instance()->general_info().debug_sockets);
    signalling.open_result = false;
    EXPECT_EQ(BodyOf(Exchange(Notify("[event]\nname=korvan.event.phone.debug\naccess=open\n"))),
        WithZero("[event]\nname=korvan.event.phone.debug\nerror_code=606\nerror_string=Undefined error\n"));
    Exchange(Notify("[event]\nname=korvan.event.phone.debug\naccess=closed\nsave_config=yes\n"));
    EXPECT_FALSE(KXConfigManager::instance()->general_info().debug_sockets);
    EXPECT_EQ(signalling.terminal, (std::vector<bool> {true, true, false}));
}

TEST_F(PbxNotifies, QueuedNotifiesGoOutOneAtATimeAndActivateTheSubscription)
{
    Subscribe();
    EXPECT_EQ(manager->GetSubscriptionState(), SUB_STATE_PENDING) << "a 200 to the SUBSCRIBE activates nothing";
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    controller->dnd = true;
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    const std::string first = NextFromPeer("NOTIFY ");
    EXPECT_NE(BodyOf(first).find("dnd=off"), std::string::npos);
    EXPECT_TRUE(peer.receive(100).empty()) << "the second waits for the first's answer";
    Reply(first, 403, "Forbidden");
    const std::string second = NextFromPeer("NOTIFY ");
    EXPECT_NE(BodyOf(second).find("dnd=on"), std::string::npos);
    EXPECT_EQ(manager->GetSubscriptionState(), SUB_STATE_ACTIVE) << "any answer to a status activates";
    Reply(second, 200, "OK");
    ASSERT_TRUE(manager->SendLoginNotify(false, "[event]\nname=korvan.event.user.login\n"));
    const std::string login = NextFromPeer("NOTIFY ");
    output();
    Reply(login, 486, "Busy Here");
    for (int i = 0; i < 500 && manager->PendingNotifies().Size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->PendingNotifies().Size(), 0u) << "answered records leave the queue";
    EXPECT_NE(output().find("Unknown transaction type."), std::string::npos);

    // A NOTIFY that gets no answer (the time-out) makes the subscription inactive and leaves the queue.
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    NextFromPeer("NOTIFY ");
    EXPECT_EQ(manager->PendingNotifies().Size(), 1u);
    EXPECT_TRUE(manager->ProcessPendingNotify(Dialog(), 2, false));
    EXPECT_EQ(manager->GetSubscriptionState(), SUB_STATE_INACTIVE);
    EXPECT_EQ(manager->PendingNotifies().Size(), 0u);
    EXPECT_NE(manager->GetSubscriptionCall(), nullptr) << "the dialog is kept";
    // An answer with no record of its call changes nothing.
    Sdf_st_callObject* other = NewCall();
    EXPECT_FALSE(manager->ProcessPendingNotify(other, 0, false));
    sdf_ivk_uaFreeCallObject(&other);
    EXPECT_EQ(manager->PendingNotifies().Size(), 0u);
}

// A NOTIFY queued while the answer to the one before it is being taken is never left behind nor sent
// twice: it goes out after that answer, or at once when the answer came first. The rounds move the new
// NOTIFY across the time the answer takes.
TEST_F(PbxNotifies, NotifyQueuedAsTheAnswerArrivesGoesOutOnce)
{
    Subscribe();
    manager->SetSubscriptionState(SUB_STATE_ACTIVE);
    for (int round = 0; round < 60; ++round) {
        ASSERT_TRUE(manager->UpdatePhoneStatus(false));
        const std::string status = NextFromPeer("NOTIFY ");
        ASSERT_NE(BodyOf(status).find("phone.status"), std::string::npos) << round << status;
        Reply(status, 200, "OK");
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10 * round);
        while (std::chrono::steady_clock::now() < until) { }
        ASSERT_TRUE(manager->SendLoginNotify(false, "[event]\nname=korvan.event.user.login\n"));
        const std::string login = NextFromPeer("NOTIFY ");
        ASSERT_NE(BodyOf(login).find("user.login"), std::string::npos) << round << login;
        Reply(login, 200, "OK");
        for (int i = 0; i < 500 && manager->PendingNotifies().Size() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(manager->PendingNotifies().Size(), 0u) << round;
    }
    EXPECT_TRUE(peer.receive(100).empty());
}

TEST_F(PbxNotifies, ChallengedNotifyGoesOutOnceMoreWithCredentials)
{
    sip_config& c = KXConfigManager::instance()->sip_config();
    c.device_id = KX::String("2001");
    c.auth_password = KX::String("pw-never-logged");
    Subscribe();
    manager->SetSubscriptionState(SUB_STATE_ACTIVE);
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    const std::string first = NextFromPeer("NOTIFY ");
    auto challenge = [&](const std::string& request) {
        std::string r = Answer(request, 401, "Unauthorized");
        r.replace(r.find("PORT"), 4, std::to_string(peer.port));
        r.replace(r.find("Content-Length: 0"), 17,
            "WWW-Authenticate: digest realm=\"pbx\", nonce=\"n1\"\r\nContent-Length: 0");
        peer.send(r, port);
    };
    output();
    challenge(first);
    const std::string again = NextFromPeer("NOTIFY ");
    EXPECT_NE(HeaderOf(again, "Authorization").find("username=\"2001\""), std::string::npos) << again;
    EXPECT_EQ(BodyOf(again), BodyOf(first));
    EXPECT_EQ(HeaderOf(again, "Call-ID"), HeaderOf(first, "Call-ID"));
    EXPECT_EQ(manager->PendingNotifies().Size(), 1u);
    // Challenged again: given up, the queue moves on.
    challenge(again);
    for (int i = 0; i < 500 && manager->PendingNotifies().Size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->PendingNotifies().Size(), 0u);
    EXPECT_EQ(output().find("pw-never-logged"), std::string::npos);
}

TEST_F(PbxNotifies, PagingGroupsAnswer)
{
    Subscribe();
    manager->SetSubscriptionState(SUB_STATE_ACTIVE);
    ASSERT_TRUE(manager->SendPagingGroupsRequest());
    ReplyText(NextFromPeer("NOTIFY "), 200, "OK",
        "[event]\nname=korvan.event.paging.groups\n[paging_groups]\nAll=900\nSales = 901\n");
    for (int i = 0; i < 500 && manager->PendingNotifies().Size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto groups = manager->GetPagingGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].first, "Sales");
    EXPECT_EQ(groups[1].second, "901");
    EXPECT_EQ(manager->GetPagingGroupExtension(KX::String("All")), "900");
    EXPECT_EQ(ui.take(1), std::vector<std::string> {"paging 1"});
    for (int code : {200, 486}) {
        ASSERT_TRUE(manager->SendPagingGroupsRequest());
        const std::string request = NextFromPeer("NOTIFY ");
        code == 200 ? ReplyText(request, 200, "OK", "[event]\nname=korvan.event.paging.groups\n")
                    : Reply(request, 486, "Busy Here");
        for (int i = 0; i < 500 && manager->PendingNotifies().Size() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(manager->GetPagingGroups().empty()) << code;
        EXPECT_EQ(ui.take(1), std::vector<std::string> {"paging 0"}) << code;
    }
}

TEST_F(PbxNotifies, NotifyWithoutBodyArmsOneRefreshAndReportsTheStatus)
{
    KXConfigManager::instance()->locations().add_location(KX::String("Lobby"), KX::String("USR+1:00"));
    Subscribe();
    // The first asks the user for a location (the PBX set none) and sends nothing.
    EXPECT_EQ(Status(Exchange(Notify(""))), 200);
    EXPECT_TRUE(manager->IsRefreshArmed());
    EXPECT_EQ(ui.take(1), std::vector<std::string> {"tel " + std::to_string(KX_Tel_SetLocation)});
    EXPECT_TRUE(manager->IsFirstSubscriptionDone());
    EXPECT_TRUE(peer.receive(100).empty());
    bool any = false;
    const long due = static_cast<DispatchTimerQueue&>(manager->timers()).next_due_ms(any);
    EXPECT_TRUE(any);
    EXPECT_GT(due, 1495 * 1000L) << "1800 s expiry: refresh after 1500 s";
    EXPECT_LE(due, 1500 * 1000L);
    // The next one reports the status; the armed refresh is not armed twice.
    EXPECT_EQ(Status(Exchange(Notify(""))), 200);
    const std::string status = NextFromPeer("NOTIFY ");
    EXPECT_EQ(BodyOf(status).substr(0, 40), "[event]\nname=korvan.event.phone.status\n[");
    EXPECT_LE(static_cast<DispatchTimerQueue&>(manager->timers()).next_due_ms(any), due);
    EXPECT_GT(static_cast<DispatchTimerQueue&>(manager->timers()).next_due_ms(any), due - 5000);
    EXPECT_TRUE(ui.take().empty());
}

TEST_F(PbxNotifies, RefreshSendsTheSubscribeAgain)
{
    KXConfigManager::instance()->sip_config().subscription_expires = 4;
    Subscribe();
    EXPECT_EQ(Status(Exchange(Notify(""))), 200);
    // Period 2 s, on the dispatch thread (the status NOTIFY is answered before).
    Reply(NextFromPeer("NOTIFY "), 200, "OK");
    const std::string refresh = NextFromPeer("SUBSCRIBE ");
    EXPECT_EQ(HeaderOf(refresh, "Call-ID"), HeaderOf(subscribe, "Call-ID"));
    EXPECT_EQ(BodyOf(refresh), WithZero("[event]\nname=korvan.event.*\nupdate_status = no\n"));
    for (int i = 0; i < 500 && manager->IsRefreshArmed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(manager->IsRefreshArmed());
}

TEST_F(PbxNotifies, UpdateRequestNeverHoldsTheDispatchThread)
{
    Subscribe();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(Exchange(Notify("[event]\nname=korvan.event.phone.status.update\n"))), 200);
    // The NOTIFY without body is answered at once, and its status activates the subscription.
    EXPECT_EQ(Status(Exchange(Notify(""))), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    const std::string status = NextFromPeer("NOTIFY ");
    EXPECT_EQ(manager->PendingNotifies().Size(), 1u) << "the asked-for status waits for the activation";
    Reply(status, 200, "OK");
    const std::string held = NextFromPeer("NOTIFY ");
    EXPECT_EQ(BodyOf(held), BodyOf(status));
    EXPECT_EQ(manager->GetSubscriptionState(), SUB_STATE_ACTIVE);
    // Invalidate: answered, then a new subscription on a new dialog.
    Reply(held, 200, "OK");
    EXPECT_EQ(Status(Exchange(Notify("[event]\nname=korvan.event.phone.status.invalidate\n"))), 200);
    const std::string unsubscribe = NextFromPeer("SUBSCRIBE ");
    EXPECT_EQ(HeaderOf(unsubscribe, "Expires"), "0");
    const std::string fresh = NextFromPeer("SUBSCRIBE ");
    EXPECT_NE(HeaderOf(fresh, "Call-ID"), HeaderOf(subscribe, "Call-ID"));
    EXPECT_EQ(BodyOf(fresh), WithZero("[event]\nname=korvan.event.*\nupdate_status = yes\n"));
}

}  // namespace
