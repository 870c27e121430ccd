// SRTP and SRTCP contexts: key set-up, RTP protect/unprotect, and the SRTCP transform.
#include "rtp/srtp_context.h"

#include <cstdarg>
#include <cstring>

#include "hxl/hxl_object_manager.h"
#include "rtp/secure_random.h"

namespace KX {
namespace {

constexpr size_t kHexDigits = 2 * (SRTP_KEY_BYTES + SRTP_SALT_BYTES);
constexpr size_t kRtcpClearBytes = 8;  // first header word and sender SSRC
constexpr uint32_t kEFlag = 0x80000000u;
constexpr uint32_t kIndexMask = 0x7FFFFFFFu;

uint32_t read32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void write32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

SRTP_Exception::SRTP_Exception(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    message_.vformat(format, args);
    va_end(args);
}

SRTP_Context::SRTP_Context(
    const uint8_t* master_key, const uint8_t* master_salt, int services, const SRTP_Labels& labels)
    : KLog(HXL_Singleton<SrtpDebugGroup>::instance())
{
    build(master_key, master_salt, services, labels);
}

SRTP_Context::SRTP_Context(const char* key_and_salt_hex, int services, const SRTP_Labels& labels)
    : KLog(HXL_Singleton<SrtpDebugGroup>::instance())
{
    uint8_t scratch[64] = {};
    size_t digits = 0;
    const char* text = key_and_salt_hex ? key_and_salt_hex : "";
    for (; digits < kHexDigits; ++digits) {
        const int v = hex_value(text[digits]);
        if (v < 0)
            break;
        scratch[digits / 2] = uint8_t(scratch[digits / 2] | (digits % 2 ? v : v << 4));
    }
    const size_t text_length = std::strlen(text);
    if (digits < kHexDigits) {
        secure_wipe(scratch, sizeof scratch);
        throw SRTP_Exception("error: too few digits in key/salt (should be %d hexadecimal digits, found %d)",
            int(kHexDigits), int(digits));
    }
    if (text_length > kHexDigits) {
        secure_wipe(scratch, sizeof scratch);
        throw SRTP_Exception("error: too many digits in key/salt (should be %d hexadecimal digits, found %ld)",
            int(kHexDigits), long(text_length));
    }
    try {
        build(scratch, scratch + SRTP_KEY_BYTES, services, labels);
    } catch (...) {
        secure_wipe(scratch, sizeof scratch);
        throw;
    }
    secure_wipe(scratch, sizeof scratch);
}

SRTP_Context::~SRTP_Context() = default;

void SRTP_Context::build(const uint8_t* master_key, const uint8_t* master_salt, int services, const SRTP_Labels& labels)
{
    if (services < 0 || services > SRTP_SERVICES_ALL)
        throw SRTP_Exception("SRTP_Context: srtp_alloc failed with code %d", int(SRTP_BAD_PARAM));
    stream_ = std::make_unique<SrtpStream>(services);
    const int status = stream_->init(master_key, master_salt, labels);
    if (status != SRTP_OK)
        throw SRTP_Exception("SRTP_Context:  srtp_init_aes_128_prf_ex failed with code %d", status);
}

bool SRTP_Context::load(const uint8_t* packet, size_t length, size_t overhead, uint8_t** out, size_t* out_length)
{
    static_assert(MAX_PACKET_BYTES + 4 + Tmmh16::TAG_BYTES <= BUFFER_BYTES, "a protected packet fits the buffer");
    if (packet == nullptr || length > MAX_PACKET_BYTES + overhead)
        return false;
    std::memcpy(buffer_, packet, length);
    *out = buffer_;
    *out_length = length;
    return true;
}

SRTP_Encryptor::SRTP_Encryptor(const uint8_t* master_key, const uint8_t* master_salt, int services)
    : SRTP_Context(master_key, master_salt, services, SRTP_RTP_LABELS)
{
}

int SRTP_Encryptor::encrypt(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length)
{
    if (!load(packet, length, 0, out, out_length))
        return SRTP_BAD_PARAM;
    return stream_->rtp_protect(buffer_, out_length);
}

SRTP_Decryptor::SRTP_Decryptor(
    const uint8_t* master_key, const uint8_t* master_salt, uint32_t expected_ssrc, int services)
    : SRTP_Context(master_key, master_salt, services, SRTP_RTP_LABELS)
    , expected_ssrc_(expected_ssrc)
{
}

int SRTP_Decryptor::decrypt(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length, bool check_ssrc)
{
    if (packet == nullptr || length < 12)
        return SRTP_BAD_PARAM;
    if (check_ssrc && read32(packet + 8) != expected_ssrc_)
        return SRTP_FAIL;
    if (!load(packet, length, stream_->tag_length(), out, out_length))
        return SRTP_BAD_PARAM;
    return stream_->rtp_unprotect(buffer_, out_length);
}

SRTCP_Encryptor::SRTCP_Encryptor(const uint8_t* master_key, const uint8_t* master_salt, int services)
    : SRTP_Context(master_key, master_salt, services, SRTP_RTCP_LABELS)
{
}

int SRTCP_Encryptor::srtcp_protect(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length)
{
    if (length < kRtcpClearBytes || !load(packet, length, 0, out, out_length))
        return SRTP_BAD_PARAM;
    const uint32_t ssrc = read32(buffer_ + 4);
    KX_DEBG("srtcp_protect: ssrc = %u", ssrc);
    const uint32_t index = index_ & kIndexMask;
    // Only the low 16 bits of the SRTCP index enter the keystream counter.
    int status = stream_->cipher().set_packet_index(ssrc, index & 0xFFFF);
    if (status != SRTP_OK)
        return status;
    KX_DEBG("srtcp_protect: hdr->length = %u", unsigned((buffer_[2] << 8) | buffer_[3]));
    KX_DEBG("srtcp_protect: pkt_octet_len = %u", unsigned(length));
    KX_DEBG("srtcp_protect: index = %u", index);
    uint8_t* trailer = buffer_ + length;
    uint8_t* tag = trailer + 4;
    const size_t tag_len = stream_->tag_length();
    write32(trailer, index);
    if (stream_->authentication()) {
        status = stream_->cipher().output(tag, tag_len);
        if (status != SRTP_OK)
            return status;
    }
    if (stream_->confidentiality()) {
        KX_DEBG("srtcp_protect: enc_octet_len = %u", unsigned(length - kRtcpClearBytes));
        status = stream_->cipher().encrypt(buffer_ + kRtcpClearBytes, length - kRtcpClearBytes);
        write32(trailer, index | kEFlag);
        if (status != SRTP_OK)
            return status;
    }
    if (stream_->authentication()) {
        stream_->seal_tag(buffer_, length + 4, tag);
        *out_length += tag_len;
    }
    *out_length += 4;
    KX_DEBG("srtcp_protect: pkt_octet_len = %u", unsigned(*out_length));
    ++index_;
    return SRTP_OK;
}

SRTCP_Decryptor::SRTCP_Decryptor(const uint8_t* master_key, const uint8_t* master_salt, int services)
    : SRTP_Context(master_key, master_salt, services, SRTP_RTCP_LABELS)
{
}

int SRTCP_Decryptor::srtcp_unprotect(const uint8_t* packet, size_t length, uint8_t** out, size_t* out_length)
{
    const size_t tag_len = stream_->tag_length();
    if (length < kRtcpClearBytes + 4 + tag_len || !load(packet, length, 4 + tag_len, out, out_length))
        return SRTP_BAD_PARAM;
    const uint32_t ssrc = read32(buffer_ + 4);
    KX_DEBG("srtcp_unprotect: pkt_octet_len = %u", unsigned(length));
    KX_DEBG("srtcp_unprotect: ssrc = %u", ssrc);
    const size_t covered = length - tag_len;  // packet and trailer word
    const uint32_t trailer = read32(buffer_ + covered - 4);
    const uint32_t index = trailer & kIndexMask;
    KX_DEBG("srtcp_unprotect: hdr->length = %u", unsigned((buffer_[2] << 8) | buffer_[3]));
    KX_DEBG("srtcp_unprotect: index = %u", index);
    if (!window_.acceptable(index))
        return SRTP_REPLAY_FAIL;
    if (stream_->cipher().set_packet_index(ssrc, index & 0xFFFF) != SRTP_OK)
        return SRTP_CIPHER_FAIL;
    if (stream_->authentication()) {
        uint8_t computed[Tmmh16::TAG_BYTES];
        const int status = stream_->cipher().output(computed, tag_len);  // keystream prefix
        if (status != SRTP_OK)
            return status;
        stream_->seal_tag(buffer_, covered, computed);
        if (!tags_equal(computed, buffer_ + covered, tag_len))
            return SRTP_AUTH_FAIL;
    }
    window_.add(index);
    index_ = index;
    *out_length = covered - 4;
    if (stream_->confidentiality() && (trailer & kEFlag)) {
        KX_DEBG("srtcp_unprotect: enc_octet_len = %u", unsigned(*out_length - kRtcpClearBytes));
        return stream_->cipher().encrypt(buffer_ + kRtcpClearBytes, *out_length - kRtcpClearBytes);
    }
    return SRTP_OK;
}

}  // namespace KX

SrtpDebugGroup::SrtpDebugGroup()
    : HXL_Debug_Group("srtp", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}
