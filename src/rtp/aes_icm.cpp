// AES-ICM keystream over OpenSSL's AES-128-CTR and the SRTP session-key derivation.
#include "rtp/aes_icm.h"

#include <openssl/evp.h>

#include <cstring>

#include "rtp/secure_random.h"

namespace KX {
namespace {

constexpr size_t kBlock = 16;
// The low two counter bytes count blocks; the stream ends before they would wrap.
constexpr size_t kStreamBytes = 65536 * kBlock;

}  // namespace

AesIcm::~AesIcm()
{
    if (ctx_)
        EVP_CIPHER_CTX_free(ctx_);  // clears the expanded key
    secure_wipe(salt_, sizeof salt_);
}

int AesIcm::init(const uint8_t* key, const uint8_t* salt)
{
    if (!ctx_) {
        ctx_ = EVP_CIPHER_CTX_new();
        if (!ctx_)
            return SRTP_ALLOC_FAIL;
    }
    std::memcpy(salt_, salt, SRTP_SALT_BYTES);
    salt_[14] = salt_[15] = 0;
    remaining_ = 0;
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_128_ctr(), nullptr, key, salt_) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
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
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, counter) != 1) {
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
    if (n != 0 && EVP_EncryptUpdate(ctx_, data, &out_len, data, int(n)) != 1)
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
