// WAV reader with the format checks of the phone's sound path, and the WAV recording writer.
#include "audio/wav_file.h"

#include <cstring>

#include "hxl/hxl_exception.h"

namespace {

// Reads and writes RIFF WAV data through an FMS_File, which may be a disk file or a memory block.
// WavFile checks the headers in its constructor and stops at the first sample byte, so Read only
// has to count down what is left of the data chunk. WavWriter works the other way: it writes a
// 46-byte header with zero sizes, counts the bytes appended, and Close goes back to fill in the
// two sizes. Numbers pass through the get and put helpers byte by byte, so the layout does not
// depend on the host's byte order.
constexpr uint32_t kRiff = wav_id("RIFF");
constexpr uint32_t kWave = wav_id("WAVE");
constexpr uint32_t kFmt = wav_id("fmt ");
constexpr uint32_t kData = wav_id("data");
// Also the size of the buffer in WavFile::Parse into which chunks are read whole, so a size must
// be compared with it before the read. The data chunk is exempt.
constexpr uint32_t kLongestChunk = 1024;

// The bytes are widened before the shift: a top byte of 0x80 or more, shifted by 24 as a plain
// int, would run into the sign bit.
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Returns the position after the bytes written, so calls can be nested; the innermost call writes
// first.
uint8_t* put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        *p++ = uint8_t(v >> (8 * i));
    return p;
}

uint8_t* put16(uint8_t* p, uint16_t v)
{
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
    return p;
}

struct ChunkHeader {
    uint32_t id;
    uint32_t size;
};

// Read throws when fewer than 8 bytes are left, and this is what ends the chunk loops of a file
// that lacks the chunk they look for.
ChunkHeader read_chunk_header(FMS_File& file)
{
    uint8_t bytes[8];
    file.Read(bytes, 8);
    return {get32(bytes), get32(bytes + 4)};
}

void write_chunk_header(FMS_File& file, uint32_t id, uint32_t size)
{
    uint8_t bytes[8];
    put32(put32(bytes, id), size);
    file.Write(bytes, 8);
}

// A size that reaches past the end of the file (when its length is known) is refused.
void check_within_file(FMS_File& file, uint32_t size)
{
    // A negative length means unknown and skips the check. The rest is measured from the current
    // position, so the call belongs right after the chunk header: a RIFF size of 538 read at the
    // start needs a file of at least 546 bytes.
    const long length = file.Size();
    if (length >= 0 && size > static_cast<unsigned long>(length - file.Tell()))
        throw HXL_Exception("chunk size %d too long", static_cast<int>(size));
}

}  // namespace

void FmtChunk::Parse(uint32_t chunk_id, uint32_t chunk_size, const uint8_t* body, int body_bytes)
{
    uint8_t b[18] = {};
    // Clamps the copy to 0 to 18 bytes. A 16-byte body leaves extra_size at 0, and a longer one is
    // cut while size still records its full length.
    std::memcpy(b, body, body_bytes < 18 ? (body_bytes > 0 ? body_bytes : 0) : 18);
    id = chunk_id;
    size = chunk_size;
    format_tag = get16(b);
    channels = get16(b + 2);
    sample_rate = get32(b + 4);
    byte_rate = get32(b + 8);
    block_align = get16(b + 12);
    bits_per_sample = get16(b + 14);
    extra_size = get16(b + 16);
}

void FmtChunk::Encode(uint8_t out[kBytes]) const
{
    uint8_t* p = put32(put32(out, id), size);
    p = put32(put16(put16(p, format_tag), channels), sample_rate);
    p = put16(put16(put32(p, byte_rate), block_align), bits_per_sample);
    put16(p, extra_size);
}

void FmtChunk::Read(FMS_File& file)
{
    const ChunkHeader h = read_chunk_header(file);
    // The size is the length of the read into an 18-byte array, so both limits must be checked
    // first. The id is stored unchecked, which leaves that test to the caller.
    if (h.size < 16)
        throw HXL_Exception("format chunk too short [size %d]", static_cast<int>(h.size));
    if (h.size > 18)
        throw HXL_Exception("format chunk too long [size %d]", static_cast<int>(h.size));
    uint8_t body[18];
    file.Read(body, static_cast<int>(h.size));
    Parse(h.id, h.size, body, static_cast<int>(h.size));
}

WavFile::WavFile(const char* path)
    : file_(new FMS_DiskFile(path, true))
{
    // If this throws, no WavFile comes into being, but file_ is already built and its destructor
    // still runs.
    Parse();
}

WavFile::WavFile(const void* data, int size)
    : file_(new FMS_MemoryFile(data, size))
{
    Parse();
}

