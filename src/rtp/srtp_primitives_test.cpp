// Known-answer tests of the cryptographic primitives: AES-ICM and the SRTP key
// derivation (RFC 3711 appendix B), HMAC-SHA1 (RFC 2202), TMMH/16, the replay window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "rtp/test_bytes.h"

#include <string>
#include <vector>

#include "rtp/aes_icm.h"
#include "rtp/hmac_sha1.h"
#include "rtp/srtp_window.h"
#include "rtp/tmmh.h"

namespace {

using KX::test::Bytes;
using KX::test::hex;
using KX::test::unhex;

TEST(AesIcm, Rfc3711KeystreamContinuesAcrossCalls)
{
    const auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto salt = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    KX::AesIcm cipher;
    ASSERT_EQ(cipher.init(key.data(), salt.data()), KX::SRTP_OK);
    ASSERT_EQ(cipher.set_packet_index(0, 0), KX::SRTP_OK);
    uint8_t a[4], b[44];
    ASSERT_EQ(cipher.output(a, sizeof a), KX::SRTP_OK);
    ASSERT_EQ(cipher.output(b, sizeof b), KX::SRTP_OK);
    EXPECT_EQ(hex(a, 4) + hex(b, 44),
        "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab"
        "41e95b3bb0a2e8dd477901e4fca894c0");
    // XOR encryption with the restarted stream gives the same bytes over zeros.
    uint8_t zeros[16] = {};
    ASSERT_EQ(cipher.set_packet_index(0, 0), KX::SRTP_OK);
    ASSERT_EQ(cipher.encrypt(zeros, sizeof zeros), KX::SRTP_OK);
    EXPECT_EQ(hex(zeros, 16), "e03ead0935c95e80e166b16dd92b4eb4");
}

// The cipher library is loaded by the first keystream set up, not with the program.
TEST(AesIcm, CipherLibraryComesWithTheFirstKeystream)
{
    // Each test case runs as a process of its own: nothing has loaded the library yet.
    ASSERT_EQ(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD), nullptr);
    const auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto salt = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    KX::AesIcm cipher;
    ASSERT_EQ(cipher.init(key.data(), salt.data()), KX::SRTP_OK);
    EXPECT_NE(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_EQ(cipher.set_packet_index(0, 0), KX::SRTP_OK);
    uint8_t a[16];
    ASSERT_EQ(cipher.output(a, sizeof a), KX::SRTP_OK);
    EXPECT_EQ(hex(a, 16), "e03ead0935c95e80e166b16dd92b4eb4");
}

TEST(AesIcm, NewIvRestartsMidBlockAndTheBlockCounterNeverWraps)
{
    const auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto salt = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    KX::AesIcm cipher;
    ASSERT_EQ(cipher.init(key.data(), salt.data()), KX::SRTP_OK);
    // A packet's stream that stopped inside a block: the next IV starts at block 0, byte 0.
    uint8_t part[5], block[16];
    ASSERT_EQ(cipher.set_packet_index(0, 0), KX::SRTP_OK);
    ASSERT_EQ(cipher.output(part, sizeof part), KX::SRTP_OK);
    ASSERT_EQ(cipher.set_packet_index(0, 0), KX::SRTP_OK);
    ASSERT_EQ(cipher.output(block, sizeof block), KX::SRTP_OK);
    EXPECT_EQ(hex(block, 16), "e03ead0935c95e80e166b16dd92b4eb4");
    // The last two counter bytes count blocks: from FFFF one block is left, then the stream ends
    // rather than carrying into the index bytes.
    uint8_t iv[16] = {};
    iv[14] = iv[15] = 0xFF;
    ASSERT_EQ(cipher.set_iv(iv), KX::SRTP_OK);
    ASSERT_EQ(cipher.output(block, sizeof block), KX::SRTP_OK);
    EXPECT_EQ(hex(block, 16), "86b808b2ca53c5e12be2552d4457a575");
    EXPECT_EQ(cipher.output(block, 1), KX::SRTP_CIPHER_FAIL);
    iv[15] = 0xFE;
    ASSERT_EQ(cipher.set_iv(iv), KX::SRTP_OK);
    uint8_t two[33];
    EXPECT_EQ(cipher.output(two, sizeof two), KX::SRTP_CIPHER_FAIL);
    EXPECT_EQ(cipher.output(two, 32), KX::SRTP_OK);
}

TEST(AesIcm, SsrcAndIndexEnterTheCounter)
{
    // Counter = (salt || 00 00) XOR (SSRC in bytes 4..7, index in bytes 8..13): this salt,
    // SSRC and index give the counter of the RFC 3711 vector above.
    const auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const uint8_t salt[14] = {0xF0, 0xF1, 0xF2, 0xF3};
    KX::AesIcm cipher;
    ASSERT_EQ(cipher.init(key.data(), salt), KX::SRTP_OK);
    ASSERT_EQ(cipher.set_packet_index(0xF4F5F6F7, 0xF8F9FAFBFCFDull), KX::SRTP_OK);
    uint8_t out[32];
    ASSERT_EQ(cipher.output(out, sizeof out), KX::SRTP_OK);
    EXPECT_EQ(hex(out, 32), "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab");
}

TEST(AesIcm, Rfc3711KeyDerivation)
{
    const auto master_key = unhex("e1f97a0d3e018be0d64fa32c06de4139");
    const auto master_salt = unhex("0ec675ad498afeebb6960b3aabe6");
    struct Case {
        uint8_t label;
        size_t n;
        const char* expected;
    } cases[] = {
        {0x00, 16, "c61e7a93744f39ee10734afe3ff7a087"},
        {0x02, 14, "30cbbc08863d8c85d49db34a9ae1"},
        {0x01, 94,
            "cebe321f6ff7716b6fd4ab49af256a156d38baa48f0a0acf3c34e2359e6cdbce"
            "e049646c43d9327ad175578ef72270986371c10c9a369ac2f94a8c5fbcdddc25"
            "6d6e919a48b610ef17c2041e474035766b68642c59bbfc2f34db60dbdfb2"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.n);
        ASSERT_EQ(
            KX::srtp_derive_session_key(master_key.data(), master_salt.data(), c.label, out.data(), c.n), KX::SRTP_OK);
        EXPECT_EQ(hex(out.data(), c.n), c.expected) << int(c.label);
    }
}

TEST(HmacSha1, Rfc2202Vectors)
{
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
            "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Case& c : cases) {
        uint8_t out[KX::SHA1_BYTES];
        ASSERT_TRUE(KX::hmac_sha1(
            c.key.data(), c.key.size(), reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), out));
        EXPECT_EQ(hex(out, sizeof out), c.digest);
    }
}

