// Requests addressed to host names: they wait for the name's lookup on its own thread, never on the
// sender's; answers are kept, failures back off, and every waiting request goes or times out.
#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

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
    ++s.asked[host];
    s.changed.notify_all();
    s.changed.wait_for(g, std::chrono::seconds(10), [&] { return s.all || s.open.count(host) > 0; });
    ++s.answered[host];
    return s.answers[host];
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
    // The name's answer (none: it fails), given at once or when its gate opens.
    void answer(const std::string& host, const char* address, bool now = true)
    {
        std::lock_guard<std::mutex> g(server().m);
        server().answers[host] = address ? std::vector<in_addr_t> {inet_addr(address)} : std::vector<in_addr_t> {};
        if (now)
            server().open.insert(host);
        server().changed.notify_all();
    }
    // Waits until no lookup runs (each has handed its answer to the requests that waited).
    bool idle()
    {
        std::unique_lock<std::mutex> g(server().m);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sipkit::lookupsRunning() > 0 && std::chrono::steady_clock::now() < deadline)
            server().changed.wait_for(g, std::chrono::milliseconds(1));
        return sipkit::lookupsRunning() == 0;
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
    fake::Sent sent(size_t i)
    {
        std::lock_guard<std::mutex> g(fake::app().m);
        return i < fake::app().sent.size() ? fake::app().sent[i] : fake::Sent {};
    }
};

// The request waits while the name is looked up, and goes to the answer when it comes: its
// retransmission counts from that send, and the request to an address beside it goes at once.
TEST_F(Names, RequestGoesToTheAnswerWhenItComes)
{
    Sdf_st_callObject* co = formTo("pbx.test", "INVITE");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(send(co)) << err.ErrMsg;
    ASSERT_TRUE(waitAsked("pbx.test", 1));
    EXPECT_EQ(answered("pbx.test"), 0);  // the send returned while the name server is silent
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_EQ(sipkit::namesWaiting(), 1u);
    SipTranspAddr where;
    EXPECT_FALSE(sdf_ivk_uaGetRequestDestination(co, &where, &err));  // not sent yet

    Sdf_st_callObject* other = formTo("127.0.0.1");
    ASSERT_TRUE(send(other));
    EXPECT_EQ(sentCount(), 1u);  // at once
    EXPECT_EQ(sent(0).text.rfind("OPTIONS sip:200@127.0.0.1:5070", 0), 0u);
    ASSERT_TRUE(sdf_ivk_uaClearTransaction(other, Sdf_en_uacTransaction, &err));

    fake::advance(3000);  // the wait is not the retransmission's
    EXPECT_EQ(sentCount(), 1u);
    answer("pbx.test", "192.0.2.7");
    ASSERT_TRUE(fake::waitSent(2));
    EXPECT_EQ(sent(1).text.rfind("INVITE sip:200@pbx.test:5070 SIP/2.0", 0), 0u);
    EXPECT_EQ(sent(1).host, "192.0.2.7");
    EXPECT_EQ(sent(1).port, 5070u);
    EXPECT_EQ(sent(1).at, 3000u);
    EXPECT_EQ(sipkit::namesWaiting(), 0u);
    fake::advance(499);
    EXPECT_EQ(sentCount(), 2u);
    fake::advance(1);
    ASSERT_EQ(sentCount(), 3u);
    EXPECT_EQ(sent(2).text, sent(1).text);
    EXPECT_EQ(sent(2).host, "192.0.2.7");
    ASSERT_TRUE(sdf_ivk_uaGetRequestDestination(co, &where, &err));
    EXPECT_STREQ(where.dIpv4, "192.0.2.7");
    EXPECT_EQ(where.dPort, 5070);
    sdf_ivk_uaFreeCallObject(&co);
    sdf_ivk_uaFreeCallObject(&other);
}

