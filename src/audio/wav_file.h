// RIFF WAV files of 8 kHz mono 8-bit G.711: the checking reader and the recording writer.
#pragma once

#include <cstdint>

#include "audio/fms_file.h"
#include "hxl/hxl_pointers.h"

// Four-character chunk ids as their bytes read little-endian.
constexpr uint32_t wav_id(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
        uint32_t(uint8_t(s[3])) << 24;
}

// WAV format tags the phone plays or writes.
enum { WAV_FORMAT_PCM = 1, WAV_FORMAT_ALAW = 6, WAV_FORMAT_ULAW = 7 };

// The format chunk: header and the 18-byte body, kept as numbers and written field by field.
struct FmtChunk {
    uint32_t id = 0;
    uint32_t size = 0;
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint16_t extra_size = 0;

    static constexpr int kBytes = 26;
    // Fills the fields from a chunk header and its body (missing body bytes read as 0).
    void Parse(uint32_t chunk_id, uint32_t chunk_size, const uint8_t* body, int body_bytes);
    void Encode(uint8_t out[kBytes]) const;
    // Reads a chunk header and a body of 16 to 18 bytes from the file.
    void Read(FMS_File& file);
};

// Reads a WAV file or memory image, checks that the phone can play it and hands out the sample bytes.
class WavFile {
public:
    explicit WavFile(const char* path);
    WavFile(const void* data, int size);
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    int DataSize() const { return data_size_; }
    int FormatTag() const { return format_tag_; }
    // Reads up to n bytes of the data chunk; a short file gives a short count.
    int Read(void* buffer, int n);

private:
    void Parse();

    HXL_Auto_Ptr<FMS_File> file_;
    int data_size_ = 0;
    int bytes_left_ = 0;
    int format_tag_ = 0;
};

// Writes a mono 8 kHz WAV recording; Close (or the destructor) completes the header.
class WavWriter {
public:
    WavWriter(const char* path, int format_tag, int bits_per_sample);
    // u-law, 8 bits, into a caller's writable block.
    WavWriter(void* data, int size);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends n samples (bytes for 8 bits, 16-bit values for 16 bits); returns the bytes written.
    int Append(const void* samples, int n);
    // Completes the header and closes the file; throws the file's error. Later calls do nothing.
    void Close();

private:
    void WriteHeader();

    HXL_Auto_Ptr<FMS_File> file_;
    uint32_t written_ = 0;
    int data_header_position_ = 0;
    uint16_t format_tag_;
    uint16_t bits_per_sample_;
};