TEST(Tmmh16, KnownAnswers)
{
    uint8_t key[KX::Tmmh16::KEY_BYTES];
    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = uint8_t(i);
    KX::Tmmh16 hash;
    hash.init(key);
    uint8_t tag[4];
    // (0x6162*0x0001 + 0x6300*0x0203 + 3*0x0405) mod 65537 = 0x95aa for the first word.
    hash.compute(reinterpret_cast<const uint8_t*>("abc"), 3, tag);
    EXPECT_EQ(hex(tag, 4), "95aae6ea");
    hash.compute(nullptr, 0, tag);
    EXPECT_EQ(hex(tag, 4), "00000000");
    // A G.711 packet reaches past the 47 key words, which are then used again.
    const std::vector<uint8_t> packet(172, 0xff);
    hash.compute(packet.data(), packet.size(), tag);
    EXPECT_EQ(hex(tag, 4), "07d8c494");
}

TEST(Tmmh16, LengthAndEveryByteEnterTheTag)
{
    uint8_t key[KX::Tmmh16::KEY_BYTES];
    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = uint8_t(37 * i + 11);
    KX::Tmmh16 hash;
    hash.init(key);
    std::vector<uint8_t> message(200);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 7);
    uint8_t base[4], other[4];
    hash.compute(message.data(), message.size(), base);
    for (size_t i = 0; i < message.size(); i += 13) {
        message[i] ^= 0x01;
        hash.compute(message.data(), message.size(), other);
        EXPECT_NE(hex(base, 4), hex(other, 4)) << i;
        message[i] ^= 0x01;
    }
    // A trailing zero byte changes only the length, which still changes the tag.
    message.push_back(0);
    hash.compute(message.data(), message.size() - 1, other);
    EXPECT_EQ(hex(base, 4), hex(other, 4));
    hash.compute(message.data(), message.size(), other);
    EXPECT_NE(hex(base, 4), hex(other, 4));
}

