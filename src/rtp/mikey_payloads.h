// Payload and data-type numbers of the MIKEY messages and a bounds-checked reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtp/mikey_sa.h"

namespace mikey {

constexpr uint8_t VERSION = 1;
constexpr uint8_t DATA_DH_INIT = 4;
constexpr uint8_t DATA_DH_RESP = 5;
constexpr uint8_t DATA_ERROR = 6;

constexpr uint8_t PT_LAST = 0;
constexpr uint8_t PT_DH = 3;
constexpr uint8_t PT_T = 5;
constexpr uint8_t PT_ID = 6;
constexpr uint8_t PT_SP = 10;
constexpr uint8_t PT_RAND = 11;

constexpr size_t RAND_BYTES = 16;
constexpr size_t MAX_ID_BYTES = 255;
// Largest message the builders produce: both identities at their limit.
constexpr size_t MAX_MESSAGE_BYTES = 424 + 2 * MAX_ID_BYTES;

// Reads big-endian fields of a received message; a field that does not fit in what is
// left raises MIKEY_SA::Exception -2 "unexpected end of message (<where>)".
class Reader {
public:
    Reader(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool at_end() const { return position_ >= size_; }
    // Refuses the message when nothing is left (the end check between payloads).
    void expect_more(const char* where) const;
    uint8_t u8(const char* where);
    uint32_t u16(const char* where);
    uint32_t u32(const char* where);
    void bytes(uint8_t* out, size_t n, const char* where);
    void skip(size_t n, const char* where);

private:
    void need(size_t n, const char* where) const;
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Appends big-endian fields to a caller's buffer of fixed size; false once a field
// did not fit.
class Writer {
public:
    Writer(uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    Writer& u8(uint32_t v);
    Writer& u16(uint32_t v);
    Writer& u32(uint32_t v);
    Writer& bytes(const uint8_t* p, size_t n);
    bool ok() const { return ok_; }
    size_t length() const { return position_; }

private:
    uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace mikey