// Requests of a call that wait for one name go in the order they were sent; one whose transaction
// ended, or whose call went, while it waited never goes.
TEST_F(Names, WaitingRequestsKeepTheirOrderAndEndWithTheirTransaction)
{
    Sdf_st_callObject* co = formTo("pbx.test", "INVITE");
    ASSERT_TRUE(send(co));
    ASSERT_TRUE(sdf_ivk_uaCancelCall(co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pOverlapTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    Sdf_st_callObject* ended = formTo("pbx.test");
    ASSERT_TRUE(send(ended));
    ASSERT_TRUE(sdf_ivk_uaClearTransaction(ended, Sdf_en_uacTransaction, &err));
    Sdf_st_callObject* gone = formTo("pbx.test");
    ASSERT_TRUE(send(gone));
    sdf_ivk_uaFreeCallObject(&gone);
    EXPECT_EQ(sipkit::namesWaiting(), 4u);
    answer("pbx.test", "192.0.2.7");
    ASSERT_TRUE(fake::waitSent(2));
    EXPECT_EQ(sent(0).text.rfind("INVITE ", 0), 0u);
    EXPECT_EQ(sent(1).text.rfind("CANCEL ", 0), 0u);
    EXPECT_EQ(sent(1).host, "192.0.2.7");
    ASSERT_TRUE(idle());
    EXPECT_EQ(sipkit::namesWaiting(), 0u);
    EXPECT_EQ(sentCount(), 2u);
    sdf_ivk_uaFreeCallObject(&co);
    sdf_ivk_uaFreeCallObject(&ended);
}

// An answer is kept 60 s: requests in that time go at once without asking again; the first after it
// waits for a new lookup.
TEST_F(Names, AnswerIsKeptSixtySeconds)
{
    answer("pbx.test", "192.0.2.7");
    Sdf_st_callObject* first = formTo("pbx.test");
    ASSERT_TRUE(send(first));
    ASSERT_TRUE(fake::waitSent(1));
    sdf_ivk_uaFreeCallObject(&first);
    struct Row {
        uint64_t at;  // ms after the answer
        bool atOnce;
        int lookups;
    } rows[] = {{1, true, 1}, {59999, true, 1}, {60000, false, 2}};
    for (const Row& r : rows) {
        fake::app().now = r.at;
        const size_t before = sentCount();
        Sdf_st_callObject* co = formTo("pbx.test");
        ASSERT_TRUE(send(co)) << r.at;
        EXPECT_EQ(sentCount(), before + (r.atOnce ? 1 : 0)) << r.at;
        ASSERT_TRUE(fake::waitSent(before + 1)) << r.at;
        EXPECT_EQ(asked("pbx.test"), r.lookups) << r.at;
        EXPECT_EQ(sent(before).host, "192.0.2.7");
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// A name that does not resolve: its waiting request is reported timed out (the application's failure
// of an unanswered request), and for the back-off that follows a request to it fails at once, as a send
// to no destination, without asking again. The back-off starts at 2 s, doubles for each failure in a
// row up to 64 s, and starts anew after an answer.
TEST_F(Names, FailedNameTimesOutThenBacksOff)
{
    answer("gone.test", nullptr);
    const uint64_t backOffs[] = {2000, 4000, 8000, 16000, 32000, 64000, 64000};
    size_t timeouts = 0;
    int lookups = 0;
    for (uint64_t backOff : backOffs) {
        Sdf_st_callObject* co = formTo("gone.test");
        ASSERT_TRUE(send(co)) << backOff;  // waits
        ASSERT_TRUE(fake::waitTimeouts(++timeouts)) << backOff;
        EXPECT_EQ(asked("gone.test"), ++lookups);
        sdf_ivk_uaFreeCallObject(&co);
        fake::app().now += backOff - 1;
        co = formTo("gone.test");
        EXPECT_FALSE(send(co)) << backOff;
        EXPECT_EQ(err.errCode, Sdf_en_networkError);
        sdf_ivk_uaFreeCallObject(&co);
        fake::app().now += 1;
    }
    EXPECT_EQ(sentCount(), 0u);
    // An answer ends the back-off: the next failure backs off 2 s again.
    answer("gone.test", "192.0.2.9");
    Sdf_st_callObject* co = formTo("gone.test");
    ASSERT_TRUE(send(co));
    ASSERT_TRUE(fake::waitSent(1));
    sdf_ivk_uaFreeCallObject(&co);
    fake::app().now += 60000;
    answer("gone.test", nullptr);
    co = formTo("gone.test");
    ASSERT_TRUE(send(co));
    ASSERT_TRUE(fake::waitTimeouts(++timeouts));
    sdf_ivk_uaFreeCallObject(&co);
    fake::app().now += 2000;
    co = formTo("gone.test");
    EXPECT_TRUE(send(co)) << err.ErrMsg;  // asked again
    sdf_ivk_uaFreeCallObject(&co);
}

// A silent name server: the request waits no longer than Timer B (32 s), then times out; the late
// answer sends nothing.
TEST_F(Names, SilentNameServerEndsTheWaitAtTimerB)
{
    Sdf_st_callObject* co = formTo("slow.test", "INVITE");
    ASSERT_TRUE(send(co));
    ASSERT_TRUE(waitAsked("slow.test", 1));
    fake::advance(31999);
    EXPECT_TRUE(fake::app().timeouts.empty());
    fake::advance(1);
    ASSERT_TRUE(fake::waitTimeouts(1));
    answer("slow.test", "192.0.2.7");
    ASSERT_TRUE(idle());
    Sdf_st_callObject* next = formTo("slow.test");
    ASSERT_TRUE(send(next));
    ASSERT_TRUE(fake::waitSent(1));
    EXPECT_EQ(sent(0).text.rfind("OPTIONS ", 0), 0u);  // the INVITE that timed out never went
    sdf_ivk_uaFreeCallObject(&co);
    sdf_ivk_uaFreeCallObject(&next);
}

// Bounded: at most 4 names are looked up at once and 64 requests wait; past either a request fails
// at once as a send to no destination.
TEST_F(Names, WaitsAreBounded)
{
    std::vector<Sdf_st_callObject*> calls;
    for (const char* host : {"a.test", "b.test", "c.test", "d.test"}) {
        calls.push_back(formTo(host));
        ASSERT_TRUE(send(calls.back())) << host;
    }
    Sdf_st_callObject* fifth = formTo("e.test");
    EXPECT_FALSE(send(fifth));
    EXPECT_EQ(err.errCode, Sdf_en_networkError);
    sdf_ivk_uaFreeCallObject(&fifth);
    while (calls.size() < sipkit::kMaxWaiting) {
        calls.push_back(formTo("a.test"));
        ASSERT_TRUE(send(calls.back())) << calls.size();
    }
    Sdf_st_callObject* over = formTo("b.test");
    EXPECT_FALSE(send(over));
    EXPECT_EQ(err.errCode, Sdf_en_networkError);
    sdf_ivk_uaFreeCallObject(&over);
    for (const char* host : {"a.test", "b.test", "c.test", "d.test"})
        answer(host, "192.0.2.7");
    ASSERT_TRUE(fake::waitSent(sipkit::kMaxWaiting));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sentCount(), sipkit::kMaxWaiting);
    for (auto* co : calls)
        sdf_ivk_uaFreeCallObject(&co);
}

// The table keeps 32 names: a 33rd takes the place of the one asked for least recently, which is
// looked up again when next asked for; the others are still known.
TEST_F(Names, TableKeepsThirtyTwoNames)
{
    auto ask = [&](const std::string& host) {
        answer(host, "192.0.2.7");
        const size_t before = sentCount();
        Sdf_st_callObject* co = formTo(host);
        EXPECT_TRUE(send(co)) << host;
        EXPECT_TRUE(fake::waitSent(before + 1)) << host;
        EXPECT_TRUE(idle());  // its lookup is over: the next name may start one
        EXPECT_TRUE(sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err));
        sdf_ivk_uaFreeCallObject(&co);
    };
    for (size_t i = 0; i < sipkit::kMaxNames; ++i) {
        fake::app().now = i;
        std::string host = std::to_string(i);
        host.insert(0, 1, 'n');
        host.append(".test");
        ask(host);
    }
    fake::app().now = 100;
    ask("n0.test");  // used again: n1 is now the least recently used
    fake::app().now = 101;
    ask("extra.test");
    fake::app().now = 102;
    for (const char* host : {"n0.test", "n2.test", "n31.test", "extra.test", "n1.test"})
        ask(host);
    EXPECT_EQ(asked("n0.test"), 1);
    EXPECT_EQ(asked("n2.test"), 1);
    EXPECT_EQ(asked("n31.test"), 1);
    EXPECT_EQ(asked("extra.test"), 1);
    EXPECT_EQ(asked("n1.test"), 2);
}

}  // namespace
