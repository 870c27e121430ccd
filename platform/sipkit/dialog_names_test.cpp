// Requests of dialogs whose route names a host: a stale name waits half a second for its fresh answer,
// then its last address serves for a day, kept by the dialog when the table of names lets the name go;
// a name without an address sends them to the dialog's fallback hop with their target and route; a held
// re-INVITE follows the peer's answer, and a route host that cannot be used is passed over.
#include <atomic>

#include "sipkit/names_fixture.h"

namespace {

// The fixture of the dialogs' tests (a suite of its own beside the table's).
struct DialogNames : Names { };

// The text after key in a message, up to the first of the stops.
std::string valueAfter(const std::string& text, const std::string& key, char stop = ';')
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find_first_of(std::string(1, stop) + "\r", from) - from);
}

// The Route values of a message, in order, joined by ", ".
std::string routesOf(const std::string& text)
{
    std::string routes;
    for (size_t at = text.find("\r\nRoute: "); at != std::string::npos; at = text.find("\r\nRoute: ", at + 2)) {
        if (!routes.empty())
            routes.append(", ");
        routes.append(valueAfter(text.substr(at), "\r\nRoute: ", '\r'));
    }
    return routes;
}

// Where the last request of the method in the call's dialog went ("" when none went).
std::string hostOf(const std::string& method, Sdf_st_callObject* co)
{
    std::lock_guard<std::mutex> g(fake::app().m);
    const std::string callId = std::string("Call-ID: ") + co->pCommonInfo->pCallid + "\r\n";
    const auto& sent = fake::app().sent;
    for (auto i = sent.rbegin(); i != sent.rend(); ++i)
        if (i->text.rfind(method + " ", 0) == 0 && i->text.find(callId) != std::string::npos)
            return i->host;
    return "";
}

// The phone's name for a dialog's route in the table: once its kept answer ended, a dialog's request
// waits half a second for the name's fresh answer, then takes its last address; outside the dialog a
// request waits and has no destination yet; the fresh answer takes the retransmissions, and the re-sent
// ACK, to the new address.
TEST_F(DialogNames, DialogRequestsWaitHalfASecondForAFreshAnswerThenTakeTheLastAddress)
{
    askOutside("pbx.test", "192.0.2.7");
    Sdf_st_callObject* co = dialogThrough("pbx.test");
    ASSERT_TRUE(ack(co)) << err.ErrMsg;
    ASSERT_EQ(sentCount(), 3u);  // at once: the answer is known
    EXPECT_EQ(sent(2).host, "192.0.2.7");
    answer("pbx.test", "192.0.2.8", false);  // silent from now on
    // The answer came at 0 and is kept 60 s.
    const struct {
        uint64_t at;
        uint64_t wait;  // until the request goes
        int lookups;
    } rows[] = {{59999, 0, 1}, {60000, 500, 2}};
    for (const auto& r : rows) {
        fake::app().now = r.at;
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(co, "INFO")) << r.at;
        if (r.wait > 0) {
            fake::advance(r.wait - 1);
            EXPECT_EQ(sentCount(), before) << r.at;
            fake::advance(1);
        }
        ASSERT_EQ(sentCount(), before + 1) << r.at;
        EXPECT_EQ(sent(before).host, "192.0.2.7");
        EXPECT_TRUE(waitAsked("pbx.test", r.lookups));
        EXPECT_EQ(asked("pbx.test"), r.lookups) << r.at;
    }
    Sdf_st_callObject* outside = formTo("pbx.test");
    ASSERT_TRUE(send(outside));
    SipTranspAddr where;
    EXPECT_FALSE(sdf_ivk_uaGetRequestDestination(outside, &where, &err));  // a stale answer is not its
    ASSERT_TRUE(sendInDialog(co, "BYE"));
    const size_t bye = sentCount();
    EXPECT_FALSE(sdf_ivk_uaGetRequestDestination(co, &where, &err));  // not sent yet
    fake::advance(500);
    ASSERT_EQ(sentCount(), bye + 1);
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

