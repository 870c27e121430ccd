// Tests of the SRTP and SRTCP contexts: wire bytes, round trips, tamper, replay, limits.
#include "rtp/srtp_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "rtp/test_bytes.h"
#include "runtime/runtime_test_library.h"
#include "rtp/tmmh.h"

namespace {

// Contexts log on a debug group and throw exceptions that carry support-library strings.
class SrtpContext : public Runtime_Test { };
class SrtcpContext : public Runtime_Test { };

using KX::test::Bytes;
using KX::test::hex;
using KX::test::unhex;

const Bytes kKey = unhex("e1f97a0d3e018be0d64fa32c06de4139");
const Bytes kSalt = unhex("0ec675ad498afeebb6960b3aabe6");
constexpr uint32_t kSsrc = 0x11223344;

Bytes rtp_packet(uint16_t seq, size_t payload = 160, uint32_t ssrc = kSsrc)
{
    Bytes p = {0x80, 0x00, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
        uint8_t(ssrc >> 8), uint8_t(ssrc)};
    for (size_t i = 0; i < payload; ++i)
        p.push_back(uint8_t(i));
    return p;
}

Bytes rtcp_packet()
{
    Bytes p = {0x80, 200, 0x00, 0x06, 0x55, 0x66, 0x77, 0x88};
    for (uint8_t i = 100; i < 120; ++i)
        p.push_back(i);
    return p;
}

// Protects one packet and returns the wire bytes (empty on failure).
Bytes protect(KX::SRTP_Encryptor& enc, const Bytes& in, int* status = nullptr)
{
    uint8_t* out = nullptr;
    size_t out_len = 0;
    const int rc = enc.encrypt(in.data(), in.size(), &out, &out_len);
    if (status)
        *status = rc;
    return rc == 0 ? Bytes(out, out + out_len) : Bytes();
}

int unprotect(KX::SRTP_Decryptor& dec, const Bytes& in, Bytes* plain = nullptr, bool check = true)
{
    uint8_t* out = nullptr;
    size_t out_len = 0;
    const int rc = dec.decrypt(in.data(), in.size(), &out, &out_len, check);
    if (rc == 0 && plain)
        *plain = Bytes(out, out + out_len);
    return rc;
}

Bytes rtcp_protect(KX::SRTCP_Encryptor& enc, const Bytes& in)
{
    uint8_t* out = nullptr;
    size_t out_len = 0;
    EXPECT_EQ(enc.srtcp_protect(in.data(), in.size(), &out, &out_len), 0);
    return Bytes(out, out + out_len);
}

int rtcp_unprotect(KX::SRTCP_Decryptor& dec, const Bytes& in, Bytes* plain = nullptr)
{
    uint8_t* out = nullptr;
    size_t out_len = 0;
    const int rc = dec.srtcp_unprotect(in.data(), in.size(), &out, &out_len);
    if (rc == 0 && plain)
        *plain = Bytes(out, out + out_len);
    return rc;
}

TEST_F(SrtpContext, RtpWireBytesKnownAnswer)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    Bytes in = rtp_packet(1000, 20);
    in[4] = 0x00, in[5] = 0x02, in[6] = 0x71, in[7] = 0x00;  // timestamp 160000
    const Bytes wire = protect(enc, in);
    EXPECT_EQ(
        hex(wire.data(), wire.size()), "800003e80002710011223344145fe5e3be02c0485798e728cfd047f814531d02b540a6c5");
}

TEST_F(SrtpContext, RtcpWireBytesKnownAnswer)
{
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data());
    const Bytes in = rtcp_packet();
    const Bytes wire = rtcp_protect(enc, in);
    EXPECT_EQ(
        hex(wire.data(), wire.size()), "80c800065566778865e646f65deb54a092d8deec7d36d0572add21d580000000da20cfa1");
    ASSERT_EQ(wire.size(), in.size() + 8);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), Bytes(in.begin(), in.begin() + 8));
    EXPECT_EQ(wire[in.size()] & 0x80, 0x80);  // E flag
    EXPECT_EQ(enc.index(), 1u);
}

