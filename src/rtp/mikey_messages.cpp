// MIKEY DH-init and DH-resp messages: builders, bounds-checked parsers, NTP timestamps.
#include <cstring>

#include "rtp/hex_text.h"
#include "rtp/mikey_payloads.h"
#include "rtp/mikey_sa.h"

// Builds and parses the two messages of a Diffie-Hellman key exchange. Writer and Reader do the
// bounds-checked byte work, big-endian; the helpers above them handle single payloads, and the
// MIKEY_SA methods string these together in a fixed order. A payload starts with the code of the
// one after it, so the builders pass that code along and the parsers check it with expect_next.
// The initiator builds a request and later processes the response; the responder processes the
// request first, because its response echoes values stored there.
#define MIKEY_STR2(x) #x
// The extra level lets __LINE__ expand to its number before # turns it into text; with one macro
// the text would be "__LINE__".
#define MIKEY_STR(x) MIKEY_STR2(x)
// Source position named in the end-of-message refusal.
#define HERE "mikey_messages.cpp:" MIKEY_STR(__LINE__)

namespace mikey {

void Reader::need(size_t n, const char* where) const
{
    // Comparing with the bytes left avoids an overflow in position_ + n. The subtraction cannot
    // wrap because position_ advances only after this check has passed.
    if (n > size_ - position_)
        throw MIKEY_SA::Exception(-2, "unexpected end of message (%s)", where);
}

void Reader::expect_more(const char* where) const { need(1, where); }

uint8_t Reader::u8(const char* where)
{
    need(1, where);
    return data_[position_++];
}

uint32_t Reader::u16(const char* where)
{
    need(2, where);
    const uint32_t v = (uint32_t(data_[position_]) << 8) | data_[position_ + 1];
    position_ += 2;
    return v;
}

uint32_t Reader::u32(const char* where)
{
    need(4, where);
    const uint8_t* p = data_ + position_;
    position_ += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Reader::bytes(uint8_t* out, size_t n, const char* where)
{
    need(n, where);
    std::memcpy(out, data_ + position_, n);
    position_ += n;
}

void Reader::skip(size_t n, const char* where)
{
    need(n, where);
    position_ += n;
}

Writer& Writer::u8(uint32_t v)
{
    const uint8_t b = uint8_t(v);
    return bytes(&b, 1);
}

Writer& Writer::u16(uint32_t v)
{
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return bytes(b, 2);
}

Writer& Writer::u32(uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return bytes(b, 4);
}

Writer& Writer::bytes(const uint8_t* p, size_t n)
{
    // A failure is sticky: once a write does not fit, later ones are dropped even if they are
    // small enough. Callers can therefore chain writes and test ok() once at the end.
    if (!ok_ || n > size_ - position_) {
        ok_ = false;
        return *this;
    }
    // An empty block may come with a null pointer, which memcpy must not be given.
    if (n)
        std::memcpy(data_ + position_, p, n);
    position_ += n;
    return *this;
}

}  // namespace mikey

using namespace mikey;

namespace {

void write_header(Writer& w, uint8_t data_type, uint32_t csb_id, uint32_t ssrc, uint32_t roc)
{
    // The fourth byte is the PRF, and 0 is the only value read_header_start accepts. The header
    // takes 18 bytes in total.
    w.u8(VERSION).u8(data_type).u8(PT_T).u8(0).u32(csb_id).u8(0).u8(1).u32(ssrc).u32(roc);
}

void write_timestamp(Writer& w, uint8_t next, const uint32_t ts[2]) { w.u8(next).u8(0).u32(ts[0]).u32(ts[1]); }

bool write_id(Writer& w, uint8_t next, const HXL_String& id)
{
    // Checked before anything is written, since the length has only one byte on the wire.
    if (id.length() > MAX_ID_BYTES)
        return false;
    w.u8(next).u8(0).u8(id.length()).bytes(reinterpret_cast<const uint8_t*>(id.c_str()), id.length());
    return true;
}

bool write_dh(Writer& w, uint8_t next, const DH_Number& value)
{
    // The value has a fixed width on the wire, so the payload carries no length field. The zero
    // before it is the DH group that process_response insists on; the zero after it is the key
    // validity.
    uint8_t wire[DH_VALUE_BYTES];
    if (!value.to_bytes(wire, sizeof wire))
        return false;
    w.u8(next).u8(0).bytes(wire, sizeof wire).u8(0);
    return true;
}

void write_policy(Writer& w, uint8_t next)
{
    // SRTP policy as the contexts use it; sent but not negotiated.
    static const uint8_t params[][2] = {
        {0, 1}, {1, 16}, {2, 1}, {3, 94}, {4, 14}, {5, 0}, {7, 1}, {8, 1}, {10, 1}, {11, 4}, {12, 4}};
    uint8_t block[256];
    // The parameters go into a side block first because their total length precedes them. Each
    // entry becomes type, length 1, value, so {1, 16} is written as 1, 1, 16 and the eleven
    // entries give a length of 33.
    Writer p(block, sizeof block);
    for (const auto& param : params)
        p.u8(param[0]).u8(1).u8(param[1]);
    w.u8(next).u8(1).u8(0).u16(p.length()).bytes(block, p.length());
}

// Reads a 192-byte public value into number.
void read_dh_value(Reader& r, DH_Number& number, const char* where)
{
    uint8_t wire[DH_VALUE_BYTES];
    r.bytes(wire, sizeof wire, where);
    number.from_bytes(wire, sizeof wire);
}

// End check, then the next-payload field, which must name the expected payload.
void expect_next(Reader& r, uint32_t expected, const char* who, const char* name)
{
    // The byte read belongs to the payload just finished and announces the following one, so this
    // call must come exactly once between two payloads.
    r.expect_more(HERE);
    const uint32_t v = r.u8(HERE);
    if (v != expected)
        throw MIKEY_SA::Exception(-2, "%s: invalid next payload: %s != %u", who, name, v);
}

// Start of the common header after the data type: next payload and PRF, then the end
// check before the CSB ID.
void read_header_start(Reader& r, const char* who)
{
    // The first byte read here is the third one write_header emits; version and data type are not
    // examined.
    expect_next(r, PT_T, who, "PT_T");
    r.expect_more(HERE);
    const uint32_t prf = r.u8(HERE);
    if (prf != 0)
        throw MIKEY_SA::Exception(-2, "%s: unsupported PRF: %u", who, prf);
    r.expect_more(HERE);
}

// ID type, 1-byte length and identity text of an ID payload, logged on the association's channel.
void read_identity(Reader& r, HXL_String& identity, KX::KLog& log)
{
    r.skip(1, HERE);
    uint8_t id[MAX_ID_BYTES];
    const uint8_t length = r.u8(HERE);
    r.bytes(id, length, HERE);
    identity.assign(reinterpret_cast<const char*>(id), length);
    log.Diag("peer nai: %s", KX::log_escape(id, length).c_str());
}

}  // namespace

// Seconds move from the 1970 epoch to the NTP epoch of 1900. The fraction needs us x 2^32 / 10^6,
// about 4294.9673 x us, which is approximated as 4294 + 1981/2048. For 500000 us this gives
// 2147000000 + 483642 = 2147483642, just 6 below the exact half, 2147483648.
void mikey_timeval_to_ntp(const timeval& time, uint32_t ntp[2])
{
    const int32_t us = int32_t(time.tv_usec);
    ntp[0] = uint32_t(time.tv_sec) + 2208988800u;
    // 1981 x 999999 still fits a signed 32-bit value; 4294 x us wraps as unsigned.
    ntp[1] = 4294u * uint32_t(us) + uint32_t((1981 * us) >> 11);
}

// On entry *length is the capacity of out, on return the bytes written. An identity or DH value
// that cannot be encoded returns false early and leaves *length untouched; the result must be
// checked before out is sent.
bool MIKEY_SA::build_request(uint32_t ssrc, uint32_t roc, uint8_t* out, size_t* length) const
{
    Writer w(out, *length);
    write_header(w, DATA_DH_INIT, csb_id_, ssrc, roc);
    write_timestamp(w, PT_RAND, timestamp_);
    w.u8(PT_ID).u8(rand_length_).bytes(rand_, size_t(rand_length_));
    if (!write_id(w, PT_SP, own_identity_))
        return false;
    write_policy(w, PT_DH);
    if (!write_dh(w, PT_LAST, own_public_))
        return false;
    *length = w.length();
    return w.ok();
}

// Sends back the CSB ID and timestamp taken from the request, which the initiator compares with
// its own. The responder's identity and public value come before the echoed ones, and
// process_response depends on that order.
bool MIKEY_SA::build_response(uint32_t ssrc, uint32_t roc, uint8_t* out, size_t* length) const
{
    Writer w(out, *length);
    write_header(w, DATA_DH_RESP, csb_id_, ssrc, roc);
    write_timestamp(w, PT_ID, timestamp_);
    if (!write_id(w, PT_ID, own_identity_) || !write_id(w, PT_DH, peer_identity_))
        return false;
    if (!write_dh(w, PT_DH, own_public_) || !write_dh(w, PT_LAST, peer_public_))
        return false;
    *length = w.length();
    return w.ok();
}

void MIKEY_SA::process_request(const uint8_t* data, size_t length)
{
    KX_DIAG("process_request: begin");
    // Code -1 marks a call in the wrong state, -2 a message that cannot be accepted.
    if (state_ == STATE_REQUEST_SENT)
        throw Exception(-1, "(%s)", HERE);
    Reader r(data, length);
    read_header_start(r, "process_request");
    csb_id_ = r.u32(HERE);
    r.skip(2, HERE);
    peer_ssrc_ = r.u32(HERE);
    peer_roc_ = r.u32(HERE);
    KX_DIAG("process_request: csb_id=%u", csb_id_);
    KX_DIAG("process_request: peer_ssrc=%u", peer_ssrc_);
    KX_DIAG("process_request: peer_roc=%u", peer_roc_);

    expect_next(r, PT_RAND, "process_request", "PT_RAND");
    r.skip(1, HERE);
    timestamp_[0] = r.u32(HERE);
    timestamp_[1] = r.u32(HERE);

    expect_next(r, PT_ID, "process_request", "PT_ID");
    const uint8_t rand_length = r.u8(HERE);
    r.bytes(rand_, rand_length, HERE);
    // Set only after the copy succeeded, so a truncated payload does not change the stored length.
    rand_length_ = rand_length;

    expect_next(r, PT_SP, "process_request", "PT_SP");
    read_identity(r, peer_identity_, *this);

    expect_next(r, PT_DH, "process_request", "PT_DH");
    r.skip(2, HERE);
    // The offered policy is stepped over by its own length field and has no effect here.
    r.skip(r.u16(HERE), HERE);

    r.expect_more(HERE);
    r.skip(2, HERE);  // next payload, DH group
    read_dh_value(r, peer_public_, HERE);
    r.skip(1, HERE);  // key validity

    // The key pair is made only after the whole message has been parsed, and it must exist before
    // the shared secret can be computed. The state changes last, so a throw on the way never
    // leaves the association marked as established by this call.
    if (!dh_.generate_key_pair(own_private_, own_public_))
        throw Exception(-2, "process_request: no random bytes for the key pair");
    if (!dh_.compute_shared_secret(peer_public_, own_private_, tgk_))
        throw Exception(-2, "process_request: invalid DH public value");
    KX_DIAG("process_request: peer_pub_exp=%s", peer_public_.to_hex().c_str());
    KX_DIAG("process_request: our_pub_exp=%s", own_public_.to_hex().c_str());
    derive_keys();
    state_ = STATE_ESTABLISHED;
    KX_DIAG("process_request: end");
}

void MIKEY_SA::process_response(const uint8_t* data, size_t length)
{
    KX_DIAG("process_response: begin");
    if (state_ != STATE_REQUEST_SENT)
        throw Exception(-1, "(%s)", HERE);
    Reader r(data, length);
    read_header_start(r, "process_response");
    uint32_t v = r.u32(HERE);
    // Together with the timestamp check below, this ties the response to the request this side
    // sent.
    if (v != csb_id_)
        throw Exception(-2, "process_response: invalid CSB ID: %u", v);
    r.skip(2, HERE);
    peer_ssrc_ = r.u32(HERE);
    peer_roc_ = r.u32(HERE);
    KX_DIAG("process_response: peer_ssrc=%u", peer_ssrc_);
    KX_DIAG("process_response: peer_roc=%u", peer_roc_);

    expect_next(r, PT_ID, "process_response", "PT_ID");
    r.skip(1, HERE);
    const uint32_t ts0 = r.u32(HERE);
    const uint32_t ts1 = r.u32(HERE);
    if (ts0 != timestamp_[0] || ts1 != timestamp_[1])
        throw Exception(-2, "process_response: invalid timestamp: %u.%u", ts0, ts1);

    expect_next(r, PT_ID, "process_response", "PT_ID");
    read_identity(r, peer_identity_, *this);

    expect_next(r, PT_DH, "process_response", "PT_DH");
    r.skip(1, HERE);
    // This is the second identity, the echo of our own, so it is skipped by its length byte.
    r.skip(r.u8(HERE), HERE);

    expect_next(r, PT_DH, "process_response", "PT_DH");
    v = r.u8(HERE);
    if (v != 0)
        throw Exception(-2, "process_response: unsupported DH group: %u", v);
    read_dh_value(r, peer_public_, HERE);
    r.skip(1, HERE);  // key validity; the echoed initiator value is not read

    // No key pair is generated here: the private value must still be the one matching the public
    // value in the request, or the two sides would derive different keys.
    if (!dh_.compute_shared_secret(peer_public_, own_private_, tgk_))
        throw Exception(-2, "process_response: invalid DH public value");
    KX_DIAG("process_response: peer_pub_exp=%s", peer_public_.to_hex().c_str());
    derive_keys();
    state_ = STATE_ESTABLISHED;
    KX_DIAG("process_response: end");
}