// Once the kept answer ended and the name points elsewhere, a re-INVITE goes to the fresh answer when
// the name server gives it at once or within the half second, and its ACK follows it there; nothing
// goes to the old address.
TEST_F(DialogNames, ReInviteAndItsAckTakeTheFreshAnswerWhenItComes)
{
    for (const uint64_t late : {uint64_t(0), uint64_t(499)}) {
        SCOPED_TRACE(late);
        const std::string host = "moved" + std::to_string(late) + ".test";
        const uint64_t start = fake::app().now;
        Sdf_st_callObject* co = acknowledgedThrough(host, "192.0.2.7");
        EXPECT_EQ(sent(sentCount() - 1).host, "192.0.2.7");
        fake::app().now = start + 60000;
        answer(host, "192.0.2.8", late == 0);
        const size_t before = sentCount();
        ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
        ASSERT_TRUE(send(co)) << err.ErrMsg;
        if (late > 0) {
            fake::advance(late);
            answer(host, "192.0.2.8");
        }
        ASSERT_TRUE(fake::waitSent(before + 1));
        ASSERT_TRUE(idle());
        fake::advance(500 - late);  // past the half second: nothing goes to the last address
        const size_t after = sentCount();
        for (size_t k = before; k < after; ++k)
            EXPECT_EQ(sent(k).host, "192.0.2.8") << k;
        const fake::Sent reinvite = sent(before);
        EXPECT_EQ(reinvite.text.rfind("INVITE sip:200@127.0.0.1:5070 ", 0), 0u) << reinvite.text;
        const std::string branch = valueAfter(reinvite.text, "branch=");
        Sdf_st_callObject* ok = decode(
            response(200, "INVITE", 2, branch, valueAfter(okText, ";tag="), "peer", valueAfter(okText, "Call-ID: ")),
            Sdf_en_valid, &okSource);
        ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, ok, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&ok);
        ASSERT_TRUE(ack(co)) << err.ErrMsg;
        ASSERT_EQ(sentCount(), after + 1);  // at once: the answer is fresh
        EXPECT_EQ(sent(after).text.rfind("ACK ", 0), 0u);
        EXPECT_EQ(sent(after).host, "192.0.2.8");
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// The far end re-sends the 2xx of the phone's re-INVITE (the ACK was lost): the ACK goes again each time
// to where it went, also when it went to the name's last address after half a second without a fresh
// answer (RFC 3261 13.2.2.4).
TEST_F(DialogNames, AckToTheLastAddressGoesAgainForEachResent2xx)
{
    Sdf_st_callObject* co = acknowledgedThrough("pbx.test", "192.0.2.7");
    answer("pbx.test", "192.0.2.8", false);  // silent from now on
    fake::app().now = 60000;
    const size_t before = sentCount();
    ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
    ASSERT_TRUE(send(co)) << err.ErrMsg;
    fake::advance(500);
    ASSERT_EQ(sentCount(), before + 1);
    const std::string reinvite = sent(before).text;
    ASSERT_EQ(reinvite.rfind("INVITE ", 0), 0u);
    const std::string ok = response(200, "INVITE", 2, valueAfter(reinvite, "branch="), valueAfter(okText, ";tag="),
        "peer", valueAfter(okText, "Call-ID: "));
    Sdf_st_callObject* in = decode(ok, Sdf_en_valid, &okSource);
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&in);
    ASSERT_TRUE(ack(co)) << err.ErrMsg;
    fake::advance(500);
    ASSERT_EQ(sentCount(), before + 2);
    const fake::Sent acked = sent(before + 1);
    ASSERT_EQ(acked.text.rfind("ACK ", 0), 0u);
    EXPECT_EQ(acked.host, "192.0.2.7");
    for (int again = 1; again <= 2; ++again) {
        in = decode(ok, Sdf_en_valid, &okSource);
        EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateRetransmission);
        sdf_ivk_uaFreeCallObject(&in);
        ASSERT_EQ(sentCount(), before + 2 + again) << again;
        EXPECT_EQ(sent(before + 1 + again).text, acked.text);
        EXPECT_EQ(sent(before + 1 + again).host, "192.0.2.7");
    }
    sdf_ivk_uaFreeCallObject(&co);
}

// The last address serves a dialog's requests for a day past its answer's end (the answer came at 0
// and was kept 60 s), through the back-off of a failing name, which it does not shorten: the name is
// asked again only as the back-off lets it. From then on they go to the fallback hop, the address the
// 200 came from; outside the dialog the back-off holds.
TEST_F(DialogNames, StaleAddressServesForADayThroughTheBackOff)
{
    Sdf_st_callObject* co = acknowledgedThrough("pbx.test", "192.0.2.7");
    answer("pbx.test", nullptr);  // failing from now on
    const struct {
        uint64_t at;
        const char* host;
        int lookups;  // asked so far, after the send
    } rows[] = {{60000, "192.0.2.7", 2}, {61999, "192.0.2.7", 2}, {62000, "192.0.2.7", 3}, {65999, "192.0.2.7", 3},
        {66000, "192.0.2.7", 4}, {86459999, "192.0.2.7", 5}, {86460000, "198.51.100.9", 5}};
    for (const auto& r : rows) {
        fake::app().now = r.at;
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(co, "INFO")) << r.at;
        ASSERT_TRUE(fake::waitSent(before + 1)) << r.at;
        ASSERT_TRUE(idle());
        EXPECT_EQ(sent(before).host, r.host) << r.at;
        EXPECT_EQ(asked("pbx.test"), r.lookups) << r.at;
        Sdf_st_callObject* outside = formTo("pbx.test");
        EXPECT_FALSE(send(outside)) << r.at;
        sdf_ivk_uaFreeCallObject(&outside);
    }
    sdf_ivk_uaFreeCallObject(&co);
}

// The newest address of the name serves a dialog: the one a request outside the dialog had answered after
// the dialog last sent, not the older one the dialog kept.
TEST_F(DialogNames, StaleAddressIsTheNamesNewest)
{
    Sdf_st_callObject* co = acknowledgedThrough("pbx.test", "192.0.2.7");
    fake::app().now = 60000;
    askOutside("pbx.test", "192.0.2.8");
    answer("pbx.test", nullptr);  // failing from now on
    fake::app().now = 120000;
    ASSERT_TRUE(sendInDialog(co, "INFO"));
    ASSERT_TRUE(fake::waitSent(4));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent(3).host, "192.0.2.8");
    sdf_ivk_uaFreeCallObject(&co);
}

