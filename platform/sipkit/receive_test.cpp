// Tests of the receive path against hostile and torture input: what each datagram gets back,
// the lifetime and bound of the retransmission memory, and call objects freed while a time-out
// report races them.
#include <gtest/gtest.h>

#include <mhash.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>

#include "sipkit/call_internal.h"
#include "sipkit/kit_fixture.h"

namespace {

struct Receive : Kit {
    // Every OPTIONS the kit hands up is answered 200.
    void answerOptions()
    {
        fake::app().on["sdf_cbk_uaTransactionReceived"] = [this](Sdf_st_callObject** pp) {
            return respond(*pp, 200, "OPTIONS") ? Sdf_co_success : Sdf_co_fail;
        };
    }
    // The i-th OPTIONS of a series, each with a branch and a Call-ID of its own.
    std::string options(const std::string& series, int i)
    {
        const std::string n = series + std::to_string(i);
        return request("OPTIONS", "z9hG4bK" + n, "", "R", 1, n);
    }
    // When the timers in the application's table are due, earliest first.
    static std::vector<uint64_t> timerDues()
    {
        std::lock_guard<std::mutex> g(fake::app().m);
        std::vector<uint64_t> dues;
        for (const fake::Timer& t : fake::app().timers)
            dues.push_back(t.due);
        std::sort(dues.begin(), dues.end());
        return dues;
    }
};

// Every RFC 4475 message through the receive path, with what the phone sends back. Valid ones
// reach the call layer (a request naming an unknown dialog gets 481; responses to no request
// of ours are discarded); invalid ones are refused. A top Via of another transport than UDP is
// answered over UDP like any other; malformed INVITEs the kit could keep get no answer; a request
// the kit could keep nothing of gets the raw 400.
TEST_F(Receive, Rfc4475Verdicts)
{
    enum Validity { kValid, kInvalid, kAny };
    struct Case {
        const char* file;
        Validity validity;
        int answer;
        bool handled;
    } cases[] = {
        // Valid messages.
        {"wsinv.dat", kValid, 481, false},
        {"intmeth.dat", kValid, 405, false},  // a TCP Via, and an escaped NUL read as an escaped blank
        {"esc01.dat", kValid, 0, true},
        {"escnull.dat", kValid, 0, true},
        {"esc02.dat", kValid, 405, false},  // a TCP Via, answered over UDP all the same
        {"lwsdisp.dat", kValid, 0, true},
        {"longreq.dat", kValid, 0, true},
        {"dblreq.dat", kValid, 0, true},
        {"semiuri.dat", kValid, 0, true},
        {"transports.dat", kValid, 0, true},
        {"mpart01.dat", kValid, 0, true},
        {"unreason.dat", kValid, 0, false},
        {"noreason.dat", kValid, 0, false},
        // Invalid messages.
        {"badinv01.dat", kInvalid, 400, false},
        {"clerr.dat", kInvalid, 0, false},
        {"ncl.dat", kInvalid, 0, false},
        {"scalar02.dat", kAny, 400, false},
        {"scalarlg.dat", kAny, 0, false},
        {"quotbal.dat", kInvalid, 400, false},
        {"ltgtruri.dat", kInvalid, 400, false},
        {"lwsruri.dat", kInvalid, 400, false},
        {"lwsstart.dat", kInvalid, 400, false},
        {"trws.dat", kInvalid, 400, false},
        {"escruri.dat", kInvalid, 0, false},
        {"baddate.dat", kValid, 0, true},  // the hook forgives Date
        {"regbadct.dat", kValid, 0, true},  // the hook forgives Contact
        {"badaspec.dat", kInvalid, 400, false},
        {"baddn.dat", kInvalid, 400, false},
        {"badvers.dat", kValid, 505, false},
        {"mismatch01.dat", kValid, 400, false},
        {"mismatch02.dat", kValid, 400, false},
        {"bigcode.dat", kInvalid, 0, false},
        // Transaction, application and compatibility cases.
        {"badbranch.dat", kValid, 0, true},
        {"insuf.dat", kInvalid, 400, false},
        {"unkscm.dat", kValid, 416, false},
        {"novelsc.dat", kValid, 416, false},
        {"unksm2.dat", kInvalid, 501, false},
        {"bext01.dat", kValid, 420, false},
        {"invut.dat", kValid, 0, true},
        {"regaut01.dat", kValid, 0, true},
        {"multi01.dat", kInvalid, 400, false},
        {"mcl01.dat", kInvalid, 400, false},
        {"bcast.dat", kValid, 0, false},
        {"zeromf.dat", kValid, 0, true},
        {"cparam01.dat", kValid, 0, true},
        {"cparam02.dat", kValid, 0, true},
        {"regescrt.dat", kValid, 0, true},
        {"sdp01.dat", kValid, 0, true},
        {"inv2543.dat", kValid, 0, true},
    };
    for (const auto& c : cases) {
        std::string text = fake::testdata(c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        Outcome o = receive(text);
        if (c.validity != kAny) {
            EXPECT_EQ(o.validity == Sdf_en_invalid, c.validity == kInvalid) << c.file << " error " << o.error;
        }
        EXPECT_EQ(o.answer, c.answer) << c.file << " error " << o.error;
        EXPECT_EQ(o.handled, c.handled) << c.file;
    }
}

// Crafted requests: numbers and versions the kit must check itself.
TEST_F(Receive, CraftedRequestsAreRefused)
{
    auto options = [](const std::string& branch, const std::string& length, const std::string& body = "",
                       const std::string& version = "SIP/2.0") {
        std::string t = request("OPTIONS", branch, "", "R", 1, "crafted-" + branch);
        t.replace(t.find("SIP/2.0"), 7, version);
        t.replace(t.find("Content-Length: 0"), 17, "Content-Length: " + length);
        return t + body;
    };
    struct Case {
        std::string name, text;
        int answer;
        bool raw;
    } cases[] = {
        {"length -999", options("z9hG4bKcl1", "-999", "abc"), 400, false},
        {"length -1", options("z9hG4bKcl2", "-1"), 400, false},
        {"length 2^32", options("z9hG4bKcl3", "4294967296", "abc"), 400, false},
        {"length not a number", options("z9hG4bKcl4", "x3", "abc"), 400, false},
        {"length one more than arrived", options("z9hG4bKcl5", "4", "abc"), 400, false},
        {"length as arrived", options("z9hG4bKcl6", "3", "abc"), 0, false},
        {"version 7.0", options("z9hG4bKv1", "0", "", "SIP/7.0"), 505, false},
        {"version 2.1", options("z9hG4bKv2", "0", "", "SIP/2.1"), 505, false},
        {"no CSeq",
            [] {
                std::string t = request("OPTIONS", "z9hG4bKnocseq", "", "R", 1, "nocseq");
                return t.erase(t.find("CSeq: "), t.find("\r\n", t.find("CSeq: ")) + 2 - t.find("CSeq: "));
            }(),
            400, true},
        {"only Via and CSeq", fake::testdata("../../../fuzz/inputs/sip_decode/crash-no-to-from-callid"), 400, true},
    };
    for (const auto& c : cases) {
        Outcome o = receive(c.text);
        EXPECT_EQ(o.answer, c.answer) << c.name << " error " << o.error;
        EXPECT_EQ(o.raw, c.raw) << c.name;
        EXPECT_EQ(o.handled, c.answer == 0) << c.name;
    }
    // A negative length makes no INVITE ring; another version is refused before it rings.
    std::string inv = request("INVITE", "z9hG4bKneg", "", "R", 1, "neg");
    inv.replace(inv.find("Content-Length: 0"), 17, "Content-Length: -1");
    Outcome o = receive(inv);
    EXPECT_EQ(o.validity, Sdf_en_invalid);
    EXPECT_FALSE(o.handled);
    inv = request("INVITE", "z9hG4bKver", "", "R", 1, "ver");
    inv.replace(inv.find("SIP/2.0"), 7, "SIP/3.0");
    o = receive(inv);
    EXPECT_EQ(o.answer, 505);
    EXPECT_FALSE(o.handled);
}

// Responses with a status outside 100-699, or a bad length, are dropped before any call sees them.
TEST_F(Receive, CraftedResponsesAreDropped)
{
    Sdf_st_callObject* co = formRequest("INVITE");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string invite = fake::lastSent();
    auto field = [&](const std::string& k, const std::string& stop) {
        std::string v = invite.substr(invite.find(k) + k.size());
        return v.substr(0, v.find_first_of(stop));
    };
    std::string branch = field("branch=", ";\r"), tag = field(";tag=", ";\r"), cid = field("Call-ID: ", "\r");
    std::string ok = response(200, "INVITE", 1, branch, tag, "peer", cid);
    struct Case {
        std::string status;
        bool valid;
    } cases[] = {{"99", false}, {"100", true}, {"699", true}, {"700", false}, {"1000", false}, {"4294967496", false},
        {"2OO", false}, {"", false}};
    for (const auto& c : cases) {
        std::string t = ok;
        t.replace(8, 3, c.status);
        Outcome o = receive(t);
        EXPECT_EQ(o.validity == Sdf_en_valid, c.valid) << c.status;
    }
    for (const char* length : {"-1", "1", "x"}) {
        std::string t = ok;
        t.replace(t.find("Content-Length: 0"), 17, std::string("Content-Length: ") + length);
        EXPECT_EQ(receive(t).validity, Sdf_en_invalid) << length;
    }
    EXPECT_TRUE(fake::app().callbacks.empty());
    sdf_ivk_uaFreeCallObject(&co);
}

// A retransmission is recognised for the transaction's whole lifetime (64*T1 after its final
// response) however many other transactions come between, and only then forgotten.
TEST_F(Receive, RetransmissionMemoryLivesForTheTransaction)
{
    answerOptions();
    std::string inv = request("INVITE", "z9hG4bKlife", "", "R", 1, "life");
    Sdf_st_callObject* co = decode(inv);
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 486, "INVITE"));
    sdf_ivk_uaFreeCallObject(&co);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(receive(request("OPTIONS", std::string("z9hG4bKo").append(std::to_string(i)), "", "R", 1,
                              std::string("o").append(std::to_string(i))))
                      .answer,
            200);
    fake::advance(31999);
    size_t before = sentCount();
    EXPECT_EQ(receive(inv).validity, Sdf_en_discarded);
    ASSERT_EQ(sentCount(), before + 1);
    EXPECT_EQ(fake::lastSent().rfind("SIP/2.0 486", 0), 0u);
    fake::advance(1);
    Outcome o = receive(inv);
    EXPECT_EQ(o.validity, Sdf_en_valid);
    EXPECT_TRUE(o.handled);  // a new call now
}

