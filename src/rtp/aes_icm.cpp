// AES-ICM keystream over libsrtp2's cipher object and the SRTP session-key derivation.
#include "rtp/aes_icm.h"

#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

#include "rtp/secure_random.h"

// libsrtp2 exports its AES-ICM cipher type without declaring it in its installed headers.
extern "C" const srtp_cipher_type_t srtp_aes_icm_128;

namespace KX {
namespace {

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { srtp_init(); });
}

}  // namespace

AesIcm::~AesIcm() {
  if (cipher_) srtp_cipher_dealloc(cipher_);
}

int AesIcm::init(const uint8_t* key, const uint8_t* salt) {
  init_library();
  if (!cipher_) {
    const int key_len = int(SRTP_KEY_BYTES + SRTP_SALT_BYTES);
    if (srtp_cipher_type_alloc(&srtp_aes_icm_128, &cipher_, key_len, 0) != srtp_err_status_ok) {
      cipher_ = nullptr;
      return SRTP_ALLOC_FAIL;
    }
  }
  uint8_t key_and_salt[SRTP_KEY_BYTES + SRTP_SALT_BYTES];
  std::memcpy(key_and_salt, key, SRTP_KEY_BYTES);
  std::memcpy(key_and_salt + SRTP_KEY_BYTES, salt, SRTP_SALT_BYTES);
  const srtp_err_status_t status = srtp_cipher_init(cipher_, key_and_salt);
  secure_wipe(key_and_salt, sizeof key_and_salt);
  return status == srtp_err_status_ok ? SRTP_OK : SRTP_CIPHER_FAIL;
}

int AesIcm::set_iv(const uint8_t* iv) {
  if (!cipher_) return SRTP_CIPHER_FAIL;
  uint8_t copy[16];
  std::memcpy(copy, iv, sizeof copy);
  return srtp_cipher_set_iv(cipher_, copy, srtp_direction_encrypt) == srtp_err_status_ok
             ? SRTP_OK
             : SRTP_CIPHER_FAIL;
}

int AesIcm::set_packet_index(uint32_t ssrc, uint64_t index) {
  uint8_t iv[16] = {};
  for (int i = 0; i < 4; ++i) iv[4 + i] = uint8_t(ssrc >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) iv[8 + i] = uint8_t(index >> (40 - 8 * i));
  return set_iv(iv);
}

int AesIcm::encrypt(uint8_t* data, size_t n) {
  if (!cipher_) return SRTP_CIPHER_FAIL;
  uint32_t len = uint32_t(n);
  return srtp_cipher_encrypt(cipher_, data, &len) == srtp_err_status_ok ? SRTP_OK : SRTP_CIPHER_FAIL;
}

int AesIcm::output(uint8_t* data, size_t n) {
  std::memset(data, 0, n);
  return encrypt(data, n);
}

int srtp_derive_session_key(const uint8_t* master_key, const uint8_t* master_salt, uint8_t label,
                            uint8_t* out, size_t n) {
  AesIcm prf;
  int status = prf.init(master_key, master_salt);
  if (status != SRTP_OK) return status;
  uint8_t iv[16] = {};
  iv[7] = label;
  status = prf.set_iv(iv);
  if (status != SRTP_OK) return status;
  return prf.output(out, n);
}

}  // namespace KX