// A dialog's request to a name whose answer ended cannot wait for a fresh one when 4 names are being
// looked up or 64 requests wait already: it goes at once to the name's last address, and the bounds hold.
TEST_F(DialogNames, StaleRequestGoesAtOnceWhenLookupsOrWaitsAreAtTheirBound)
{
    const struct {
        const char* route;
        std::vector<std::string> others;  // silent names, one request waiting for each
        size_t lookups, waits;  // running, waiting before the dialog's request
    } rows[] = {{"busy.test", {"w0.test", "w1.test", "w2.test", "w3.test"}, 4, 4},
        {"full.test", std::vector<std::string>(64, "x0.test"), 1, 64}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.route);
        const uint64_t start = fake::app().now;
        Sdf_st_callObject* co = acknowledgedThrough(r.route, "192.0.2.7");
        answer(r.route, "192.0.2.8", false);  // silent from now on
        fake::app().now = start + 60000;
        std::vector<Sdf_st_callObject*> waiting;
        for (const std::string& host : r.others) {
            waiting.push_back(formTo(host));
            ASSERT_TRUE(send(waiting.back())) << waiting.size();
        }
        ASSERT_EQ(sipkit::lookupsRunning(), r.lookups);
        ASSERT_EQ(sipkit::namesWaiting(), r.waits);
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(co, "INFO")) << err.ErrMsg;
        ASSERT_EQ(sentCount(), before + 1);  // at once
        EXPECT_EQ(sent(before).text.rfind("INFO ", 0), 0u);
        EXPECT_EQ(sent(before).host, "192.0.2.7");
        EXPECT_LE(sipkit::lookupsRunning(), 4u);
        EXPECT_EQ(sipkit::namesWaiting(), r.waits);
        for (const std::string& host : r.others)
            answer(host, "192.0.2.20");
        answer(r.route, "192.0.2.8");
        ASSERT_TRUE(fake::waitSent(before + 1 + r.others.size()));
        ASSERT_TRUE(idle());
        for (Sdf_st_callObject* w : waiting) {
            sdf_ivk_uaClearTransaction(w, Sdf_en_uacTransaction, &err);
            sdf_ivk_uaFreeCallObject(&w);
        }
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// A dialog keeps its route name's last address, the one its ACK waited for (a.test, two dialogs whose
// ACKs wait for one lookup) or took from the table (b.test): once 32 other names took the table's places
// and the name server is silent or fails, its requests still go there, for a day past the answer's end,
// then to the fallback hop.
TEST_F(DialogNames, DialogKeepsItsRouteAddressWhenTheTableLetsTheNameGo)
{
    askOutside("b.test", "192.0.2.8");
    answer("a.test", "192.0.2.7", false);
    Sdf_st_callObject* a = dialogThrough("a.test");
    Sdf_st_callObject* a2 = dialogThrough("a.test");
    const size_t acks = sentCount();
    ASSERT_TRUE(ack(a)) << err.ErrMsg;
    ASSERT_TRUE(ack(a2)) << err.ErrMsg;
    ASSERT_TRUE(waitAsked("a.test", 1));
    answer("a.test", "192.0.2.7");
    ASSERT_TRUE(fake::waitSent(acks + 2));
    ASSERT_TRUE(idle());
    Sdf_st_callObject* b = acknowledgedThrough("b.test", "192.0.2.8");  // at once
    EXPECT_EQ(asked("b.test"), 1);
    for (int i = 0; i < 32; ++i) {
        fake::app().now = 1 + i;
        askOutside(std::string("n").append(std::to_string(i)).append(".test"), "192.0.2.20");
    }
    answer("a.test", nullptr, false);  // silent, then failing
    answer("b.test", nullptr, false);
    const struct {
        uint64_t at;
        bool silent;
        const char* a;  // where each dialog's request goes
        const char* b;
    } rows[] = {{2000, true, "192.0.2.7", "192.0.2.8"}, {86459999, false, "192.0.2.7", "192.0.2.8"},
        {86460000, false, "198.51.100.9", "198.51.100.9"}};
    for (const auto& r : rows) {
        fake::app().now = r.at;
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(a, "INFO")) << r.at;
        ASSERT_TRUE(sendInDialog(a2, "INFO")) << r.at;
        ASSERT_TRUE(sendInDialog(b, "INFO")) << r.at;
        if (r.silent) {
            fake::advance(499);
            EXPECT_EQ(sentCount(), before);
            fake::advance(1);
            answer("a.test", nullptr);
            answer("b.test", nullptr);
        }
        ASSERT_TRUE(fake::waitSent(before + 3)) << r.at;
        ASSERT_TRUE(idle());
        EXPECT_EQ(hostOf("INFO", a), r.a) << r.at;
        EXPECT_EQ(hostOf("INFO", a2), r.a) << r.at;
        EXPECT_EQ(hostOf("INFO", b), r.b) << r.at;
    }
    EXPECT_EQ(asked("a.test"), 3);  // its ACKs' lookup, the silent one and the one a day later
    // What the dialog keeps is its route name's address only: another name it asks for has none.
    fake::app().now = 2000;
    SipTranspAddr where;
    EXPECT_EQ(
        sipkit::addressOrWait(
            "other.test", 5080, &where, [](const SipTranspAddr*) { return sipkit::NameAnswered {}; }, a->pImpl->kept),
        sipkit::NameState::waiting);
    sdf_ivk_uaFreeCallObject(&a);
    sdf_ivk_uaFreeCallObject(&a2);
    sdf_ivk_uaFreeCallObject(&b);
}

