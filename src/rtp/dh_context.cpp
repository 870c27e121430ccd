// Diffie-Hellman group, numbers, key pairs and shared secrets over GMP.
#include "rtp/dh_context.h"

#include <algorithm>
#include <ctime>

#include "hxl/hxl_object_manager.h"
#include "runtime/log.h"

// Makes key pairs in a prime group and combines a private number with the peer's public one into a
// shared secret. DH_Context holds the prime and generator, and DH_Number owns one GMP integer and
// wipes its digits on destruction, so temporaries holding secrets need no cleanup of their own. A
// caller generates a pair, sends the public half, and passes the received value to
// compute_shared_secret, which checks its range first. The self-test runs this exchange for both
// sides and compares the results.
const DH_Group MODP_Group = {"MODP", 1536, 22,
    "FFFFFFFF FFFFFFFF C90FDAA2 2168C234 C4C6628B 80DC1CD1 "
    "29024E08 8A67CC74 020BBEA6 3B139B22 514A0879 8E3404DD "
    "EF9519B3 CD3A431B 302B0A6D F25F1437 4FE1356D 6D51C245 "
    "E485B576 625E7EC6 F44C42E9 A637ED6B 0BFF5CB6 F406B7ED "
    "EE386BFB 5A899FA5 AE9F2411 7C4B1FE6 49286651 ECE45B3D "
    "C2007CB8 A163BF05 98DA4836 1C55D39A 69163FA8 FD24CF5F "
    "83655D23 DCA3AD96 1C62F356 208552BB 9ED52907 7096966D "
    "670C354E 4ABC9804 F1746C08 CA237327 FFFFFFFF FFFFFFFF"};

namespace {

// Extra random bits beyond the prime's size make the reduction to [2, p-2] uniform
// to within 2^-64.
constexpr size_t kPrivateRandomBytes = 1536 / 8 + 8;

void wipe_digits(mpz_t z)
{
    const size_t n = mpz_size(z);
    // Zeroing the limbs leaves the stored size unchanged, so the number is not in a valid GMP form
    // afterwards. Callers must clear it or set it to 0 before any other use, as the destructor and
    // wipe() do.
    if (n != 0)
        KX::secure_wipe(mpz_limbs_modify(z, n), n * sizeof(mp_limb_t));
}

}  // namespace

DH_Number::DH_Number() { mpz_init(value); }

DH_Number::DH_Number(const DH_Number& other) { mpz_init_set(value, other.value); }

DH_Number& DH_Number::operator=(const DH_Number& other)
{
    if (this != &other)
        mpz_set(value, other.value);
    return *this;
}

DH_Number::~DH_Number()
{
    wipe_digits(value);
    mpz_clear(value);
}

bool DH_Number::to_bytes(uint8_t* out, size_t width) const
{
    // Rounds the bit length up to bytes: a 17-bit value needs 3, and with width 4 it is written
    // after one zero byte. GMP gives 0 a length of 1 bit, so even zero needs a width of at least
    // 1. On failure out is left untouched.
    const size_t need = (mpz_sizeinbase(value, 2) + 7) / 8;
    if (mpz_sgn(value) < 0 || need > width)
        return false;
    size_t count = 0;
    std::fill(out, out + width, 0);
    // mpz_export writes nothing for zero, so the zero fill already is the answer.
    if (mpz_sgn(value) != 0)
        mpz_export(out + (width - need), &count, 1, 1, 1, 0, value);
    return true;
}

void DH_Number::from_bytes(const uint8_t* data, size_t n) { mpz_import(value, n, 1, 1, 1, 0, data); }

void DH_Number::set_ui(unsigned long v) { mpz_set_ui(value, v); }

void DH_Number::wipe()
{
    wipe_digits(value);
    mpz_set_ui(value, 0);
}

