// Byte buffer reader and writer: clipped copies, network byte order for 16 and 32 bits.
#include "runtime/byte_buffer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// Host to network order and back (the same swap both ways).
uint8_t to_network(uint8_t v) { return v; }
uint16_t to_network(uint16_t v) { return htons(v); }
uint32_t to_network(uint32_t v) { return htonl(v); }

}  // namespace

// A null pointer or a size of zero or less gives an empty reader: AtEnd() holds from the start and
// data_ is never dereferenced.
ByteReader::ByteReader(const void* data, int size)
    : data_(static_cast<const uint8_t*>(data))
    , size_(data != nullptr && size > 0 ? size : 0)
{
}

int ByteReader::read(void* destination, int n)
{
    if (AtEnd() || n <= 0)
        return 0;
    const int count = std::min(n, size_ - position_);
    std::memcpy(destination, data_ + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int ByteReader::skip(int n)
{
    // A zero or negative n leaves the position alone, so the reader never moves backward.
    if (n > 0)
        position_ += std::min(n, size_ - position_);
    return position_;
}

// A short read copies only the bytes left, as the first bytes of the value on the wire.
template <class T> ByteReader& ByteReader::get(T& v)
{
    using U = std::make_unsigned_t<T>;
    // Starting from the old value in wire order lets bytes that a short read does not reach keep
    // their contents. With 01 02 03 left, an int32_t of 0 becomes 0x01020300; at the end of the
    // buffer v comes back unchanged.
    U raw = to_network(static_cast<U>(v));
    read(&raw, sizeof raw);
    v = static_cast<T>(to_network(raw));
    return *this;
}

ByteReader& ByteReader::operator>>(uint8_t& v) { return get(v); }
ByteReader& ByteReader::operator>>(int8_t& v) { return get(v); }
ByteReader& ByteReader::operator>>(uint16_t& v) { return get(v); }
ByteReader& ByteReader::operator>>(int16_t& v) { return get(v); }
ByteReader& ByteReader::operator>>(uint32_t& v) { return get(v); }
ByteReader& ByteReader::operator>>(int32_t& v) { return get(v); }

// Allocates at least one zeroed byte, so data() is a valid pointer even when size_ is 0 and
// nothing can be written.
ByteWriter::ByteWriter(int size)
    : data_(new uint8_t[size > 0 ? size : 1]())
    , size_(size > 0 ? size : 0)
    , owned_(true)
{
}

// Borrows the caller's memory, which must outlive the writer; owned_ keeps the destructor from
// deleting it.
ByteWriter::ByteWriter(void* data, int size)
    : data_(static_cast<uint8_t*>(data))
    , size_(data != nullptr && size > 0 ? size : 0)
    , owned_(false)
{
}

ByteWriter::~ByteWriter()
{
    if (owned_)
        delete[] data_;
}

int ByteWriter::write(const void* source, int n)
{
    if (AtEnd() || n <= 0)
        return 0;
    const int count = std::min(n, size_ - position_);
    std::memcpy(data_ + position_, source, static_cast<size_t>(count));
    position_ += count;
    return count;
}

template <class T> ByteWriter& ByteWriter::put(T v)
{
    // The unsigned type selects the to_network() overload of the same width; a signed argument
    // would match the overloads equally well and fail to compile.
    const auto raw = to_network(static_cast<std::make_unsigned_t<T>>(v));
    // The value is already in network order, so a clipped write keeps its most significant bytes:
    // 0x01020304 with room for two writes 01 02. position() shows how far it got.
    write(&raw, sizeof raw);
    return *this;
}

ByteWriter& ByteWriter::operator<<(uint8_t v) { return put(v); }
ByteWriter& ByteWriter::operator<<(int8_t v) { return put(v); }
ByteWriter& ByteWriter::operator<<(uint16_t v) { return put(v); }
ByteWriter& ByteWriter::operator<<(int16_t v) { return put(v); }
ByteWriter& ByteWriter::operator<<(uint32_t v) { return put(v); }
ByteWriter& ByteWriter::operator<<(int32_t v) { return put(v); }
