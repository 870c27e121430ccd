// Requests addressed to host names: they wait for the name's lookup on its own thread, never on the
// sender's; answers are kept, failures back off, and every waiting request goes or times out. A dialog's
// requests take the name's last address while it is stale, wait through its failures until Timer F, and
// pass over a route host that cannot be used.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstring>
#include <set>
#include <thread>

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
    // A call placed to 127.0.0.1 whose 200 came from 198.51.100.9:5090 with a Record-Route naming
    // `route` (port 5080): the requests of its dialog go to that host. Nothing acknowledged yet.
    Sdf_st_callObject* dialogThrough(const std::string& route)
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
        Sdf_st_callObject* ok = decode(okText, Sdf_en_valid, &okSource);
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

// A request that waited for its name is retransmitted as one sent at once: T1 doubling up to T2, nine
// times, counted from the send the answer released; the time-out comes 4 s after the last one.
TEST_F(Names, NamedRequestIsRetransmittedInFull)
{
    Sdf_st_callObject* co = formTo("pbx.test");
    ASSERT_TRUE(send(co));
    fake::advance(700);
    answer("pbx.test", "192.0.2.7");
    ASSERT_TRUE(fake::waitSent(1));
    ASSERT_TRUE(idle());
    const uint64_t at[] = {700, 1200, 2200, 4200, 8200, 12200, 16200, 20200, 24200, 28200};
    fake::advance(31499);
    ASSERT_EQ(sentCount(), std::size(at));
    for (size_t i = 0; i < std::size(at); ++i)
        EXPECT_EQ(sent(i).at, at[i]) << i;
    EXPECT_TRUE(fake::app().timeouts.empty());
    fake::advance(1);
    EXPECT_TRUE(fake::waitTimeouts(1));
    EXPECT_EQ(sentCount(), std::size(at));
    sdf_ivk_uaFreeCallObject(&co);
}

// Host names the kit sends to: at most 253 characters (a final dot aside), labels of letters, digits and
// hyphens; anything else fails at once, without a lookup.
TEST_F(Names, UsableHostsAreNamesOfAtMost253Characters)
{
    std::string longest;
    while (longest.size() < 253)
        longest += longest.size() % 64 == 63 ? '.' : 'a';
    ASSERT_EQ(longest.size(), 253u);
    const struct {
        std::string host;
        bool usable;
    } rows[] = {{"192.0.2.7", true}, {"pbx.test", true}, {"pbx.test.", true}, {"a-b.c1", true}, {longest, true},
        {longest + ".", true}, {longest + "a", false}, {std::string(63, 'a') + ".test", true},
        {std::string(64, 'a') + ".test", false}, {"", false}, {"pbx..test", false}, {".pbx", false},
        {"-pbx.test", false}, {"pbx-.test", false}, {"pbx_1.test", false}, {"[::1]", false}, {"pbx test", false}};
    for (const auto& r : rows)
        EXPECT_EQ(sipkit::usableHost(r.host), r.usable) << r.host;
    answer(longest, "192.0.2.7");
    answer(longest + "a", "192.0.2.7");
    SipTranspAddr where;
    for (const auto& host : {longest, longest + "a"}) {
        const auto state = sipkit::addressOrWait(host, 5070, &where, [] { return sipkit::NameAnswered {}; });
        EXPECT_EQ(state, host.size() == 253 ? sipkit::NameState::waiting : sipkit::NameState::failed) << host.size();
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(asked(longest), 1);
    EXPECT_EQ(asked(longest + "a"), 0);
}

// Sends to a few names from many threads at once, each thread in its own order: one lookup a name, and
// every request waiting counted and sent.
TEST_F(Names, ConcurrentSendsShareOneLookup)
{
    constexpr int kThreads = 8, kNames = int(sipkit::kMaxLookups), kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> hosts;
        for (int n = 0; n < kNames; ++n)
            hosts.push_back(
                std::string("c").append(std::to_string(round)).append("-").append(std::to_string(n)).append(".test"));
        std::vector<Sdf_st_callObject*> calls;
        for (int i = 0; i < kThreads; ++i)
            for (int n = 0; n < kNames; ++n)
                calls.push_back(formTo(hosts[(i + n) % kNames]));
        std::atomic<int> ready {0}, accepted {0};
        std::vector<std::thread> senders;
        for (int i = 0; i < kThreads; ++i)
            senders.emplace_back([&, i] {
                ++ready;
                while (ready < kThreads)
                    std::this_thread::yield();
                for (int n = 0; n < kNames; ++n) {
                    Sdf_st_error e;
                    Sdf_st_callObject* co = calls[i * kNames + n];
                    if (sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &e))
                        ++accepted;
                }
            });
        for (auto& t : senders)
            t.join();
        ASSERT_EQ(accepted, kThreads * kNames) << round;
        EXPECT_EQ(sipkit::namesWaiting(), size_t(kThreads * kNames)) << round;
        const size_t before = sentCount();
        for (const auto& host : hosts)
            answer(host, "192.0.2.7");
        ASSERT_TRUE(fake::waitSent(before + kThreads * kNames)) << round;
        ASSERT_TRUE(idle());
        for (const auto& host : hosts)
            EXPECT_EQ(asked(host), 1) << host;
        EXPECT_EQ(sipkit::namesWaiting(), 0u) << round;
        for (auto* co : calls) {
            sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
            sdf_ivk_uaFreeCallObject(&co);
        }
    }
}

