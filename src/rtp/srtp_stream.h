// Keys and transforms of one protected media stream: AES-ICM, TMMH/16 and the RTP
// packet transform with its index window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtp/aes_icm.h"
#include "rtp/srtp_window.h"
#include "rtp/tmmh.h"

namespace KX {

// Services word: which transforms a stream applies.
constexpr int SRTP_SERVICE_CONFIDENTIALITY = 1;
constexpr int SRTP_SERVICE_AUTHENTICATION = 2;

// The three labels that select the session keys derived for a stream.
struct SRTP_Labels {
    uint32_t cipher_key;
    uint32_t auth_key;
    uint32_t cipher_salt;
};
constexpr SRTP_Labels SRTP_RTP_LABELS = {0x00, 0x01, 0x02};
constexpr SRTP_Labels SRTP_RTCP_LABELS = {0x03, 0x04, 0x05};

// Session keys and state of one direction of one stream.
class SrtpStream {
public:
    explicit SrtpStream(int services);
    SrtpStream(const SrtpStream&) = delete;
    SrtpStream& operator=(const SrtpStream&) = delete;
    ~SrtpStream();

    // Derives the session keys from the master key and salt; SRTP_OK or a status.
    int init(const uint8_t* master_key, const uint8_t* master_salt, const SRTP_Labels& labels);

    bool confidentiality() const { return services_ & SRTP_SERVICE_CONFIDENTIALITY; }
    bool authentication() const { return services_ & SRTP_SERVICE_AUTHENTICATION; }
    size_t tag_length() const { return authentication() ? Tmmh16::TAG_BYTES : 0; }

    // Protects the RTP packet of *length bytes in place; the buffer has room for the
    // tag. Updates *length.
    int rtp_protect(uint8_t* packet, size_t* length);
    // Checks and decrypts an SRTP packet in place; updates *length.
    int rtp_unprotect(uint8_t* packet, size_t* length);

    // Authentication tag of n bytes of data: the hash value XOR the keystream prefix,
    // which the caller drew into tag beforehand.
    void seal_tag(const uint8_t* data, size_t n, uint8_t* tag) const;

    AesIcm& cipher() { return cipher_; }
    const Tmmh16& auth() const { return auth_; }
    SrtpReplayWindow& window() { return window_; }

private:
    // Start of the payload after header, CSRC list and extension; 0 when malformed.
    static size_t payload_offset(const uint8_t* packet, size_t length);

    int services_;
    AesIcm cipher_;
    Tmmh16 auth_;
    SrtpReplayWindow window_;
};

// Constant-time comparison of two tags.
bool tags_equal(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace KX
