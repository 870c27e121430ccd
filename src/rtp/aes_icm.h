// AES-128 in integer counter mode (OpenSSL's AES-CTR) and the SRTP key derivation on it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace KX {

// Status codes shared with libsrtp (srtp_err_status_t).
enum SrtpStatus : int {
    SRTP_OK = 0,
    SRTP_FAIL = 1,
    SRTP_BAD_PARAM = 2,
    SRTP_ALLOC_FAIL = 3,
    SRTP_AUTH_FAIL = 7,
    SRTP_CIPHER_FAIL = 8,
    SRTP_REPLAY_FAIL = 9,
};

constexpr size_t SRTP_KEY_BYTES = 16;
constexpr size_t SRTP_SALT_BYTES = 14;

// One AES-ICM keystream: counter = (salt || 00 00) XOR IV, its last two bytes
// counting 16-byte blocks. Successive encrypt and output calls continue the stream.
// The cipher context is made once by init and kept until destruction.
class AesIcm {
public:
    AesIcm() = default;
    AesIcm(const AesIcm&) = delete;
    AesIcm& operator=(const AesIcm&) = delete;
    ~AesIcm();

    int init(const uint8_t* key, const uint8_t* salt);
    // Restarts the stream at block 0 of the given 16-byte IV.
    int set_iv(const uint8_t* iv);
    // IV with the SSRC in bytes 4..7 and a 48-bit packet index in bytes 8..13.
    int set_packet_index(uint32_t ssrc, uint64_t index);
    // XORs the next n keystream bytes into data.
    int encrypt(uint8_t* data, size_t n);
    // Writes the next n keystream bytes to data.
    int output(uint8_t* data, size_t n);

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    uint8_t salt_[16] = {};
    // Keystream bytes still available before the 16-bit block counter would wrap.
    size_t remaining_ = 0;
};

// Session key of the given label from a master key and salt (AES-CM PRF, key
// derivation rate 0): n keystream bytes of counter (salt || 00 00) with byte 7 XOR label.
int srtp_derive_session_key(
    const uint8_t* master_key, const uint8_t* master_salt, uint8_t label, uint8_t* out, size_t n);
// The same with a keystream already set up with the master key and salt, so that the
// keys of one stream share one cipher context.
int srtp_derive_session_key(AesIcm& prf, uint8_t label, uint8_t* out, size_t n);

}  // namespace KX