// A lookup still running when the kit closes answers nobody: the same name asked after the kit started
// again waits for its own lookup.
TEST_F(Names, LookupOfAClosedKitAnswersNobody)
{
    Sdf_st_callObject* before = formTo("pbx.test");
    ASSERT_TRUE(send(before));
    ASSERT_TRUE(waitAsked("pbx.test", 1));
    ASSERT_TRUE(sdf_ivk_uaCloseToolkit(&err));
    ASSERT_TRUE(sdf_ivk_uaInitToolkit(&err));
    Sdf_st_callObject* after = formTo("pbx.test");
    ASSERT_TRUE(send(after));
    ASSERT_TRUE(waitAsked("pbx.test", 2));
    passFirst("pbx.test", "192.0.2.1");  // the closed kit's lookup
    ASSERT_TRUE(waitAnswered("pbx.test", 1));
    EXPECT_TRUE(idle(1));
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_EQ(sipkit::namesWaiting(), 1u);
    answer("pbx.test", "192.0.2.2");
    ASSERT_TRUE(fake::waitSent(1));
    EXPECT_EQ(sent(0).host, "192.0.2.2");
    sdf_ivk_uaFreeCallObject(&before);
    sdf_ivk_uaFreeCallObject(&after);
}

// The name of a dialog's route while its name server is silent after the answer expired: the dialog's
// requests go at once to the last address, while a request outside any dialog waits and has no
// destination yet; the fresh answer takes the retransmissions, and the re-sent ACK, to the new address.
TEST_F(Names, DialogRequestsTakeTheStaleAddressUntilTheFreshAnswer)
{
    answer("pbx.test", "192.0.2.7");
    Sdf_st_callObject* first = formTo("pbx.test");
    ASSERT_TRUE(send(first));
    ASSERT_TRUE(fake::waitSent(1));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(sdf_ivk_uaClearTransaction(first, Sdf_en_uacTransaction, &err));
    sdf_ivk_uaFreeCallObject(&first);
    Sdf_st_callObject* co = dialogThrough("pbx.test");
    ASSERT_TRUE(ack(co)) << err.ErrMsg;
    ASSERT_EQ(sentCount(), 3u);  // at once: the answer is known
    EXPECT_EQ(sent(2).host, "192.0.2.7");
    answer("pbx.test", "192.0.2.8", false);  // silent from now on
    const struct {
        uint64_t at;
        bool stale;
    } rows[] = {{sipkit::kAnswerMs - 1, false}, {sipkit::kAnswerMs, true}};
    for (const auto& r : rows) {
        fake::app().now = r.at;
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(co, "INFO")) << r.at;
        ASSERT_EQ(sentCount(), before + 1) << r.at;  // at once
        EXPECT_EQ(sent(before).host, "192.0.2.7");
        if (r.stale)
            EXPECT_TRUE(waitAsked("pbx.test", 2));  // asked again in the background
        else
            EXPECT_EQ(asked("pbx.test"), 1) << r.at;
    }
    Sdf_st_callObject* outside = formTo("pbx.test");
    ASSERT_TRUE(send(outside));
    SipTranspAddr where;
    EXPECT_FALSE(sdf_ivk_uaGetRequestDestination(outside, &where, &err));  // a stale answer is not its
    ASSERT_TRUE(sendInDialog(co, "BYE"));
    const size_t bye = sentCount() - 1;
    EXPECT_EQ(sent(bye).text.rfind("BYE ", 0), 0u);
    EXPECT_EQ(sent(bye).host, "192.0.2.7");

    answer("pbx.test", "192.0.2.8");
    ASSERT_TRUE(fake::waitSent(bye + 2));  // the request outside the dialog went
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent(bye + 1).text.rfind("OPTIONS ", 0), 0u);
    EXPECT_EQ(sent(bye + 1).host, "192.0.2.8");
    fake::advance(500);  // the OPTIONS's first retransmission, and the BYE's again, to the fresh answer
    ASSERT_EQ(sentCount(), bye + 4);
    const size_t again = sent(bye + 2).text == sent(bye).text ? bye + 2 : bye + 3;
    EXPECT_EQ(sent(again).text, sent(bye).text);
    EXPECT_EQ(sent(again).host, "192.0.2.8");
    // The far end re-sends its 200: the ACK goes again, to the fresh answer.
    Sdf_st_callObject* okAgain = decode(okText, Sdf_en_valid, &okSource);
    EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, okAgain, nullptr, &err), Sdf_en_updateRetransmission);
    sdf_ivk_uaFreeCallObject(&okAgain);
    ASSERT_EQ(sentCount(), bye + 5);
    EXPECT_EQ(sent(bye + 4).text.rfind("ACK ", 0), 0u);
    EXPECT_EQ(sent(bye + 4).host, "192.0.2.8");
    sdf_ivk_uaFreeCallObject(&outside);
    sdf_ivk_uaFreeCallObject(&co);
}

