// Tests of the STUN client: message parsing and encoding, test requests, the retransmission schedule, and
// answers among other datagrams on its own and on shared sockets, against scripted peers on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_peers.h"
#include "net/net_test_support.h"
#include "net/stun_client.h"
#include "net/wire_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::uint32_t loopback = 0x7F000001;

// A message of the given type and id byte with the attributes appended as they stand.
Bytes message(std::uint16_t type, const Bytes& attributes, int length = -1)
{
    // The first 20 bytes are the STUN header: type at 0, length at 2 and the transaction id from 4
    // to 19.
    Bytes m(20 + attributes.size(), 0);
    store_be16(m.data(), type);
    // A negative length means the true size of the attributes, header not counted. Other values
    // are written unchecked, so a test can build a header that lies: message(0x0101, {}, 8) is 20
    // bytes long but announces 8 bytes of attributes.
    store_be16(m.data() + 2, static_cast<std::uint16_t>(length < 0 ? attributes.size() : length));
    // The id is just the bytes 4 to 19. A peer that answers a real request has to overwrite it
    // with the request's id, or the client will not match the answer.
    for (int i = 4; i < 20; ++i)
        m[i] = static_cast<std::uint8_t>(i);
    std::copy(attributes.begin(), attributes.end(), m.begin() + 20);
    return m;
}

// Lays out type, length and value without padding, so attributes joined with operator+ follow each
// other directly. The length argument overrides the real size in the same way as in message().
Bytes attribute(std::uint16_t type, const Bytes& value, int length = -1)
{
    Bytes a(4 + value.size());
    store_be16(a.data(), type);
    store_be16(a.data() + 2, static_cast<std::uint16_t>(length < 0 ? value.size() : length));
    std::copy(value.begin(), value.end(), a.begin() + 4);
    return a;
}

// Builds the 8-byte value that the address attributes share: reserved byte, family (1 is the one
// the parser accepts), then port and address in network order.
Bytes address(std::uint8_t family, std::uint16_t port, std::uint32_t addr)
{
    Bytes v(8);
    // A non-zero reserved byte lets ParseAcceptsAndSkips see that the parser hands it on instead
    // of leaving the zero from the cleared message.
    v[0] = 0x55;
    v[1] = family;
    store_be16(v.data() + 2, port);
    store_be32(v.data() + 4, addr);
    return v;
}

// The inner copy returns the position just past the bytes of a, which is where the outer copy puts
// b. The result has its full size beforehand, so neither copy writes past its end.
Bytes operator+(const Bytes& a, const Bytes& b)
{
    Bytes joined(a.size() + b.size());
    std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), joined.begin()));
    return joined;
}

// A UDP socket on 127.0.0.1 that answers each request it receives with what the script returns.
class Scripted_Peer {
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& request)>;

    // The script is called on the peer's own thread, so whatever it captures by reference must
    // outlive the peer and tolerate use from a second thread.
    explicit Scripted_Peer(Script script)
        : script_(std::move(script))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, which makes bind pick a free one; socket_port then reads back the
        // number that endpoint() gives to the tests.
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(loopback);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        port_ = socket_port(fd_);
        // Started last: serve() uses the socket, the stop flag and the counter, and by now the
        // socket is bound and the members are initialised.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits until serve() has returned, and
    // after that nothing uses the descriptor, so it can be closed. Closing it earlier could leave
    // the thread polling a descriptor number that has been reused.
    ~Scripted_Peer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    IP_Endpoint endpoint() const { return IP_Endpoint(loopback, port_); }
    int received() const { return received_; }