TEST_F(SrtpContext, RoundTripAcrossSequenceWrap)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    for (uint32_t n = 0; n < 40; ++n) {
        const Bytes in = rtp_packet(uint16_t(65520 + n), n % 3 == 0 ? 20 : 160);
        const Bytes wire = protect(enc, in);
        ASSERT_EQ(wire.size(), in.size() + 4) << n;
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), Bytes(in.begin(), in.begin() + 12));
        EXPECT_NE(Bytes(wire.begin() + 12, wire.end() - 4), Bytes(in.begin() + 12, in.end()));
        Bytes plain;
        ASSERT_EQ(unprotect(dec, wire, &plain), 0) << n;
        EXPECT_EQ(plain, in);
    }
}

TEST_F(SrtpContext, SequenceNumberZeroStartsAStream)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    for (uint16_t seq : {0, 1, 2}) {
        int status = -1;
        const Bytes wire = protect(enc, rtp_packet(seq), &status);
        ASSERT_EQ(status, 0) << seq;
        EXPECT_EQ(unprotect(dec, wire), 0) << seq;
    }
}

TEST_F(SrtpContext, FirstPacketSetsTheIndex)
{
    // The stream starting at 1000 uses index 1000: a decryptor that first sees 1001 still
    // accepts 1000 as a late packet, and protect of 1000 again is refused.
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    const Bytes first = protect(enc, rtp_packet(1000));
    const Bytes second = protect(enc, rtp_packet(1001));
    int status = 0;
    protect(enc, rtp_packet(1000), &status);
    EXPECT_EQ(status, KX::SRTP_REPLAY_FAIL);
    protect(enc, rtp_packet(1001), &status);
    EXPECT_EQ(status, KX::SRTP_REPLAY_FAIL);
    EXPECT_EQ(unprotect(dec, second), 0);
    EXPECT_EQ(unprotect(dec, first), 0);
}

TEST_F(SrtpContext, AnyFlippedBitIsRefused)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    const Bytes wire = protect(enc, rtp_packet(500, 160));
    // Header, payload and tag bits; the SSRC is left out because it is checked first.
    for (size_t bit = 0; bit < wire.size() * 8; bit += 7) {
        const size_t byte = bit / 8;
        if (byte >= 8 && byte < 12)
            continue;
        Bytes bad = wire;
        bad[byte] ^= uint8_t(1u << (bit % 8));
        const int rc = unprotect(dec, bad);
        // A flipped sequence number can also land outside the window.
        if (byte == 2 || byte == 3) {
            EXPECT_TRUE(rc == KX::SRTP_AUTH_FAIL || rc == KX::SRTP_REPLAY_FAIL) << bit;
        } else {
            EXPECT_EQ(rc, KX::SRTP_AUTH_FAIL) << bit;
        }
    }
    EXPECT_EQ(unprotect(dec, wire), 0);  // the refused packets left no trace
}

TEST_F(SrtpContext, ReplayAndTooOldAreRefused)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    std::vector<Bytes> wire;
    for (uint16_t seq = 100; seq < 300; ++seq)
        wire.push_back(protect(enc, rtp_packet(seq, 20)));
    EXPECT_EQ(unprotect(dec, wire[0]), 0);
    EXPECT_EQ(unprotect(dec, wire[0]), KX::SRTP_REPLAY_FAIL);
    EXPECT_EQ(unprotect(dec, wire[199]), 0);  // jump to 299
    EXPECT_EQ(unprotect(dec, wire[199 - 127]), 0);  // 127 behind: late, new
    EXPECT_EQ(unprotect(dec, wire[199 - 128]), KX::SRTP_REPLAY_FAIL);  // 128 behind
    EXPECT_EQ(unprotect(dec, wire[199]), KX::SRTP_REPLAY_FAIL);
}

TEST_F(SrtpContext, ForeignSsrcIsRefusedWithoutPrimingTheWindow)
{
    KX::SRTP_Encryptor other(kKey.data(), kSalt.data());
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    const Bytes foreign = protect(other, rtp_packet(20000, 20, 0xCAFEBABE));
    EXPECT_EQ(unprotect(dec, foreign), KX::SRTP_FAIL);
    const Bytes right = protect(enc, rtp_packet(7));
    EXPECT_EQ(unprotect(dec, right), 0);
    // Without the check the foreign packet's tag holds, and the index far ahead is new.
    EXPECT_EQ(unprotect(dec, foreign, nullptr, false), 0);
}