// The stale address serves kStaleMs past the answer's end, through the back-off of a failing name
// (which it does not shorten: the name is asked again only as the back-off lets it); past that the
// dialog's request waits for the name like any other.
TEST_F(Names, StaleAddressServesThroughTheBackOffForADay)
{
    answer("pbx.test", "192.0.2.7");
    Sdf_st_callObject* co = dialogThrough("pbx.test");
    ASSERT_TRUE(ack(co));
    ASSERT_TRUE(idle());
    answer("pbx.test", nullptr);  // failing from now on
    const uint64_t expired = sipkit::kAnswerMs;
    const struct {
        uint64_t at;
        bool atOnce;
        int lookups;  // asked so far, after the send
    } rows[] = {{expired, true, 2}, {expired + 1999, true, 2}, {expired + 2000, true, 3}, {expired + 5999, true, 3},
        {expired + 6000, true, 4}, {expired + sipkit::kStaleMs - 1, true, 5}, {expired + sipkit::kStaleMs, false, 5}};
    for (const auto& r : rows) {
        fake::app().now = r.at;
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(co, "INFO")) << r.at;
        EXPECT_EQ(sentCount(), before + (r.atOnce ? 1 : 0)) << r.at;
        if (r.atOnce) {
            EXPECT_EQ(sent(before).host, "192.0.2.7") << r.at;
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(asked("pbx.test"), r.lookups) << r.at;
        // Outside the dialog the back-off holds: a send fails at once.
        Sdf_st_callObject* outside = formTo("pbx.test");
        EXPECT_FALSE(send(outside)) << r.at;
        sdf_ivk_uaFreeCallObject(&outside);
    }
    sdf_ivk_uaFreeCallObject(&co);
}

