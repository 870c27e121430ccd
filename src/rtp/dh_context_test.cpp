// Tests of the Diffie-Hellman layer: the group, known answers, agreement, refusals.
#include "rtp/dh_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

// A source that hands out the same byte for every position.
KX::RandomSource fixed_bytes(uint8_t byte)
{
    // The lambda captures the byte by value, so the source stays usable after fixed_bytes has
    // returned. It reports success for any length.
    return [byte](uint8_t* out, size_t n) {
        std::memset(out, byte, n);
        return true;
    };
}

TEST(DHContext, GroupIsRfc3526SafePrimeWithGenerator22)
{
    DH_Context context(MODP_Group);
    const DH_Number& p = context.prime();
    EXPECT_EQ(mpz_sizeinbase(p.value, 2), 1536u);
    EXPECT_EQ(mpz_get_ui(p.value) & 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(p.to_hex().substr(0, 24), "ffffffffffffffffc90fdaa2");
    // mpz_probab_prime_p returns 0 for a composite number, so any nonzero answer passes.
    EXPECT_NE(mpz_probab_prime_p(p.value, 25), 0);
    DH_Number q;
    // q = (p - 1) / 2. As p is odd, p - 1 is even and the shift by one bit loses nothing; p is a
    // safe prime when q is prime as well.
    mpz_sub_ui(q.value, p.value, 1);
    mpz_fdiv_q_2exp(q.value, q.value, 1);
    EXPECT_NE(mpz_probab_prime_p(q.value, 25), 0);
    EXPECT_EQ(MODP_Group.generator, 22u);
    EXPECT_STREQ(MODP_Group.name, "MODP");
}

TEST(DHContext, KnownAnswerFromAFixedSource)
{
    // All-zero random bytes give the smallest private value, 2.
    DH_Context context(MODP_Group, fixed_bytes(0));
    // One pair plays both sides here: y = 22^2 = 484 and secret = y^2 = 234256. Both are far below
    // p, so no reduction takes place and the results can be checked by hand.
    DH_Number x, y, secret;
    ASSERT_TRUE(context.generate_key_pair(x, y));
    EXPECT_EQ(mpz_get_ui(x.value), 2u);
    EXPECT_EQ(mpz_get_ui(y.value), 484u);  // 22^2
    ASSERT_TRUE(context.compute_shared_secret(y, x, secret));
    EXPECT_EQ(mpz_get_ui(secret.value), 234256u);  // 484^2
    uint8_t wire[DH_VALUE_BYTES];
    ASSERT_TRUE(secret.to_bytes(wire, sizeof wire));
    // 234256 is 0x039310, three bytes, so indexes 0 to 188 must hold the zero padding and 189 to
    // 191 the digits, highest first.
    for (size_t i = 0; i + 3 < sizeof wire; ++i)
        ASSERT_EQ(wire[i], 0) << i;
    EXPECT_EQ(wire[189], 0x03);
    EXPECT_EQ(wire[190], 0x93);
    EXPECT_EQ(wire[191], 0x10);
    DH_Number back;
    back.from_bytes(wire, sizeof wire);
    EXPECT_TRUE(back == secret);
}

TEST(DHContext, PrivateValuesStayInsideTheGroup)
{
    // All-ones bytes give the largest raw number; the value still lies in [2, p-2].
    DH_Context context(MODP_Group, fixed_bytes(0xFF));
    DH_Number x, y, limit;
    ASSERT_TRUE(context.generate_key_pair(x, y));
    // limit is p - 2, the largest private value allowed.
    mpz_sub_ui(limit.value, context.prime().value, 2);
    EXPECT_GE(mpz_cmp_ui(x.value, 2), 0);
    EXPECT_LE(mpz_cmp(x.value, limit.value), 0);
    // A value squeezed into the range must still be a long one; a short exponent would pass the
    // two range checks above.
    EXPECT_GT(mpz_sizeinbase(x.value, 2), 256u);
}

TEST(DHContext, TwoKeyPairsAgreeAndDiffer)
{
    DH_Context context(MODP_Group);
    DH_Number a, a_pub, b, b_pub, ka, kb;
    ASSERT_TRUE(context.generate_key_pair(a, a_pub));
    ASSERT_TRUE(context.generate_key_pair(b, b_pub));
    EXPECT_FALSE(a == b);
    // Each side combines its own private value with the other's public one; both results are
    // g^(ab) mod p.
    ASSERT_TRUE(context.compute_shared_secret(b_pub, a, ka));
    ASSERT_TRUE(context.compute_shared_secret(a_pub, b, kb));
    EXPECT_TRUE(ka == kb);
    uint8_t wire[DH_VALUE_BYTES];
    EXPECT_TRUE(a_pub.to_bytes(wire, sizeof wire));
}

TEST(DHContext, RandomnessFailureFailsTheKeyPair)
{
    DH_Context context(MODP_Group, [](uint8_t*, size_t) { return false; });
    DH_Number x, y;
    // 7 is a marker: it must survive the failed call, which shows that the public value is left
    // untouched.
    y.set_ui(7);
    EXPECT_FALSE(context.generate_key_pair(x, y));
    EXPECT_EQ(mpz_get_ui(y.value), 7u);
}

TEST(DHContext, PeerValuesOutsideTwoToPMinusTwoAreRefused)
{
    DH_Context context(MODP_Group, fixed_bytes(1));
    DH_Number x, y;
    ASSERT_TRUE(context.generate_key_pair(x, y));
    // The rows cover both edges of [2, p-2]: 2 and p-2 pass, while 0, 1, p-1, p and p+1 fail. The
    // values 1 and p-1 matter because their powers can be only 1 or p-1, whatever the private
    // value is.
    struct Case {
        long offset_from_p;  // value = p + offset, or the small number when from_p is false
        bool from_p;
        bool valid;
    } cases[] = {{0, false, false}, {1, false, false}, {2, false, true}, {-2, true, true}, {-1, true, false},
        {0, true, false}, {1, true, false}};
    for (const Case& c : cases) {
        DH_Number peer, secret;
        // 99 is a marker that must still be there after a refusal.
        secret.set_ui(99);
        if (c.from_p) {
            mpz_set(peer.value, context.prime().value);
            if (c.offset_from_p < 0)
                mpz_sub_ui(peer.value, peer.value, -c.offset_from_p);
            else
                mpz_add_ui(peer.value, peer.value, c.offset_from_p);
        } else {
            peer.set_ui(c.offset_from_p);
        }
        EXPECT_EQ(context.compute_shared_secret(peer, x, secret), c.valid) << c.offset_from_p << c.from_p;
        if (!c.valid) {
            EXPECT_EQ(mpz_get_ui(secret.value), 99u);
        }
    }
}

TEST(DHContext, NumbersWiderThanTheFieldDoNotExport)
{
    DH_Number big;
    // 2^1536 has 1537 bits and needs 193 bytes, one more than the field holds.
    mpz_ui_pow_ui(big.value, 2, 1536);
    uint8_t wire[DH_VALUE_BYTES];
    EXPECT_FALSE(big.to_bytes(wire, sizeof wire));
    DH_Number zero;
    ASSERT_TRUE(zero.to_bytes(wire, sizeof wire));
    EXPECT_EQ(wire[191], 0);
}

// Clearing overwrites the limbs in place (they stay allocated) and leaves 0.
TEST(DHContext, ClearOverwritesTheNumbersStorage)
{
    DH_Number n;
    const std::vector<uint8_t> ones(DH_VALUE_BYTES, 0xFF);
    n.from_bytes(ones.data(), ones.size());
    // Size and storage pointer are taken before the wipe, because a number with value 0 reports no
    // limbs. Reading through the old pointer afterwards relies on wipe keeping the allocation.
    const size_t limbs = mpz_size(n.value);
    const mp_limb_t* storage = mpz_limbs_read(n.value);
    ASSERT_GT(limbs, 0u);
    n.wipe();
    EXPECT_EQ(mpz_sgn(n.value), 0);
    for (size_t i = 0; i < limbs; ++i)
        EXPECT_EQ(storage[i], 0u) << i;
}

TEST(DHContext, CopyTakesTheGroupNumbers)
{
    // The sources differ on purpose: after the assignment, a private value of 2 can be expected
    // only from b's all-zero source.
    DH_Context a(MODP_Group), b(MODP_Group, fixed_bytes(0));
    b = a;
    EXPECT_TRUE(a.prime() == b.prime());
    DH_Number x, y;
    ASSERT_TRUE(b.generate_key_pair(x, y));
    EXPECT_EQ(mpz_get_ui(x.value), 2u);  // b keeps its own source
}

using DHSelfTest = Runtime_Test;

TEST_F(DHSelfTest, PassesAndReportsOnTheProgramLog)
{
    EXPECT_TRUE(DH_SelfTest());
    const std::string text = output();
    // The exchanges are numbered from 0, so test#4 is the fifth and last.
    EXPECT_NE(text.find("[KX7] [INFO] DH SelfTest: start\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[KX7] [INFO] DH test#4: passed OK\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[KX7] [INFO] DH SelfTest: done time="), std::string::npos) << text;
    EXPECT_EQ(text.find("[DEBG]"), std::string::npos) << text;
}

}  // namespace