// Whichever way a dialog's request took the name's answer, the dialog keeps it: the lookup at the end of
// the back-off it waited through, an answer another request had meanwhile (the request going at once at
// the back-off's end), or the fresh answer its retransmission moved to after it went at once to the last
// address. Once 32 other names took the table's places and the name fails, the dialog's next request goes
// there.
TEST_F(DialogNames, DialogKeepsTheAnswerItsRequestTookWhicheverWay)
{
    enum How { lookupAtTheBackOffsEnd, answeredMeanwhile, retransmissionMoved };
    const struct {
        How how;
        const char* host;
    } rows[] = {
        {lookupAtTheBackOffsEnd, "kept1.test"}, {answeredMeanwhile, "kept2.test"}, {retransmissionMoved, "kept3.test"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        const std::string host = r.host;
        const uint64_t start = fake::app().now;
        Sdf_st_callObject* co = nullptr;
        if (r.how == retransmissionMoved) {
            co = acknowledgedThrough(host, "192.0.2.7");
            answer(host, "192.0.2.9", false);  // silent for now
            fake::app().now = start + 60000;
            // The lookups are at their bound: the request goes at once to the last address.
            std::vector<Sdf_st_callObject*> waiting;
            for (const char* other : {"w0.test", "w1.test", "w2.test", "w3.test"}) {
                answer(other, nullptr, false);
                waiting.push_back(formTo(other));
                ASSERT_TRUE(send(waiting.back()));
            }
            const size_t before = sentCount();
            ASSERT_TRUE(sendInDialog(co, "INFO")) << err.ErrMsg;
            ASSERT_EQ(sentCount(), before + 1);
            EXPECT_EQ(sent(before).host, "192.0.2.7");
            for (const char* other : {"w0.test", "w1.test", "w2.test", "w3.test"})
                answer(other, "192.0.2.20");
            ASSERT_TRUE(fake::waitSent(before + 5));
            ASSERT_TRUE(idle());
            for (Sdf_st_callObject* w : waiting) {
                sdf_ivk_uaClearTransaction(w, Sdf_en_uacTransaction, &err);
                sdf_ivk_uaFreeCallObject(&w);
            }
            askOutside(host, "192.0.2.9");
            const size_t moved = sentCount();
            fake::advance(500);
            ASSERT_EQ(sentCount(), moved + 1);
            EXPECT_EQ(sent(moved).text, sent(before).text);
            EXPECT_EQ(sent(moved).host, "192.0.2.9");
        } else {
            answer(host, nullptr);
            co = dialogThrough(host, false);
            const size_t before = sentCount();
            ASSERT_TRUE(sendInDialog(co, "INFO")) << err.ErrMsg;
            ASSERT_TRUE(waitAsked(host, 1));
            ASSERT_TRUE(idle());  // failed: asked again in 2 s
            if (r.how == lookupAtTheBackOffsEnd) {
                answer(host, "192.0.2.9");
                fake::advance(2000);
                ASSERT_TRUE(fake::waitSent(before + 1));
                ASSERT_TRUE(idle());
            } else {
                fake::app().now = start + 2000;
                askOutside(host, "192.0.2.9");
                fake::advance(0);
                ASSERT_EQ(sentCount(), before + 2);  // at once
            }
            EXPECT_EQ(hostOf("INFO", co), "192.0.2.9");
        }
        for (int i = 0; i < 32; ++i) {
            fake::app().now += 1;
            std::string other = "e";
            other.append(std::to_string(i)).append("-").append(host);
            askOutside(other, "192.0.2.20");
        }
        answer(host, nullptr);  // failing from now on
        const size_t before = sentCount();
        ASSERT_TRUE(sendInDialog(co, "INFO")) << err.ErrMsg;
        ASSERT_TRUE(fake::waitSent(before + 1));
        ASSERT_TRUE(idle());
        EXPECT_EQ(hostOf("INFO", co), "192.0.2.9");
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
        fake::advance(32000);
    }
}

// A route name that has no address at all: the dialog's ACK and BYE go to its fallback hop, the outbound
// proxy when its address is known now, else the address the 200 came from, with the 200's Contact as
// Request-URI and the route set as Route, so that the proxy can deliver them; the ACK is reported, so
// that the call ends. The name fails while the request waits, fails at once in its back-off, or its name
// server stays silent until Timer B (32 s).
TEST_F(DialogNames, NameWithoutAnAddressSendsTheDialogsRequestsToTheFallbackHop)
{
    enum How { failsWhileWaiting, backingOff, silent };
    const struct {
        const char* proxy;
        How how;
        const char* hop;
        unsigned port;
    } rows[] = {{"", failsWhileWaiting, "198.51.100.9", 5090}, {"203.0.113.5", backingOff, "203.0.113.5", 5070},
        {"proxy.test", silent, "198.51.100.9", 5090}};  // a proxy whose name has no answer yet
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(i);
        const std::string host = "never" + std::to_string(i) + ".test";
        answer(host, nullptr, r.how != silent);
        if (r.how == backingOff) {
            const size_t prior = fake::app().timeouts.size();
            Sdf_st_callObject* before = formTo(host);  // a failure: the name backs off
            ASSERT_TRUE(send(before));
            ASSERT_TRUE(fake::waitTimeouts(prior + 1));
            ASSERT_TRUE(idle());
            sdf_ivk_uaFreeCallObject(&before);
        }
        Sdf_st_callObject* co = dialogThrough(host);
        ASSERT_TRUE(sdf_ivk_uaSetDefaultOutboundProxy(profile, r.proxy, 5070, &err));
        const size_t base = sentCount();
        const size_t timeouts = fake::app().timeouts.size();
        for (const char* method : {"ACK", "BYE"}) {
            ASSERT_TRUE(method[0] == 'A' ? ack(co) : sendInDialog(co, method)) << method << err.ErrMsg;
            if (r.how == silent) {
                fake::advance(31999);
                EXPECT_EQ(sentCount(), base + (method[0] == 'A' ? 0 : 1)) << method;
                fake::advance(1);
            }
            ASSERT_TRUE(fake::waitSent(base + (method[0] == 'A' ? 1 : 2))) << method;
            if (method[0] == 'A') {
                EXPECT_TRUE(fake::waitTimeouts(timeouts + 1));
            }
        }
        for (size_t k : {base, base + 1}) {
            const fake::Sent s = sent(k);
            EXPECT_EQ(s.text.substr(0, s.text.find("\r\n")),
                std::string(k == base ? "ACK" : "BYE") + " sip:200@127.0.0.1:5070 SIP/2.0");
            EXPECT_EQ(valueAfter(s.text, "\r\nRoute: ", '\r'), "<sip:" + host + ":5080;lr>");
            EXPECT_EQ(s.host, r.hop);
            EXPECT_EQ(s.port, r.port);
        }
        EXPECT_EQ(fake::app().timeouts.size(), timeouts + 1);  // the BYE is no time-out
        answer(host, nullptr);
        ASSERT_TRUE(idle());
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// A route name that answers an address the call cannot go to from the phone (a filtering name server
// blocking it), as the table's fresh answer or while the ACK waits: the dialog's ACK, INFO and BYE go to
// its fallback hop, the address the 200 came from, with the 200's Contact as Request-URI and the route as
// Route, and the ACK is reported, so that the call ends; a re-sent 200 is acknowledged there, never at the
// answer. Loopback serves a phone on loopback. A name that answered before gives its last address instead.
TEST_F(DialogNames, AnswerTheCallCannotGoToSendsItsRequestsToTheFallbackHop)
{
    enum How { before, whileWaiting, afterAnAddress };
    const struct {
        const char* answer;
        const char* phone;  // its own address and port
        unsigned phonePort;
        How how;
        const char* to;  // where ACK and BYE go
        unsigned port;
    } rows[] = {
        {"0.0.0.0", "127.0.0.1", 5062, before, "198.51.100.9", 5090},
        {"0.0.0.0", "127.0.0.1", 5062, whileWaiting, "198.51.100.9", 5090},
        {"255.255.255.255", "127.0.0.1", 5062, before, "198.51.100.9", 5090},
        {"255.255.255.255", "127.0.0.1", 5062, whileWaiting, "198.51.100.9", 5090},
        {"127.0.0.1", "192.0.2.1", 5062, before, "198.51.100.9", 5090},
        {"127.0.0.1", "192.0.2.1", 5062, whileWaiting, "198.51.100.9", 5090},
        {"127.0.0.1", "127.0.0.1", 5080, before, "198.51.100.9", 5090},  // the phone itself
        {"127.0.0.1", "127.0.0.1", 5080, whileWaiting, "198.51.100.9", 5090},
        {"0.0.0.0", "127.0.0.1", 5062, afterAnAddress, "192.0.2.7", 5080},
        {"127.0.0.1", "127.0.0.1", 5062, before, "127.0.0.1", 5080},
        {"127.0.0.1", "127.0.0.1", 5062, whileWaiting, "127.0.0.1", 5080},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(i);
        const std::string host = "blocked" + std::to_string(i) + ".test";
        ASSERT_TRUE(sdf_ivk_uaSetDefaultTransport(profile, r.phone, Sdf_ty_u16bit(r.phonePort), &err));
        const uint64_t start = fake::app().now;
        Sdf_st_callObject* co = nullptr;
        const size_t timeouts = fake::app().timeouts.size();
        size_t base = 0;
        if (r.how == afterAnAddress) {
            co = acknowledgedThrough(host, "192.0.2.7");
            base = sentCount() - 1;
            fake::app().now = start + 60000;
            answer(host, r.answer);
        } else {
            if (r.how == before)
                askOutside(host, r.answer);
            else
                answer(host, r.answer, false);
            co = dialogThrough(host);
            base = sentCount();
            ASSERT_TRUE(ack(co)) << err.ErrMsg;
            if (r.how == whileWaiting) {
                ASSERT_TRUE(waitAsked(host, 1));
                answer(host, r.answer);
            }
            ASSERT_TRUE(fake::waitSent(base + 1));
            ASSERT_TRUE(idle());
        }
        const char* methods[] = {"ACK", "INFO", "BYE"};
        for (size_t k = 1; k < std::size(methods); ++k) {
            ASSERT_TRUE(sendInDialog(co, methods[k])) << methods[k] << err.ErrMsg;
            ASSERT_TRUE(fake::waitSent(base + k + 1)) << methods[k];
            ASSERT_TRUE(idle());
        }
        const bool reported = std::string(r.to) == "198.51.100.9";
        if (reported) {
            EXPECT_TRUE(fake::waitTimeouts(timeouts + 1));
        }
        EXPECT_EQ(fake::app().timeouts.size(), timeouts + (reported ? 1 : 0));
        for (size_t k = 0; k < std::size(methods); ++k) {
            const fake::Sent m = sent(base + k);
            EXPECT_EQ(
                m.text.substr(0, m.text.find("\r\n")), std::string(methods[k]) + " sip:200@127.0.0.1:5070 SIP/2.0");
            EXPECT_EQ(routesOf(m.text), "<sip:" + host + ":5080;lr>");
            EXPECT_EQ(m.host, r.to) << methods[k];
            EXPECT_EQ(m.port, r.port) << methods[k];
        }
        Sdf_st_callObject* okAgain = decode(okText, Sdf_en_valid, &okSource);
        EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, okAgain, nullptr, &err), Sdf_en_updateRetransmission);
        sdf_ivk_uaFreeCallObject(&okAgain);
        const size_t after = base + std::size(methods);
        if (r.how != whileWaiting || !reported) {
            EXPECT_EQ(sentCount(), after + 1);
        }
        for (size_t k = after; k < sentCount(); ++k) {
            EXPECT_EQ(sent(k).text.rfind("ACK ", 0), 0u) << sent(k).text;
            EXPECT_EQ(sent(k).host, r.to);
        }
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
        fake::advance(32000);
    }
    ASSERT_TRUE(sdf_ivk_uaSetDefaultTransport(profile, "127.0.0.1", 5062, &err));
}

