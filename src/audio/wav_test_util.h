// Builds WAV images field by field for the audio tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A WAV image: RIFF header, form type, the chunks in order; the RIFF size is the true one unless set.
struct Wav_Image {
    std::vector<uint8_t> bytes;

    static void put32(std::vector<uint8_t>& b, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }
    static void put16(std::vector<uint8_t>& b, uint16_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }

    explicit Wav_Image(const char* riff = "RIFF", const char* form = "WAVE")
    {
        bytes.insert(bytes.end(), riff, riff + 4);
        put32(bytes, 0);
        bytes.insert(bytes.end(), form, form + 4);
    }
    Wav_Image& chunk(const char* id, const std::vector<uint8_t>& body, int64_t stated_size = -1)
    {
        bytes.insert(bytes.end(), id, id + 4);
        put32(bytes, uint32_t(stated_size < 0 ? body.size() : stated_size));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    Wav_Image& fmt(int tag = 7, int channels = 1, int rate = 8000, int bits = 8, int size = 18)
    {
        std::vector<uint8_t> b;
        put16(b, uint16_t(tag));
        put16(b, uint16_t(channels));
        put32(b, uint32_t(rate));
        put32(b, uint32_t(rate * channels * bits / 8));
        put16(b, uint16_t(channels * bits / 8));
        put16(b, uint16_t(bits));
        put16(b, 0);
        b.resize(size_t(size));
        return chunk("fmt ", b);
    }
    Wav_Image& data(const std::vector<uint8_t>& samples, int64_t stated_size = -1)
    {
        return chunk("data", samples, stated_size);
    }
    // Completes the RIFF size (file length - 8) unless a size is given.
    std::vector<uint8_t> image(int64_t riff_size = -1) const
    {
        std::vector<uint8_t> b = bytes;
        const uint32_t v = uint32_t(riff_size < 0 ? b.size() - 8 : riff_size);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = uint8_t(v >> (8 * i));
        return b;
    }
};

inline std::vector<uint8_t> ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + i / 256);
    return v;
}