// A dialog's BYE to a name that has no address and fails waits through the back-off, asking again at
// each end (2, 4, 8, 16 s), and goes when the name answers; unanswered, the wait ends at Timer F (32 s)
// as a time-out.
TEST_F(Names, DialogByeWaitsThroughFailuresUntilTimerF)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        const std::string host = answers ? "late.test" : "gone.test";
        answer(host, nullptr);
        Sdf_st_callObject* co = dialogThrough(host);
        const size_t base = sentCount();
        const size_t timeouts = fake::app().timeouts.size();
        const uint64_t start = fake::app().now;
        ASSERT_TRUE(sendInDialog(co, "BYE")) << err.ErrMsg;
        ASSERT_TRUE(waitAsked(host, 1));
        ASSERT_TRUE(idle());
        const uint64_t asks[] = {2000, 6000, 14000, 30000};
        uint64_t elapsed = 0;
        for (size_t i = 0; i < std::size(asks); ++i) {
            fake::advance(asks[i] - 1 - elapsed);
            EXPECT_EQ(asked(host), int(i + 1)) << asks[i];
            if (answers && i == 1)
                answer(host, "192.0.2.9");
            fake::advance(1);
            elapsed = asks[i];
            ASSERT_TRUE(waitAsked(host, int(i + 2))) << asks[i];
            ASSERT_TRUE(idle());
            if (answers && i == 1)
                break;
        }
        if (answers) {
            ASSERT_TRUE(fake::waitSent(base + 1));
            EXPECT_EQ(sent(base).text.rfind("BYE ", 0), 0u);
            EXPECT_EQ(sent(base).host, "192.0.2.9");
            EXPECT_EQ(sent(base).at, start + 6000);
        } else {
            fake::advance(1999);
            EXPECT_EQ(fake::app().timeouts.size(), timeouts);
            fake::advance(1);
            EXPECT_TRUE(fake::waitTimeouts(timeouts + 1));
            EXPECT_EQ(sentCount(), base);
        }
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// The ACK of a 2xx that cannot leave is reported as its call's time-out, so that the call ends: its
// name failed while it waited, or fails at once in the back-off. The ACK of a refused INVITE is not.
TEST_F(Names, AckThatCannotLeaveIsReported)
{
    answer("gone.test", nullptr);
    Sdf_st_callObject* co = dialogThrough("gone.test");
    const size_t base = sentCount();
    ASSERT_TRUE(ack(co));  // waits
    ASSERT_TRUE(fake::waitTimeouts(1));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(ack(co));  // in the back-off
    EXPECT_TRUE(fake::waitTimeouts(2));
    EXPECT_EQ(sentCount(), base);
    sdf_ivk_uaFreeCallObject(&co);

    // A silent name server: the ACK waits no longer than the far end re-sends its 2xx.
    Sdf_st_callObject* silent = dialogThrough("slow.test");
    ASSERT_TRUE(ack(silent));
    ASSERT_TRUE(waitAsked("slow.test", 1));
    fake::advance(31999);
    EXPECT_EQ(fake::app().timeouts.size(), 2u);
    fake::advance(1);
    EXPECT_TRUE(fake::waitTimeouts(3));
    sdf_ivk_uaFreeCallObject(&silent);
}

// A dialog's route whose host the kit cannot use (254 characters, not a host name): its ACK and BYE go to
// the address the 2xx came from, and the ACK is reported so that the call ends.
TEST_F(Names, UnusableRouteGoesToTheSourceAddress)
{
    for (const std::string& host : {std::string(250, 'a') + ".com", std::string("bad_host.test")}) {
        SCOPED_TRACE(host.size());
        Sdf_st_callObject* co = dialogThrough(host);
        const size_t base = sentCount();
        const size_t timeouts = fake::app().timeouts.size();
        ASSERT_TRUE(ack(co)) << err.ErrMsg;
        ASSERT_EQ(sentCount(), base + 1);
        EXPECT_EQ(sent(base).text.rfind("ACK ", 0), 0u);
        EXPECT_EQ(sent(base).host, "198.51.100.9");
        EXPECT_EQ(sent(base).port, 5090u);
        EXPECT_TRUE(fake::waitTimeouts(timeouts + 1));
        ASSERT_TRUE(sendInDialog(co, "BYE")) << err.ErrMsg;
        ASSERT_EQ(sentCount(), base + 2);
        EXPECT_EQ(sent(base + 1).text.rfind("BYE ", 0), 0u);
        EXPECT_EQ(sent(base + 1).host, "198.51.100.9");
        EXPECT_EQ(asked(host), 0);
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

}  // namespace