// The outbound proxy is a name whose fresh answer is the dialog's fallback hop only when the call can go
// there from the phone: a proxy name answering 0.0.0.0 leaves the hop at the address the 200 came from,
// one answering an address the call can reach is the hop. The route name fails.
TEST_F(DialogNames, ProxyNameAnsweringAnAddressTheCallCannotGoToIsNoFallbackHop)
{
    const struct {
        const char* answer;  // the proxy name's
        const char* hop;
        unsigned port;
    } rows[] = {{"0.0.0.0", "198.51.100.9", 5090}, {"203.0.113.6", "203.0.113.6", 5070}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.answer);
        const std::string host = "unreached" + std::to_string(i) + ".test";
        const std::string proxy = "edge" + std::to_string(i) + ".test";
        askOutside(proxy, r.answer);
        answer(host, nullptr);
        Sdf_st_callObject* co = dialogThrough(host);
        ASSERT_TRUE(sdf_ivk_uaSetDefaultOutboundProxy(profile, proxy.c_str(), 5070, &err));
        const size_t base = sentCount();
        ASSERT_TRUE(sendInDialog(co, "BYE")) << err.ErrMsg;
        ASSERT_TRUE(fake::waitSent(base + 1));
        ASSERT_TRUE(idle());
        const fake::Sent bye = sent(base);
        EXPECT_EQ(bye.text.rfind("BYE sip:200@127.0.0.1:5070 SIP/2.0\r\n", 0), 0u) << bye.text;
        EXPECT_EQ(routesOf(bye.text), "<sip:" + host + ":5080;lr>");
        EXPECT_EQ(bye.host, r.hop);
        EXPECT_EQ(bye.port, r.port);
        ASSERT_TRUE(sdf_ivk_uaSetDefaultOutboundProxy(profile, "", 5070, &err));
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
        fake::advance(32000);
    }
}

