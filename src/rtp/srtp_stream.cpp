// Session-key derivation and the SRTP packet transform with keystream prefix and TMMH tag.
#include "rtp/srtp_stream.h"

#include "rtp/secure_random.h"

namespace KX {
namespace {

// Length of the fixed RTP header. No valid payload offset is smaller, so payload_offset can return
// 0 for a malformed packet.
constexpr size_t kRtpHeader = 12;

uint32_t read32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// Differences are gathered over all n bytes with no early exit, so the loop count does not tell
// where the first mismatch is.
bool tags_equal(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// XORs the hash into tag, which must already hold the keystream prefix. Both directions build the
// tag this way, so equal input gives equal tags.
void SrtpStream::seal_tag(const uint8_t* data, size_t n, uint8_t* tag) const
{
    uint8_t hash[Tmmh16::TAG_BYTES];
    auth_.compute(data, n, hash);
    for (size_t i = 0; i < Tmmh16::TAG_BYTES; ++i)
        tag[i] ^= hash[i];
}

SrtpStream::SrtpStream(int services)
    : services_(services)
{
}

SrtpStream::~SrtpStream() { auth_.wipe(); }

int SrtpStream::init(const uint8_t* master_key, const uint8_t* master_salt, const SRTP_Labels& labels)
{
    // 16 bytes of cipher key, 16 of cipher salt (14 used) and the TMMH key.
    uint8_t key[SRTP_KEY_BYTES];
    uint8_t salt[16];
    uint8_t auth_key[Tmmh16::KEY_BYTES];
    // The stream's own cipher serves as the key-derivation keystream first.
    int status = cipher_.init(master_key, master_salt);
    if (status == SRTP_OK)
        status = srtp_derive_session_key(cipher_, uint8_t(labels.cipher_key), key, sizeof key);
    if (status == SRTP_OK)
        status = srtp_derive_session_key(cipher_, uint8_t(labels.cipher_salt), salt, sizeof salt);
    if (status == SRTP_OK)
        status = srtp_derive_session_key(cipher_, uint8_t(labels.auth_key), auth_key, sizeof auth_key);
    // Rekeying replaces the master key in cipher_, so it has to follow all three derivations.
    if (status == SRTP_OK)
        status = cipher_.init(key, salt);
    if (status == SRTP_OK)
        auth_.init(auth_key);
    // Reached on failure too, so no derived key bytes stay on the stack.
    secure_wipe(key, sizeof key);
    secure_wipe(salt, sizeof salt);
    secure_wipe(auth_key, sizeof auth_key);
    return status == SRTP_OK ? SRTP_OK : SRTP_ALLOC_FAIL;
}

// Example: first byte 0x92 means two CSRC entries and an extension, so the extension starts at 12
// + 8 = 20. With a length field of 3 words the payload starts at 20 + 4 + 12 = 36.
size_t SrtpStream::payload_offset(const uint8_t* packet, size_t length)
{
    if (length < kRtpHeader)
        return 0;
    size_t offset = kRtpHeader + 4 * size_t(packet[0] & 0x0F);
    if (packet[0] & 0x10) {
        if (offset + 4 > length)
            return 0;
        offset += 4 + 4 * ((size_t(packet[offset + 2]) << 8) | packet[offset + 3]);
    }
    // An offset equal to length is valid and means an empty payload.
    return offset <= length ? offset : 0;
}

// Works in place. With authentication on, the buffer needs Tmmh16::TAG_BYTES of room past *length.
int SrtpStream::rtp_protect(uint8_t* packet, size_t* length)
{
    const size_t len = *length;
    const size_t start = payload_offset(packet, len);
    if (start == 0)
        return SRTP_BAD_PARAM;
    const uint16_t seq = uint16_t((packet[2] << 8) | packet[3]);
    uint64_t index = 0;
    // Sending demands a strictly newer index, since a repeated one would reuse keystream: after
    // 1000, both 1000 and 999 are refused.
    if (!window_.estimate(seq, index) || !window_.advances(index))
        return SRTP_REPLAY_FAIL;
    if (cipher_.set_packet_index(read32(packet + 8), index) != SRTP_OK)
        return SRTP_CIPHER_FAIL;
    uint8_t* tag = packet + len;
    // The tag prefix takes the first keystream bytes and the payload the following ones.
    // rtp_unprotect must draw them in the same order.
    if (authentication() && cipher_.output(tag, Tmmh16::TAG_BYTES) != SRTP_OK)
        return SRTP_CIPHER_FAIL;
    if (confidentiality() && cipher_.encrypt(packet + start, len - start) != SRTP_OK)
        return SRTP_CIPHER_FAIL;
    window_.add(index);
    if (authentication()) {
        // The hash covers the header and the already encrypted payload, so this follows
        // encryption.
        seal_tag(packet, len, tag);
        *length = len + Tmmh16::TAG_BYTES;
    }
    return SRTP_OK;
}

int SrtpStream::rtp_unprotect(uint8_t* packet, size_t* length)
{
    const size_t tag_len = tag_length();
    // Also keeps the subtraction below from wrapping around.
    if (*length < kRtpHeader + tag_len)
        return SRTP_BAD_PARAM;
    const size_t len = *length - tag_len;
    const size_t start = payload_offset(packet, len);
    if (start == 0)
        return SRTP_BAD_PARAM;
    const uint16_t seq = uint16_t((packet[2] << 8) | packet[3]);
    uint64_t index = 0;
    // Unlike sending, late packets pass if they are unseen and less than 128 behind the newest.
    if (!window_.estimate(seq, index) || !window_.acceptable(index))
        return SRTP_REPLAY_FAIL;
    if (cipher_.set_packet_index(read32(packet + 8), index) != SRTP_OK)
        return SRTP_CIPHER_FAIL;
    if (authentication()) {
        uint8_t computed[Tmmh16::TAG_BYTES];
        if (cipher_.output(computed, sizeof computed) != SRTP_OK)
            return SRTP_CIPHER_FAIL;
        seal_tag(packet, len, computed);
        if (!tags_equal(computed, packet + len, tag_len))
            return SRTP_AUTH_FAIL;
    }
    // Recorded only after the tag check, so a packet with a wrong tag neither moves the window nor
    // blocks the genuine one.
    window_.add(index);
    *length = len;
    if (confidentiality() && cipher_.encrypt(packet + start, len - start) != SRTP_OK)
        return SRTP_CIPHER_FAIL;
    return SRTP_OK;
}

}  // namespace KX