void WavFile::Parse()
{
    FMS_File& file = *file_;
    const ChunkHeader riff = read_chunk_header(file);
    if (riff.id != kRiff)
        throw HXL_Exception("RIFF header id %d is wrong", static_cast<int>(riff.id));
    check_within_file(file, riff.size);
    uint8_t form[4];
    // The form type is read only to move past it; its value is not compared.
    file.Read(form, 4);

    uint8_t body[kLongestChunk];
    ChunkHeader chunk;
    do {
        chunk = read_chunk_header(file);
        if (chunk.size > kLongestChunk)
            throw HXL_Exception("chunk size %d too long", static_cast<int>(chunk.size));
        file.Read(body, static_cast<int>(chunk.size));
    } while (chunk.id != kFmt);
    // bits_per_sample ends at byte 16 of the body. A shorter chunk would have the checks below
    // judge zeros that the file does not contain.
    if (chunk.size < 16)
        throw HXL_Exception("format chunk too short [size %d]", static_cast<int>(chunk.size));

    FmtChunk fmt;
    fmt.Parse(chunk.id, chunk.size, body, static_cast<int>(chunk.size));
    if (fmt.id != kFmt)
        throw HXL_Exception("fmt header id %d is wrong", static_cast<int>(fmt.id));
    // The order decides the message when several things are wrong: 16-bit linear PCM is reported
    // by its format tag, not by its bits.
    if (fmt.format_tag != WAV_FORMAT_ULAW && fmt.format_tag != WAV_FORMAT_ALAW)
        throw HXL_Exception("unable to use law format tag %d", fmt.format_tag);
    if (fmt.sample_rate != 8000)
        throw HXL_Exception("unable to use samples rate %d Hz", static_cast<int>(fmt.sample_rate));
    if (fmt.channels != 1)
        throw HXL_Exception("unable to use stereo wav");
    if (fmt.bits_per_sample != 8)
        throw HXL_Exception("unable to use %d bits per sample", fmt.bits_per_sample);
    format_tag_ = fmt.format_tag;

    for (;;) {
        chunk = read_chunk_header(file);
        // Tested before the length limit, since sound is normally longer than 1024 bytes. Leaving
        // here keeps the file at the first sample.
        if (chunk.id == kData)
            break;
        if (chunk.size > kLongestChunk)
            throw HXL_Exception("chunk size %d too long", static_cast<int>(chunk.size));
        file.Read(body, static_cast<int>(chunk.size));
    }
    check_within_file(file, chunk.size);
    // Matters when the file's length is unknown and the check lets any size through: 0xFFFFFFFF
    // would otherwise become a negative count.
    data_size_ = chunk.size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(chunk.size);
    bytes_left_ = data_size_;
}

int WavFile::Read(void* buffer, int n)
{
    if (n > bytes_left_)
        n = bytes_left_;
    if (n <= 0)
        return 0;
    // The lower-case read returns a short count where Read would throw. Limiting n to bytes_left_
    // keeps chunks after the data out of the samples.
    const int got = file_->read(buffer, 1, n);
    bytes_left_ -= got;
    return got;
}

WavWriter::WavWriter(const char* path, int format_tag, int bits_per_sample)
    : file_(new FMS_DiskFile(path, false))
    , format_tag_(uint16_t(format_tag))
    , bits_per_sample_(uint16_t(bits_per_sample))
{
    WriteHeader();
}

WavWriter::WavWriter(void* data, int size)
    : file_(new FMS_MemoryFile(data, size, false))
    , format_tag_(WAV_FORMAT_ULAW)
    , bits_per_sample_(8)
{
    WriteHeader();
}

WavWriter::~WavWriter()
{
    try {
        Close();
    } catch (const HXL_Exception&) {
        // A destructor cannot report; Close is the checked way to complete a recording.
    }
}

void WavWriter::WriteHeader()
{
    FMS_File& file = *file_;
    write_chunk_header(file, kRiff, 0);
    uint8_t form[4];
    put32(form, kWave);
    file.Write(form, 4);

    FmtChunk fmt;
    fmt.id = kFmt;
    fmt.size = 18;
    fmt.format_tag = format_tag_;
    fmt.channels = 1;
    fmt.sample_rate = 8000;
    // Multiplies before dividing: 1 x 8000 x 16 / 8 = 16000 bytes per second.
    fmt.byte_rate = fmt.channels * fmt.sample_rate * bits_per_sample_ / 8;
    fmt.block_align = uint16_t(fmt.channels * bits_per_sample_ / 8);
    fmt.bits_per_sample = bits_per_sample_;
    fmt.extra_size = 0;
    if (bits_per_sample_ != 8 && bits_per_sample_ != 16 && format_tag_ == WAV_FORMAT_PCM)
        throw HXL_Exception("unsupported bits_per_sample value=%d for PCM format", bits_per_sample_);
    uint8_t bytes[FmtChunk::kBytes];
    fmt.Encode(bytes);
    file.Write(bytes, FmtChunk::kBytes);
    // Close needs this place again; it is 12 bytes of RIFF header and form type plus 26 of format
    // chunk, so 38.
    data_header_position_ = file.Tell();
    write_chunk_header(file, kData, 0);
}

int WavWriter::Append(const void* samples, int n)
{
    if (!file_.get() || !samples || n <= 0)
        return 0;
    if (bits_per_sample_ != 16) {
        written_ += uint32_t(n);
        return file_->write(samples, 1, n);
    }
    written_ += 2 * uint32_t(n);
    const int16_t* in = static_cast<const int16_t*>(samples);
    uint8_t block[2 * 1024];
    int total = 0;
    for (int done = 0; done < n;) {
        // Converts through a fixed block to get little-endian bytes on any host: 2500 samples go
        // out as 1024, 1024 and 452.
        const int k = n - done < 1024 ? n - done : 1024;
        for (int i = 0; i < k; ++i)
            put16(block + 2 * i, uint16_t(in[done + i]));
        total += file_->write(block, 1, 2 * k);
        done += k;
    }
    return total;
}

void WavWriter::Close()
{
    if (!file_.get())
        return;
    FMS_File& file = *file_;
    file.Flush();
    file.Seek(0);
    // The RIFF size leaves out its own 8-byte header: 46 + n - 8. For 8000 bytes of sound that is
    // 8038.
    write_chunk_header(file, kRiff, written_ + 38);
    file.Flush();
    file.Seek(data_header_position_);
    write_chunk_header(file, kData, written_);
    file.Flush();
    // Comes last, so after an error above the file is still held. Once it is reset, Append returns
    // 0 and Close returns at once.
    file_.reset();
}
