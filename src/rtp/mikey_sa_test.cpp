// Tests of the MIKEY association: message layout, exchange, state table, parser
// refusals, key derivation and the absence of key material in traces.
#include "rtp/mikey_sa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "rtp/secure_random.h"
#include "rtp/srtp_context.h"
#include "rtp/test_bytes.h"
#include "runtime/base64.h"
#include "runtime/log.h"
#include "runtime/runtime_test_library.h"

namespace {

using KX::test::Bytes;
using KX::test::hex;
using KX::test::unhex;

// Runs the support library with every trace line of the exchange printed (all levels of
// the "mikey" group and the program-wide log) and kept.
class MikeyTest : public Runtime_Test {
protected:
    // Many tests look for diagnostic lines, so both channels are opened to the dump level before
    // the test body runs.
    void SetUp() override
    {
        Runtime_Test::SetUp();
        HXL_Singleton<MikeyDebugGroup>::instance()->settings().max_level = HXL_DL_DUMP;
        HXL_Singleton<KX7DebugGroup>::instance()->settings().max_level = HXL_DL_DUMP;
    }
    // The lines printed since the last clear_lines().
    const std::vector<std::string>& lines()
    {
        // New output is appended to lines_, so repeated calls within one test still see the
        // earlier lines.
        const std::string text = output();
        size_t start = 0;
        // Each pass takes the text up to the next line break; a last piece without one is not
        // kept.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines_.push_back(text.substr(start, end - start));
        // This is a reference to the member itself: calling lines() or logged() inside a loop over
        // it may move the elements being visited.
        return lines_;
    }
    void clear_lines()
    {
        // The returned text is dropped on purpose. Clearing lines_ alone would let the next
        // lines() bring the old output back.
        output();
        lines_.clear();
    }
    bool logged(const std::string& part)
    {
        // Matches any part of a line, so expectations can leave out variable pieces such as the
        // source line number.
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::vector<std::string> lines_;
};

Bytes decode(const HXL_String& text)
{
    // One byte more than the text keeps the buffer non-empty even for an empty text.
    Bytes out(text.length() + 1);
    const int n = base64_decode(text.c_str(), out.data(), out.size());
    EXPECT_GE(n, 0);
    // A negative result cast to size_t would ask for a huge vector, so a failed decode yields an
    // empty one after the expectation has reported it.
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

std::string encode(const Bytes& message)
{
    // The fixed 8 bytes matter for tiny messages: one byte becomes four characters and a
    // terminator, more than twice its size.
    std::vector<char> out(2 * message.size() + 8);
    EXPECT_EQ(base64_encode(message.data(), message.size(), out.data(), out.size(), 0), 0);
    return out.data();
}

// The caller must make sure that four bytes exist from the given offset.
uint32_t be32(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Gives a (possibly cut) response the CSB ID and timestamp of another request, so
// that it answers that request.
void adopt_request_ids(Bytes& response, const HXL_String& request)
{
    const Bytes own = decode(request);
    // Bytes 4 to 7 hold the CSB ID, 20 to 27 the timestamp. The size checks allow responses cut
    // anywhere, even before these fields.
    for (size_t i = 4; i < 8 && i < response.size(); ++i)
        response[i] = own[i];
    for (size_t i = 20; i < 28 && i < response.size(); ++i)
        response[i] = own[i];
}

// Initiator with a 12-byte identity, responder with a 14-byte identity.
struct Exchange {
    MIKEY_SA a, b;
    HXL_String request, response;
    Exchange()
    {
        // The identity lengths enter the message sizes and offsets that the tests use, so other
        // names here would shift them.
        a.init("alice@1.2.34");
        b.init("bobby@10.0.0.2");
    }
    // A failed ASSERT leaves only this helper, not the test that called it. offer() must come
    // before answer(), which reads request.
    void offer() { ASSERT_EQ(a.create_request(0x11111111, 1234, request), 0); }
    void answer()
    {
        ASSERT_EQ(b.process_message(request.c_str()), 0);
        ASSERT_EQ(b.create_response(0x22222222, 4321, response), 0);
    }
};

TEST(MikeyNtp, TimevalConversion)
{
    const struct {
        long us;
        // The fractions are pinned as the integer conversion gives them: half a second is
        // 2147483642, six below 2^31.
        uint32_t fraction;
    } cases[] = {{0, 0}, {1, 4294}, {500000, 2147483642u}, {999999, 4294962990u}};
    for (const auto& c : cases) {
        uint32_t ntp[2];
        mikey_timeval_to_ntp(timeval {0, c.us}, ntp);
        // Seconds from 1900 to 1970, the expected value for a time of day of 0.
        EXPECT_EQ(ntp[0], 2208988800u);
        EXPECT_EQ(ntp[1], c.fraction) << c.us;
    }
}

TEST(MikeyDerive, KnownAnswers)
{
    Bytes tgk(192);
    // Counting bytes make the three 64-byte blocks differ. With two equal blocks their HMAC values
    // would cancel out in the XOR and an error there could go unseen.
    for (size_t i = 0; i < tgk.size(); ++i)
        tgk[i] = uint8_t(i);
    const Bytes rand = unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    const struct {
        const char* head;
        bool with_rand;
        int n;
        // Each head is a label without RAND: the constant, CS ID 00 and CSB ID 01020304. The last
        // row has no RAND at all.
        const char* out;
    } cases[] = {
        {"2ad01c640001020304", true, 16, "6705847f0b979f6307f7863c47e832a2"},
        {"39a2c14b0001020304", true, 14, "5acfaafc05026b022f950007add7"},
        {"2ad01c640001020304", false, 16, "4448bdd6e61caa5b0cc16ff7df03d08b"},  // 9-byte label
    };
    for (const auto& c : cases) {
        Bytes label = unhex(c.head);
        if (c.with_rand)
            label.insert(label.end(), rand.begin(), rand.end());
        // Room for the largest n that mikey_derive() accepts.
        uint8_t out[20];
        mikey_derive(label.data(), label.size(), tgk.data(), out, c.n);
        EXPECT_EQ(hex(out, size_t(c.n)), c.out);
    }
}

TEST_F(MikeyTest, RequestLayoutAndSizes)
{
    Exchange x;
    x.offer();
    // 294 bytes are 98 groups of three, each written as four characters: 392, with no padding.
    EXPECT_EQ(x.request.length(), 392u);
    EXPECT_EQ(std::strchr(x.request.c_str(), '\n'), nullptr);
    const Bytes m = decode(x.request);
    ASSERT_EQ(m.size(), 294u);
    // Version 1, type 4 (DH-init), next payload 5 (T) and PRF 0.
    EXPECT_EQ(hex(m.data(), 4), "01040500");
    EXPECT_EQ(m[8], 0);
    EXPECT_EQ(m[9], 1);
    EXPECT_EQ(be32(m, 10), 0x11111111u);
    EXPECT_EQ(be32(m, 14), 1234u);
    EXPECT_EQ(m[18], 11);  // T, then RAND
    EXPECT_EQ(m[19], 0);
    // Unsigned subtraction wraps, so seconds before 1970 would give a value near 2^32 and fail.
    // The check accepts any clock from 1970 on for 2^31 seconds.
    EXPECT_EQ(be32(m, 20) - 2208988800u < 0x80000000u, true);
    EXPECT_EQ(hex(&m[28], 2), "0610");  // RAND, 16 bytes
    // Next payload 10 (SP), identity type 0, length 12.
    EXPECT_EQ(hex(&m[46], 3), "0a000c");
    EXPECT_EQ(std::string(m.begin() + 49, m.begin() + 61), "alice@1.2.34");
    // Next payload 3 (DH); the last two bytes are the length, 0x21 = 33, which is the eleven
    // parameters below at three bytes each.
    EXPECT_EQ(hex(&m[61], 5), "0301000021");
    // Each row is a parameter number, the length 1 and the value.
    EXPECT_EQ(hex(&m[66], 33),
        "000101"
        "010110"
        "020101"
        "03015e"
        "04010e"
        "050100"
        "070101"
        "080101"
        "0a0101"
        "0b0104"
        "0c0104");
    EXPECT_EQ(hex(&m[99], 2), "0000");  // last payload, group 0
    // The public value fills bytes 101 to 292, so this is the single byte behind it and the end of
    // the message.
    EXPECT_EQ(m[293], 0);
    EXPECT_EQ(x.a.state(), MIKEY_SA::STATE_REQUEST_SENT);
}

TEST_F(MikeyTest, ExchangeDerivesTheSameKeysOnBothSides)
{
    Exchange x;
    // Without derived keys both getters give null instead of a pointer to zeroed bytes.
    EXPECT_EQ(x.a.get_key(), nullptr);
    EXPECT_EQ(x.a.get_salt(), nullptr);
    x.offer();
    x.answer();
    // Header 18, T 10, two identities 17 and 15, and two DH payloads of 195 bytes each: 450.
    EXPECT_EQ(decode(x.response).size(), 450u);
    ASSERT_EQ(x.a.process_message(x.response.c_str()), 0);
    ASSERT_TRUE(x.a.is_established());
    ASSERT_TRUE(x.b.is_established());
    ASSERT_EQ(x.a.get_key_length(), 16);
    ASSERT_EQ(x.a.get_salt_length(), 14);
    EXPECT_EQ(hex(x.a.get_key(), 16), hex(x.b.get_key(), 16));
    EXPECT_EQ(hex(x.a.get_salt(), 14), hex(x.b.get_salt(), 14));
    // Each side must report the SSRC and rollover counter that the other one passed to its create
    // call.
    EXPECT_EQ(x.b.get_peer_ssrc(), 0x11111111u);
    EXPECT_EQ(x.b.get_peer_roc(), 1234u);
    EXPECT_EQ(x.a.get_peer_ssrc(), 0x22222222u);
    EXPECT_EQ(x.a.get_peer_roc(), 4321u);
    EXPECT_STREQ(x.b.peer_identity().c_str(), "alice@1.2.34");
    EXPECT_STREQ(x.a.peer_identity().c_str(), "bobby@10.0.0.2");

    // The keys protect media in both directions.
    KX::SRTP_Encryptor enc(x.a.get_key(), x.a.get_salt());
    // The decryptor is built from the responder's keys, so the round trip works only if both sides
    // derived the same ones.
    KX::SRTP_Decryptor dec(x.b.get_key(), x.b.get_salt(), 0x11111111);
    // A 12-byte RTP header with sequence number 1234 and SSRC 0x11111111, then four bytes of
    // payload.
    Bytes packet = {0x80, 0, 0x04, 0xd2, 0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 1, 2, 3, 4};
    uint8_t* out = nullptr;
    size_t len = 0;
    ASSERT_EQ(enc.encrypt(packet.data(), packet.size(), &out, &len), 0);
    // Copied because out and len are used again for the result of decrypt().
    const Bytes wire(out, out + len);
    ASSERT_EQ(dec.decrypt(wire.data(), wire.size(), &out, &len, true), 0);
    EXPECT_EQ(Bytes(out, out + len), packet);

    // A copy carries everything.
    MIKEY_SA copy;
    // Assignment to a finished object is the one way to copy, since the copy constructor is
    // deleted.
    copy = x.a;
    EXPECT_TRUE(copy.is_established());
    EXPECT_EQ(hex(copy.get_key(), 16), hex(x.a.get_key(), 16));
    // Drops the trace of the exchange above, so the next checks see just what the self-test
    // prints.
    clear_lines();
    EXPECT_TRUE(MIKEY_SelfTest());
    EXPECT_TRUE(logged("[KX7] [INFO] MIKEY SelfTest: start"));
    EXPECT_TRUE(logged("[KX7] [INFO] MIKEY SelfTest: passed OK"));
}

TEST_F(MikeyTest, KeyMaterialNeverReachesTheTrace)
{
    Exchange x;
    x.offer();
    x.answer();
    ASSERT_EQ(x.a.process_message(x.response.c_str()), 0);
    // Four bytes of the key are searched for below, so a line that shows only its beginning is
    // caught as well.
    const std::string tek = hex(x.a.get_key(), 16);
    const std::string salt = hex(x.a.get_salt(), 14);
    // With no lines the loop below would pass without having checked anything.
    ASSERT_FALSE(lines().empty());
    for (const auto& line : lines()) {
        EXPECT_EQ(line.find(tek.substr(0, 8)), std::string::npos) << line;
        EXPECT_EQ(line.find(salt.substr(0, 8)), std::string::npos) << line;
        EXPECT_EQ(line.find("tgk"), std::string::npos) << line;
        EXPECT_EQ(line.find("TGK"), std::string::npos) << line;
        EXPECT_EQ(line.find("TEK="), std::string::npos) << line;
        EXPECT_EQ(line.find("SALT="), std::string::npos) << line;
    }
    // Shows that the derivation really was traced; otherwise the absence of keys would prove
    // nothing.
    EXPECT_TRUE(logged("[mikey] [DIAG] mikey_prf: LABEL="));
    EXPECT_TRUE(logged("[mikey] [DIAG] process_response: end"));
}

TEST_F(MikeyTest, ConsecutiveOffersDiffer)
{
    Exchange x;
    x.offer();
    const Bytes first = decode(x.request);
    // The second offer starts from the waiting state. create_request() resets a used association,
    // which is what draws the new CSB ID.
    x.offer();
    const Bytes second = decode(x.request);
    EXPECT_NE(be32(first, 4), be32(second, 4));  // CSB ID
    EXPECT_NE(hex(&first[30], 16), hex(&second[30], 16));  // RAND
    EXPECT_NE(hex(&first[101], 192), hex(&second[101], 192));  // public value
}

// Each row drives the association to a state and hands it one message.
TEST_F(MikeyTest, StateTable)
{
    Exchange x;
    x.offer();
    x.answer();
    const std::string request = x.request.c_str();
    const std::string response = x.response.c_str();
    Bytes typed = decode(x.request);
    // Type 6 is the error message, while 7 is a type that process_message() does not know.
    typed[1] = 6;
    const std::string error_type = encode(typed);
    typed[1] = 7;
    const std::string unknown_type = encode(typed);
    // The type is still 7 here. That does not matter, because the version is checked before the
    // type.
    typed[0] = 2;
    const std::string version2 = encode(typed);

    enum Start { IDLE, SENT, ESTABLISHED, FAILED };
    const struct Case {
        const char* name;
        Start start;
        const char* message;  // null: a null text
        int result;
        int state;  // -1: unchanged
        // The state numbers are those of MIKEY_SA::State: 2 is established, 3 is failed. The
        // message pointers refer to the strings above, which must outlive the table.
        const char* line;
    } cases[] = {
        {"null text", SENT, nullptr, -1, -1, nullptr},
        {"request while waiting", SENT, request.c_str(), -1, 3, "Error=-1(Invalid state) (mikey_messages.cpp:"},
        {"response while idle", IDLE, response.c_str(), -1, 3, "Error=-1(Invalid state)"},
        {"response when established", ESTABLISHED, response.c_str(), -1, 3, "Error=-1(Invalid state)"},
        {"request when idle", IDLE, request.c_str(), 0, 2, "process_request: end"},
        {"request when failed", FAILED, request.c_str(), 0, 2, "process_request: end"},
        {"request when established", ESTABLISHED, request.c_str(), 0, 2, "process_request: end"},
        {"error message", SENT, error_type.c_str(), -1, 3, "Error=-2(Internal error) Received Error response message"},
        {"unknown type", SENT, unknown_type.c_str(), 0, -1, "Ignore message type 7"},
        {"version 2", SENT, version2.c_str(), -1, 3, "Unsupported MIKEY version of message: 2"},
        {"bad base64", SENT, "AQQF*AAA", -1, 3, "Base64: decoding error"},
        {"two bytes", SENT, "AQQ=", -1, 3, "Invalid message length"},
    };
    for (const Case& c : cases) {
        // A fresh association per row keeps the outcome of one row from becoming the start of the
        // next.
        MIKEY_SA sa;
        sa.init("carol@1.1.1.1");
        HXL_String text;
        if (c.start == SENT || c.start == FAILED) {
            ASSERT_EQ(sa.create_request(1, 2, text), 0);
        }
        if (c.start == FAILED) {
            // A request that arrives while an own offer is pending is refused, which is the way
            // this test reaches the failed state.
            ASSERT_EQ(sa.process_message(request.c_str()), -1);
        }
        if (c.start == ESTABLISHED) {
            ASSERT_EQ(sa.process_message(request.c_str()), 0);
        }
        // Needed for the rows with state -1, where the message must leave the state alone.
        const int before = sa.state();
        // Reaching the established state already prints "process_request: end", which would
        // satisfy the row that expects this line.
        clear_lines();
        EXPECT_EQ(sa.process_message(c.message), c.result) << c.name;
        EXPECT_EQ(sa.state(), c.state < 0 ? before : c.state) << c.name;
        // The rows with -1 start in the waiting state, so they must not count as established
        // either.
        EXPECT_EQ(sa.is_established(), c.state == 2) << c.name;
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.name;
        }
    }
}

TEST_F(MikeyTest, ResponseMustMatchTheRequest)
{
    const struct {
        const char* name;
        size_t offset;
        const char* line;
    } cases[] = {
        {"CSB ID", 4, "process_response: invalid CSB ID: "},
        {"timestamp seconds", 20, "process_response: invalid timestamp"},
        {"timestamp fraction", 27, "process_response: invalid timestamp"},
        {"DH group", 61, "process_response: unsupported DH group: 1"},
    };
    for (const auto& c : cases) {
        Exchange x;
        x.offer();
        x.answer();
        Bytes m = decode(x.response);
        // Flips the lowest bit of one byte. The offsets are the first byte of the CSB ID, the
        // first and last of the timestamp, and the DH group, which turns from 0 into 1.
        m[c.offset] ^= 1;
        clear_lines();
        EXPECT_EQ(x.a.process_message(encode(m).c_str()), -1) << c.name;
        EXPECT_EQ(x.a.state(), MIKEY_SA::STATE_FAILED) << c.name;
        // A refused response must not leave a key that a caller could pick up.
        EXPECT_EQ(x.a.get_key(), nullptr) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
    }
}

TEST_F(MikeyTest, ParserRefusalTable)
{
    Exchange x;
    x.offer();
    x.answer();
    const Bytes request = decode(x.request);
    const Bytes response = decode(x.response);
    // The number 1 as a 192-byte big-endian value. Any power of 1 is 1, so the shared secret would
    // be known without either private value.
    Bytes one(192, 0);
    one[191] = 1;
    const struct Case {
        const char* name;
        bool is_request;
        size_t offset;
        Bytes bytes;  // written at offset
        int result;
        // Two examples of lengths that run past the end: SP length 0x0100 asks for 256 bytes where
        // 228 follow, and identity length 0xFF asks for 255 where 245 follow.
        const char* line;
    } cases[] = {
        {"HDR next payload", true, 2, {6}, -1, "process_request: invalid next payload: PT_T != 6"},
        {"PRF", true, 3, {1}, -1, "process_request: unsupported PRF: 1"},
        {"T next payload", true, 18, {6}, -1, "process_request: invalid next payload: PT_RAND != 6"},
        {"RAND next payload", true, 28, {10}, -1, "process_request: invalid next payload: PT_ID != 10"},
        {"ID next payload", true, 46, {3}, -1, "process_request: invalid next payload: PT_SP != 3"},
        {"SP next payload", true, 61, {0}, -1, "process_request: invalid next payload: PT_DH != 0"},
        {"SP length past end", true, 64, {0x01, 0x00}, -1, "unexpected end of message ("},
        {"ID length past end", true, 48, {0xFF}, -1, "unexpected end of message ("},
        {"other SP values", true, 68, {99, 0, 99}, 0, "process_request: end"},
        {"request DH group", true, 100, {7}, 0, "process_request: end"},
        {"peer value 1", true, 101, one, -1, "invalid DH public value"},
        {"response T next payload", false, 18, {11}, -1, "process_response: invalid next payload: PT_ID != 11"},
        {"response ID next payload", false, 28, {3}, -1, "process_response: invalid next payload: PT_ID != 3"},
        {"response PRF", false, 3, {2}, -1, "process_response: unsupported PRF: 2"},
        {"response peer value 1", false, 62, one, -1, "invalid DH public value"},
    };
    for (const Case& c : cases) {
        Bytes m = c.is_request ? request : response;
        // Bytes are overwritten in place, so the message keeps its size and every other field its
        // offset.
        std::copy(c.bytes.begin(), c.bytes.end(), m.begin() + long(c.offset));
        Exchange y;
        if (!c.is_request) {
            y.offer();
            // The response answers x, not y. With foreign IDs it would be refused for these,
            // before the field under test is reached.
            adopt_request_ids(m, y.request);
        }
        // Requests go to the side that has sent nothing, responses to the one that waits.
        MIKEY_SA& target = c.is_request ? y.b : y.a;
        clear_lines();
        EXPECT_EQ(target.process_message(encode(m).c_str()), c.result) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
    }
}

TEST_F(MikeyTest, EveryTruncationIsRefused)
{
    Exchange x;
    x.offer();
    x.answer();
    const Bytes request = decode(x.request);
    const Bytes response = decode(x.response);
    // Shorter messages are refused earlier with the text "Invalid message length".
    for (size_t n = 3; n < request.size(); ++n) {
        // A new object for each length, so a key or state left by the previous cut cannot
        // influence the result.
        MIKEY_SA b;
        clear_lines();
        EXPECT_EQ(b.process_message(encode(Bytes(request.begin(), request.begin() + long(n))).c_str()), -1) << n;
        EXPECT_TRUE(logged("unexpected end of message (")) << n;
        EXPECT_EQ(b.get_key(), nullptr);
    }
    // The final DH payload has 195 bytes, so the loop ends at 254 of 450; a response of 255 bytes
    // already contains all that is read.
    for (size_t n = 3; n < response.size() - 195; ++n) {  // the echoed value is not read
        Exchange y;
        y.offer();
        Bytes m(response.begin(), response.begin() + long(n));
        adopt_request_ids(m, y.request);
        clear_lines();
        EXPECT_EQ(y.a.process_message(encode(m).c_str()), -1) << n;
        EXPECT_TRUE(logged("unexpected end of message (")) << n;
    }
    // A request cut right after its header names the check of the T payload.
    MIKEY_SA b;
    clear_lines();
    // 18 bytes are the whole header, so the message ends exactly where the T payload should begin.
    b.process_message(encode(Bytes(request.begin(), request.begin() + 18)).c_str());
    EXPECT_TRUE(logged("Error=-2(Internal error) unexpected end of message (mikey_messages.cpp:"));
}

TEST_F(MikeyTest, EmptyRandGivesANineByteLabel)
{
    Exchange x;
    x.offer();
    Bytes m = decode(x.request);
    // Byte 29 is the RAND length. Its 16 bytes at 30 to 45 go too, so the identity payload follows
    // directly.
    m[29] = 0;
    m.erase(m.begin() + 30, m.begin() + 46);
    clear_lines();
    ASSERT_EQ(x.b.process_message(encode(m).c_str()), 0);
    bool found = false;
    for (const auto& line : lines()) {
        const auto at = line.find("mikey_prf: LABEL=");
        if (at != std::string::npos) {
            // 17 is the length of the searched text itself. The 18 hex digits left on the line are
            // the nine label bytes before RAND.
            EXPECT_EQ(line.size() - at - 17, 18u) << line;
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(x.b.is_established());
}

TEST_F(MikeyTest, BuildFailuresEndInTheFailedState)
{
    MIKEY_SA long_name;
    // One byte more than MAX_ID_BYTES, the limit for an identity in the message.
    long_name.init(std::string(256, 'n').c_str());
    HXL_String text("unchanged");
    EXPECT_EQ(long_name.create_request(1, 1, text), -1);
    EXPECT_EQ(long_name.state(), MIKEY_SA::STATE_FAILED);
    EXPECT_EQ(long_name.last_error(), -2);
    // The output text must survive a failure untouched.
    EXPECT_STREQ(text.c_str(), "unchanged");

    // A source that always fails: construction still succeeds, and the fault shows up at the first
    // offer.
    MIKEY_SA no_random([](uint8_t*, size_t) { return false; });
    EXPECT_EQ(no_random.create_request(1, 1, text), -1);
    EXPECT_EQ(no_random.state(), MIKEY_SA::STATE_FAILED);

    // A response needs a processed request: neither idle nor failed associations answer.
    MIKEY_SA idle;
    EXPECT_EQ(idle.create_response(1, 1, text), -1);
    EXPECT_FALSE(idle.is_established());
    // Decodes to 01 04 05: version, type and next payload of a request with nothing behind them.
    // It passes the length check and fails in the parser.
    EXPECT_EQ(idle.process_message("AQQF"), -1);
    EXPECT_EQ(idle.create_response(1, 1, text), -1);
    EXPECT_FALSE(idle.is_established());
    EXPECT_STREQ(text.c_str(), "unchanged");

    MIKEY_SA sa;
    sa.init("x");
    EXPECT_EQ(sa.create_request(1, 1, text), 0);
    // Resetting in the waiting state has to end in the idle state again.
    sa.reset();
    EXPECT_TRUE(sa.is_idle());
}

TEST(MikeyErrorText, Codes)
{
    EXPECT_STREQ(MIKEY_SA::error_text(-2), "Internal error");
    EXPECT_STREQ(MIKEY_SA::error_text(-1), "Invalid state");
    EXPECT_STREQ(MIKEY_SA::error_text(0), "No Error");
    EXPECT_STREQ(MIKEY_SA::error_text(1), "Authetication failure");
    EXPECT_STREQ(MIKEY_SA::error_text(7), "DH group not supported");
    EXPECT_STREQ(MIKEY_SA::error_text(11), "SP parameters not supported");
    // 12 and -3 lie just outside the known codes on either side.
    EXPECT_STREQ(MIKEY_SA::error_text(12), "Unknown error");
    EXPECT_STREQ(MIKEY_SA::error_text(-3), "Unknown error");
}

TEST_F(MikeyTest, PeerIdentityIsLoggedWithControlCharactersEscaped)
{
    MIKEY_SA a, b;
    // Printed raw, the line break would start a second line that looks like an error of the
    // "mikey" channel. The other characters test the backslash, control codes and a byte above
    // 0x7f.
    const char identity[] = "eve\n[mikey] [ERR ] forged\\\x01\x7f\xe9";
    a.init(identity);
    b.init("bob@10.0.0.2");
    HXL_String request;
    ASSERT_EQ(a.create_request(1, 2, request), 0);
    clear_lines();
    ASSERT_EQ(b.process_message(request.c_str()), 0);
    // The backslash is escaped too, as \x5c, so a literal \x0a in a name can be told from an
    // escaped line break. The byte 0xe9 passes unchanged.
    EXPECT_TRUE(logged("peer nai: eve\\x0a[mikey] [ERR ] forged\\x5c\\x01\\x7f\xe9")) << output();
    for (const auto& line : lines())
        if (line.find("forged") != std::string::npos) {
            // Each line with the forged text must be the one that names the peer; a line of its
            // own would mean the break got through.
            EXPECT_NE(line.find("peer nai: eve"), std::string::npos) << line;
        }
    // The identity itself is kept byte for byte: the response echoes it.
    EXPECT_STREQ(b.peer_identity().c_str(), identity);
    // So is the text of a whole message.
    MIKEY_SA c;
    c.init("carol@10.0.0.3");
    clear_lines();
    // Not valid Base64, so the message is refused, but its text is logged before the decoding and
    // must be escaped there already.
    EXPECT_EQ(c.process_message("AQ\n[mikey] [ERR ] forged"), -1);
    EXPECT_TRUE(logged("process_message: msg=AQ\\x0a[mikey] [ERR ] forged")) << output();
}

}  // namespace

// Reads the secrets an association holds.
struct MikeySecretsProbe {
    // The struct stands outside the unnamed namespace because the friend declaration in MIKEY_SA
    // names the global one. True only when both numbers are zero.
    static bool private_value_and_tgk_clear(const MIKEY_SA& sa)
    {
        return mpz_sgn(sa.own_private_.value) == 0 && mpz_sgn(sa.tgk_.value) == 0;
    }
};

namespace {

TEST_F(MikeyTest, ResetWipesThePrivateValueAndTheTgk)
{
    Exchange x;
    x.offer();
    x.answer();
    ASSERT_EQ(x.a.process_message(x.response.c_str()), 0);
    for (MIKEY_SA* sa : {&x.a, &x.b}) {
        ASSERT_TRUE(sa->is_established());
        // Confirms that there is something to wipe; otherwise the check after reset() would prove
        // nothing.
        EXPECT_FALSE(MikeySecretsProbe::private_value_and_tgk_clear(*sa));
        sa->reset();
        EXPECT_TRUE(MikeySecretsProbe::private_value_and_tgk_clear(*sa));
        EXPECT_EQ(sa->get_key(), nullptr);
    }
}

// A reset after any use of the association wipes and draws a new CSB ID; one after none (the call that
// rang and ended without keys) leaves the unused values as they are and draws nothing.
TEST_F(MikeyTest, ResetAfterAnyUseStartsAfreshAndAfterNoneDrawsNothing)
{
    size_t draws = 0;
    // Counts calls, not bytes, and passes on real random data so that the exchanges work normally.
    const KX::RandomSource counting = [&](uint8_t* out, size_t n) {
        ++draws;
        return KX::secure_random_bytes(out, n);
    };
    MIKEY_SA peer;
    peer.init("peer@10.0.0.9");
    HXL_String request;
    // Serves two rows: its text is processed in one, and in another the peer itself, with its
    // private value, is copied.
    ASSERT_EQ(peer.create_request(7, 8, request), 0);
    const struct {
        const char* use;
        std::function<void(MIKEY_SA&)> run;
    } uses[] = {
        {"request",
            [](MIKEY_SA& sa) {
                HXL_String out;
                EXPECT_EQ(sa.create_request(1, 2, out), 0);
            }},
        {"processed", [&](MIKEY_SA& sa) { EXPECT_EQ(sa.process_message(request.c_str()), 0); }},
        {"refused", [](MIKEY_SA& sa) { EXPECT_EQ(sa.process_message("AQQF"), -1); }},
        {"copied", [&](MIKEY_SA& sa) { sa = peer; }},
    };
    for (const auto& u : uses) {
        MIKEY_SA sa(counting);
        sa.init("me@10.0.0.1");
        // Construction has already drawn a CSB ID, which must not be counted.
        draws = 0;
        sa.reset();
        EXPECT_EQ(draws, 0u) << u.use << ": nothing used, nothing drawn";
        u.run(sa);
        // The use itself may draw as well, so the count starts again right before the reset.
        draws = 0;
        sa.reset();
        // For the copied row this also shows that assignment keeps the target's own random source,
        // since the draw is counted here.
        EXPECT_GE(draws, 1u) << u.use;
        EXPECT_TRUE(sa.is_idle()) << u.use;
        EXPECT_EQ(sa.get_key(), nullptr) << u.use;
        EXPECT_TRUE(MikeySecretsProbe::private_value_and_tgk_clear(sa)) << u.use;
        draws = 0;
        // The reset above left the association unused again, so this one has to return at once.
        sa.reset();
        EXPECT_EQ(draws, 0u) << u.use << ": a second reset";
    }
}

TEST(DhNumber, WipeOverwritesTheDigitsInPlace)
{
    DH_Number n;
    // 47 hex digits are 188 bits, so the number takes several limbs and a wipe of just the first
    // would be noticed.
    mpz_set_str(n.value, "123456789abcdef0123456789abcdef0123456789abcdef", 16);
    // Pointer and count are taken before the wipe, because the size of a zero number is 0 and the
    // loop below would then check nothing.
    const mp_limb_t* digits = mpz_limbs_read(n.value);
    const size_t count = mpz_size(n.value);
    n.wipe();
    EXPECT_EQ(mpz_sgn(n.value), 0);
    // The same address shows that the digits were overwritten where they lay, not left behind in a
    // released block.
    EXPECT_EQ(mpz_limbs_read(n.value), digits);  // the same allocation, now all zero
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(digits[i], 0u) << i;
}

}  // namespace
