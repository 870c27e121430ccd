// SRTP and SRTCP contexts: one direction of one protected RTP or RTCP stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hxl/hxl_debug_group.h"
#include "rtp/srtp_exception.h"
#include "rtp/srtp_stream.h"
#include "runtime/log.h"

// Trace channel of the SRTP and SRTCP contexts ("srtp").
class SrtpDebugGroup : public HXL_Debug_Group {
public:
    SrtpDebugGroup();
};

namespace KX {

// Services word of every context in the system: encryption and authentication.
constexpr int SRTP_SERVICES_ALL = SRTP_SERVICE_CONFIDENTIALITY | SRTP_SERVICE_AUTHENTICATION;

// Session keys of one stream and the working buffer into which every operation copies
// its packet; the result stays valid until the next operation on the same object.
// Logs on the "srtp" group. Used by one thread only.
class SRTP_Context : public KLog {
public:
    static constexpr size_t BUFFER_BYTES = 2056;
    // Largest clear packet a context protects, and so the largest a decryptor gives back: a
    // decryptor takes that packet with what protection adds (SRTP its tag, SRTCP its trailer
    // word and tag), so whatever one side protects the other can unprotect.
    static constexpr size_t MAX_PACKET_BYTES = 2048;

    // Master key (16 bytes) and master salt (14 bytes); throws SRTP_Exception.
    SRTP_Context(const uint8_t* master_key, const uint8_t* master_salt, int services, const SRTP_Labels& labels);
    // Key and salt as 60 hexadecimal digits; throws SRTP_Exception.
    SRTP_Context(const char* key_and_salt_hex, int services, const SRTP_Labels& labels);
    SRTP_Context(const SRTP_Context&) = delete;
    SRTP_Context& operator=(const SRTP_Context&) = delete;
    ~SRTP_Context() override;

protected:
    // Copies the packet into the buffer; false (nothing copied) when it is longer than the clear
    // limit plus the given protection overhead.
    bool load(const uint8_t* packet, size_t length, size_t overhead, uint8_t** out, size_t* out_length);

    std::unique_ptr<SrtpStream> stream_;
    uint8_t buffer_[BUFFER_BYTES];

private:
    void build(const uint8_t* master_key, const uint8_t* master_salt, int services, const SRTP_Labels& labels);
};

// Protects outgoing RTP packets.
class SRTP_Encryptor : public SRTP_Context {
public:
    SRTP_Encryptor(const uint8_t* master_key, const uint8_t* master_salt, int services = SRTP_SERVICES_ALL);
    // 0, or a status; on success *out points at the protected packet in the buffer.
    int encrypt(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length);
};

// Checks and decrypts incoming SRTP packets of the expected sender.
class SRTP_Decryptor : public SRTP_Context {
public:
    SRTP_Decryptor(const uint8_t* master_key, const uint8_t* master_salt, uint32_t expected_ssrc,
        int services = SRTP_SERVICES_ALL);
    // 0, or a status (1 for a foreign SSRC when check_ssrc is set, 7 for a wrong tag,
    // 9 for a replayed or too old packet).
    int decrypt(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length, bool check_ssrc);

private:
    uint32_t expected_ssrc_;
};

// Protects outgoing RTCP compound packets: trailer word (E flag, 31-bit index) and tag.
class SRTCP_Encryptor : public SRTP_Context {
public:
    SRTCP_Encryptor(const uint8_t* master_key, const uint8_t* master_salt, int services = SRTP_SERVICES_ALL);
    int srtcp_protect(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length);
    uint32_t index() const { return index_; }

private:
    uint32_t index_ = 0;
};

// Checks, replay-checks and decrypts incoming SRTCP packets.
class SRTCP_Decryptor : public SRTP_Context {
public:
    SRTCP_Decryptor(const uint8_t* master_key, const uint8_t* master_salt, int services = SRTP_SERVICES_ALL);
    int srtcp_unprotect(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length);
    uint32_t last_index() const { return index_; }

private:
    uint32_t index_ = 0;
    SrtpReplayWindow window_;
};

}  // namespace KX
