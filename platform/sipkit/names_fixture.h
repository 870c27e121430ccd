// Test fixture of requests addressed to host names: a scripted name server whose names answer when the
// test lets them, and the kit's profile with calls and dialogs whose requests go to a name.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sipkit/call_internal.h"
#include "sipkit/kit_fixture.h"

namespace {

// The name server of the tests: a name answers (its addresses, none for a failure) once its gate is open;
// a lookup still waiting after 10 s gives up, so that a kit that asked on the sender's thread fails the
// test instead of hanging it.
struct NameServer {
    std::mutex m;
    std::condition_variable changed;
    std::map<std::string, std::vector<in_addr_t>> answers;
    std::set<std::string> open;
    std::map<std::string, int> asked, answered;
    std::map<std::string, int> passed;  // the lookups of the name, in the order asked, let through alone
    std::map<std::string, std::vector<in_addr_t>> passedAnswers;
    bool all = false;
};
NameServer& server()
{
    static NameServer* s = new NameServer;  // lookups may outlive a test
    return *s;
}

std::vector<in_addr_t> lookup(const std::string& host)
{
    NameServer& s = server();
    std::unique_lock<std::mutex> g(s.m);
    const int ticket = ++s.asked[host];
    s.changed.notify_all();
    auto passes = [&] { return ticket <= s.passed[host]; };
    s.changed.wait_for(g, std::chrono::seconds(10), [&] { return s.all || s.open.count(host) > 0 || passes(); });
    ++s.answered[host];
    s.changed.notify_all();
    return passes() ? s.passedAnswers[host] : s.answers[host];
}

struct Names : Kit {
    void SetUp() override
    {
        Kit::SetUp();
        NameServer& s = server();
        {
            std::lock_guard<std::mutex> g(s.m);
            s.answers.clear();
            s.open.clear();
            s.asked.clear();
            s.answered.clear();
            s.passed.clear();
            s.passedAnswers.clear();
            s.all = false;
        }
        sipkit::setNameLookup(lookup);
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> g(server().m);
            server().all = true;
            server().changed.notify_all();
        }
        // The lookups still running end before the kit closes.
        EXPECT_TRUE(idle());
        sipkit::setNameLookup(nullptr);
        Kit::TearDown();
    }
    // The name's answer (none: it fails), given at once or when its gate opens (closed till then).
    void answer(const std::string& host, const char* address, bool now = true)
    {
        std::lock_guard<std::mutex> g(server().m);
        server().answers[host] = address ? std::vector<in_addr_t> {inet_addr(address)} : std::vector<in_addr_t> {};
        if (now)
            server().open.insert(host);
        else
            server().open.erase(host);
        server().changed.notify_all();
    }
    // Lets the name's first lookup (and only it) answer the address.
    void passFirst(const std::string& host, const char* address)
    {
        std::lock_guard<std::mutex> g(server().m);
        server().passed[host] = 1;
        server().passedAnswers[host] = {inet_addr(address)};
        server().changed.notify_all();
    }
    bool waitAnswered(const std::string& host, int times)
    {
        std::unique_lock<std::mutex> g(server().m);
        return server().changed.wait_for(g, std::chrono::seconds(5), [&] { return server().answered[host] >= times; });
    }
    // Waits until no more than `running` lookups run (each other one has handed its answer to the
    // requests that waited).
    bool idle(size_t running = 0)
    {
        std::unique_lock<std::mutex> g(server().m);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sipkit::lookupsRunning() > running && std::chrono::steady_clock::now() < deadline)
            server().changed.wait_for(g, std::chrono::milliseconds(1));
        return sipkit::lookupsRunning() == running;
    }
    int asked(const std::string& host)
    {
        std::lock_guard<std::mutex> g(server().m);
        return server().asked[host];
    }
    int answered(const std::string& host)
    {
        std::lock_guard<std::mutex> g(server().m);
        return server().answered[host];
    }
    bool waitAsked(const std::string& host, int times)
    {
        std::unique_lock<std::mutex> g(server().m);
        return server().changed.wait_for(g, std::chrono::seconds(5), [&] { return server().asked[host] >= times; });
    }
    // A call object with a request of that method to 200@host:5070 formed (an INVITE through MakeCall).
    Sdf_st_callObject* formTo(const std::string& host, const char* method = "OPTIONS")
    {
        Sdf_st_callObject* co = nullptr;
        const std::string to = "200@" + host;
        bool ok = sdf_ivk_uaInitCall(&co, &err) && sdf_ivk_uaSetInitDataInCallObject(co, profile, &err) &&
            sdf_ivk_uaStartTransaction(co, method, &err) && sdf_ivk_uaSetTo(co, "", to.c_str(), 5070, "sip", &err) &&
            (std::string(method) == "INVITE" ? sdf_ivk_uaMakeCall(co, &err)
                                             : sdf_ivk_uaMakeTransaction(method, co, &err));
        EXPECT_TRUE(ok) << err.ErrMsg;
        return co;
    }
    bool send(Sdf_st_callObject* co)
    {
        return sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err);
    }
    // A call placed to 127.0.0.1 whose 200 came from 198.51.100.9:5090 (from nowhere the kit knows when
    // not `fromSource`) with a Record-Route naming `route` (port 5080): the requests of its dialog go to
    // that host. Nothing acknowledged yet.
    Sdf_st_callObject* dialogThrough(const std::string& route, bool fromSource = true)
    {
        Sdf_st_callObject* co = formRequest("INVITE");
        if (co == nullptr || !send(co))
            return co;
        const std::string invite = fake::lastSent();
        auto field = [&](const std::string& key, size_t from) {
            std::string v = invite.substr(invite.find(key, from) + key.size());
            return v.substr(0, v.find_first_of(";\r"));
        };
        std::strcpy(okSource.dIpv4, "198.51.100.9");
        okSource.dPort = 5090;
        okText = response(200, "INVITE", 1, field("branch=", 0), field(";tag=", invite.find("\r\nFrom:")), "peer",
            field("Call-ID: ", 0), "Record-Route: <sip:" + route + ":5080;lr>\r\n");
        Sdf_st_callObject* ok = decode(okText, Sdf_en_valid, fromSource ? &okSource : nullptr);
        EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, ok, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&ok);
        return co;
    }
    std::string okText;  // the last dialog's 200, and where it came from
    SipTranspAddr okSource {};
    // Sends a request of the method in the call's dialog (after its last transaction is cleared).
    bool sendInDialog(Sdf_st_callObject* co, const char* method)
    {
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        return sdf_ivk_uaMakeTransaction(method, co, &err) && send(co);
    }
    bool ack(Sdf_st_callObject* co) { return sdf_ivk_uaFormRequest("ACK", co, &err) && send(co); }
    // A request outside any dialog to the host, whose name answers `address`: sent there, and its call
    // gone.
    void askOutside(const std::string& host, const char* address)
    {
        answer(host, address);
        const size_t before = sentCount();
        Sdf_st_callObject* co = formTo(host);
        EXPECT_TRUE(send(co)) << host;
        EXPECT_TRUE(fake::waitSent(before + 1)) << host;
        EXPECT_TRUE(idle());
        EXPECT_TRUE(sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err));
        sdf_ivk_uaFreeCallObject(&co);
    }
    // dialogThrough(route), whose name answers `address`, with its ACK sent.
    Sdf_st_callObject* acknowledgedThrough(const std::string& route, const char* address)
    {
        answer(route, address);
        Sdf_st_callObject* co = dialogThrough(route);
        const size_t invite = sentCount();
        EXPECT_TRUE(ack(co)) << err.ErrMsg;
        EXPECT_TRUE(fake::waitSent(invite + 1));
        EXPECT_TRUE(idle());
        return co;
    }
    fake::Sent sent(size_t i)
    {
        std::lock_guard<std::mutex> g(fake::app().m);
        return i < fake::app().sent.size() ? fake::app().sent[i] : fake::Sent {};
    }
};

}  // namespace