// Closing the kit forgets the answered transactions: the next start knows none of them, and a lifetime
// timer armed before the close, should the application still run it, neither ends the new entries early
// nor arms a second timer beside theirs.
TEST_F(Receive, ClosingTheKitForgetsTheRetransmissionMemory)
{
    answerOptions();
    auto options = [&](int i) { return Receive::options("c", i); };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(receive(options(i)).answer, 200);
    EXPECT_EQ(receive(options(0)).validity, Sdf_en_discarded);
    EXPECT_EQ(sipkit::serverEntries(), 3u);
    fake::advance(500);  // the old timer is due at 32 s
    ASSERT_TRUE(sdf_ivk_uaCloseToolkit(&err));
    EXPECT_EQ(sipkit::serverEntries(), 0u);
    ASSERT_TRUE(sdf_ivk_uaInitToolkit(&err));
    EXPECT_EQ(receive(options(0)).answer, 200);  // new again
    EXPECT_EQ(sipkit::serverEntries(), 1u);
    // The entry lives 64*T1 from its own answer: the old timer, still in the application's table here,
    // runs at 32 s and changes nothing.
    fake::advance(31999);
    EXPECT_EQ(sipkit::serverEntries(), 1u);
    EXPECT_EQ(timerDues(), std::vector<uint64_t> {32500});
    const size_t before = sentCount();
    EXPECT_EQ(receive(options(0)).validity, Sdf_en_discarded);
    EXPECT_EQ(sentCount(), before + 1);
    fake::advance(1);
    EXPECT_EQ(sipkit::serverEntries(), 0u);
    EXPECT_TRUE(timerDues().empty());
}

