// The decoder and the port layer on a real loopback socket: answers a conforming element gives,
// refusals, the 400 for unparsable requests, profile validation, time-outs, and log redaction.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/stun_service.h"
#include "sip/sip_log.h"
#include "sip/sip_msg_decoder.h"
#include "sip/sip_network_manager.h"
#include "sip/sip_test_env.h"

namespace {

using namespace std::string_literals;

TEST(SipText, RequestTextRule)
{
    struct Row {
        const char* text;
        bool request;
    } rows[] = {
        {"INVITE sip:a SIP/2.0", true},
        {"SIP/2.0 200 OK", false},
        {"  sip/2.0 180", false},
        {"\tSiP", false},
        {"OPT", true},
        {"AB", false},
        {"   AB", false},
        {"", false},
        {"SIPX", false},
        {" XSIP", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KXSipMsgDecoder::IsRequestText(r.text, static_cast<uint32_t>(std::strlen(r.text))), r.request)
            << '"' << r.text << '"';
}

TEST(SipText, BadRequestAnswerCopiesTheDialogHeaders)
{
    const std::string request = "NOTAMETHOD sip:x SIP/2.0\r\n"
                                "v: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
                                "Max-Forwards: 70\r\n"
                                "From: <sip:a@b>;tag=1\r\n"
                                "To: <sip:c@d>\r\n"
                                "Call-ID: abc\r\n"
                                "CSeq: 1\r\n"
                                "  NOTAMETHOD\r\n"
                                "Subject: x\0y\r\n"
                                "\r\n"
                                "body"s;
    const std::string expected = "SIP/2.0 400 Bad Request\r\n"
                                 "v: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
                                 "From: <sip:a@b>;tag=1\r\n"
                                 "To: <sip:c@d>\r\n"
                                 "Call-ID: abc\r\n"
                                 "CSeq: 1 NOTAMETHOD\r\n"
                                 "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(KXSipMsgDecoder::BadRequestAnswer(request.data(), static_cast<uint32_t>(request.size())), expected);
    const std::string no_via = "BYE sip:x SIP/2.0\r\nCall-ID: a\0b\r\n\r\n"s;
    EXPECT_EQ(KXSipMsgDecoder::BadRequestAnswer(no_via.data(), static_cast<uint32_t>(no_via.size())), "");
    const std::string nul_value =
        std::string("BYE sip:x SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nCall-ID: a") + '\0' + "b\r\n\r\n";
    const std::string answer =
        KXSipMsgDecoder::BadRequestAnswer(nul_value.data(), static_cast<uint32_t>(nul_value.size()));
    EXPECT_EQ(answer.find('\0'), std::string::npos);
    EXPECT_NE(answer.find("Call-ID: a b\r\n"), std::string::npos);
}

TEST(SipText, RequestRulesTheParserLetsPass)
{
    const std::string head = "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nCall-ID: c\r\n";
    struct Row {
        std::string request;
        uint16_t code;
    } rows[] = {
        {"OPTIONS sip:x SIP/2.0\r\n" + head + "To: <sip:x>\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n", 0},
        {"OPTIONS sip:x SIP/7.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", 505},
        {"OPTIONS sip:x sip/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", 0},
        {"OPTIONS sip:x SIP/2.0\r\n" + head + "CSeq: 8 INVITE\r\n\r\n", 400},
        {"OPTIONS sip:x SIP/2.0\r\n" + head + "CSeq: 1\r\n OPTIONS\r\n\r\n", 0},
        {"OPTIONS sip:x SIP/2.0\r\n" + head + "l: -1\r\n\r\n", 400},
        {"OPTIONS sip:x SIP/2.0\r\n" + head + "Content-Length: 1x\r\n\r\n", 400},
        {"INVITE sip:x?Route=a SIP/2.0\r\n" + head + "\r\n", 400},
        {"INVITE tel:123?x SIP/2.0\r\n" + head + "\r\n", 0},
        {"INVITE sip:u?x@h SIP/2.0\r\n" + head + "\r\n", 0},  // "?" of the user part
        {"INVITE sip:u?x@h?Route=a SIP/2.0\r\n" + head + "\r\n", 400},
        {"REGISTER sip:x SIP/2.0\r\n" + head + "m: sip:u@h?Route=a\r\n\r\n", 400},
        {"REGISTER sip:x SIP/2.0\r\n" + head + "Contact: sip:u@h;expires=5\r\n\r\n", 0},
        {"REGISTER sip:x SIP/2.0\r\n" + head + "Contact: <sip:u@h?Route=a>\r\n\r\n", 0},
        {"REGISTER sip:x SIP/2.0\r\n" + head + "t: sip:a,b@h\r\n\r\n", 400},
        {"REGISTER sip:x SIP/2.0\r\n" + head + "Contact: *\r\n\r\n", 0},
        {"INVITE sip:x SIP/2.0\r\n" + head + "c: text/plain\r\n\r\n", 415},
        {"INVITE sip:x SIP/2.0\r\n" + head + "Content-Type: application/SDP;x=1\r\n\r\n", 0},
        {"INVITE sip:x SIP/2.0\r\n" + head + "Content-Type: multipart/mixed;boundary=a\r\n\r\n", 0},
        {"MESSAGE sip:x SIP/2.0\r\n" + head + "Content-Type: text/plain\r\n\r\n", 0},
        {"INVITE sip:x SIP/2.0\r\n" + head + "Accept: text/nobody\r\n\r\n", 406},
        {"INVITE sip:x SIP/2.0\r\n" + head + "Accept: text/plain, application/sdp\r\n\r\n", 0},
        {"OPTIONS sip:x SIP/2.0\r\n" + head + "Accept: text/nobody\r\n\r\n", 0},
        {"INVITE sip:x SIP/2.0\r\n" + head + "\r\nCSeq: 1 BYE\r\n", 0},  // past the headers
        {"INVITE sip:x SIP/2.0\r\n" + head + "Accept: text/plain,\r\n\tapplication/sdp\r\n\r\n", 0},  // folded
        {"INVITE sip:x SIP/2.0\r\n" + head + "Accept: application/sdp\r\nAccept: text/plain\r\n\r\n", 0},  // one list
        {"INVITE sip:x SIP/2.0\r\n" + head + "Accept: text/plain\r\nACCEPT: Application/SDP\r\n\r\n", 0},
        {"INVITE sip:x SIP/2.0\r\n" + head + "Content-Type: application/sdp\r\n x\r\n\r\n", 415},
        {"INVITE sip:x SIP/2.0\r\n" + head + "Content-Type: text/plain\r\n\r\n", 415},  // last header
        {"INVITE si? SIP/2.0\r\n" + head + "\r\n", 0},
        {"INVITE SIPS:h?x SIP/2.0\r\n" + head + "\r\n", 400},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KXSipMsgDecoder::RequestRuleCode(r.request.data(), static_cast<uint32_t>(r.request.size())), r.code)
            << r.request;
}

TEST(SipText, CredentialsAreRedacted)
{
    const std::string msg = "REGISTER sip:r SIP/2.0\r\n"
                            "authorization: Digest username=\"u\", response=\"0123\"\r\n"
                            "Proxy-Authorization : Digest response=\"4567\"\r\n"
                            "X-Authorization-Info: kept\r\n\r\n";
    const std::string out = RedactCredentials(msg.data(), msg.size());
    EXPECT_EQ(out.find("0123"), std::string::npos);
    EXPECT_EQ(out.find("4567"), std::string::npos);
    EXPECT_NE(out.find("authorization: <hidden>\r\n"), std::string::npos);
    EXPECT_NE(out.find("Proxy-Authorization: <hidden>\r\n"), std::string::npos);
    EXPECT_NE(out.find("X-Authorization-Info: kept\r\n"), std::string::npos);
}

class HeaderErrorTest : public Runtime_Test { };

TEST_F(HeaderErrorTest, OnlyDateContactAndWarningAreForgiven)
{
    struct Row {
        const char* name;
        const char* value;
        bool forgiven;
        const char* after;
    } rows[] = {
        {"Date:", "yesterday", true, "yesterday"},
        {"Warning:", "x", true, "x"},
        {"Contact:", "<bad", true, " "},
        {"Contact:", "", true, ""},
        {"From:", "<bad", false, "<bad"},
        {"contact:", "<bad", false, "<bad"},
    };
    for (const Row& r : rows) {
        SipHdrParseError e;
        e.pName = ::strdup(r.name);
        e.pValue = ::strdup(r.value);
        EXPECT_EQ(sip_reportHeaderError(nullptr, &e) != 0, r.forgiven) << r.name << r.value;
        EXPECT_STREQ(e.pValue, r.after) << r.name << r.value;
        ::free(e.pName);
        ::free(e.pValue);
    }
    SipHdrParseError secret;
    secret.pName = ::strdup("Authorization:");
    secret.pValue = ::strdup("Digest response=\"deadbeef\"");
    output();
    EXPECT_FALSE(sip_reportHeaderError(nullptr, &secret));
    EXPECT_EQ(output().find("deadbeef"), std::string::npos);
    ::free(secret.pName);
    ::free(secret.pValue);
}

// A started manager on a system-chosen port and a peer on loopback.
class DecoderTest : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        manager_ = new KXSessionManager;
        manager_->Start();
        port_ = manager_->GetPublicSipPort();
        ASSERT_EQ(port_, KXConfigManager::instance()->sip_config().phone_sip_port);
    }
    void TearDown() override
    {
        delete manager_;
        SipTest::TearDown();
    }
    std::string request(
        const std::string& method, const std::string& extra = "", const std::string& uri = "sip:phone@127.0.0.1")
    {
        const std::string n = std::to_string(++seq_);
        return method + " " + uri +
            " SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:" +
            std::to_string(peer_.port) + ";branch=z9hG4bK" + method + std::to_string(peer_.port) + "x" + n +
            "\r\n"
            "From: <sip:peer@127.0.0.1>;tag=p1\r\n"
            "To: <sip:phone@127.0.0.1>" +
            extra +
            "\r\n"
            "Call-ID: call-" +
            std::to_string(peer_.port) + "-" + n +
            "\r\n"
            "CSeq: " +
            n + " " + method +
            "\r\n"
            "Contact: <sip:peer@127.0.0.1:" +
            std::to_string(peer_.port) +
            ">\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n";
    }
    // Sends, then an OPTIONS as a sentinel: the first answer must be the sentinel's 200 when the
    // message itself is not answered.
    void expect_no_answer(const std::string& text)
    {
        peer_.send(text, port_);
        peer_.send(request("OPTIONS"), port_);
        const std::string answer = peer_.receive(5000);
        EXPECT_EQ(answer.rfind("SIP/2.0 200 OK", 0), 0u) << answer;
        EXPECT_NE(answer.find("CSeq: " + std::to_string(seq_) + " OPTIONS"), std::string::npos) << answer;
    }
    std::string exchange(const std::string& text)
    {
        peer_.send(text, port_);
        return peer_.receive(5000);
    }
    // Call control answers the call's INVITE with that status, on the dispatch thread as it would.
    void respond(Sdf_st_callObject* call, Sdf_ty_u16bit code)
    {
        struct Respond : KX::TimerEvent {
            Sdf_st_callObject* call;
            Sdf_ty_u16bit code;
            Respond(Sdf_st_callObject* c, Sdf_ty_u16bit status)
                : KX::TimerEvent(0u)
                , call(c)
                , code(status)
            {
            }
            void fire() override
            {
                Sdf_st_error e;
                sdf_ivk_uaFormResponse(code, "INVITE", call, &e);
                sdf_ivk_uaSendCallToPeer(call, call->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e);
            }
        };
        manager_->timers().add(new Respond(call, code));
    }
    // Sends the INVITE as the next one call control takes (the `taken`-th event), which answers it with
    // that status: the call, and the answer in `answer`.
    Sdf_st_callObject* answered(const std::string& invite, size_t taken, Sdf_ty_u16bit code, std::string& answer)
    {
        RecordingController* c = RecordingController::last;
        peer_.send(invite, port_);
        if (!c->wait_for(taken))
            return nullptr;
        Sdf_st_callObject* call = c->last_call;
        respond(call, code);
        answer = peer_.receive(5000);
        return call;
    }