private:
    // Runs until the destructor sets stop_. The 10 ms poll limit bounds how long a quiet socket
    // can delay noticing the flag, and so how long the join takes.
    void serve()
    {
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buffer[2048];
            sockaddr_in from {};
            socklen_t len = sizeof(from);
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            // Counted before the script runs, so requests that a silent peer leaves unanswered
            // count too, and a test that has the answer also sees the request in received().
            ++received_;
            for (const Bytes& answer : script_(Bytes(buffer, buffer + n)))
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Script script_;
    int fd_;
    std::uint16_t port_;
    std::thread thread_;
    // Shared between two threads without a lock, hence atomic: the test's thread sets stop_ and
    // reads received_, while the peer's thread does the reverse.
    std::atomic<bool> stop_ {false};
    std::atomic<int> received_ {0};
};

// A binding answer to the request (same id, or the id with its last byte changed when stale).
Bytes answer_to(const Bytes& request, std::uint32_t addr, std::uint16_t port, bool stale = false)
{
    Bytes a = message(KX::BindResponseMsg, attribute(KX::MappedAddress, address(1, port, addr)));
    // Bytes 4 to 19 hold the transaction id. The stale variant flips byte 19 and leaves byte 4,
    // the test number, as it was, so a comparison of the test number alone would wrongly accept
    // it.
    std::memcpy(a.data() + 4, request.data() + 4, 16);
    if (stale)
        a[19] ^= 0xFF;
    return a;
}

// Gives each test a fresh client and log checks: traced() and count() are how the tests observe
// decisions that a bare false or null result does not explain.
class Stun_Client_Test : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        trace_all("stun");
        client_ = std::make_unique<KX::StunClient>();
    }
    void TearDown() override
    {
        // The client goes first, the reverse of SetUp, so that it is destroyed while what the base
        // fixture set up still exists.
        client_.reset();
        Net_Test::TearDown();
    }
    bool parse(const Bytes& m, KX::StunMessage& out)
    {
        // ParseMessage sets the flags of the attributes it finds but clears nothing, so without
        // this a flag such as hasMappedAddress would hold whatever the caller's variable held
        // before.
        std::memset(&out, 0, sizeof(out));
        return client_->ParseMessage(m.data(), static_cast<unsigned>(m.size()), out);
    }

    std::unique_ptr<KX::StunClient> client_;
};

// Each case is broken in one place and names the log line expected for it, which shows that the
// message was refused for that reason and not by an earlier check. In "attribute past the length"
// the datagram holds 12 attribute bytes, but the header says 10, so the 4 + 8 bytes of the
// attribute exceed what remains.
TEST_F(Stun_Client_Test, ParseRefusals)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"short", Bytes(19, 1), "Bad message"},
        {"length past the data", message(0x0101, {}, 8),
            "Message header length doesn't match message size (len=8 size=20)"},
        {"attribute past the length", message(0x0101, attribute(1, address(1, 1, 1)), 10),
            "claims attribute is larger than size of message (type:MappedAddress)"},
        {"attribute header cut short", message(0x0101, Bytes {0, 1, 0}), "attribute header cut short (3 bytes left)"},
        {"integrity", message(0x0101, attribute(8, Bytes(20, 0))), "unsupported attribute MessageIntegrity"},
        {"family 2", message(0x0101, attribute(1, address(2, 1, 1))), "bad address family: 2"},
        {"address of 4 bytes", message(0x0101, attribute(5, Bytes(4, 0))), "hdrLen wrong for Address"},
        {"changed address", message(0x0101, attribute(5, Bytes(4, 0))), "problem parsing ChangedAddress"},
        {"username of 6", message(0x0101, attribute(6, Bytes(6, 'u'))), "Bad length string 6"},
        {"username of 256", message(0x0101, attribute(6, Bytes(256, 'u'))), "string is too large"},
        {"password of 6", message(0x0101, attribute(7, Bytes(6, 'p'))), "problem parsing Password"},
        {"change request of 2", message(0x0101, attribute(3, Bytes(2, 0))), "Incorrect size for ChangeRequest"},
        {"error code of 2", message(0x0111, attribute(9, Bytes(2, 0))), "header on error attribute too small"},
        {"error code of 260", message(0x0111, attribute(9, Bytes(260, 'r'))), "header on error attribute too large"},
        {"unknown attributes of 12", message(0x0111, attribute(10, Bytes(12, 0))),
            "header on unknown attribute too large"},
        {"unknown attributes of 6", message(0x0111, attribute(10, Bytes(6, 0))), "problem parsing UnknownAttribute"},
        {"reflected from", message(0x0101, attribute(11, address(3, 1, 1))), "problem parsing ReflectedFrom"},
        {"mandatory unknown type", message(0x0101, attribute(0x000C, Bytes(4, 0))), "Unknown attribute type: 12"},
    };
    for (const Case& c : cases) {
        KX::StunMessage m;
        EXPECT_FALSE(parse(c.bytes, m)) << c.name;
        EXPECT_TRUE(traced(c.line)) << c.name;
    }
}