// One timer watches the memory: it runs at the first entry's end, and after ending entries it waits
// at least a second before it runs again, so that a busy phone wakes once a second for them, an entry
// going late but never early. With the last entry gone, no timer is left to wake an idle phone.
TEST_F(Receive, LifetimeTimerRunsAtTheEndsAtMostOnceASecond)
{
    answerOptions();
    auto answer = [&](int i) { ASSERT_EQ(receive(Receive::options("t", i)).answer, 200); };
    answer(0);  // ends at 32,000
    EXPECT_EQ(timerDues(), std::vector<uint64_t> {32000});
    fake::advance(300);
    answer(1);  // ends at 32,300
    fake::advance(2200);
    answer(2);  // ends at 34,500
    EXPECT_EQ(timerDues(), std::vector<uint64_t> {32000});
    const struct {
        uint64_t at;
        size_t entries;
        std::vector<uint64_t> dues;
    } steps[] = {
        {31999, 3, {32000}},
        {32000, 2, {33000}},  // the second waits for the gap of a second
        {32999, 2, {33000}},
        {33000, 1, {34500}},  // the third is more than a second away: on its end
        {34499, 1, {34500}},
        {34500, 0, {}},
    };
    for (const auto& step : steps) {
        fake::advance(step.at - fake::app().now);
        EXPECT_EQ(sipkit::serverEntries(), step.entries) << step.at;
        EXPECT_EQ(timerDues(), step.dues) << step.at;
    }
}

// The phone names itself in each response as in its requests: the profile's User-Agent value goes out
// once as Server, and no User-Agent goes with it.
TEST_F(Receive, ResponsesNameThePhoneInServer)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKsrv", "", "R", 1, "srv"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    for (Sdf_ty_u16bit code : {100, 180, 486}) {
        ASSERT_TRUE(respond(co, code, "INVITE")) << code;
        const std::string sent = fake::lastSent();
        EXPECT_EQ(0u, sent.rfind("SIP/2.0 " + std::to_string(code) + " ", 0)) << sent;
        const size_t at = sent.find("\r\nServer: kx7 test\r\n");
        EXPECT_NE(std::string::npos, at) << sent;
        EXPECT_EQ(std::string::npos, sent.find("Server:", at + 3)) << sent;
        EXPECT_EQ(std::string::npos, sent.find("User-Agent")) << sent;
    }
    sdf_ivk_uaFreeCallObject(&co);
}