    KXSessionManager* manager_ = nullptr;
    uint16_t port_ = 0;
    UdpPeer peer_;
    int seq_ = 0;
};

TEST_F(DecoderTest, OptionsIsAnswered200WithTheDialogHeaders)
{
    const std::string answer = exchange(request("OPTIONS"));
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer;
    for (const std::string& h : {"Call-ID: call-" + std::to_string(peer_.port) + "-1", "CSeq: 1 OPTIONS"s, "tag=p1"s,
             "branch=z9hG4bKOPTIONS" + std::to_string(peer_.port) + "x1"})
        EXPECT_NE(answer.find(h), std::string::npos) << h << "\n" << answer;
}

// A datagram of exactly the 4000 bytes the socket reads is taken whole.
TEST_F(DecoderTest, DatagramOfExactlyTheReceiveBufferIsTakenWhole)
{
    std::string text = request("OPTIONS");
    const std::string tail = "Content-Length: 0\r\n\r\n";
    text.erase(text.size() - tail.size());
    text += "Content-Type: text/plain\r\nContent-Length: 1000\r\n\r\n";
    const size_t body = KXSipNetworkManager::kBufferSize - text.size();
    ASSERT_GE(body, 1000u);
    ASSERT_LE(body, 9999u);
    text.replace(text.find("1000\r\n\r\n"), 4, std::to_string(body));
    text += std::string(body, 'b');
    ASSERT_EQ(text.size(), 4000u);
    const std::string answer = exchange(text);
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
}

