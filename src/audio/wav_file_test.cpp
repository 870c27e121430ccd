// Tests of the audio files: memory and disk files, the WAV reader's checks and messages, the writer's layout.
#include "audio/wav_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/wav_test_util.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"

namespace {

using AudioFile = Runtime_Test;

// Runs the memory and disk files, the WAV reader and the recording writer against images built
// byte by byte. Refusals are compared by exact message text: error_of returns what the WavFile
// constructor threw, or an empty string when it accepted the image. Recordings are checked as raw
// bytes at fixed header offsets, and one is also read back through WavFile.
std::string error_of(const std::vector<uint8_t>& image)
{
    try {
        WavFile wav(image.data(), int(image.size()));
    } catch (const HXL_Exception& e) {
        return e.what();
    }
    return "";
}

// A file that cannot be opened gives an empty vector, so a check of the size also catches a
// missing file.
std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The index is not checked, so the tests assert the size of the vector before they read numbers
// from it.
uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(AudioFile, MemoryFileStaysInsideItsBlock)
{
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FMS_MemoryFile file(block, 8);
    // Four bytes remain from here. Read copies those four before it throws for the other six, so
    // out holds 5 to 8 and the position is at the end.
    file.Seek(4);
    uint8_t out[10] = {};
    try {
        file.Read(out, 10);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "FMS_MemoryFile: cannot Read 10 bytes");
    }
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[3], 8);
    EXPECT_EQ(out[4], 0);
    EXPECT_TRUE(file.eof());
    EXPECT_EQ(file.Tell(), 8);
    EXPECT_EQ(file.read(out, 1, 5), 0);

    // Seek accepts 0 to 7 in a block of 8; the end itself can be reached by reading but not by
    // seeking. A refused Seek leaves the position alone.
    file.Seek(7);
    EXPECT_THROW(file.Seek(8), HXL_Exception);
    EXPECT_THROW(file.Seek(-1), HXL_Exception);
    EXPECT_EQ(file.Tell(), 7);

    // As with reading, the lower-case call reports a count and the upper-case one throws.
    EXPECT_EQ(file.write(out, 1, 1), 0);  // read only
    EXPECT_EQ(block[7], 8);
    try {
        file.Write(out, 3);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "FMS_MemoryFile:cannot Write 3 bytes");
    }

    FMS_MemoryFile writable(block, 8, false);
    writable.Seek(6);
    // Two of the four bytes fit after position 6, and they are the 5 and 6 that the earlier Read
    // left in out.
    EXPECT_EQ(writable.write(out, 1, 4), 2);  // shortened at the end
    EXPECT_EQ(block[6], 5);
    EXPECT_EQ(block[7], 6);

    // With no bytes there is no valid position, so even Seek(0) is refused.
    FMS_MemoryFile empty(block, 0);
    EXPECT_TRUE(empty.eof());
    EXPECT_THROW(empty.Seek(0), HXL_Exception);
}

TEST_F(AudioFile, DiskFileOpensOnlyWhatItMay)
{
    Test_Folder folder("audio_file");
    const std::string missing = folder.path() + "/missing.wav";
    try {
        FMS_DiskFile file(missing.c_str(), true);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_EQ(std::string(e.what()), "can not open file " + missing);
    }
    EXPECT_THROW(FMS_DiskFile(folder.path().c_str(), true), HXL_Exception);  // a folder

    const std::string short_file = folder.path() + "/short.wav";
    // Three bytes cannot fill the first 8-byte chunk header, so the reader fails before it looks
    // at the id.
    std::ofstream(short_file) << "RIF";
    try {
        WavFile wav(short_file.c_str());
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "fread cannot read 8 bytes");
    }

    // A writer never follows a link to another file.
    const std::string target = folder.path() + "/target", link = folder.path() + "/link.wav";
    std::ofstream(target) << "keep";
    // Asserted because without the link the path would merely be absent, and the next check would
    // not be about links at all.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_THROW(WavWriter(link.c_str(), WAV_FORMAT_ULAW, 8), HXL_Exception);
    // The four bytes of "keep" show that the refused open did not truncate the target either.
    EXPECT_EQ(file_bytes(target).size(), 4u);
}

// One refused image: what labels a failure, and error is the complete message expected.
struct Bad_Wav {
    const char* what;
    std::vector<uint8_t> image;
    std::string error;
};