TEST_F(SrtpContext, ForgedFirstPacketDoesNotMoveTheWindow)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    Bytes forged = protect(enc, rtp_packet(30000));
    forged.back() ^= 1;
    EXPECT_EQ(unprotect(dec, forged), KX::SRTP_AUTH_FAIL);
    KX::SRTP_Encryptor fresh(kKey.data(), kSalt.data());
    EXPECT_EQ(unprotect(dec, protect(fresh, rtp_packet(5))), 0);
}

TEST_F(SrtpContext, MalformedAndOversizedPacketsAreRefused)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    struct Case {
        const char* name;
        Bytes packet;
    } cases[] = {
        {"short header", Bytes(11, 0x80)},
        {"csrc list past end",
            [] {
                Bytes p = rtp_packet(1, 4);
                p[0] = 0x8F;
                return p;
            }()},
        {"extension past end",
            [] {
                Bytes p = rtp_packet(1, 4);
                p[0] = 0x90;
                p[14] = 0xFF;
                return p;
            }()},
        {"too long", rtp_packet(1, KX::SRTP_Context::MAX_PACKET_BYTES)},
    };
    for (const Case& c : cases) {
        int status = 0;
        protect(enc, c.packet, &status);
        EXPECT_EQ(status, KX::SRTP_BAD_PARAM) << c.name;
        EXPECT_EQ(unprotect(dec, c.packet, nullptr, false), KX::SRTP_BAD_PARAM) << c.name;
    }
    EXPECT_EQ(unprotect(dec, rtp_packet(1, 3), nullptr, false), KX::SRTP_BAD_PARAM);  // 12 + 3 < 16
    int status = -1;
    protect(enc, rtp_packet(1, KX::SRTP_Context::MAX_PACKET_BYTES - 12), &status);
    EXPECT_EQ(status, 0);  // the largest datagram fits with its tag
}

TEST_F(SrtpContext, ExtensionHeaderStaysClear)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    Bytes in = rtp_packet(9, 0);
    in[0] = 0x90;
    for (uint8_t b : {0xBE, 0xDE, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB})
        in.push_back(b);
    const Bytes wire = protect(enc, in);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 20), Bytes(in.begin(), in.begin() + 20));
    EXPECT_NE(wire[20], in[20]);
    Bytes plain;
    ASSERT_EQ(unprotect(dec, wire, &plain), 0);
    EXPECT_EQ(plain, in);
}

TEST_F(SrtcpContext, RoundTripTamperAndReplay)
{
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTCP_Decryptor dec(kKey.data(), kSalt.data());
    const Bytes in = rtcp_packet();
    const Bytes first = rtcp_protect(enc, in);
    const Bytes second = rtcp_protect(enc, in);
    EXPECT_NE(first, second);
    Bytes plain;
    ASSERT_EQ(rtcp_unprotect(dec, second, &plain), 0);
    EXPECT_EQ(plain, in);
    EXPECT_EQ(dec.last_index(), 1u);
    EXPECT_EQ(rtcp_unprotect(dec, second), KX::SRTP_REPLAY_FAIL);
    ASSERT_EQ(rtcp_unprotect(dec, first, &plain), 0);  // late but new
    EXPECT_EQ(plain, in);
    const Bytes third = rtcp_protect(enc, in);
    for (size_t pos : {size_t(0), size_t(8), in.size(), third.size() - 1}) {
        Bytes bad = third;
        bad[pos] ^= pos == in.size() ? 0x80 : 0x01;  // E flag of the trailer word
        EXPECT_EQ(rtcp_unprotect(dec, bad), KX::SRTP_AUTH_FAIL) << pos;
    }
    EXPECT_EQ(rtcp_unprotect(dec, third), 0);
}

TEST_F(SrtcpContext, ClearEFlagLeavesThePayloadAlone)
{
    // An authenticated packet sent without encryption (E clear) is taken as it is.
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data(), KX::SRTP_SERVICE_AUTHENTICATION);
    KX::SRTCP_Decryptor dec(kKey.data(), kSalt.data());
    KX::SRTCP_Decryptor dec_rtcp_labels_only(kKey.data(), kSalt.data(), KX::SRTP_SERVICE_AUTHENTICATION);
    const Bytes in = rtcp_packet();
    const Bytes wire = rtcp_protect(enc, in);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + in.size()), in);
    EXPECT_EQ(wire[in.size()] & 0x80, 0);
    Bytes plain;
    ASSERT_EQ(rtcp_unprotect(dec, wire, &plain), 0);
    EXPECT_EQ(plain, in);
}