// A burst of transactions grows the memory's table; once the last of them has ended, the table is
// back to an idle size, and it still recognises the transactions that come next.
TEST_F(Receive, RetransmissionMemoryShrinksWhenTheBurstEnds)
{
    answerOptions();
    auto options = [&](int i) { return Receive::options("b", i); };
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(receive(options(i)).answer, 200);
    EXPECT_EQ(sipkit::serverEntries(), 3000u);
    EXPECT_GE(sipkit::serverBuckets(), 3000u);
    fake::advance(31999);
    EXPECT_EQ(sipkit::serverEntries(), 3000u);  // not ended yet: the table stays
    EXPECT_GE(sipkit::serverBuckets(), 3000u);
    fake::advance(1);
    EXPECT_EQ(sipkit::serverEntries(), 0u);
    EXPECT_LE(sipkit::serverBuckets(), 1024u);
    // The emptied memory serves again: a retransmission is answered from it.
    EXPECT_EQ(receive(options(0)).answer, 200);
    const size_t before = sentCount();
    EXPECT_EQ(receive(options(0)).validity, Sdf_en_discarded);
    EXPECT_EQ(sentCount(), before + 1);
}

// When the memory is full, a new transaction is refused 503; the live ones stay answered.
TEST_F(Receive, FullMemoryRefusesNewTransactions)
{
    answerOptions();
    std::string first = request("OPTIONS", "z9hG4bKfull1", "", "R", 1, "full1");
    sipkit::setServerLimits(sipkit::serverEntries() + 1, 16u << 20);
    EXPECT_EQ(receive(first).answer, 200);
    Outcome o = receive(request("OPTIONS", "z9hG4bKfull2", "", "R", 1, "full2"));
    EXPECT_EQ(o.answer, 503);
    EXPECT_FALSE(o.handled);
    o = receive(first);
    EXPECT_EQ(o.validity, Sdf_en_discarded);
    EXPECT_EQ(o.answer, 200);
    sipkit::setServerLimits(32768, 16u << 20);
    fake::advance(32000);
}

// A request is a retransmission only when both its branch and its method are those of a known
// transaction: a branch one character shorter, longer or other, or the same branch with another
// method, is a new request; the known one is still answered from memory after them.
TEST_F(Receive, RetransmissionNeedsTheSameBranchAndMethod)
{
    answerOptions();
    const std::string known = request("OPTIONS", "z9hG4bKk1", "", "R", 1, "k1");
    ASSERT_EQ(receive(known).answer, 200);
    const std::tuple<const char*, const char*, const char*> others[] = {
        {"OPTIONS", "z9hG4bKk", "k2"},
        {"OPTIONS", "z9hG4bKk12", "k3"},
        {"OPTIONS", "z9hG4bKk2", "k4"},
        {"OPTIONS", "z9hG4bKk1|OPTIONS", "k5"},
        {"MESSAGE", "z9hG4bKk1", "k6"},
    };
    for (const auto& [method, branch, callId] : others)
        EXPECT_EQ(receive(request(method, branch, "", "R", 1, callId)).validity, Sdf_en_valid)
            << method << " " << branch;
    const size_t before = sentCount();
    EXPECT_EQ(receive(known).validity, Sdf_en_discarded);
    ASSERT_EQ(sentCount(), before + 1);
    EXPECT_EQ(fake::lastSent().rfind("SIP/2.0 200", 0), 0u);
    fake::advance(32000);
}

// RFC 2543 peers send no unique branch: their requests are told apart by what they carry.
TEST_F(Receive, RequestsWithoutUniqueBranchAreToldApart)
{
    answerOptions();
    std::string a = request("OPTIONS", "1", "", "R", 1, "old-a");
    EXPECT_EQ(receive(a).answer, 200);
    EXPECT_EQ(receive(request("OPTIONS", "1", "", "R", 1, "old-b")).validity, Sdf_en_valid);
    EXPECT_EQ(receive(request("OPTIONS", "1", "", "R", 2, "old-a")).validity, Sdf_en_valid);
    EXPECT_EQ(receive(a).validity, Sdf_en_discarded);
    fake::advance(32000);
}

// A time-out report racing the application's release of the same call object frees it once.
TEST_F(Receive, TimeoutRacingReleaseFreesOnce)
{
    ASSERT_TRUE(sdf_ivk_uaSetRetransCount(0, 0, &err));
    for (int i = 0; i < 200; ++i) {
        Sdf_st_callObject* co = formRequest("OPTIONS");
        ASSERT_NE(co, nullptr);
        ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
        fake::advance(500);  // queues the report
        sdf_ivk_uaFreeCallObject(&co);
    }
    ASSERT_TRUE(sdf_ivk_uaSetRetransCount(5, 9, &err));
}

std::string fieldOf(const std::string& text, const std::string& key, const std::string& stop)
{
    size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    std::string v = text.substr(at + key.size());
    return v.substr(0, v.find_first_of(stop));
}