TEST_F(AudioFile, ReaderRefusesWhatThePhoneCannotPlay)
{
    const std::vector<uint8_t> samples = ramp(320);
    // Ids are printed as little-endian numbers: "RIFX" is 0x58464952, or 1481001298. Sizes are
    // printed as signed, so 2^32 - 16 reads -16. The LIST and JUNK rows reach the limit in the
    // loops after and before the format chunk, with 1025 just one over it. An image without a
    // format or data chunk fails when the search runs out of bytes for the next header.
    const Bad_Wav cases[] = {
        {"RIFX", Wav_Image("RIFX").fmt().data(samples).image(), "RIFF header id 1481001298 is wrong"},
        {"long LIST", Wav_Image().fmt().chunk("LIST", ramp(2000)).data(samples).image(), "chunk size 2000 too long"},
        {"long chunk before fmt", Wav_Image().chunk("JUNK", ramp(1025)).fmt().data(samples).image(),
            "chunk size 1025 too long"},
        {"linear PCM", Wav_Image().fmt(1, 1, 8000, 16).data(samples).image(), "unable to use law format tag 1"},
        {"16 kHz", Wav_Image().fmt(6, 1, 16000).data(samples).image(), "unable to use samples rate 16000 Hz"},
        {"stereo", Wav_Image().fmt(7, 2).data(samples).image(), "unable to use stereo wav"},
        {"16-bit u-law", Wav_Image().fmt(7, 1, 8000, 16).data(samples).image(), "unable to use 16 bits per sample"},
        {"cut in the header", std::vector<uint8_t> {'R', 'I', 'F', 'F', 0, 0}, "FMS_MemoryFile: cannot Read 8 bytes"},
        {"no data chunk", Wav_Image().fmt().image(), "FMS_MemoryFile: cannot Read 8 bytes"},
        {"no fmt chunk", Wav_Image().data(samples).image(), "FMS_MemoryFile: cannot Read 8 bytes"},
        // Sizes from outside are checked against the file.
        {"data beyond the file", Wav_Image().fmt().data(samples, 321).image(), "chunk size 321 too long"},
        {"RIFF size beyond the file", Wav_Image().fmt().data(samples).image(400), "chunk size 400 too long"},
        {"chunk size of 2^32 - 16", Wav_Image().fmt().chunk("LIST", {}, 0xFFFFFFF0).data(samples).image(),
            "chunk size -16 too long"},
        {"data size of 2^32 - 1", Wav_Image().fmt().data(samples, 0xFFFFFFFF).image(), "chunk size -1 too long"},
        {"fmt of 12 bytes", Wav_Image().fmt(7, 1, 8000, 8, 12).data(samples).image(),
            "format chunk too short [size 12]"},
    };
    // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.image), c.error) << c.what;
}

TEST_F(AudioFile, ReaderAcceptsTheVariantsItIgnores)
{
    const std::vector<uint8_t> samples = ramp(321);
    // Only sizes that reach past the end are refused, so a RIFF size of 100 on a longer image
    // passes. The 20-byte format chunk passes too, although FmtChunk::Read stops at 18.
    const std::vector<std::vector<uint8_t>> good = {
        Wav_Image().fmt().data(samples).image(),
        Wav_Image().fmt(6, 1, 8000, 8, 16).data(samples).image(),  // 16-byte fmt
        Wav_Image().fmt().chunk("LIST", ramp(100)).data(samples).image(),  // LIST of 100
        Wav_Image().chunk("odd ", ramp(3)).fmt().chunk("fact", ramp(1)).data(samples).image(),  // odd, no pad
        Wav_Image("RIFF", "AVI ").fmt().data(samples).image(),  // form type ignored
        Wav_Image().fmt().data(samples).image(100),  // RIFF size short
        Wav_Image().fmt(7, 1, 8000, 8, 40 - 20).data(samples).image(),  // fmt of 20 bytes
    };
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        WavFile wav(good[i].data(), int(good[i].size()));
        EXPECT_EQ(wav.DataSize(), 321);
        std::vector<uint8_t> out(400);
        EXPECT_EQ(wav.Read(out.data(), 300), 300);
        // Only 21 of the 321 bytes are left after the first 300, and the read after that gives 0.
        EXPECT_EQ(wav.Read(out.data() + 300, 100), 21);
        EXPECT_EQ(wav.Read(out.data(), 10), 0);
        // Drops the 79 spare bytes, as vectors of different length compare unequal.
        out.resize(321);
        EXPECT_EQ(out, samples);
    }
    const std::vector<uint8_t> alaw = Wav_Image().fmt(6).data(samples).image();
    EXPECT_EQ(WavFile(alaw.data(), int(alaw.size())).FormatTag(), 6);
}