// A dialog's request went to its route name's last address after half a second without a fresh answer;
// the answer that then comes is 0.0.0.0 (a filtering name server): the retransmissions, and the ACK of a
// re-sent 200, stay at the last address.
TEST_F(DialogNames, RetransmissionsStayAtTheLastAddressWhenTheFreshAnswerCannotBeReached)
{
    Sdf_st_callObject* co = acknowledgedThrough("pbx.test", "192.0.2.7");
    answer("pbx.test", "0.0.0.0", false);  // silent for now
    fake::app().now = 60000;
    const size_t before = sentCount();
    ASSERT_TRUE(sendInDialog(co, "INFO")) << err.ErrMsg;
    fake::advance(500);
    ASSERT_EQ(sentCount(), before + 1);
    const fake::Sent info = sent(before);
    ASSERT_EQ(info.text.rfind("INFO ", 0), 0u);
    EXPECT_EQ(info.host, "192.0.2.7");
    answer("pbx.test", "0.0.0.0");
    ASSERT_TRUE(waitAnswered("pbx.test", 2));
    ASSERT_TRUE(idle());
    fake::advance(500);  // the first retransmission
    ASSERT_EQ(sentCount(), before + 2);
    EXPECT_EQ(sent(before + 1).text, info.text);
    EXPECT_EQ(sent(before + 1).host, "192.0.2.7");
    Sdf_st_callObject* okAgain = decode(okText, Sdf_en_valid, &okSource);
    EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, okAgain, nullptr, &err), Sdf_en_updateRetransmission);
    sdf_ivk_uaFreeCallObject(&okAgain);
    ASSERT_EQ(sentCount(), before + 3);
    EXPECT_EQ(sent(before + 2).text.rfind("ACK ", 0), 0u);
    EXPECT_EQ(sent(before + 2).host, "192.0.2.7");
    sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

// A dialog's BYE without a fallback hop waits through its failing name's back-off; asked again at its end
// (2 s), the name answers 0.0.0.0. The BYE never goes there: it is as unanswered, a time-out by Timer F
// (32 s).
TEST_F(DialogNames, ByeWaitingThroughTheBackOffNeverTakesAnAnswerTheCallCannotGoTo)
{
    answer("blocked.test", nullptr);
    Sdf_st_callObject* co = dialogThrough("blocked.test", false);
    const size_t base = sentCount();
    const size_t timeouts = fake::app().timeouts.size();
    ASSERT_TRUE(sendInDialog(co, "BYE")) << err.ErrMsg;
    ASSERT_TRUE(waitAsked("blocked.test", 1));
    ASSERT_TRUE(idle());  // failed: asked again in 2 s
    answer("blocked.test", "0.0.0.0");
    fake::advance(2000);
    ASSERT_TRUE(waitAsked("blocked.test", 2));
    ASSERT_TRUE(idle());
    fake::advance(30000);
    EXPECT_TRUE(fake::waitTimeouts(timeouts + 1));
    EXPECT_EQ(sentCount(), base);
    sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

// An incoming call whose route name has no address: its BYE goes to where the dialog's last message came
// from (the peer's OPTIONS through another proxy), not to where its INVITE came from, with the INVITE's
// Contact as Request-URI and the route set (in the Record-Route's order) as Route.
TEST_F(DialogNames, FallbackHopIsWhereTheDialogsLastMessageCameFrom)
{
    answer("never.test", nullptr);
    SipTranspAddr first {}, last {};
    std::strcpy(first.dIpv4, "198.51.100.9");
    first.dPort = 5090;
    std::strcpy(last.dIpv4, "198.51.100.10");
    last.dPort = 5091;
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKin", "", "R", 1, "incoming",
                                       "Record-Route: <sip:never.test:5080;lr>, <sip:far.test;lr>\r\n"),
        Sdf_en_valid, &first);
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true)) << err.ErrMsg;
    const std::string toTag = valueAfter(fake::lastSent(), ";tag=");
    for (const auto& [method, branch, cseq, from] :
        {std::tuple {"ACK", "z9hG4bKin-ack", 1, &first}, std::tuple {"OPTIONS", "z9hG4bKin-options", 2, &last}}) {
        Sdf_st_callObject* in = decode(request(method, branch, toTag, "R", cseq, "incoming"), Sdf_en_valid, from);
        ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateDone) << method << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&in);
    }
    ASSERT_TRUE(respond(co, 200, "OPTIONS")) << err.ErrMsg;
    const size_t base = sentCount();
    ASSERT_TRUE(sendInDialog(co, "BYE")) << err.ErrMsg;
    ASSERT_TRUE(fake::waitSent(base + 1));
    ASSERT_TRUE(idle());
    const fake::Sent bye = sent(base);
    EXPECT_EQ(bye.text.substr(0, bye.text.find("\r\n")), "BYE sip:200@127.0.0.1:5070 SIP/2.0");
    EXPECT_EQ(routesOf(bye.text), "<sip:never.test:5080;lr>, <sip:far.test;lr>");
    EXPECT_EQ(bye.host, "198.51.100.10");
    EXPECT_EQ(bye.port, 5091u);
    sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

