// Bounded readers and writers of byte buffers in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>

// A view on a caller's buffer; reads are clipped at its end.
class ByteReader {
public:
    ByteReader(const void* data, int size);

    bool AtEnd() const { return position_ >= size_; }
    // Copies min(n, bytes left); returns the count (0 at the end).
    int read(void* destination, int n);
    // Advances by min(n, bytes left); returns the new position.
    int skip(int n);
    int position() const { return position_; }
    int size() const { return size_; }

    ByteReader& operator>>(uint8_t& v);
    ByteReader& operator>>(int8_t& v);
    ByteReader& operator>>(uint16_t& v);
    ByteReader& operator>>(int16_t& v);
    ByteReader& operator>>(uint32_t& v);
    ByteReader& operator>>(int32_t& v);

private:
    template <class T> ByteReader& get(T& v);

    const uint8_t* data_;
    int size_;
    int position_ = 0;
};

// A writer into its own buffer or a caller's; writes are clipped at the end.
class ByteWriter {
public:
    explicit ByteWriter(int size);
    ByteWriter(void* data, int size);
    ~ByteWriter();
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    bool AtEnd() const { return position_ >= size_; }
    // Copies min(n, room left); returns the count (0 when full).
    int write(const void* source, int n);
    uint8_t* data() { return data_; }
    int position() const { return position_; }
    int size() const { return size_; }

    ByteWriter& operator<<(uint8_t v);
    ByteWriter& operator<<(int8_t v);
    ByteWriter& operator<<(uint16_t v);
    ByteWriter& operator<<(int16_t v);
    ByteWriter& operator<<(uint32_t v);
    ByteWriter& operator<<(int32_t v);

private:
    template <class T> ByteWriter& put(T v);

    uint8_t* data_;
    int size_;
    int position_ = 0;
    bool owned_;
};