std::string DH_Number::to_hex() const
{
    // mpz_sizeinbase counts digits alone; the 2 extra places hold a possible minus sign and the
    // terminating null. The resize then trims the text to its real length.
    std::string text(mpz_sizeinbase(value, 16) + 2, '\0');
    mpz_get_str(text.data(), 16, value);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

bool DH_Number::operator==(const DH_Number& other) const { return mpz_cmp(value, other.value) == 0; }

DH_Context::DH_Context(const DH_Group& group, KX::RandomSource random)
    : random_(std::move(random))
{
    std::string digits;
    for (const char* c = group.prime; *c; ++c)
        if (*c != ' ')
            digits.push_back(*c);
    mpz_set_str(p_.value, digits.c_str(), 16);
    mpz_set_ui(g_.value, group.generator);
}

DH_Context& DH_Context::operator=(const DH_Context& other)
{
    // Only the group numbers are copied; the random source of the left-hand context stays in
    // place.
    p_ = other.p_;
    g_ = other.g_;
    return *this;
}

DH_Context::~DH_Context() = default;

bool DH_Context::generate_key_pair(DH_Number& private_value, DH_Number& public_value)
{
    uint8_t bytes[kPrivateRandomBytes];
    // A missing or failing source ends the call before either output is changed.
    if (!random_ || !random_(bytes, sizeof bytes)) {
        KX::secure_wipe(bytes, sizeof bytes);
        return false;
    }
    DH_Number raw, range;
    raw.from_bytes(bytes, sizeof bytes);
    KX::secure_wipe(bytes, sizeof bytes);
    mpz_sub_ui(range.value, p_.value, 3);  // values 2 .. p-2
    // The remainder lies in 0 .. p-4 and adding 2 moves it to 2 .. p-2. With p = 11 the range is
    // 8, so a raw 29 leaves 5 and yields 7.
    mpz_mod(private_value.value, raw.value, range.value);
    mpz_add_ui(private_value.value, private_value.value, 2);
    // mpz_powm_sec runs in time independent of the exponent's bits. It needs an odd modulus and an
    // exponent above 0, which the lower bound of 2 ensures.
    mpz_powm_sec(public_value.value, g_.value, private_value.value, p_.value);
    return true;
}

bool DH_Context::is_valid_public_value(const DH_Number& value) const
{
    DH_Number upper;
    mpz_sub_ui(upper.value, p_.value, 1);
    // Accepts 2 .. p-2. The values 0, 1 and p-1 are excluded because their powers are just 0, 1 or
    // p-1, whatever the private number is.
    return mpz_cmp_ui(value.value, 1) > 0 && mpz_cmp(value.value, upper.value) < 0;
}

bool DH_Context::compute_shared_secret(
    const DH_Number& peer_public, const DH_Number& own_private, DH_Number& secret) const
{
    // A refused peer value leaves secret unchanged, so callers must check the result before using
    // it.
    if (!is_valid_public_value(peer_public))
        return false;
    mpz_powm_sec(secret.value, peer_public.value, own_private.value, p_.value);
    return true;
}

bool DH_SelfTest()
{
    KX::GlobalLog* log = HXL_Singleton<KX::GlobalLog>::instance();
    KX_LOG_AT(log, Info, "DH SelfTest: start");
    timespec start {}, end {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool passed = false;
    for (int test = 0; test < 5; ++test) {
        DH_Context context(MODP_Group);
        DH_Number a_private, a_public, b_private, b_public, a_key, b_key;
        KX_LOG_AT(log, Debg, "generate Bob secret & public");
        bool ok = context.generate_key_pair(b_private, b_public);
        KX_LOG_AT(log, Debg, "generate Alice secret & public");
        ok = ok && context.generate_key_pair(a_private, a_public);
        KX_LOG_AT(log, Debg, "compute Alice key");
        ok = ok && context.compute_shared_secret(b_public, a_private, a_key);
        KX_LOG_AT(log, Debg, "compute Bob key");
        ok = ok && context.compute_shared_secret(a_public, b_private, b_key);
        // Both sides must reach the generator raised to the product of the two private numbers,
        // modulo p. The first failed round ends the loop with passed false.
        passed = ok && a_key == b_key;
        if (!passed) {
            log->Err("DH test#%d: not passed", test);
            break;
        }
        KX_LOG_AT(log, Info, "DH test#%d: passed OK", test);
    }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const long usecs = (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;
    KX_LOG_AT(log, Info, "DH SelfTest: done time=%d usecs per key", int(usecs / 5));
    return passed;
}