// The phone's re-INVITE held while the peer's re-INVITE is answered goes with that answer: to the name's
// kept answer, or, once that ended and the name fails (in its back-off), to its last address at once. When
// the route cannot be used (its name has no address, in its back-off, or its host is no host name) it goes
// to the fallback hop, the address the 200 came from, with the 200's Contact as Request-URI and the route
// as Route.
TEST_F(DialogNames, HeldReInviteGoesToTheRouteNamesAddressOnceThePeersIsAnswered)
{
    enum Route { fresh, stale, noAddress, unusable };
    const struct {
        Route route;
        const char* host;
        const char* to;  // where the held re-INVITE goes
        unsigned port;
        int lookups;
    } rows[] = {{fresh, "fresh.test", "192.0.2.7", 5080, 1}, {stale, "stale.test", "192.0.2.7", 5080, 2},
        {noAddress, "never-held.test", "198.51.100.9", 5090, 1}, {unusable, "bad_host.test", "198.51.100.9", 5090, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        const std::string host = r.host;
        const uint64_t start = fake::app().now;
        answer(host, r.route == noAddress ? nullptr : "192.0.2.7");
        Sdf_st_callObject* co = dialogThrough(host);
        const size_t invite = sentCount() - 1;
        ASSERT_TRUE(ack(co));
        ASSERT_TRUE(fake::waitSent(invite + 2));
        ASSERT_TRUE(idle());
        int cseq = 1;
        if (r.route == stale) {
            answer(host, nullptr);  // failing from now on
            fake::app().now = start + 60000;
            const size_t before = sentCount();
            ASSERT_TRUE(sendInDialog(co, "INFO"));
            ++cseq;
            ASSERT_TRUE(fake::waitSent(before + 1));
            ASSERT_TRUE(idle());
            EXPECT_EQ(asked(host), 2);  // failed: the name backs off
        }
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        Sdf_st_callObject* in = decode(request(
            "INVITE", "z9hG4bKpeer-" + host, valueAfter(okText, ";tag="), "peer", 7, valueAfter(okText, "Call-ID: ")));
        ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&in);
        const size_t before = sentCount();
        ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
        ASSERT_TRUE(send(co)) << err.ErrMsg;
        EXPECT_EQ(sentCount(), before);  // held
        ASSERT_TRUE(respond(co, 200, "INVITE", true)) << err.ErrMsg;
        ASSERT_EQ(sentCount(), before + 2);
        EXPECT_EQ(sent(before).text.rfind("SIP/2.0 200 ", 0), 0u);
        const fake::Sent held = sent(before + 1);
        EXPECT_EQ(held.text.rfind("INVITE sip:200@127.0.0.1:5070 ", 0), 0u) << held.text;
        EXPECT_EQ(valueAfter(held.text, "CSeq: ", '\r'), std::to_string(cseq + 1) + " INVITE");
        EXPECT_EQ(routesOf(held.text), "<sip:" + host + ":5080;lr>");
        EXPECT_EQ(held.host, r.to);
        EXPECT_EQ(held.port, r.port);
        EXPECT_EQ(asked(host), r.lookups);
        sdf_ivk_uaFreeCallObject(&co);
        fake::advance(32000);
    }
}

