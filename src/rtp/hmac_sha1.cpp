// HMAC-SHA1 over mhash's keyed hash interface.
#include "rtp/hmac_sha1.h"

#include <mhash.h>

namespace KX {

bool hmac_sha1(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length, uint8_t out[SHA1_BYTES])
{
    // mhash takes the key through a non-const pointer, hence the cast. The last argument is the
    // block size to which HMAC fits the key, 64 bytes for SHA-1.
    MHASH td = mhash_hmac_init(
        MHASH_SHA1, const_cast<uint8_t*>(key), mutils_word32(key_length), mhash_get_hash_pblock(MHASH_SHA1));
    if (td == MHASH_FAILED)
        return false;
    mhash(td, data, mutils_word32(length));
    return mhash_hmac_deinit(td, out) == 0;
}

}  // namespace KX