// Covers what the parser takes in and what it passes over. Types 0x0020 and 0x0022 are known but
// ignored, and 0x8001 is unknown but lies above 0x7FFF, so none of the three stops the attributes
// behind them from being read.
TEST_F(Stun_Client_Test, ParseAcceptsAndSkips)
{
    KX::StunMessage m;
    ASSERT_TRUE(parse(message(0x0101, {}), m));  // header alone
    EXPECT_EQ(m.msgType, 0x0101);
    EXPECT_FALSE(m.hasMappedAddress);

    const Bytes full = message(0x0101,
        attribute(0x0020, Bytes(8, 9)) + attribute(0x0022, Bytes(4, 's')) + attribute(0x8001, Bytes(4, 0)) +
            attribute(1, address(1, 5060, 0xC6336401)) + attribute(4, address(1, 3478, loopback)) +
            attribute(5, address(1, 3479, 0x7F000002)) + attribute(6, Bytes {'u', 's', 'e', 'r'}) +
            attribute(3, Bytes {0, 0, 0, 6}) + attribute(10, Bytes {0x80, 0x22, 0x00, 0x0C, 0, 0, 0, 0}));
    ASSERT_TRUE(parse(full, m));
    EXPECT_TRUE(traced("Not supported attribute type: 32; ignored"));
    EXPECT_TRUE(traced("Not supported attribute type: 34; ignored"));
    EXPECT_TRUE(traced("Unknown attribute type: 32769"));
    EXPECT_TRUE(m.hasMappedAddress);
    EXPECT_EQ(m.mappedAddress.reserved, 0x55);
    EXPECT_EQ(m.mappedAddress.port, 5060);
    EXPECT_EQ(m.mappedAddress.addr, 0xC6336401u);
    EXPECT_TRUE(traced("MappedAddress = 198.51.100.1(5060)"));
    EXPECT_EQ(m.sourceAddress.addr, loopback);
    EXPECT_EQ(m.changedAddress.port, 3479);
    EXPECT_STREQ(m.username.value, "user");
    EXPECT_TRUE(traced("Username = user"));
    EXPECT_EQ(m.changeRequest, 6u);
    EXPECT_EQ(m.unknownAttributes.numAttributes, 2);
    EXPECT_EQ(m.unknownAttributes.attrType[0], 0x8022);
    EXPECT_EQ(m.unknownAttributes.attrType[1], 0x000C);

    const Bytes error = message(0x0111, attribute(9, Bytes {0, 0, 4, 1, 'B', 'a', 'd', '!'}));
    ASSERT_TRUE(parse(error, m));
    EXPECT_EQ(m.errorCode.errorClass, 4);
    EXPECT_EQ(m.errorCode.number, 1);
    // The reason is 4 bytes on the wire with no terminator; the string comparison works because
    // the parser adds one.
    EXPECT_STREQ(m.errorCode.reason, "Bad!");
    EXPECT_TRUE(traced("ErrorCode = 4 1 Bad!"));
}

