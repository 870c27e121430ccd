// Requests addressed to host names: they wait for the name's lookup on its own thread, never on the
// sender's; answers are kept, failures back off, every waiting request goes or times out, and the table
// of names and the waits are bounded.
#include <atomic>
#include <thread>

#include "sipkit/names_fixture.h"

namespace {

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
        answer("pbx.test", "192.0.2.7", false);  // a lookup now waits until the check below
        Sdf_st_callObject* co = formTo("pbx.test");
        ASSERT_TRUE(send(co)) << r.at;
        EXPECT_EQ(sentCount(), before + (r.atOnce ? 1 : 0)) << r.at;
        answer("pbx.test", "192.0.2.7");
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
        const auto state =
            sipkit::addressOrWait(host, 5070, &where, [](const SipTranspAddr*) { return sipkit::NameAnswered {}; });
        EXPECT_EQ(state, host.size() == 253 ? sipkit::NameState::waiting : sipkit::NameState::failed) << host.size();
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(asked(longest), 1);
    EXPECT_EQ(asked(longest + "a"), 0);
}

// The answers a request of a call can go to from the phone at its own address and port: none of "this
// network" (0.0.0.0/8) nor the limited broadcast (RFC 1122 3.2.1.3), no loopback address (127.0.0.0/8)
// unless the phone is on loopback too, and not the phone's own address and port (5060 when none is
// given); a neighbour of each range's ends is usable.
TEST_F(Names, AnswersACallCannotGoToAreNoAddressesFromThePhone)
{
    const struct {
        const char* answer;
        unsigned port;
        const char* phone;  // the phone's own address and port
        unsigned phonePort;
        bool usable;
    } rows[] = {
        {"0.0.0.0", 5080, "192.0.2.1", 5060, false},
        {"0.255.255.255", 5080, "192.0.2.1", 5060, false},
        {"1.0.0.0", 5080, "192.0.2.1", 5060, true},
        {"255.255.255.255", 5080, "192.0.2.1", 5060, false},
        {"255.255.255.254", 5080, "192.0.2.1", 5060, true},
        {"127.0.0.1", 5080, "192.0.2.1", 5060, false},
        {"127.255.255.255", 5080, "192.0.2.1", 5060, false},
        {"126.255.255.255", 5080, "192.0.2.1", 5060, true},
        {"128.0.0.0", 5080, "192.0.2.1", 5060, true},
        {"127.0.0.1", 5060, "", 5060, false},  // the phone's address unknown: not on loopback
        {"127.0.0.1", 5080, "127.0.0.1", 5062, true},  // the phone on loopback
        {"127.0.0.2", 5062, "127.0.0.1", 5062, true},
        {"127.0.0.1", 5062, "127.0.0.1", 5062, false},  // the phone itself
        {"0.0.0.0", 5062, "0.0.0.0", 5062, false},
        {"192.0.2.1", 5060, "192.0.2.1", 5060, false},
        {"192.0.2.1", 0, "192.0.2.1", 5060, false},
        {"192.0.2.1", 5061, "192.0.2.1", 5060, true},
        {"192.0.2.1", 5059, "192.0.2.1", 5060, true},
        {"192.0.2.2", 5060, "192.0.2.1", 5060, true},
        {"192.0.2.1", 5060, "192.0.2.1", 5062, true},
    };
    for (const auto& r : rows) {
        SipTranspAddr phone;
        std::strcpy(phone.dIpv4, r.phone);
        phone.dPort = Sdf_ty_u16bit(r.phonePort);
        EXPECT_EQ(sipkit::usableAnswer(inet_addr(r.answer), Sdf_ty_u16bit(r.port), phone), r.usable)
            << r.answer << ":" << r.port << " from " << r.phone << ":" << r.phonePort;
    }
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

}  // namespace