// Datagrams queued on the socket together are each received and answered, one per wait.
TEST_F(DecoderTest, BurstOfRequestsIsAnsweredInFull)
{
    constexpr int kBurst = 30;
    for (int i = 0; i < kBurst; ++i)
        peer_.send(request("OPTIONS"), port_);
    std::set<std::string> answered;
    for (int i = 0; i < kBurst; ++i) {
        const std::string answer = peer_.receive(5000);
        ASSERT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << i << ": " << answer;
        const size_t at = answer.find("CSeq: ");
        ASSERT_NE(at, std::string::npos) << answer;
        answered.insert(answer.substr(at, answer.find("\r\n", at) - at));
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(kBurst));
    EXPECT_EQ(answered.count("CSeq: " + std::to_string(kBurst) + " OPTIONS"), 1u);
}

// An event that holds the dispatch thread when it is let go, until the test opens it.
class DispatchGate : public KXEvent {
public:
    DispatchGate()
        : KXEvent(KX_System_Event)
    {
    }
    void release() override
    {
        entered_.set_value();
        opened_.get_future().wait();
        KXEvent::release();
    }
    std::promise<void> entered_;
    std::promise<void> opened_;
};

// An event the dispatch thread runs: on its release (on that thread) it notes its name, sends its
// datagram and posts the next one, if any.
class TurnEvent : public KXEvent {
public:
    TurnEvent(KXSessionManager* manager, std::string name, std::string datagram, uint16_t to, TurnEvent* next,
        std::function<void(const std::string&)> note)
        : KXEvent(KX_System_Event)
        , manager_(manager)
        , name_(std::move(name))
        , datagram_(std::move(datagram))
        , to_(to)
        , next_(next)
        , note_(std::move(note))
    {
    }
    void release() override
    {
        note_(name_);
        if (!datagram_.empty()) {
            SipTranspAddr to;
            std::strcpy(to.dIpv4, "127.0.0.1");
            to.dPort = to_;
            Sdf_st_error err;
            sip_sendToNetwork(
                datagram_.data(), static_cast<Sdf_ty_u32bit>(datagram_.size()), &to, Sdf_en_protoUdp, &err);
        }
        if (next_)
            manager_->PostEvent(next_, false);
        KXEvent::release();
    }

private:
    KXSessionManager* manager_;
    std::string name_;
    std::string datagram_;
    uint16_t to_;
    TurnEvent* next_;
    std::function<void(const std::string&)> note_;
};

// The event an event posts is handled in the same turn when it is next in the queue: the 100 Trying the
// first sent is still held when the second runs, and leaves with the second's answer; one queued before it
// keeps its place.
TEST_F(DecoderTest, EventPostedByAnEventIsHandledInTheSameTurn)
{
    std::mutex mutex;
    std::vector<std::string> notes;
    std::promise<void> done;
    auto note = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        if (name == "follower") {
            // The peer's queue, as the follower starts: empty while the 100 is held.
            std::string queued = "peer has ";
            queued += std::to_string(peer_.receive(0).size());
            queued += " bytes";
            notes.push_back(queued);
        }
        notes.push_back(name);
        if (name == "follower" || name == "late follower")
            done.set_value();
    };
    const std::string trying = "SIP/2.0 100 Trying\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const std::string ringing = "SIP/2.0 180 Ringing\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    while (!peer_.receive(0).empty()) { }
    auto* follower = new TurnEvent(manager_, "follower", ringing, peer_.port, nullptr, note);
    manager_->PostEvent(new TurnEvent(manager_, "first", trying, peer_.port, follower, note), false);
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(peer_.receive(5000), trying);
    EXPECT_EQ(peer_.receive(5000), ringing);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(notes, (std::vector<std::string> {"first", "peer has 0 bytes", "follower"}));
        notes.clear();
    }

    done = std::promise<void>();
    auto* gate = new DispatchGate;
    std::future<void> entered = gate->entered_.get_future();
    manager_->PostEvent(gate, false);
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto* late = new TurnEvent(manager_, "late follower", "", 0, nullptr, note);
    manager_->PostEvent(new TurnEvent(manager_, "second", "", 0, late, note), false);
    manager_->PostEvent(new TurnEvent(manager_, "queued before", "", 0, nullptr, note), false);
    gate->opened_.set_value();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(notes, (std::vector<std::string> {"second", "queued before", "late follower"}));
}