// Pins the exact bytes of the test requests. Each is 28 bytes: a 20-byte header, a 4-byte
// attribute header and the 4-byte flags, so the length field says 8. The flags are 4 for another
// address and 2 for another port, and test 2 asks for both with 6.
TEST_F(Stun_Client_Test, TestRequestsOnTheWire)
{
    const struct {
        unsigned test;
        std::uint8_t flags;
    } cases[] = {{1, 0}, {2, 6}, {3, 2}, {4, 4}, {5, 0}, {10, 0}, {7, 0}};
    for (const auto& c : cases) {
        const auto request = client_->CreateTest(c.test);
        std::uint8_t wire[64];
        ASSERT_EQ(client_->EncodeMessage(*request, wire, sizeof(wire)), 28);
        EXPECT_EQ(Bytes(wire, wire + 4), (Bytes {0, 1, 0, 8})) << c.test;
        // The first id byte carries the test number. Number 7 is unknown and gets the flags of
        // test 1, yet its id still starts with 7.
        EXPECT_EQ(wire[4], c.test);
        EXPECT_EQ(Bytes(wire + 20, wire + 28), (Bytes {0, 3, 0, 4, 0, 0, 0, c.flags})) << c.test;
    }
    // Of the numbers in the table, 7 alone reaches the default branch of CreateTest.
    EXPECT_EQ(count("Unknow stun test. Assuming test 1."), 1);
    EXPECT_TRUE(traced("Encoding ChangeRequest: 6"));
    // Random ids: two requests of one test differ past the test byte.
    EXPECT_FALSE(KX::StunClient::SameTransactionId(client_->CreateTest(1)->id, client_->CreateTest(1)->id));
}

// Encodes one message with several attributes and parses it back, which ties the encoder's layout
// to the parser's. The result takes 89 bytes: 20 of header, 12 each for the two addresses and the
// password, 13 for the error, 8 for the unknown type and 12 for the reflected address.
TEST_F(Stun_Client_Test, EncodeRoundTripAndSmallBuffer)
{
    KX::StunMessage m {};
    m.msgType = KX::BindErrorResponseMsg;
    m.id[0] = 3;
    m.hasMappedAddress = true;
    m.mappedAddress = {0, 1, 1234, 0x0A000001};
    m.hasChangedAddress = true;
    m.changedAddress = {0, 1, 3479, 0x7F000002};
    m.hasPassword = true;
    // Eight bytes, because the parser refuses text whose length is not a multiple of 4.
    std::memcpy(m.password.value, "secretxx", 8);
    m.password.length = 8;
    m.hasErrorCode = true;
    m.errorCode.errorClass = 4;
    m.errorCode.number = 20;
    std::memcpy(m.errorCode.reason, "Stale", 5);
    m.errorCode.reasonLength = 5;
    m.hasUnknownAttributes = true;
    m.unknownAttributes.attrType[0] = 0x0031;
    m.unknownAttributes.numAttributes = 1;
    m.hasReflectedFrom = true;
    m.reflectedFrom = {0, 1, 9, 0x01020304};
    std::uint8_t wire[512];
    const int n = client_->EncodeMessage(m, wire, sizeof(wire));
    ASSERT_GT(n, 20);
    // The length field leaves out the header, so 89 bytes in all are announced as 69.
    EXPECT_EQ(load_be16(wire + 2), n - 20);
    KX::StunMessage back;
    ASSERT_TRUE(parse(Bytes(wire, wire + n), back));
    EXPECT_EQ(back.mappedAddress.addr, 0x0A000001u);
    EXPECT_EQ(back.changedAddress.port, 3479);
    EXPECT_STREQ(back.password.value, "secretxx");
    EXPECT_TRUE(traced("Password = (8 bytes)"));
    // The password must not reach the log in clear; the line above shows that its length is logged
    // instead.
    EXPECT_FALSE(traced("secretxx"));
    EXPECT_STREQ(back.errorCode.reason, "Stale");
    EXPECT_EQ(back.unknownAttributes.attrType[0], 0x0031);
    EXPECT_EQ(back.reflectedFrom.addr, 0x01020304u);
    // The header and the first address fill 32 bytes; the second address needs 12 more, which
    // makes 44 and exceeds 40.
    EXPECT_EQ(client_->EncodeMessage(m, wire, 40), 0);  // does not fit: nothing to send
}

