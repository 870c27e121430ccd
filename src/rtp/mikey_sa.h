// MIKEY security association of one call line: Diffie-Hellman exchange in SDP and
// derivation of the SRTP master key and salt.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_string.h"
#include "rtp/dh_context.h"
#include "rtp/secure_random.h"
#include "runtime/log.h"

// Trace channel of the MIKEY associations ("mikey").
class MikeyDebugGroup : public HXL_Debug_Group {
public:
    MikeyDebugGroup();
};

// Builds, sends and checks the DH-init and DH-resp messages of one line and derives
// the TEK (16 bytes) and salt (14 bytes) once the exchange is complete; logs on the
// "mikey" group. Used from one thread at a time.
class MIKEY_SA : public KX::KLog {
public:
    // A refused message or a failed step: code -1 (wrong state) or -2 (any other fault).
    class Exception : public std::exception {
    public:
        Exception(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
        int code() const { return code_; }
        const char* text() const { return text_.c_str(); }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        int code_;
        HXL_String text_;
    };

    enum State { STATE_IDLE = 0, STATE_REQUEST_SENT = 1, STATE_ESTABLISHED = 2, STATE_FAILED = 3 };

    MIKEY_SA();
    // Random bytes (CSB ID, RAND, private values) from the given source.
    explicit MIKEY_SA(KX::RandomSource random);
    MIKEY_SA(const MIKEY_SA&) = delete;
    MIKEY_SA& operator=(const MIKEY_SA& other);
    ~MIKEY_SA() override;

    bool init(const char* identity);
    void reset();

    // Initiator: a DH-init message as Base64 text; 0, or -1.
    int create_request(uint32_t ssrc, uint32_t roc, HXL_String& out);
    // Responder, after a processed DH-init: a DH-resp message as Base64 text; 0, or -1.
    int create_response(uint32_t ssrc, uint32_t roc, HXL_String& out);
    // Handles a received Base64 message; 0, or -1 when it is null or was refused.
    int process_message(const char* text);

    bool is_established() const;
    bool is_idle() const { return state_ == STATE_IDLE; }
    int state() const { return state_; }
    int last_error() const { return last_error_; }

    const uint8_t* get_key() const { return tek_length_ ? tek_ : nullptr; }
    int get_key_length() const { return tek_length_; }
    const uint8_t* get_salt() const { return salt_length_ ? salt_ : nullptr; }
    int get_salt_length() const { return salt_length_; }
    uint32_t get_peer_ssrc() const { return peer_ssrc_; }
    uint32_t get_peer_roc() const { return peer_roc_; }
    const HXL_String& peer_identity() const { return peer_identity_; }

    static const char* error_text(int code);

private:
    void process_request(const uint8_t* data, size_t length);
    void process_response(const uint8_t* data, size_t length);
    void derive_keys();
    void mikey_prf(uint8_t* out, int n, uint32_t constant);
    bool encode(const uint8_t* message, size_t length, HXL_String& out);
    // Builders; false when a value does not fit its field.
    bool build_request(uint32_t ssrc, uint32_t roc, uint8_t* out, size_t* length) const;
    bool build_response(uint32_t ssrc, uint32_t roc, uint8_t* out, size_t* length) const;
    // Encodes a built message into out and last and moves to next_state; on a build or
    // encoding failure moves to the failed state and returns -1.
    int finish_message(const char* who, bool built, const uint8_t* message, size_t length, HXL_String& out,
        HXL_String& last, int next_state);
    // Clears the TEK and salt.
    void wipe_keys();
    // Clears the own private value and the TGK as well.
    void wipe_secrets();
    friend struct MikeySecretsProbe;  // tests look at the wiped values

    KX::RandomSource random_;
    DH_Context dh_;
    int state_ = STATE_IDLE;
    bool untouched_ = false;  // reset, and used by nothing since
    int last_error_ = 0;
    uint32_t csb_id_ = 0;
    uint8_t cs_id_ = 0;
    uint8_t tek_[512];
    int tek_length_ = 0;
    uint8_t salt_[512];
    int salt_length_ = 0;
    uint8_t rand_[256];
    int rand_length_ = 0;
    uint32_t timestamp_[2] = {0, 0};
    HXL_String own_identity_;
    HXL_String peer_identity_;
    DH_Number own_private_;
    DH_Number own_public_;
    DH_Number peer_public_;
    DH_Number tgk_;
    uint32_t peer_ssrc_ = 0;
    uint32_t peer_roc_ = 0;
    HXL_String last_request_;
    HXL_String last_response_;
};

// NTP timestamp of a time of day: seconds since 1900 and fraction in 2^-32 s units.
void mikey_timeval_to_ntp(const timeval& time, uint32_t ntp[2]);

// Derivation function of the exchange: XOR of the HMAC-SHA1 values keyed with the
// label over the three 64-byte blocks of the 192-byte TGK; n is at most 20.
void mikey_derive(const uint8_t* label, size_t label_length, const uint8_t* tgk192, uint8_t* out, int n);

// One exchange between two fresh associations; true when both derived the same keys.
bool MIKEY_SelfTest();