// The ACK of a failed INVITE carries the failure's To tag and the INVITE's own branch and CSeq.
TEST_F(Receive, AckOfFailureResponse)
{
    Sdf_st_callObject* co = formRequest("INVITE");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string invite = fake::lastSent();
    std::string branch = fieldOf(invite, "branch=", ";\r"), tag = fieldOf(invite, ";tag=", ";\r"),
                cid = fieldOf(invite, "Call-ID: ", "\r");
    Sdf_st_callObject* r = decode(response(486, "INVITE", 1, branch, tag, "busy486", cid));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&r);
    ASSERT_TRUE(sdf_ivk_uaFormRequest("ACK", co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    std::string ack = fake::lastSent();
    EXPECT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
    EXPECT_EQ(fieldOf(ack, "branch=", ";\r"), branch);
    EXPECT_EQ(fieldOf(ack, ";tag=", ";\r"), tag);
    EXPECT_EQ(fieldOf(fieldOf(ack, "\r\nTo:", "\r"), ";tag=", ";\r"), "busy486");
    EXPECT_EQ(fieldOf(ack, "CSeq: ", "\r"), "1 ACK");
    EXPECT_EQ(fieldOf(ack, "Call-ID: ", "\r"), cid);
    sdf_ivk_uaFreeCallObject(&co);
}

// An in-dialog request whose CSeq goes back is refused with 500 and reaches no callback; the next
// higher one is taken.
TEST_F(Receive, InDialogCSeqGoingBack)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKcs1", "", "R", 5, "cseq-call"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    std::string toTag = fieldOf(fieldOf(fake::lastSent(), "\r\nTo:", "\r"), ";tag=", ";\r");
    ASSERT_FALSE(toTag.empty());
    Sdf_st_callObject* ack = decode(request("ACK", "z9hG4bKcs2", toTag, "R", 5, "cseq-call"));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, ack, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&ack);
    size_t callbacks = fake::app().callbacks.size();
    for (int cseq : {4, 0}) {
        Sdf_st_callObject* back =
            decode(request("BYE", "z9hG4bKcs3" + std::to_string(cseq), toTag, "R", cseq, "cseq-call"));
        EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, back, nullptr, &err), Sdf_en_updateDone) << cseq;
        EXPECT_EQ(fake::lastSent().rfind("SIP/2.0 500 ", 0), 0u) << cseq;
        sdf_ivk_uaFreeCallObject(&back);
    }
    EXPECT_EQ(fake::app().callbacks.size(), callbacks);
    Sdf_st_callObject* bye = decode(request("BYE", "z9hG4bKcs4", toTag, "R", 6, "cseq-call"));
    EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, bye, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&bye);
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaCallTerminateRequest");
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