// With the dispatch thread held, the receive thread queues 1,024 datagrams and refuses the next
// requests with 503 and Retry-After (RFC 3261 21.5.4), ACKs with nothing; once the dispatch thread
// goes on, what was queued is answered and a new request too.
TEST_F(DecoderTest, FullReceiveQueueRefusesRequestsWith503)
{
    KXSipNetworkManager* network = manager_->GetNetworkManager();
    // Room for the 1,024 answers that come at once when the dispatch thread goes on.
    const int room = 4 << 20;
    ASSERT_EQ(::setsockopt(peer_.fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);
    auto* gate = new DispatchGate;
    std::future<void> entered = gate->entered_.get_future();
    std::promise<void>& opened = gate->opened_;
    manager_->PostEvent(gate, false);
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto queued_reach = [&](unsigned n) {
        for (int i = 0; i < 3000 && network->Queued() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return network->Queued() >= n;
    };
    // Paced, so that the socket's own buffer never overflows on the way.
    for (unsigned i = 1; i <= KXSipNetworkManager::kMaxQueued; ++i) {
        peer_.send(request("OPTIONS"), port_);
        if (i % 64 == 0 || i == KXSipNetworkManager::kMaxQueued) {
            ASSERT_TRUE(queued_reach(i)) << network->Queued() << " of " << i;
        }
    }
    EXPECT_EQ(network->Dropped(), 0u);
    for (const char* method : {"OPTIONS", "INVITE"}) {
        const std::string answer = exchange(request(method));
        EXPECT_EQ(answer.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nCSeq: " + std::to_string(seq_) + " " + method + "\r\n"), std::string::npos)
            << answer;
    }
    peer_.send(request("ACK", ";tag=gone"), port_);
    for (int i = 0; i < 3000 && network->Dropped() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(network->Dropped(), 3u);
    // A flood while the queue is full is not reflected one for one: a burst of 503s each second.
    const auto flood_start = std::chrono::steady_clock::now();
    for (unsigned i = 1; i <= 300; ++i) {
        peer_.send(request("OPTIONS"), port_);
        // Paced, so that the socket's own buffer never overflows on the way.
        for (int w = 0; i % 16 == 0 && w < 3000 && network->Dropped() < 3 + i; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 3000 && network->Dropped() < 303; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(network->Dropped(), 303u);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_start).count();
    EXPECT_LE(network->Answered(), KXSipNetworkManager::kRefusalsPerSecond * static_cast<uint64_t>(seconds + 2));
    EXPECT_GE(network->Answered(), uint64_t {KXSipNetworkManager::kRefusalsPerSecond});
    for (uint64_t i = 2; i < network->Answered(); ++i) {
        const std::string refusal = peer_.receive(5000);
        ASSERT_EQ(refusal.rfind("SIP/2.0 503 ", 0), 0u) << refusal;
    }
    opened.set_value();
    std::set<std::string> answered;
    for (unsigned i = 0; i < KXSipNetworkManager::kMaxQueued; ++i) {
        const std::string answer = peer_.receive(10000);
        ASSERT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << i << ": " << answer;
        answered.insert(answer.substr(answer.find("CSeq: ")));
    }
    EXPECT_EQ(answered.size(), size_t {KXSipNetworkManager::kMaxQueued});
    expect_no_answer(request("ACK", ";tag=gone"));
}

TEST_F(DecoderTest, RequestsOfUnknownDialogs)
{
    EXPECT_EQ(exchange(request("BYE", ";tag=gone")).rfind("SIP/2.0 481", 0), 0u);
    EXPECT_EQ(exchange(request("INFO", ";tag=gone")).rfind("SIP/2.0 481", 0), 0u);
    expect_no_answer(request("ACK", ";tag=gone"));
}

TEST_F(DecoderTest, StrayFinalResponseToAnInviteIsAcknowledged)
{
    const std::string response = "SIP/2.0 486 Busy Here\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(port_) +
        ";branch=z9hG4bKstray\r\n"
        "From: <sip:phone@127.0.0.1>;tag=mine\r\n"
        "To: <sip:peer@127.0.0.1:" +
        std::to_string(peer_.port) +
        ">;tag=theirs\r\n"
        "Call-ID: stray-1\r\n"
        "CSeq: 7 INVITE\r\n"
        "Content-Length: 0\r\n\r\n";
    const std::string ack = exchange(response);
    EXPECT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
    EXPECT_NE(ack.find("CSeq: 7 ACK"), std::string::npos) << ack;
    EXPECT_NE(ack.find("tag=theirs"), std::string::npos) << ack;
    // A response to anything else of an unknown call is ignored.
    std::string other = response;
    other.replace(other.find("7 INVITE"), 8, "7 BYE");
    expect_no_answer(other);
}

TEST_F(DecoderTest, MalformedRequestsGet400AndMalformedResponsesNothing)
{
    const std::string garbage = "INVITE sip:phone@127.0.0.1 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer_.port) +
        ";branch=z9hG4bKbad\r\n"
        "From: <sip:peer@127.0.0.1>;tag=p1\r\n"
        "To: <sip:phone@127.0.0.1>\r\n"
        "Call-ID: bad-1\r\n"
        "CSeq: not-a-number INVITE\r\n"
        "Content-Length: 0\r\n\r\n";
    const std::string answer = exchange(garbage);
    EXPECT_EQ(answer.rfind("SIP/2.0 400", 0), 0u) << answer;
    EXPECT_NE(answer.find("Call-ID: bad-1"), std::string::npos) << answer;
    EXPECT_EQ(answer.find('\0'), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: 0"), std::string::npos) << answer;

    std::string no_contact = request("INVITE");
    no_contact.erase(no_contact.find("Contact:"), no_contact.find("Max-Forwards") - no_contact.find("Contact:"));
    // An INVITE without Contact is an RFC 2543 one: a new call (here without call control, 503).
    EXPECT_EQ(exchange(no_contact).rfind("SIP/2.0 503", 0), 0u);
    // "*" is for REGISTER alone (RFC 3261 10.2.2): an INVITE's Contact that gives no address is refused.
    std::string wildcard = request("INVITE");
    const size_t contact = wildcard.find("Contact:");
    wildcard.replace(contact, wildcard.find("\r\n", contact) - contact, "Contact: *");
    EXPECT_EQ(exchange(wildcard).rfind("SIP/2.0 400", 0), 0u);
    // A body shorter than its Content-Length: a request gets 400 (RFC 3261 18.3), an ACK nothing, whether
    // it names no call or no dialog (RFC 3261 17.1.1.3).
    const auto cut_short = [](std::string text) {
        return text.replace(text.find("Content-Length: 0"), 17, "Content-Length: 5") + "abc";
    };
    EXPECT_EQ(exchange(cut_short(request("OPTIONS"))).rfind("SIP/2.0 400", 0), 0u);
    expect_no_answer(cut_short(request("ACK")));
    expect_no_answer(cut_short(request("ACK", ";tag=gone")));
    expect_no_answer("SIP/2.0 200 OK\r\ngarbage\r\n\r\n");
    expect_no_answer("");
    expect_no_answer("AB");
}

TEST_F(DecoderTest, NewCallsWithoutCallControlAndBlockedCalls)
{
    EXPECT_EQ(exchange(request("INVITE")).rfind("SIP/2.0 503", 0), 0u);
    EXPECT_EQ(exchange(request("MESSAGE")).rfind("SIP/2.0 603", 0), 0u);
    EXPECT_EQ(exchange(request("NOTIFY")).rfind("SIP/2.0 489", 0), 0u);  // without an Event header
    EXPECT_EQ(exchange(request("SUBSCRIBE")).rfind("SIP/2.0 405", 0), 0u);  // not in Allow
    EXPECT_EQ(exchange(request("PUBLISH")).rfind("SIP/2.0 405", 0), 0u);
    // Held-off calls are told when to try again, never left to retransmit into silence; the rest
    // goes on as before.
    manager_->BlockCalls();
    const std::string held_off = exchange(request("INVITE"));
    EXPECT_EQ(held_off.rfind("SIP/2.0 480 ", 0), 0u) << held_off;
    EXPECT_NE(held_off.find("\r\nRetry-After: 10\r\n"), std::string::npos) << held_off;
    // One that does not parse is refused as at any time.
    std::string malformed = request("INVITE");
    malformed.replace(malformed.find("Content-Length: 0"), 17, "Content-Length: 99");
    const std::string refused = exchange(malformed);
    EXPECT_EQ(refused.rfind("SIP/2.0 400", 0), 0u) << refused;
    EXPECT_EQ(exchange(request("OPTIONS")).rfind("SIP/2.0 200", 0), 0u);
    manager_->UnblockCalls();
    EXPECT_EQ(exchange(request("INVITE")).rfind("SIP/2.0 503", 0), 0u) << "no call control: full";
}

TEST_F(DecoderTest, IncomingCallReachesCallControlAndItsTable)
{
    RecordingController::last->takes_calls = true;
    peer_.send(request("INVITE"), port_);
    ASSERT_TRUE(RecordingController::last->wait_for(1));
    EXPECT_EQ(RecordingController::last->snapshot().front(), "sip 0");
    EXPECT_EQ(manager_->HashTableLength(), 1u);
    // The call belongs to call control now: ending it frees it (the leak check sees the rest).
    Sdf_st_callObject* call = RecordingController::last->last_call;
    ASSERT_NE(call, nullptr);
    // The decoder drops its own reference once it is done with the datagram; the answer to a later
    // OPTIONS shows that it is (datagrams are decoded one after the other).
    peer_.send(request("OPTIONS"), port_);
    for (std::string answer; answer.find(" OPTIONS\r\n") == std::string::npos;) {
        answer = peer_.receive(5000);
        ASSERT_FALSE(answer.empty());
    }
    EXPECT_EQ(ref_count_of(call), 2);
    EXPECT_TRUE(manager_->DeleteCallFromHash(call));
}

TEST_F(DecoderTest, CancelOfARingingCallFindsItsInvite)
{
    RecordingController* c = RecordingController::last;
    c->takes_calls = true;
    const std::string invite = request("INVITE");
    peer_.send(invite, port_);
    ASSERT_TRUE(c->wait_for(1));
    // Call control rings: 180 with the phone's To tag.
    Sdf_st_callObject* call = c->last_call;
    Sdf_st_error err;
    struct Ring : KX::TimerEvent {
        Sdf_st_callObject* call;
        explicit Ring(Sdf_st_callObject* c)
            : KX::TimerEvent(0u)
            , call(c)
        {
        }
        void fire() override
        {
            Sdf_st_error e;
            sdf_ivk_uaFormResponse(180, "INVITE", call, &e);
            sdf_ivk_uaSendCallToPeer(call, call->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e);
        }
    };
    manager_->timers().add(new Ring(call));  // on the dispatch thread, as call control would
    const std::string ringing = peer_.receive(5000);
    ASSERT_EQ(ringing.rfind("SIP/2.0 180", 0), 0u) << ringing;
    std::string cancel = invite;
    cancel.replace(0, 6, "CANCEL");
    cancel.replace(cancel.find(" INVITE\r\nContact"), 7, " CANCEL");
    peer_.send(cancel, port_);
    ASSERT_TRUE(c->wait_for(2));
    EXPECT_EQ(c->snapshot()[1], "sip 9");  // KX_Sip_Cancel for the ringing call
    const std::string answer = peer_.receive(5000);
    EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("CSeq: 1 CANCEL"), std::string::npos) << answer;
    (void)err;
    EXPECT_TRUE(manager_->DeleteCallFromHash(call));
}

// Requests that reuse a ringing call's Call-ID without naming its dialog are answered, not dropped:
// a BYE without To tag with 481, the caller's INVITE again on a new transaction with 482 (a merged
// request); an INVITE from another dialog (new From tag) is a new call.
TEST_F(DecoderTest, RequestsOfALiveCallIdOutsideItsDialogAreAnswered)
{
    RecordingController* c = RecordingController::last;
    c->takes_calls = true;
    const std::string invite = request("INVITE");
    std::string ringing;
    Sdf_st_callObject* call = answered(invite, 1, 180, ringing);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(ringing.rfind("SIP/2.0 180", 0), 0u) << ringing;
    int cseq = 10;
    auto again = [&](const std::string& method, const std::string& from_tag) {
        std::string text = invite;
        text.replace(0, 6, method);
        std::string branch = "y";
        branch += std::to_string(cseq);
        text.replace(text.find("x1\r\n"), 2, branch);
        std::string tag = "tag=";
        tag += from_tag;
        text.replace(text.find("tag=p1"), 6, tag);
        std::string line = "CSeq: ";
        line += std::to_string(++cseq);
        line += ' ';
        line += method;
        text.replace(text.find("CSeq: 1 INVITE"), 14, line);
        return text;
    };
    const struct {
        const char* method;
        const char* status;
    } rows[] = {
        {"BYE", "SIP/2.0 481"},
        {"INFO", "SIP/2.0 481"},
        {"INVITE", "SIP/2.0 482"},
    };
    for (const auto& r : rows) {
        const std::string answer = exchange(again(r.method, "p1"));
        EXPECT_EQ(answer.rfind(r.status, 0), 0u) << r.method << "\n" << answer;
        EXPECT_NE(answer.find("CSeq: " + std::to_string(cseq) + " " + r.method), std::string::npos) << answer;
    }
    // The call itself was left as it was.
    EXPECT_EQ(manager_->HashTableLength(), 1u);
    EXPECT_EQ(c->snapshot().size(), 1u);
    peer_.send(again("INVITE", "p2"), port_);
    ASSERT_TRUE(c->wait_for(2));
    EXPECT_EQ(c->snapshot()[1], "sip 0");
    EXPECT_EQ(manager_->HashTableLength(), 2u);
    EXPECT_TRUE(manager_->DeleteCallFromHash(c->last_call));
    EXPECT_TRUE(manager_->DeleteCallFromHash(call));
}

// A CSeq number is below 2^31 (RFC 3261 8.1.1.5): a new INVITE of 2^31 or more is refused with 400, one
// of 2^31 - 1 is a call. An ACK with a number of 2^31 or more (up to and past 2^32) is never answered,
// whether it names no call, no dialog or the call's 200, and reaches nothing; the ACK of 2^31 - 1 reaches
// call control.
TEST_F(DecoderTest, CSeqNumbersFrom2To31OnAreRefusedAndTheirAcksNeverAnswered)
{
    RecordingController* c = RecordingController::last;
    c->takes_calls = true;
    const auto numbered = [](std::string text, const std::string& number) {
        const size_t at = text.find("CSeq: ") + 6;
        return text.replace(at, text.find(' ', at) - at, number);
    };
    for (const char* number : {"2147483648", "4294967295", "4294967296"}) {
        const std::string answer = exchange(numbered(request("INVITE"), number));
        EXPECT_EQ(answer.rfind("SIP/2.0 400", 0), 0u) << number << "\n" << answer;
        SCOPED_TRACE(number);
        expect_no_answer(numbered(request("ACK"), number));  // of no call
        expect_no_answer(numbered(request("ACK", ";tag=gone"), number));  // of no dialog
    }
    EXPECT_TRUE(c->snapshot().empty());
    const std::string invite = numbered(request("INVITE"), "2147483647");
    std::string ok;
    Sdf_st_callObject* call = answered(invite, 1, 200, ok);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(ok.rfind("SIP/2.0 200", 0), 0u) << ok;
    const size_t to = ok.find("\r\nTo: ") + 2;
    std::string ack = invite;
    ack.replace(0, 6, "ACK");
    ack.replace(ack.find(" INVITE\r\n"), 7, " ACK");
    ack.replace(ack.find("\r\nTo: ") + 2, ack.find("\r\n", ack.find("\r\nTo: ") + 2) - ack.find("\r\nTo: ") - 2,
        ok.substr(to, ok.find("\r\n", to) - to));
    for (const char* number : {"2147483648", "4294967295", "4294967296"}) {
        SCOPED_TRACE(number);
        expect_no_answer(numbered(ack, number));
        EXPECT_EQ(c->snapshot().size(), 1u);
    }
    peer_.send(numbered(ack, "2147483647"), port_);
    ASSERT_TRUE(c->wait_for(2));
    EXPECT_EQ(c->snapshot()[1], "sip " + std::to_string(KX_Sip_Ack));
    EXPECT_TRUE(manager_->DeleteCallFromHash(call));
}

// An INVITE's offer is found in a multipart body of any shape the phone reads: a first part without
// headers is read alike with LF and with CRLF line ends, and a nested part is opened. A body whose offer
// may hide in a part the phone did not open (nested past four levels, or not closed: one dash after the
// boundary does not close it; any multipart type, in any case) is refused with 415, never answered with
// an offer of the phone's own; a body that holds no SDP at all is a call without an offer.
TEST_F(DecoderTest, InviteOfferIsFoundInANestedOrLfEndedMultipartBody)
{
    RecordingController* c = RecordingController::last;
    c->takes_calls = true;
    const std::string sdp = "v=0\r\no=peer 5 9 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string offer = "Content-Type: application/sdp\r\n\r\n" + sdp;
    // `inner` wrapped in multipart bodies `levels` deep (the INVITE's own the outermost, boundary "b1").
    const auto nested = [](const std::string& inner, int levels) {
        std::string part = inner;
        for (int level = levels; level >= 2; --level) {
            const std::string b = std::string("b").append(std::to_string(level));
            part =
                "Content-Type: multipart/mixed;boundary=" + b + "\r\n\r\n--" + b + "\r\n" + part + "\r\n--" + b + "--";
        }
        return "--b1\r\n" + part + "\r\n--b1--\r\n";
    };
    const struct {
        const char* name;
        std::string body;
        const char* outcome;  // "offer", "no offer" or the refusal's status line
    } rows[] = {
        {"first part without headers, CRLF", "--b1\r\n\r\nhello\r\n--b1\r\n" + offer + "\r\n--b1--\r\n", "offer"},
        {"first part without headers, LF",
            "--b1\n\nhello\n--b1\nContent-Type: application/sdp\n\n" + sdp + "\n--b1--\n", "offer"},
        {"offer two levels down", nested(offer, 3), "offer"},
        {"offer four levels down", nested(offer, 4), "offer"},
        {"offer past the fourth level", nested(offer, 5), "SIP/2.0 415"},
        {"nested part not closed",
            "--b1\r\nContent-Type: multipart/mixed;boundary=in\r\n\r\n--in\r\n" + offer + "\r\n--b1--\r\n",
            "SIP/2.0 415"},
        {"nested part not closed, its type in capitals",
            "--b1\r\nContent-Type: Multipart/Mixed;boundary=in\r\n\r\n--in\r\n" + offer + "\r\n--b1--\r\n",
            "SIP/2.0 415"},
        {"nested part closed by one dash",
            "--b1\r\nContent-Type: multipart/mixed;boundary=in\r\n\r\n--in\r\n" + offer + "\r\n--in-\r\n--b1--\r\n",
            "SIP/2.0 415"},
        {"nested multipart/alternative not closed",
            "--b1\r\nContent-Type: multipart/alternative;boundary=in\r\n\r\n--in\r\n" + offer + "\r\n--b1--\r\n",
            "SIP/2.0 415"},
        {"nested multipart/related past the fourth level",
            "--b1\r\nContent-Type: multipart/mixed;boundary=b2\r\n\r\n--b2\r\n"
            "Content-Type: multipart/mixed;boundary=b3\r\n\r\n--b3\r\n"
            "Content-Type: multipart/mixed;boundary=b4\r\n\r\n--b4\r\n"
            "Content-Type: multipart/related;boundary=b5\r\n\r\n--b5\r\n" +
                offer + "\r\n--b5--\r\n--b4--\r\n--b3--\r\n--b2--\r\n--b1--\r\n",
            "SIP/2.0 415"},
        {"offer beside a nested part not closed",
            "--b1\r\n" + offer + "\r\n--b1\r\nContent-Type: multipart/mixed;boundary=in\r\n\r\n--in\r\nx\r\n--b1--\r\n",
            "offer"},
        {"no SDP at all", "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1--\r\n", "no offer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string invite = request("INVITE", "\r\nContent-Type: multipart/mixed;boundary=b1");
        invite.replace(invite.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(row.body.size()));
        invite += row.body;
        const size_t seen = c->snapshot().size();
        if (row.outcome[0] == 'S') {
            const std::string answer = exchange(invite);
            EXPECT_EQ(answer.rfind(row.outcome, 0), 0u) << answer;
            EXPECT_EQ(c->snapshot().size(), seen) << "handed to call control";
            continue;
        }
        peer_.send(invite, port_);
        ASSERT_TRUE(c->wait_for(seen + 1));
        EXPECT_EQ(c->snapshot()[seen], "sip " + std::to_string(KX_Sip_Invite));
        std::shared_ptr<SdpMediaInfo> media;
        {
            std::lock_guard<std::mutex> g(c->m);
            media = c->media.back();
        }
        EXPECT_EQ(media != nullptr, std::string(row.outcome) == "offer");
        if (media) {
            EXPECT_EQ(ntohs(media->address.sin_port), 6000);
        }
        EXPECT_TRUE(manager_->DeleteCallFromHash(c->last_call));
    }
    // Only a session needs a description: another request with such a body is answered as without it.
    const std::string body =
        "--b1\r\nContent-Type: multipart/mixed;boundary=in\r\n\r\n--in\r\n" + offer + "\r\n--b1--\r\n";
    std::string options = request("OPTIONS", "\r\nContent-Type: multipart/mixed;boundary=b1");
    options.replace(options.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(body.size()));
    const std::string answer = exchange(options + body);
    EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
}

TEST_F(DecoderTest, ProfileValidationChecksTheRequestUriPort)
{
    KXConfigManager::instance()->sip_config().validate_sip_msg = true;
    const std::string here = "sip:phone@127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(exchange(request("BYE", ";tag=gone", here)).rfind("SIP/2.0 481", 0), 0u);
    expect_no_answer(request("BYE", ";tag=gone", "sip:phone@127.0.0.1"));  // 5060 is not this port
    expect_no_answer(request("BYE", ";tag=gone", "sip:phone@127.0.0.1:" + std::to_string(port_ + 1)));
}

// A request of a call the phone has is expected on that call's own port, not on the profile's.
TEST_F(DecoderTest, ProfileValidationExpectsAKnownCallOnItsOwnPort)
{
    RecordingController* c = RecordingController::last;
    c->takes_calls = true;
    KXConfigManager::instance()->sip_config().validate_sip_msg = true;
    const std::string here = "sip:phone@127.0.0.1:" + std::to_string(port_);
    const std::string invite = request("INVITE", "", here);
    peer_.send(invite, port_);
    ASSERT_TRUE(c->wait_for(1));
    Sdf_st_callObject* call = c->last_call;
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->pInitData && call->pInitData->pTransport);
    ASSERT_EQ(call->pInitData->pTransport->dPort, port_);
    std::string cancel = invite;
    cancel.replace(0, 6, "CANCEL");
    cancel.replace(cancel.find(" INVITE\r\nContact"), 7, " CANCEL");
    // The call moved to another port: its CANCEL, here on the profile's, is dropped.
    call->pInitData->pTransport->dPort = static_cast<Sdf_ty_u16bit>(port_ + 1);
    expect_no_answer(cancel);
    EXPECT_EQ(c->snapshot().size(), 1u);
    call->pInitData->pTransport->dPort = port_;
    const std::string answer = exchange(cancel);
    EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find(" CANCEL"), std::string::npos) << answer;
    EXPECT_TRUE(manager_->DeleteCallFromHash(call));
}

TEST_F(DecoderTest, TimeOutHookOnlyPostsAndTheCallIsCleanedUpOnDispatch)
{
    RecordingController* c = RecordingController::last;
    for (bool owned : {true, false}) {
        c->owns_calls = owned;
        Sdf_st_callObject* call = call_from(invite_text(owned ? "to-owned" : "to-free"));
        ASSERT_TRUE(manager_->AddCallToHash(call));
        // The context as the stack builds it: application data naming the call's key.
        Sdf_st_error err;
        Sdf_st_eventContext* context = nullptr;
        sdf_ivk_uaInitEventContext(&context, &err);
        Sdf_st_appData* data = nullptr;
        sdf_ivk_uaInitAppData(&data, &err);
        sdf_cbk_uaCloneAppData(data, call->pAppData, &err);
        context->pData = data;
        const size_t before = c->snapshot().size();
        std::thread([&] { sip_reportTimeout(context); }).join();
        manager_->PostEvent(new ButtonEvent(77, -1), false);
        ASSERT_TRUE(c->wait_for(before + (owned ? 2 : 1)));
        const auto seen = c->snapshot();
        if (owned) {
            // KX_Sip_Timeout to the session (before or after the key, as the loop took them).
            EXPECT_NE(std::find(seen.begin() + before, seen.end(), "sip 18"), seen.end());
            EXPECT_EQ(manager_->HashTableLength(), 1u);
            EXPECT_TRUE(manager_->DeleteCallFromHash(call));
        } else {
            EXPECT_EQ(seen[before], "button 77");  // handled after the time-out queued before it
            EXPECT_EQ(manager_->HashTableLength(), 0u);
        }
    }
}

TEST_F(DecoderTest, StunDatagramsAreDroppedOnlyWhileStunRuns)
{
    StunSignalling signalling;
    KX::SetSignallingPort(&signalling);
    // A binding response header (type 0x0101, no attributes) with a transaction id.
    const std::string stun = std::string("\x01\x01\x00\x00", 4) + std::string(16, '\x42');
    for (bool active : {true, false}) {
        signalling.stun.active = active;
        output();
        expect_no_answer(stun);
        const bool dropped = output().find("Ignore Stun binding response packet") != std::string::npos;
        EXPECT_EQ(dropped, active);
    }
    // Fewer than 20 bytes are never taken for STUN.
    output();
    expect_no_answer(stun.substr(0, 19));
    EXPECT_EQ(output().find("Ignore Stun binding response packet"), std::string::npos);
    KX::SetSignallingPort(nullptr);
}

// A STUN service that answers the SIP layer's binding requests as told, and notes when the SIP socket's
// were asked.
class BindingStun : public FakeStun {
public:
    bool QueryBinding(std::uint16_t& port, std::uint32_t& address) override { return answered(port, address); }
    bool AddBinding(std::uint16_t& port, std::uint32_t& address, int socket, bool keep) override
    {
        asked.push_back(std::chrono::steady_clock::now());
        on_socket = socket;
        kept = keep;
        return answered(port, address);
    }
    bool answered(std::uint16_t& port, std::uint32_t& address) const
    {
        if (!answer)
            return false;
        port = 40000;
        address = 0xC6336401;
        return true;
    }
    std::vector<std::chrono::steady_clock::time_point> asked;  // the SIP layer's start thread only
    int on_socket = 0;
    bool kept = false;
    bool answer = false;
};

class BindingSignalling : public KX::SignallingPort {
public:
    KX::Stun* GetStun() override { return &stun; }
    bool IsStunUsedForSip() override { return stun.IsActive(); }
    BindingStun stun;
};

// The SIP layer started behind a STUN server that answers or not: how often the SIP socket's binding is
// asked (on the SIP socket, kept for refresh), the pauses between the tries, the fall-back's log line.
class SipSocketStunTest : public SipTest {
protected:
    void start(bool answer)
    {
        signalling_.stun.answer = answer;
        KX::SetSignallingPort(&signalling_);
        output();
        manager_ = new KXSessionManager;
        manager_->Start();
        log_ = output();
    }
    void TearDown() override
    {
        delete manager_;
        KX::SetSignallingPort(nullptr);
        SipTest::TearDown();
    }
    long gap_ms(size_t i) const
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
            signalling_.stun.asked[i] - signalling_.stun.asked[i - 1])
                                     .count());
    }
    bool fell_back() const
    {
        return log_.find("STUN binding for the SIP socket failed; using the local address.") != std::string::npos;
    }
    BindingSignalling signalling_;
    KXSessionManager* manager_ = nullptr;
    std::string log_;
};

// Behind a silent server: three tries, 500 ms and 2 s apart, then the local address.
TEST_F(SipSocketStunTest, SilentServerIsTriedThreeTimesThenTheLocalAddressKept)
{
    start(false);
    ASSERT_EQ(signalling_.stun.asked.size(), 3u) << log_;
    EXPECT_GE(gap_ms(1), 500);
    EXPECT_GE(gap_ms(2), 2000);
    EXPECT_TRUE(fell_back()) << log_;
    EXPECT_EQ(signalling_.stun.on_socket, manager_->GetNetworkManager()->GetSocket());
    EXPECT_TRUE(signalling_.stun.kept);
}

// Behind an answering one: one binding, so no pause, and no fall-back.
TEST_F(SipSocketStunTest, AnsweringServerIsAskedOnce)
{
    start(true);
    EXPECT_EQ(signalling_.stun.asked.size(), 1u) << log_;
    EXPECT_FALSE(fell_back()) << log_;
    EXPECT_EQ(signalling_.stun.on_socket, manager_->GetNetworkManager()->GetSocket());
    EXPECT_TRUE(signalling_.stun.kept);
}

TEST_F(DecoderTest, ReceiveLoopEndsOnStop)
{
    delete manager_;
    manager_ = nullptr;
    EXPECT_NE(output().find("Exit from SIP network loop."), std::string::npos);
    manager_ = new KXSessionManager;
}

}  // namespace
