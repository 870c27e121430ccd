// AES-ICM keystream over OpenSSL's AES-128-CTR and the SRTP session-key derivation.
#include "rtp/aes_icm.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstring>

#include "hxl/loaded_library.h"
#include "rtp/secure_random.h"

namespace KX {
namespace {

constexpr size_t kBlock = 16;
// The low two counter bytes count blocks; the stream ends before they would wrap.
constexpr size_t kStreamBytes = 65536 * kBlock;

#define KX_SONAME_VERSION(v) #v
#define KX_SONAME(v) "libcrypto.so." KX_SONAME_VERSION(v)

// The cipher library is loaded when the first keystream is set up, not with the program: a phone
// without secured calls never pays for its pages.
struct Cipher {
    decltype(&EVP_CIPHER_CTX_new) ctx_new = nullptr;
    decltype(&EVP_CIPHER_CTX_free) ctx_free = nullptr;
    decltype(&EVP_aes_128_ctr) aes_128_ctr = nullptr;
    decltype(&EVP_EncryptInit_ex) init = nullptr;
    decltype(&EVP_EncryptUpdate) update = nullptr;
    bool loaded = false;
};

// The functions, or none when the library or one of them is missing; the library stays loaded.
const Cipher& cipher()
{
    static const Cipher loaded = [] {
        Cipher c;
        LoadedLibrary library(KX_SONAME(OPENSSL_SHLIB_VERSION));
        library.find("EVP_CIPHER_CTX_new", &c.ctx_new)
            .find("EVP_CIPHER_CTX_free", &c.ctx_free)
            .find("EVP_aes_128_ctr", &c.aes_128_ctr)
            .find("EVP_EncryptInit_ex", &c.init)
            .find("EVP_EncryptUpdate", &c.update);
        c.loaded = library.usable();
        return c;
    }();
    return loaded;
}

}  // namespace

AesIcm::~AesIcm()
{
    if (ctx_)
        cipher().ctx_free(ctx_);  // clears the expanded key
    secure_wipe(salt_, sizeof salt_);
}

int AesIcm::init(const uint8_t* key, const uint8_t* salt)
{
    const Cipher& c = cipher();
    if (!c.loaded)
        return SRTP_CIPHER_FAIL;
    if (!ctx_) {
        ctx_ = c.ctx_new();
        if (!ctx_)
            return SRTP_ALLOC_FAIL;
    }
    std::memcpy(salt_, salt, SRTP_SALT_BYTES);
    salt_[14] = salt_[15] = 0;
    remaining_ = 0;
    if (c.init(ctx_, c.aes_128_ctr(), nullptr, key, salt_) != 1) {
        c.ctx_free(ctx_);
        ctx_ = nullptr;
        return SRTP_CIPHER_FAIL;
    }
    return SRTP_OK;
}

int AesIcm::set_iv(const uint8_t* iv)
{
    if (!ctx_)
        return SRTP_CIPHER_FAIL;
    uint8_t counter[kBlock];
    for (size_t i = 0; i < kBlock; ++i)
        counter[i] = uint8_t(salt_[i] ^ iv[i]);
    if (cipher().init(ctx_, nullptr, nullptr, nullptr, counter) != 1) {
        remaining_ = 0;
        return SRTP_CIPHER_FAIL;
    }
    remaining_ = kStreamBytes - kBlock * ((size_t(counter[14]) << 8) | counter[15]);
    return SRTP_OK;
}

int AesIcm::set_packet_index(uint32_t ssrc, uint64_t index)
{
    uint8_t iv[kBlock] = {};
    for (int i = 0; i < 4; ++i)
        iv[4 + i] = uint8_t(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i)
        iv[8 + i] = uint8_t(index >> (40 - 8 * i));
    return set_iv(iv);
}

int AesIcm::encrypt(uint8_t* data, size_t n)
{
    if (!ctx_ || n > remaining_)
        return SRTP_CIPHER_FAIL;
    int out_len = 0;
    if (n != 0 && cipher().update(ctx_, data, &out_len, data, int(n)) != 1)
        return SRTP_CIPHER_FAIL;
    remaining_ -= n;
    return SRTP_OK;
}

int AesIcm::output(uint8_t* data, size_t n)
{
    std::memset(data, 0, n);
    return encrypt(data, n);
}

int srtp_derive_session_key(
    const uint8_t* master_key, const uint8_t* master_salt, uint8_t label, uint8_t* out, size_t n)
{
    AesIcm prf;
    const int status = prf.init(master_key, master_salt);
    return status == SRTP_OK ? srtp_derive_session_key(prf, label, out, n) : status;
}

int srtp_derive_session_key(AesIcm& prf, uint8_t label, uint8_t* out, size_t n)
{
    uint8_t iv[kBlock] = {};
    iv[7] = label;
    const int status = prf.set_iv(iv);
    return status == SRTP_OK ? prf.output(out, n) : status;
}

}  // namespace KX