// A refused re-INVITE (606) leaves the dialog as it was (RFC 3261 14.2): its ACK reports no failed
// call, the call stays established, and the dialog still takes a re-INVITE and its BYE.
TEST_F(Receive, AckOfRefusedReInviteKeepsTheDialog)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKri1", "", "R", 1, "reinvite-call"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    const std::string toTag = fieldOf(fieldOf(fake::lastSent(), "\r\nTo:", "\r"), ";tag=", ";\r");
    auto update = [&](const std::string& method, const std::string& branch, int cseq) {
        Sdf_st_callObject* in = decode(request(method, branch, toTag, "R", cseq, "reinvite-call"));
        const Sdf_ty_s32bit r = sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err);
        sdf_ivk_uaFreeCallObject(&in);
        return r;
    };
    ASSERT_EQ(update("ACK", "z9hG4bKri2", 1), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_EQ(update("INVITE", "z9hG4bKri3", 2), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteReceived");
    ASSERT_TRUE(respond(co, 606, "INVITE"));
    // The re-INVITE itself stays readable once its answer was formed.
    SipMessage* request = sdf_ivk_uaGetTransactionRequest(co->pUasTransaction);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->dType, SipMessageRequest);
    EXPECT_EQ(sipkit::methodOf(request), "INVITE");
    ASSERT_EQ(update("ACK", "z9hG4bKri3", 2), Sdf_en_updateDone) << err.ErrMsg;
    for (const std::string& c : fake::app().callbacks)
        EXPECT_NE(c, "sdf_cbk_uaFailedCallAcknowledged");
    EXPECT_EQ(co->pCallInfo->dState, Sdf_en_callEstablished);
    ASSERT_EQ(update("INVITE", "z9hG4bKri4", 3), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteReceived");
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    ASSERT_EQ(update("ACK", "z9hG4bKri5", 3), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteAcknowledged");
    ASSERT_EQ(update("BYE", "z9hG4bKri6", 4), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaCallTerminateRequest");
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

// RFC 3261 14.2: a re-INVITE while the call's earlier one is unanswered gets 500 with a Retry-After
// of 0-10 s, one while the phone's own re-INVITE is pending 491; neither reaches the application,
// and their ACKs end nothing of the call's own transactions. A CANCEL of the dialog naming no
// live transaction gets 481.
TEST_F(Receive, OverlappingReInvitesAndGlareAreRefused)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKgl1", "", "R", 1, "glare-call"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    const std::string toTag = fieldOf(fieldOf(fake::lastSent(), "\r\nTo:", "\r"), ";tag=", ";\r");
    auto update = [&](const std::string& method, const std::string& branch, int cseq) {
        Sdf_st_callObject* in = decode(request(method, branch, toTag, "R", cseq, "glare-call"));
        const Sdf_ty_s32bit r = sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err);
        sdf_ivk_uaFreeCallObject(&in);
        return r;
    };
    ASSERT_EQ(update("ACK", "z9hG4bKgl2", 1), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_EQ(update("INVITE", "z9hG4bKgl3", 2), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteReceived");
    const size_t callbacks = fake::app().callbacks.size();
    ASSERT_EQ(update("INVITE", "z9hG4bKgl4", 3), Sdf_en_updateDone) << err.ErrMsg;
    std::string refusal = fake::lastSent();
    EXPECT_EQ(refusal.rfind("SIP/2.0 500 ", 0), 0u) << refusal;
    const std::string retry = fieldOf(refusal, "Retry-After: ", "\r");
    ASSERT_FALSE(retry.empty()) << refusal;
    EXPECT_LE(std::atoi(retry.c_str()), 10);
    EXPECT_EQ(fieldOf(refusal, "CSeq: ", "\r"), "3 INVITE");
    EXPECT_EQ(update("ACK", "z9hG4bKgl4", 3), Sdf_en_updateRetransmission);
    EXPECT_EQ(fake::app().callbacks.size(), callbacks);
    // The first is answered and acknowledged as usual.
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    EXPECT_EQ(update("ACK", "z9hG4bKgl4", 3), Sdf_en_updateRetransmission);  // not the 200's ACK
    ASSERT_EQ(update("ACK", "z9hG4bKgl5", 2), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteAcknowledged");
    // The phone's own re-INVITE goes out; the peer's meets it.
    ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    const size_t before = fake::app().callbacks.size();
    ASSERT_EQ(update("INVITE", "z9hG4bKgl6", 4), Sdf_en_updateDone) << err.ErrMsg;
    refusal = fake::lastSent();
    EXPECT_EQ(refusal.rfind("SIP/2.0 491 ", 0), 0u) << refusal;
    EXPECT_EQ(refusal.find("Retry-After"), std::string::npos);
    EXPECT_EQ(fake::app().callbacks.size(), before);
    EXPECT_EQ(co->pUacTransaction->dTransactionState, Sdf_en_transactionProceeding);
    // A CANCEL naming no transaction of the dialog.
    ASSERT_EQ(update("CANCEL", "z9hG4bKgl-none", 4), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(fake::lastSent().rfind("SIP/2.0 481 ", 0), 0u) << fake::lastSent();
    EXPECT_EQ(fake::app().callbacks.size(), before);
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

// NOTIFYs of a dialog that arrive before the first is answered (a busy phone): the second waits in the
// overlap transaction, and each answer goes to the older one still unanswered, with that NOTIFY's
// CSeq, so both are answered once, in order; the request read before each answer is the one it
// answers. A third while both wait is refused at once with 500 and a Retry-After of 0-10 s, reaches
// no callback, and is taken when it comes again after the answers.
TEST_F(Receive, NotifiesWaitingTogetherAreEachAnsweredInTurn)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKnt1", "", "R", 1, "notify-call"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    const std::string toTag = fieldOf(fieldOf(fake::lastSent(), "\r\nTo:", "\r"), ";tag=", ";\r");
    auto update = [&](const std::string& method, const std::string& branch, int cseq) {
        Sdf_st_callObject* in = decode(request(method, branch, toTag, "R", cseq, "notify-call", "Event: refer\r\n"));
        const Sdf_ty_s32bit r = sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err);
        sdf_ivk_uaFreeCallObject(&in);
        return r;
    };
    ASSERT_EQ(update("ACK", "z9hG4bKnt2", 1), Sdf_en_updateDone) << err.ErrMsg;
    auto received = [] {
        const auto& c = fake::app().callbacks;
        return std::count(c.begin(), c.end(), std::string("sdf_cbk_uaTransactionReceived"));
    };
    ASSERT_EQ(update("NOTIFY", "z9hG4bKnt3", 2), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_EQ(update("NOTIFY", "z9hG4bKnt4", 3), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_EQ(received(), 2);
    // A third NOTIFY, and a re-INVITE (its ACK then absorbed), while both wait.
    for (const auto& [method, cseq] : {std::pair {"NOTIFY", 4}, std::pair {"INVITE", 5}}) {
        const size_t sent = sentCount();
        ASSERT_EQ(update(method, "z9hG4bKnt5" + std::string(method), cseq), Sdf_en_updateDone) << err.ErrMsg;
        const std::string refusal = fake::lastSent();
        EXPECT_EQ(sentCount(), sent + 1) << method;
        EXPECT_EQ(refusal.rfind("SIP/2.0 500 ", 0), 0u) << refusal;
        EXPECT_EQ(fieldOf(refusal, "CSeq: ", "\r"), std::to_string(cseq) + " " + method);
        const std::string retry = fieldOf(refusal, "Retry-After: ", "\r");
        ASSERT_FALSE(retry.empty()) << refusal;
        EXPECT_LE(std::atoi(retry.c_str()), 10);
    }
    EXPECT_EQ(update("ACK", "z9hG4bKnt5INVITE", 5), Sdf_en_updateRetransmission);
    EXPECT_EQ(received(), 2);
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaTransactionReceived");
    for (int cseq : {2, 3}) {
        SipMessage* next = sdf_ivk_uaGetTransactionRequest(sdf_ivk_uaGetServerTransaction(co, "NOTIFY"));
        ASSERT_NE(next, nullptr) << cseq;
        EXPECT_EQ(std::string(sipkit::osipOf(next)->cseq->number), std::to_string(cseq));
        const size_t before = sentCount();
        ASSERT_TRUE(respond(co, 200, "NOTIFY")) << err.ErrMsg;
        EXPECT_EQ(sentCount(), before + 1);
        EXPECT_EQ(fake::lastSent().rfind("SIP/2.0 200 ", 0), 0u) << fake::lastSent();
        EXPECT_EQ(fieldOf(fake::lastSent(), "CSeq: ", "\r"), std::to_string(cseq) + " NOTIFY");
    }
    // The second's retransmission gets its own answer again.
    Sdf_st_callObject* again =
        decode(request("NOTIFY", "z9hG4bKnt4", toTag, "R", 3, "notify-call", "Event: refer\r\n"), Sdf_en_discarded);
    sdf_ivk_uaFreeCallObject(&again);
    EXPECT_EQ(fake::lastSent().rfind("SIP/2.0 200 ", 0), 0u) << fake::lastSent();
    EXPECT_EQ(fieldOf(fake::lastSent(), "CSeq: ", "\r"), "3 NOTIFY");
    ASSERT_EQ(update("NOTIFY", "z9hG4bKnt6", 4), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(received(), 3);
    ASSERT_TRUE(respond(co, 200, "NOTIFY")) << err.ErrMsg;
    EXPECT_EQ(fieldOf(fake::lastSent(), "CSeq: ", "\r"), "4 NOTIFY");
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

// The phone's re-INVITE formed while the peer's re-INVITE is still unanswered waits for that answer
// (RFC 3261 14.1: no new INVITE transaction while one is in progress either way), then goes.
TEST_F(Receive, OwnReInviteWaitsForThePeersToBeAnswered)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKdf1", "", "R", 1, "defer-call"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    const std::string toTag = fieldOf(fieldOf(fake::lastSent(), "\r\nTo:", "\r"), ";tag=", ";\r");
    for (const auto& [method, branch, cseq] :
        {std::tuple {"ACK", "z9hG4bKdf2", 1}, std::tuple {"INVITE", "z9hG4bKdf3", 2}}) {
        Sdf_st_callObject* in = decode(request(method, branch, toTag, "R", cseq, "defer-call"));
        ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&in);
    }
    const size_t before = sentCount();
    ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    EXPECT_EQ(sentCount(), before);
    fake::advance(600);  // nor retransmitted
    EXPECT_EQ(sentCount(), before);
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    ASSERT_EQ(sentCount(), before + 2);
    const std::string own = fake::lastSent();
    EXPECT_EQ(own.rfind("INVITE ", 0), 0u) << own;
    fake::advance(500);  // now retransmitted as any INVITE
    EXPECT_EQ(sentCount(), before + 4);  // with the 200's own retransmission
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

// The phone's own re-INVITE answered 491 (RFC 3261 14.1): acknowledged at once, sent again with the
// next CSeq and a new branch after 0-2 s (the peer chose the Call-ID) and not before; meanwhile the
// peer's re-INVITE is taken. Only the retried request's answer reaches the application; the fourth
// 491 in a row is reported.
TEST_F(Receive, OwnReInviteAnswered491IsSentAgainAfterTheWait)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKrt1", "", "R", 1, "retry-call"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    const std::string toTag = fieldOf(fieldOf(fake::lastSent(), "\r\nTo:", "\r"), ";tag=", ";\r");
    Sdf_st_callObject* in = decode(request("ACK", "z9hG4bKrt2", toTag, "R", 1, "retry-call"));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&in);
    ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    std::string sent = fake::lastSent();
    const size_t callbacks = fake::app().callbacks.size();
    // The answer of the phone's request: From is the phone's (its tag toTag), To the peer's.
    auto answer = [&](int code, const std::string& invite) {
        const std::string branch = fieldOf(invite, "branch=", ";\r");
        const int cseq = std::atoi(fieldOf(invite, "CSeq: ", " ").c_str());
        Sdf_st_callObject* r = decode(response(code, "INVITE", cseq, branch, toTag, "R", "retry-call"));
        const Sdf_ty_s32bit u = sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err);
        sdf_ivk_uaFreeCallObject(&r);
        return u;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sent.rfind("INVITE ", 0), 0u) << sent;
        ASSERT_EQ(answer(491, sent), Sdf_en_updateDone) << err.ErrMsg;
        const std::string ack = fake::lastSent();
        EXPECT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
        EXPECT_EQ(fieldOf(ack, "branch=", ";\r"), fieldOf(sent, "branch=", ";\r"));
        EXPECT_EQ(fake::app().callbacks.size(), callbacks);
        if (round == 0) {
            // The peer's re-INVITE in the wait is the application's.
            in = decode(request("INVITE", "z9hG4bKrt3", toTag, "R", 2, "retry-call"));
            ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
            sdf_ivk_uaFreeCallObject(&in);
            EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteReceived");
            fake::app().callbacks.pop_back();
            ASSERT_TRUE(respond(co, 200, "INVITE", true));
            in = decode(request("ACK", "z9hG4bKrt4", toTag, "R", 2, "retry-call"));
            sdf_ivk_uaUpdateCallDetails(&co, in, nullptr, &err);
            sdf_ivk_uaFreeCallObject(&in);
            while (fake::app().callbacks.size() > callbacks)
                fake::app().callbacks.pop_back();
        }
        fake::advance(2000);
        const std::string again = fake::lastSent();
        ASSERT_EQ(again.rfind("INVITE ", 0), 0u) << again;
        EXPECT_NE(fieldOf(again, "branch=", ";\r"), fieldOf(sent, "branch=", ";\r"));
        EXPECT_EQ(
            std::atoi(fieldOf(again, "CSeq: ", " ").c_str()), std::atoi(fieldOf(sent, "CSeq: ", " ").c_str()) + 1);
        EXPECT_EQ(again.substr(again.find("\r\n\r\n")), sent.substr(sent.find("\r\n\r\n")));  // the same offer
        sent = again;
    }
    ASSERT_EQ(answer(491, sent), Sdf_en_updateDone) << err.ErrMsg;
    EXPECT_EQ(fake::app().callbacks.back(), "sdf_cbk_uaReInviteFailed");
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

// The same when the phone placed the call (its Call-ID): the wait is 2.1-4 s.
TEST_F(Receive, OwnReInviteOfTheCallersPhoneWaits2100To4000Ms)
{
    Sdf_st_callObject* co = formRequest("INVITE");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    const std::string invite = fake::lastSent();
    const std::string branch = fieldOf(invite, "branch=", ";\r"), tag = fieldOf(invite, ";tag=", ";\r"),
                      cid = fieldOf(invite, "Call-ID: ", "\r");
    Sdf_st_callObject* r = decode(response(200, "INVITE", 1, branch, tag, "callee", cid));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&r);
    ASSERT_TRUE(sdf_ivk_uaFormRequest("ACK", co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaMuteCall(co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    const std::string hold = fake::lastSent();
    ASSERT_EQ(hold.rfind("INVITE ", 0), 0u) << hold;
    r = decode(response(491, "INVITE", 2, fieldOf(hold, "branch=", ";\r"), tag, "callee", cid));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&r);
    ASSERT_EQ(fake::lastSent().rfind("ACK ", 0), 0u);
    fake::advance(2099);
    EXPECT_EQ(fake::lastSent().rfind("ACK ", 0), 0u) << "sent again within 2.1 s";
    fake::advance(1901);
    const std::string again = fake::lastSent();
    EXPECT_EQ(again.rfind("INVITE ", 0), 0u) << again;
    EXPECT_EQ(fieldOf(again, "CSeq: ", "\r"), "3 INVITE");
    sdf_ivk_uaFreeCallObject(&co);
    fake::advance(32000);
}

std::string md5hex(const std::string& s)
{
    MHASH h = mhash_init(MHASH_MD5);
    mhash(h, s.data(), (mutils_word32)s.size());
    unsigned char out[16];
    mhash_deinit(h, out);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    return hex;
}

// MD5-sess (RFC 2617 3.2.2.2): the response value sent is recomputed from the fields sent.
TEST_F(Receive, Md5SessResponseRecomputed)
{
    Sdf_st_callObject* co = sendRegister();
    ASSERT_NE(co, nullptr);
    std::string reg = fake::lastSent();
    std::string chal =
        "WWW-Authenticate: Digest realm=\"kx.example\", nonce=\"5eed1e55\", qop=\"auth\", algorithm=MD5-sess\r\n";
    Sdf_st_callObject* r = decode(response(401, "REGISTER", 1, fieldOf(reg, "branch=", ";\r"),
        fieldOf(reg, ";tag=", ";\r"), "", fieldOf(reg, "Call-ID: ", "\r"), chal));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&r);
    ASSERT_TRUE(formAuthorized(co, "100", "s3cret")) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string auth = fieldOf(fake::lastSent(), "Authorization: ", "\r");
    std::string uri = fieldOf(auth, "uri=\"", "\""), cnonce = fieldOf(auth, "cnonce=\"", "\""),
                nc = fieldOf(auth, "nc=", ", ");
    ASSERT_FALSE(cnonce.empty()) << auth;
    ASSERT_EQ(nc, "00000001") << auth;
    EXPECT_EQ(fieldOf(auth, "algorithm=", ", "), "MD5-sess") << auth;
    std::string ha1 = md5hex(md5hex("100:kx.example:s3cret") + ":5eed1e55:" + cnonce);
    std::string ha2 = md5hex("REGISTER:" + uri);
    EXPECT_EQ(fieldOf(auth, "response=\"", "\""), md5hex(ha1 + ":5eed1e55:" + nc + ":" + cnonce + ":auth:" + ha2))
        << auth;
    sdf_ivk_uaFreeCallObject(&co);
}

}  // namespace