TEST_F(SrtcpContext, IndicesOneAndSixtyFiveThousandFiveHundredThirtySevenShareKeystream)
{
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data(), KX::SRTP_SERVICE_CONFIDENTIALITY);
    const Bytes in = rtcp_packet();
    Bytes at1, at65537;
    for (uint32_t i = 0; i <= 65537; ++i) {
        uint8_t* out = nullptr;
        size_t len = 0;
        ASSERT_EQ(enc.srtcp_protect(in.data(), in.size(), &out, &len), 0);
        if (i == 1)
            at1.assign(out, out + in.size());
        if (i == 65537)
            at65537.assign(out, out + in.size());
    }
    EXPECT_EQ(at1, at65537);
}

TEST_F(SrtcpContext, TraceShowsCountersOnlyAndOnlyAtDebugLevel)
{
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTCP_Decryptor dec(kKey.data(), kSalt.data());
    const Bytes in = rtcp_packet();
    ASSERT_EQ(rtcp_unprotect(dec, rtcp_protect(enc, in)), 0);
    EXPECT_EQ(output(), "");

    HXL_Singleton<SrtpDebugGroup>::instance()->settings().max_level = HXL_DL_DUMP;
    ASSERT_EQ(rtcp_unprotect(dec, rtcp_protect(enc, in)), 0);
    const std::string text = output();
    EXPECT_NE(text.find("[srtp] [DEBG] srtcp_protect: index = 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[srtp] [DEBG] srtcp_unprotect: index = 1\n"), std::string::npos) << text;
    // Keystream prefixes and tags are never shown.
    EXPECT_EQ(text.find("tag"), std::string::npos) << text;
}

TEST_F(SrtcpContext, ShortAndOversizedPacketsAreRefused)
{
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data());
    KX::SRTCP_Decryptor dec(kKey.data(), kSalt.data());
    uint8_t* out = nullptr;
    size_t len = 0;
    const Bytes big(KX::SRTP_Context::MAX_PACKET_BYTES + 1, 0x80);
    EXPECT_EQ(enc.srtcp_protect(big.data(), 7, &out, &len), KX::SRTP_BAD_PARAM);
    EXPECT_EQ(enc.srtcp_protect(big.data(), big.size(), &out, &len), KX::SRTP_BAD_PARAM);
    EXPECT_EQ(enc.srtcp_protect(big.data(), big.size() - 1, &out, &len), 0);
    EXPECT_EQ(len, big.size() - 1 + 8);
    EXPECT_EQ(dec.srtcp_unprotect(big.data(), 15, &out, &len), KX::SRTP_BAD_PARAM);
    const Bytes wire_big(KX::SRTP_Context::MAX_PACKET_BYTES + 9, 0x80);  // one past clear + trailer + tag
    EXPECT_EQ(dec.srtcp_unprotect(wire_big.data(), wire_big.size(), &out, &len), KX::SRTP_BAD_PARAM);
    EXPECT_EQ(dec.srtcp_unprotect(big.data(), 16, &out, &len), KX::SRTP_AUTH_FAIL);
}