// Replay window: each row adds the given sequence numbers in order and expects the
// index estimate, acceptance and advance of the last one.
TEST(SrtpReplayWindow, EstimateAndReplayTable)
{
    struct Case {
        std::vector<uint16_t> added;
        uint16_t seq;
        uint64_t index;
        bool acceptable;
        bool advances;
    } cases[] = {
        {{}, 0, 0, true, true},  // empty window: 0 is a first packet
        {{}, 1000, 1000, true, true}, {{1000}, 1000, 1000, false, false},  // replay
        {{1000}, 1001, 1001, true, true}, {{1000}, 999, 999, true, false},  // late but new
        {{1000, 999}, 999, 999, false, false},  // late and replayed
        {{1000}, 873, 873, true, false},  // 127 behind
        {{1000}, 872, 872, false, false},  // 128 behind: too old
        {{1000, 1300}, 1173, 1173, true, false},  // window moved by 300
        {{1000, 1300}, 1000, 1000, false, false}, {{65530}, 3, 65536 + 3, true, true},  // roll-over
        {{65530, 3}, 65534, 65534, true, false},  // late packet from before the roll-over
        {{10}, 65530, 0, false, false},  // would be before index 0
        // Roll-over guess at its exact edges: half the sequence space ahead or behind.
        {{32767}, 65535, 65535, true, true},  // 32768 ahead: same roll-over
        {{65530, 3}, 32771, 65536 + 32771, true, true},  // 32768 ahead of 3: same roll-over
        {{65530, 3}, 32772, 32772, false, false},  // 32769 ahead: previous roll-over
        {{32768}, 0, 0, false, false},  // newest - 32768 == seq: same roll-over
        {{32769}, 0, 65536, true, true},  // newest - 32768 > seq: next roll-over
    };
    for (const Case& c : cases) {
        KX::SrtpReplayWindow window;
        for (uint16_t s : c.added) {
            uint64_t idx = 0;
            ASSERT_TRUE(window.estimate(s, idx));
            window.add(idx);
        }
        uint64_t index = 0;
        const bool estimated = window.estimate(c.seq, index);
        if (!estimated) {
            EXPECT_FALSE(c.acceptable) << c.seq;
            continue;
        }
        EXPECT_EQ(index, c.index) << c.seq;
        EXPECT_EQ(window.acceptable(index), c.acceptable) << c.seq;
        EXPECT_EQ(window.advances(index), c.advances) << c.seq;
    }
}

TEST(SrtpReplayWindow, SeenBitsMoveWithTheNewestIndex)
{
    KX::SrtpReplayWindow window;
    for (uint64_t i = 100; i < 400; i += 3)
        window.add(i);
    const uint64_t newest = window.newest();
    for (uint64_t back = 0; back < 140; ++back) {
        const uint64_t i = newest - back;
        const bool seen = (i - 100) % 3 == 0;
        EXPECT_EQ(window.acceptable(i), back < 128 && !seen) << back;
    }
}

}  // namespace