TEST_F(AudioFile, RecordingOf8000BytesIs8046BytesLong)
{
    Test_Folder folder("audio_file");
    const std::string path = folder.path() + "/rec.wav";
    const std::vector<uint8_t> samples = ramp(8000);
    {
        // Close is not called in this block; the destructor has to fill in the sizes before the
        // file is read.
        WavWriter writer(path.c_str(), WAV_FORMAT_ULAW, 8);
        EXPECT_EQ(writer.Append(samples.data(), 5000), 5000);
        EXPECT_EQ(writer.Append(samples.data() + 5000, 3000), 3000);
    }
    const std::vector<uint8_t> bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 8046u);
    EXPECT_EQ(get32(bytes, 4), 8038u);
    EXPECT_EQ(get32(bytes, 42), 8000u);
    // The header, byte for byte: RIFF, WAVE, an 18-byte u-law fmt, the data header.
    const std::vector<uint8_t> header = Wav_Image().fmt(7).data({}, 8000).image(8038);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 46), header);
    WavFile wav(path.c_str());
    std::vector<uint8_t> back(8000);
    EXPECT_EQ(wav.Read(back.data(), 8000), 8000);
    EXPECT_EQ(back, samples);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write a recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same into memory.
    std::vector<uint8_t> block(9000, 0xEE);
    {
        WavWriter writer(block.data(), int(block.size()));
        writer.Append(samples.data(), 8000);
        writer.Close();
        // The second Close, and the destructor after it, must leave the finished image as it is.
        writer.Close();
    }
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8046), bytes);
    EXPECT_EQ(block[8046], 0xEE);
}

TEST_F(AudioFile, WriterFormatsOfLinearPcm)
{
    Test_Folder folder("audio_file");
    const std::string path = folder.path() + "/pcm.wav";
    try {
        WavWriter writer(path.c_str(), WAV_FORMAT_PCM, 12);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "unsupported bits_per_sample value=12 for PCM format");
    }
    // The bit count is refused after the RIFF header and form type went out, 8 + 4 bytes. The
    // constructor threw, so no destructor ran to complete the header.
    EXPECT_EQ(file_bytes(path).size(), 12u);

    // The values show sign and byte order: -2 becomes FE FF and 0x1234 becomes 34 12.
    const int16_t samples[3] = {1, -2, 0x1234};
    {
        WavWriter writer(path.c_str(), WAV_FORMAT_PCM, 16);
        EXPECT_EQ(writer.Append(samples, 3), 6);  // an odd count is written whole
    }
    const std::vector<uint8_t> bytes = file_bytes(path);
    // 46 bytes of header and three samples of 2 bytes; the RIFF size is 8 less, 44.
    ASSERT_EQ(bytes.size(), 52u);
    EXPECT_EQ(get32(bytes, 4), 44u);
    EXPECT_EQ(get32(bytes, 42), 6u);
    EXPECT_EQ(get32(bytes, 28), 16000u);  // byte rate
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 46, bytes.end()),
        (std::vector<uint8_t> {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12}));
}

TEST_F(AudioFile, FormatChunkReadOnItsOwn)
{
    // Sizes on both sides of each limit, 16 and 18. The bodies hold arbitrary bytes, which is
    // enough because Read checks the length and not the values.
    const struct {
        int size;
        const char* error;
    } cases[] = {{15, "format chunk too short [size 15]"}, {16, ""}, {18, ""}, {19, "format chunk too long [size 19]"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> b;
        Wav_Image::put32(b, wav_id("fmt "));
        // Written by hand, so the header states exactly the size under test.
        Wav_Image::put32(b, uint32_t(c.size));
        const std::vector<uint8_t> body = ramp(size_t(c.size));
        b.insert(b.end(), body.begin(), body.end());
        FMS_MemoryFile file(b.data(), int(b.size()));
        FmtChunk fmt;
        std::string error;
        try {
            fmt.Read(file);
        } catch (const HXL_Exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.size;
        // A refused chunk leaves fmt unfilled, and a body of 15 bytes has no body[15] to compare
        // with.
        if (error.empty()) {
            EXPECT_EQ(fmt.bits_per_sample, uint16_t(body[14] | body[15] << 8));
        }
    }
}

}  // namespace