// Whatever size an encryptor protects, a decryptor with the same keys gives back whole, at both
// ends of the range; one byte past the largest clear packet is refused.
TEST_F(SrtpContext, EveryProtectableSizeUnprotects)
{
    constexpr size_t kMax = 2048;  // largest clear datagram
    for (const bool rtcp : {false, true}) {
        const size_t smallest = rtcp ? 8 : 12;
        for (const size_t size : {smallest, smallest + 1, kMax - 8, kMax - 4, kMax - 1, kMax, kMax + 1}) {
            SCOPED_TRACE(std::string(rtcp ? "SRTCP " : "SRTP ") + std::to_string(size));
            Bytes clear = rtcp ? rtcp_packet() : rtp_packet(7, 0);
            clear.resize(size, 0x5A);
            KX::SRTP_Encryptor rtp_enc(kKey.data(), kSalt.data());
            KX::SRTP_Decryptor rtp_dec(kKey.data(), kSalt.data(), kSsrc);
            KX::SRTCP_Encryptor rtcp_enc(kKey.data(), kSalt.data());
            KX::SRTCP_Decryptor rtcp_dec(kKey.data(), kSalt.data());
            uint8_t* out = nullptr;
            size_t out_len = 0;
            const int sealed = rtcp ? rtcp_enc.srtcp_protect(clear.data(), clear.size(), &out, &out_len)
                                    : rtp_enc.encrypt(clear.data(), clear.size(), &out, &out_len);
            if (size > kMax) {
                EXPECT_EQ(sealed, KX::SRTP_BAD_PARAM);
                continue;
            }
            ASSERT_EQ(sealed, 0);
            const Bytes wire(out, out + out_len);
            EXPECT_EQ(wire.size(), size + (rtcp ? 8 : 4));
            Bytes back;
            EXPECT_EQ(rtcp ? rtcp_unprotect(rtcp_dec, wire, &back) : unprotect(rtp_dec, wire, &back), 0);
            EXPECT_EQ(back, clear);
        }
    }
}

TEST_F(SrtpContext, HexKeyTextAndConstructionFailures)
{
    const std::string text = "e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6";
    KX::SRTP_Context from_text(text.c_str(), KX::SRTP_SERVICES_ALL, KX::SRTP_RTP_LABELS);
    (void)from_text;
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {text.substr(0, 59), "error: too few digits in key/salt (should be 60 hexadecimal digits, found 59)"},
        {text.substr(0, 20) + "xyz", "error: too few digits in key/salt (should be 60 hexadecimal digits, found 20)"},
        {text + "0", "error: too many digits in key/salt (should be 60 hexadecimal digits, found 61)"},
        {text + " ", "error: too many digits in key/salt (should be 60 hexadecimal digits, found 61)"},
    };
    for (const Case& c : cases) {
        try {
            KX::SRTP_Context context(c.text.c_str(), KX::SRTP_SERVICES_ALL, KX::SRTP_RTP_LABELS);
            ADD_FAILURE() << c.text;
        } catch (const KX::SRTP_Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        KX::SRTP_Encryptor bad(kKey.data(), kSalt.data(), 4);
        ADD_FAILURE();
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "SRTP_Context: srtp_alloc failed with code 2");
    }
}

// The attack of a wire listener on a linear tag: every captured (bytes, tag) pair gives
// one equation mod 2^16 + 1 in the 47 key words of the hash (first tag word); 47
// independent ones give the key, which then tags an altered packet.
struct Capture {
    Bytes covered;  // the bytes the tag covers, as seen on the wire
    Bytes tag;
};

constexpr int64_t kP = 65537;
constexpr size_t kWords = KX::Tmmh16::KEY_BYTES / 2;

int64_t power_mod(int64_t b, int64_t e)
{
    int64_t r = 1;
    for (b %= kP; e; e >>= 1, b = b * b % kP)
        if (e & 1)
            r = r * b % kP;
    return r;
}

// Key bytes solving the first 47 independent equations; empty when they are not enough.
Bytes solve_hash_key(const std::vector<Capture>& captures)
{
    std::vector<std::vector<int64_t>> rows;
    for (const Capture& c : captures) {
        std::vector<int64_t> row(kWords + 1, 0);
        const size_t words = (c.covered.size() + 1) / 2;
        for (size_t i = 0; i < words; ++i) {
            const int64_t lo = 2 * i + 1 < c.covered.size() ? c.covered[2 * i + 1] : 0;
            row[i % kWords] = (row[i % kWords] + (int64_t(c.covered[2 * i]) << 8 | lo)) % kP;
        }
        row[words % kWords] = (row[words % kWords] + int64_t(c.covered.size())) % kP;
        row[kWords] = (int64_t(c.tag[0]) << 8) | c.tag[1];
        rows.push_back(row);
    }
    size_t rank = 0;
    for (size_t col = 0; col < kWords; ++col) {
        size_t pivot = rank;
        while (pivot < rows.size() && rows[pivot][col] == 0)
            ++pivot;
        if (pivot == rows.size())
            return {};
        std::swap(rows[rank], rows[pivot]);
        const int64_t inv = power_mod(rows[rank][col], kP - 2);
        for (int64_t& v : rows[rank])
            v = v * inv % kP;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (r == rank || rows[r][col] == 0)
                continue;
            const int64_t f = rows[r][col];
            for (size_t k = 0; k <= kWords; ++k)
                rows[r][k] = ((rows[r][k] - f * rows[rank][k]) % kP + kP) % kP;
        }
        ++rank;
    }
    Bytes key;
    for (size_t k = 0; k < kWords; ++k) {
        key.push_back(uint8_t(rows[k][kWords] >> 8));
        key.push_back(uint8_t(rows[k][kWords]));
    }
    return key;
}