// A 2xx of a dialog the phone does not have (a forking proxy's second answer, or one re-sent after the
// call ended) makes the dialog that its ACK and BYE follow: the 2xx's Contact as Request-URI and its
// Record-Route, reversed (RFC 3261 12.1.2), as Route; while the route's name has no address they go to
// where the 2xx came from. Any 2xx does, 200 to 299.
TEST_F(DialogNames, AnswerOfAnUnknownDialogIsAcknowledgedAndEndedAlongItsRoute)
{
    answer("never.test", nullptr);
    SipTranspAddr from;
    std::strcpy(from.dIpv4, "198.51.100.9");
    from.dPort = 5090;
    for (const auto& [code, callId] : {std::pair {200, "stray-200"}, std::pair {299, "stray-299"}}) {
        SCOPED_TRACE(code);
        Sdf_st_callObject* co =
            decode(response(code, "INVITE", 1, "z9hG4bKstray", "mine", "peer", callId,
                       "Record-Route: <sip:far.test;lr>\r\nRecord-Route: <sip:never.test:5080;lr>\r\n"),
                Sdf_en_valid, &from);
        ASSERT_TRUE(sdf_fn_uaUpdateCallConstants(co, co->pUacTransaction->pSipMsg, &err)) << err.ErrMsg;
        const size_t base = sentCount();
        ASSERT_TRUE(ack(co)) << err.ErrMsg;
        ASSERT_TRUE(fake::waitSent(base + 1));
        ASSERT_TRUE(sdf_ivk_uaFormRequest("BYE", co, &err)) << err.ErrMsg;
        ASSERT_TRUE(send(co)) << err.ErrMsg;
        ASSERT_TRUE(fake::waitSent(base + 2));
        for (size_t k : {base, base + 1}) {
            const fake::Sent s = sent(k);
            EXPECT_EQ(s.text.substr(0, s.text.find("\r\n")),
                std::string(k == base ? "ACK" : "BYE") + " sip:200@127.0.0.1:5070 SIP/2.0");
            EXPECT_EQ(valueAfter(s.text, "\r\nRoute: ", '\r'), "<sip:never.test:5080;lr>");
            EXPECT_EQ(routesOf(s.text), "<sip:never.test:5080;lr>, <sip:far.test;lr>");
            EXPECT_EQ(s.host, "198.51.100.9");
            EXPECT_EQ(s.port, 5090u);
        }
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// A dialog with no fallback hop (its messages came from nowhere the kit knows): its BYE to a name that
// has no address and fails waits through the back-off, asking again at each end (2, 4, 8, 16 s), and
// goes when the name answers; unanswered, the wait ends at Timer F (32 s) as a time-out.
TEST_F(DialogNames, DialogByeWithoutAFallbackHopWaitsThroughFailuresUntilTimerF)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        const std::string host = answers ? "late.test" : "gone.test";
        answer(host, nullptr);
        Sdf_st_callObject* co = dialogThrough(host, false);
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

// The kit's clock ahead of the timers' by `shift` ms: a name's answer ends without the timers of the
// waits running.
std::atomic<uint64_t> shift {0};
uint64_t shiftedClock()
{
    std::lock_guard<std::mutex> g(fake::app().m);
    return fake::app().now + shift;
}

// A dialog's request without a fallback hop waits through its name's back-off; the name answers another
// request meanwhile, and that answer has ended when the back-off does. Asked again, the name is silent:
// the request waits half a second for the fresh answer, as any request of a dialog does, and then goes
// to the name's last address; not at Timer F (32 s).
TEST_F(DialogNames, RequestAskingAgainAtTheBackOffsEndWaitsHalfASecondForTheFreshAnswer)
{
    answer("late.test", nullptr);
    Sdf_st_callObject* co = dialogThrough("late.test", false);
    const uint64_t start = fake::app().now;
    ASSERT_TRUE(sendInDialog(co, "INFO")) << err.ErrMsg;
    ASSERT_TRUE(waitAsked("late.test", 1));
    ASSERT_TRUE(idle());  // failed: asked again in 2 s
    const size_t base = sentCount();
    fake::app().now = start + 2000;
    askOutside("late.test", "192.0.2.9");
    answer("late.test", "192.0.2.10", false);  // silent from now on
    shift = sipkit::kAnswerMs;
    sipkit::setClock(shiftedClock);
    fake::advance(0);  // the back-off's end
    ASSERT_TRUE(waitAsked("late.test", 3));
    fake::advance(499);
    EXPECT_EQ(sentCount(), base + 1);  // the OPTIONS only
    fake::advance(1);
    ASSERT_EQ(sentCount(), base + 2);
    const fake::Sent info = sent(base + 1);
    EXPECT_EQ(info.text.rfind("INFO ", 0), 0u) << info.text;
    EXPECT_EQ(info.host, "192.0.2.9");
    EXPECT_EQ(info.at, start + 2500);
    answer("late.test", "192.0.2.10");
    ASSERT_TRUE(idle());
    sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

// The ACK of a 2xx that cannot leave (no fallback hop) is reported as its call's time-out, so that the
// call ends: its name failed while it waited, or fails at once in the back-off.
TEST_F(DialogNames, AckThatCannotLeaveIsReported)
{
    // Each report names the phone's ACK as what could not be sent, whatever request the call holds.
    const auto reportedAsTheAck = [] {
        const Sdf_st_eventContext* ctx = fake::app().timeouts.back();
        return std::string(ctx->dTimedOutMethod) == "ACK" && ctx->dTimedOutRequest;
    };
    answer("gone.test", nullptr);
    Sdf_st_callObject* co = dialogThrough("gone.test", false);
    const size_t base = sentCount();
    ASSERT_TRUE(ack(co));  // waits
    ASSERT_TRUE(fake::waitTimeouts(1));
    EXPECT_TRUE(reportedAsTheAck());
    ASSERT_TRUE(idle());
    EXPECT_FALSE(ack(co));  // in the back-off
    ASSERT_TRUE(fake::waitTimeouts(2));
    EXPECT_TRUE(reportedAsTheAck());
    EXPECT_EQ(sentCount(), base);
    sdf_ivk_uaFreeCallObject(&co);

    // A silent name server: the ACK waits no longer than the far end re-sends its 2xx.
    Sdf_st_callObject* silent = dialogThrough("slow.test", false);
    ASSERT_TRUE(ack(silent));
    ASSERT_TRUE(waitAsked("slow.test", 1));
    fake::advance(31999);
    EXPECT_EQ(fake::app().timeouts.size(), 2u);
    fake::advance(1);
    ASSERT_TRUE(fake::waitTimeouts(3));
    EXPECT_TRUE(reportedAsTheAck());
    sdf_ivk_uaFreeCallObject(&silent);
}

// A dialog's route whose host the kit cannot use (254 characters, not a host name): its ACK and BYE go to
// the outbound proxy, or, without one or when the proxy's name has no address, to the address the 2xx came
// from; the ACK is reported so that the call ends.
TEST_F(DialogNames, UnusableRouteGoesToTheProxyOrTheSourceAddress)
{
    answer("down.test", nullptr);
    const struct {
        const char* proxy;
        const char* hop;
        unsigned port;
    } hops[] = {{"", "198.51.100.9", 5090}, {"203.0.113.5", "203.0.113.5", 5070}, {"down.test", "198.51.100.9", 5090}};
    for (const auto& [proxy, hop, port] : hops)
        for (const std::string& host : {std::string(250, 'a') + ".com", std::string("bad_host.test")}) {
            SCOPED_TRACE(host.size());
            SCOPED_TRACE(proxy);
            ASSERT_TRUE(sdf_ivk_uaSetDefaultOutboundProxy(profile, "", 5070, &err));  // the INVITE goes direct
            Sdf_st_callObject* co = dialogThrough(host);
            ASSERT_TRUE(sdf_ivk_uaSetDefaultOutboundProxy(profile, proxy, 5070, &err));
            const size_t base = sentCount();
            const size_t timeouts = fake::app().timeouts.size();
            ASSERT_TRUE(ack(co)) << err.ErrMsg;
            if (std::string(proxy) == "down.test" && asked(proxy) == 0) {
                ASSERT_TRUE(fake::waitSent(base + 1));  // the ACK waits for the proxy's name, once
            }
            ASSERT_EQ(sentCount(), base + 1);
            EXPECT_EQ(sent(base).text.rfind("ACK ", 0), 0u);
            EXPECT_EQ(sent(base).host, hop);
            EXPECT_EQ(sent(base).port, port);
            EXPECT_TRUE(fake::waitTimeouts(timeouts + 1));
            ASSERT_TRUE(sendInDialog(co, "BYE")) << err.ErrMsg;
            ASSERT_EQ(sentCount(), base + 2);
            EXPECT_EQ(sent(base + 1).text.rfind("BYE ", 0), 0u);
            EXPECT_EQ(sent(base + 1).host, hop);
            EXPECT_EQ(asked(host), 0);
            sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err);
            sdf_ivk_uaFreeCallObject(&co);
        }
}

}  // namespace