// Length and message type decide, and nothing else: the zero bytes behind a known type are
// accepted, while 19 bytes, the unlisted type 0x0003 and text starting with "IN" are turned down.
TEST_F(Stun_Client_Test, RecognisesStunDatagrams)
{
    const struct {
        Bytes bytes;
        bool stun;
    } cases[] = {
        {Bytes(19, 0), false},
        {Bytes {0x01, 0x01} + Bytes(18, 0), true},
        {Bytes {0x00, 0x01} + Bytes(18, 0), true},
        {Bytes {0x01, 0x12} + Bytes(18, 0), true},
        {Bytes {0x00, 0x03} + Bytes(18, 0), false},
        {Bytes {'I', 'N'} + Bytes(18, 'V'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KX::is_stun_datagram(c.bytes.data(), static_cast<int>(c.bytes.size())), c.stun);
}

// Runs the whole retransmission schedule on a test clock. The nine waits add up to 10600 ms: 100 +
// 300 + 700 + 1500 is 2600, and five times 1600 is 8000.
TEST_F(Stun_Client_Test, UnansweredRequestFollowsTheSchedule)
{
    Fast_Clock clock;
    Clock_Scope scope(&clock);
    Scripted_Peer silent([](const Bytes&) { return std::vector<Bytes> {}; });
    const int fd = client_->OpenPort(0, loopback);
    ASSERT_GE(fd, 0);
    KX::StunMessage response;
    const long long start = clock.now_ms();
    EXPECT_FALSE(client_->Request(*client_->CreateTest(1), response, silent.endpoint(), fd));
    EXPECT_EQ(clock.now_ms() - start, 10600);
    EXPECT_EQ(clock.waits(), (std::vector<int> {100, 300, 700, 1500, 1600, 1600, 1600, 1600, 1600}));
    // The peer's thread runs in real time while the client's waits do not, so the last datagrams
    // may still be unread when Request returns. The loop gives it up to about half a second.
    for (int i = 0; i < 50 && silent.received() < 9; ++i)
        ::usleep(10000);
    EXPECT_EQ(silent.received(), 9);
    // Nine datagrams are one first send and eight repeats.
    EXPECT_EQ(count("retransmitting request"), 8);
    EXPECT_EQ(count("request timed out"), 1);
    ::close(fd);
}

// A cancel ends a request waiting on a silent server at once (on the real clock, whose schedule would wait
// 10.6 s), and later requests fail without sending.
TEST_F(Stun_Client_Test, CancelEndsAWaitingRequestAndRefusesLaterOnes)
{
    Scripted_Peer silent([](const Bytes&) { return std::vector<Bytes> {}; });
    const int fd = client_->OpenPort(0, loopback);
    ASSERT_GE(fd, 0);
    std::atomic<bool> ended {false};
    std::thread request([&] {
        KX::StunMessage response;
        EXPECT_FALSE(client_->Request(*client_->CreateTest(1), response, silent.endpoint(), fd));
        ended = true;
    });
    // Cancelling before the request has gone out would test something else, so the test waits, for
    // up to about 3 s, until the peer has seen it.
    for (int i = 0; i < 3000 && silent.received() < 1; ++i)
        ::usleep(1000);
    ASSERT_EQ(silent.received(), 1);
    const auto cancelled = std::chrono::steady_clock::now();
    client_->Cancel();
    request.join();
    EXPECT_TRUE(ended.load());
    // One second is generous for a loaded machine and still far below the 10.6 s that an
    // uncancelled request would take.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_TRUE(client_->Cancelled());
    KX::StunMessage response;
    EXPECT_FALSE(client_->Request(*client_->CreateTest(1), response, silent.endpoint(), fd));
    ::usleep(50000);
    // Still the one datagram from before the cancel: the pause above gives the peer time to count
    // a second one, had it been sent.
    EXPECT_EQ(silent.received(), 1);
    ::close(fd);
}

TEST_F(Stun_Client_Test, StaleGarbageAndForeignDatagramsBeforeTheAnswer)
{
    // On a socket of its own the client reads past a stale answer, a datagram that is not STUN and one
    // that does not parse, and takes the answer queued behind them in the same pass.
    Scripted_Peer peer([](const Bytes& request) {
        return std::vector<Bytes> {answer_to(request, 0x0A000001, 1, true), Bytes(30, 'x'),
            message(0x0101, attribute(8, Bytes(20, 0))), answer_to(request, 0xC6336401, 40000)};
    });
    const auto mapped = client_->FetchBinding(loopback, 0, loopback, peer.endpoint().port);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->address.ipv4, 0xC6336401u);
    EXPECT_EQ(mapped->port, 40000);
    // One request was enough, so the unusable datagrams neither ended the wait nor caused a
    // retransmission.
    EXPECT_EQ(peer.received(), 1);
    EXPECT_TRUE(traced("ignoring message as a retransmission or incorrect response"));
    // The text datagram and the one with MessageIntegrity; the stale answer parses and is dropped
    // later, by its id.
    EXPECT_EQ(count("parse message failed"), 2);
}

// An error response, and a response without MAPPED-ADDRESS, refuse the request: no endpoint, no
// retransmission, and the binding counts as failed as for a silent server.
TEST_F(Stun_Client_Test, RefusalsAreNotAnswers)
{
    struct Case {
        const char* what;
        Bytes answer;
        const char* line;
    } cases[] = {
        {"error response", message(KX::BindErrorResponseMsg, attribute(9, Bytes {0, 0, 4, 0})),
            "request refused (message type 0x0111)"},
        {"no mapped address", message(KX::BindResponseMsg, attribute(4, Bytes {0, 1, 0x13, 0xC4, 127, 0, 0, 1})),
            "request refused (message type 0x0101, no MAPPED-ADDRESS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fast_Clock clock(200);
        Clock_Scope scope(&clock);
        const Bytes answer = c.answer;
        // The prepared answer is captured by value, and the script copies it again to put in the
        // id of the request. Without the matching id the client would skip it as stale and the
        // refusal would not be reached.
        Scripted_Peer peer([answer](const Bytes& request) {
            Bytes a = answer;
            std::memcpy(a.data() + 4, request.data() + 4, 16);
            return std::vector<Bytes> {a};
        });
        const int fd = client_->OpenPort(0, 0);
        EXPECT_EQ(client_->FetchBindingOnSocket(fd, loopback, peer.endpoint().port), nullptr);
        EXPECT_TRUE(traced(c.line)) << trace();
        EXPECT_TRUE(traced("binding failed for test 1"));
        // Zero repeats is what separates a refusal from silence: the client gives up on the first
        // such response.
        EXPECT_EQ(count("retransmitting request"), 0);
        ::close(fd);
    }
}

// Two readers share one socket here: the client waits for its answer while the owner's thread
// removes datagrams one at a time. The client must find the answer without taking the SIP message
// away from the owner.
TEST_F(Stun_Client_Test, SharedSocketLeavesItsOwnersDatagrams)
{
    // The owner's receiver of a SIP socket: takes one datagram every 20 ms, keeps what is not STUN.
    const int fd = client_->OpenPort(0, loopback);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop {false};
    // Needs no lock: the owner thread alone appends to it, and the test reads it after the join.
    // The counter next to it is atomic because the test polls it while the thread still runs.
    std::vector<std::string> owner_got;
    std::atomic<int> stun_dropped {0};
    std::thread owner([&] {
        while (!stop) {
            ::usleep(20000);
            std::uint8_t buffer[2048];
            // Does not block, so the loop returns to the stop flag even when nothing arrives.
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0)
                continue;
            if (KX::is_stun_datagram(buffer, static_cast<int>(n)))
                ++stun_dropped;
            else
                owner_got.emplace_back(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
    });
    // Ahead of each answer: a SIP message for the owner and a STUN-looking datagram that does not parse.
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The invitation is sent before the script returns its answers, so it is queued ahead of them.
    // The broken datagram has a valid response type but announces 400 bytes it does not have:
    // is_stun_datagram accepts it and the parser refuses it.
    Scripted_Peer peer([&](const Bytes& request) {
        const std::string invite = "INVITE sip:1@127.0.0.1 SIP/2.0\r\n\r\n";
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(socket_port(fd));
        to.sin_addr.s_addr = htonl(loopback);
        ::sendto(sender, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        return std::vector<Bytes> {message(0x0101, {}, 400), answer_to(request, 0xC6336401, 40001)};
    });
    const auto mapped = client_->FetchBindingOnSocket(fd, loopback, peer.endpoint().port);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->port, 40001);
    // The client may have its result before the owner, at 20 ms per datagram, has worked through
    // the queue; this allows it about a second more.
    for (int i = 0; i < 200 && stun_dropped < 2; ++i)
        ::usleep(5000);
    stop = true;
    owner.join();
    ASSERT_GE(owner_got.size(), 1u);
    EXPECT_EQ(owner_got[0].substr(0, 6), "INVITE");
    // At least two, because a retransmitted request would bring another pair.
    EXPECT_GE(stun_dropped, 2);  // the broken datagram and the answer were left for the owner to drop
    ::close(sender);
    ::close(fd);
}

// A server port of 0 and a server address of 0 both end the NAT test with the unknown type before
// any datagram is sent. The name lookups below also check the fallbacks for numbers outside the
// tables.
TEST_F(Stun_Client_Test, NatTestWithoutServerPortSendsNothing)
{
    Scripted_Peer peer([](const Bytes&) { return std::vector<Bytes> {}; });
    EXPECT_EQ(client_->DetermineNatType(loopback, 0, loopback, 0), KX::StunTypeUnknown);
    EXPECT_EQ(client_->DetermineNatType(loopback, 0, 0, peer.endpoint().port), KX::StunTypeUnknown);
    ::usleep(20000);
    EXPECT_EQ(peer.received(), 0);
    EXPECT_STREQ(KX::StunClient::NatTypeName(5), "StunTypeSymNat");
    EXPECT_STREQ(KX::StunClient::NatTypeName(9), "StunTypeUnknown");
    EXPECT_STREQ(KX::StunClient::MessageTypeName(0x0112), "SharedSecretErrorResponseMsg");
    EXPECT_STREQ(KX::StunClient::AttributeTypeName(0x0031), "Unknown");
}

// The first socket stays open while the second is tried, so the port is certainly taken. OpenPort
// reports this with -1, and FetchBinding, which opens its own port, turns the same failure into a
// null result.
TEST_F(Stun_Client_Test, OpenPortRefusesAPortInUse)
{
    const int first = client_->OpenPort(0, loopback);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(traced("Binding to interface 127.0.0.1"));
    const std::uint16_t port = socket_port(first);
    EXPECT_EQ(client_->OpenPort(port, loopback), -1);
    // 98 is EADDRINUSE on Linux.
    EXPECT_TRUE(traced("Socket bind error on port " + std::to_string(port) + " (error: 98)"));
    EXPECT_EQ(client_->FetchBinding(loopback, port, loopback, 3478), nullptr);
    ::close(first);
}

}  // namespace