// Alters byte `at` of the captured packet and tags it with the recovered key.
Bytes forge(const Capture& c, const Bytes& key, size_t at)
{
    KX::Tmmh16 hash;
    hash.init(key.data());
    Bytes forged = c.covered;
    forged[at] ^= 0x5A;
    uint8_t tag[KX::Tmmh16::TAG_BYTES];
    hash.compute(forged.data(), forged.size(), tag);
    forged.insert(forged.end(), tag, tag + sizeof tag);
    return forged;
}

Capture split(const Bytes& wire) { return {Bytes(wire.begin(), wire.end() - 4), Bytes(wire.end() - 4, wire.end())}; }

TEST(SrtpTagForgery, LinearAttackRecoversABareHashKey)
{
    // The attack itself works: against tags that are the bare hash it finds the key.
    Bytes key(KX::Tmmh16::KEY_BYTES);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 29 + 3);
    KX::Tmmh16 hash;
    hash.init(key.data());
    std::vector<Capture> captures;
    for (int n = 0; n < 50; ++n) {
        Capture c;
        for (size_t i = 0; i < 172; ++i)
            c.covered.push_back(uint8_t((n * 131 + i * i * 7 + i) ^ (n << 3)));
        c.tag.resize(4);
        hash.compute(c.covered.data(), c.covered.size(), c.tag.data());
        captures.push_back(c);
    }
    EXPECT_EQ(hex(solve_hash_key(captures).data(), key.size()), hex(key.data(), key.size()));
}

TEST_F(SrtpContext, FiftyCapturedTagsDoNotForgeAPacket)
{
    KX::SRTP_Encryptor enc(kKey.data(), kSalt.data());
    std::vector<Capture> captures;
    for (uint16_t seq = 1; seq <= 51; ++seq) {
        Bytes in = rtp_packet(seq, 160);
        for (size_t i = 12; i < in.size(); ++i)
            in[i] = uint8_t(i * seq);  // voice-like variety
        captures.push_back(split(protect(enc, in)));
    }
    const Capture target = captures.back();
    captures.pop_back();
    const Bytes key = solve_hash_key(captures);
    ASSERT_EQ(key.size(), KX::Tmmh16::KEY_BYTES);
    KX::SRTP_Decryptor dec(kKey.data(), kSalt.data(), kSsrc);
    for (size_t at : {size_t(20), size_t(100), target.covered.size() - 1})
        EXPECT_EQ(unprotect(dec, forge(target, key, at)), KX::SRTP_AUTH_FAIL) << at;
    Bytes genuine = target.covered;
    genuine.insert(genuine.end(), target.tag.begin(), target.tag.end());
    EXPECT_EQ(unprotect(dec, genuine), 0);
}

TEST_F(SrtcpContext, FiftyCapturedTagsDoNotForgeAPacket)
{
    KX::SRTCP_Encryptor enc(kKey.data(), kSalt.data());
    std::vector<Capture> captures;
    for (int n = 0; n < 51; ++n) {
        Bytes in = rtcp_packet();
        for (int i = 0; i < 80; ++i)
            in.push_back(uint8_t(i * n + 1));
        in[3] = uint8_t(in.size() / 4 - 1);
        captures.push_back(split(rtcp_protect(enc, in)));
    }
    const Capture target = captures.back();
    captures.pop_back();
    const Bytes key = solve_hash_key(captures);
    ASSERT_EQ(key.size(), KX::Tmmh16::KEY_BYTES);
    KX::SRTCP_Decryptor dec(kKey.data(), kSalt.data());
    for (size_t at : {size_t(10), size_t(60), target.covered.size() - 5})
        EXPECT_EQ(rtcp_unprotect(dec, forge(target, key, at)), KX::SRTP_AUTH_FAIL) << at;
}

}  // namespace
