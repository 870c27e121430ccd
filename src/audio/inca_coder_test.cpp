// Tests of the voice channels: packet headers both ways, first-read and first-write starts, channel block fields.
#include "audio/inca_coder.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/dsp_test_env.h"
#include "audio/g711.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes packet(uint32_t w0, uint32_t w1, uint32_t w2, const Bytes& payload)
{
    Bytes p;
    for (uint32_t w : {w0, w1, w2})
        for (int i = 0; i < 4; ++i)
            p.push_back(uint8_t(w >> (24 - 8 * i)));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes ramp(int n)
{
    Bytes b(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = uint8_t(i * 7 + 1);
    return b;
}

class Coder_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        cmd = std::make_unique<IncaCmd>();
        coder = std::make_unique<IncaCoder>(cmd.get(), 1);
        ASSERT_EQ(coder->Initialize(), 0);
        output();
    }
    void TearDown() override
    {
        coder->Shutdown();
        cmd->Shutdown();
        coder.reset();
        cmd.reset();
        Dsp_Test::TearDown();
    }
    std::unique_ptr<IncaCmd> cmd;
    std::unique_ptr<IncaCoder> coder;
};

TEST_F(Coder_Test, InitializeSetsTwentyMsWithoutSilenceCompressionAndTheFirstReadStartsTheEncoder)
{
    EXPECT_EQ(coder->GetEncoderCodecType(), 3);
    EXPECT_EQ(coder->GetDecoderCodecType(), 3);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00200000u);  // 20 ms code, encoder stopped
    uint8_t frame[160];
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    EXPECT_NE(output().find("first time Read"), std::string::npos);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00230000u);
    const Bytes payload = ramp(160);
    sim::voice_push_encoded(1, packet(0x84000054, 1234, 0xA0030000, payload));
    ASSERT_EQ(coder->ReadAudioPacket(frame, 160, 0), 160);
    EXPECT_EQ(Bytes(frame, frame + 160), payload);
    EXPECT_EQ(output().find("first time Read"), std::string::npos);
}

// The frame clock may stop a channel that was started but never read: the first read, which may already
// be on its way on the pump's thread, must not start it again. A start, or a new initialisation, still
// does.
TEST_F(Coder_Test, AStopBeforeTheFirstReadIsNotUndoneByIt)
{
    ASSERT_EQ(coder->ActivateEncoder(), 0);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00230000u);
    ASSERT_EQ(coder->StopEncoder(), 0);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00200000u);
    output();
    uint8_t frame[160];
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    EXPECT_EQ(output().find("first time Read"), std::string::npos);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00200000u);
    ASSERT_EQ(coder->ActivateEncoder(), 0);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x00230000u);

    ASSERT_EQ(coder->Initialize(), 0);
    output();
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    EXPECT_NE(output().find("first time Read"), std::string::npos);
}

TEST_F(Coder_Test, ReadRefusesMismatchedOrShortPackets)
{
    uint8_t frame[160] = {};
    sim::voice_push_encoded(1, packet(0x8400002C, 0, 0x50030000, ramp(80)));  // 80 bytes where 160 are expected
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    sim::voice_push_encoded(1, packet(0x84000054, 0, 0, ramp(100)));  // length field past the data delivered
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    sim::voice_push_encoded(1, Bytes {0x84, 0, 0});  // runt
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    output();
    EXPECT_EQ(coder->ReadAudioPacket(frame, 80, 0), 0);
    EXPECT_NE(output().find("ReadAudioPacket: maxSize < packetSize (80 < 160)"), std::string::npos);
    ASSERT_EQ(coder->SetEncoderCodecType(0), 0);
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    ASSERT_EQ(coder->SetEncoderCodecType(7), 0);
    EXPECT_EQ(coder->ReadAudioPacket(frame, 160, 0), 0);
    EXPECT_NE(output().find("ReadAudioPacket: CodecType not specified"), std::string::npos);
}

TEST_F(Coder_Test, G729FramesHaveTheirBytePairsExchanged)
{
    ASSERT_EQ(coder->SetEncoderCodecType(4), 0);
    const Bytes payload = ramp(20);
    sim::voice_push_encoded(1, packet(0x8400000E, 0, 0xA0040000, payload));
    uint8_t frame[160];
    ASSERT_EQ(coder->ReadAudioPacket(frame, 160, 0), 20);
    for (int i = 0; i < 20; i += 2) {
        EXPECT_EQ(frame[i], payload[size_t(i + 1)]);
        EXPECT_EQ(frame[i + 1], payload[size_t(i)]);
    }
}

struct Write_Case {
    int type;
    int size;
    int result;
    uint32_t word0;  // 0: nothing written
    uint32_t word2;
    int total;
    uint32_t advance;
};

TEST_F(Coder_Test, WrittenPacketsCarryTheirHeaders)
{
    const Write_Case cases[] = {
        {3, 160, 160, 0x84000054, 0xA0030000, 172, 160},
        {2, 80, 80, 0x8400002C, 0x50020000, 92, 80},
        {3, 80, 80, 0x8400002C, 0x50030000, 92, 80},
        {3, 0, 0, 0x84000004, 0xA0030000, 12, 160},
        {4, 10, 10, 0x8400400A, 0xA0040000, 24, 160},
        {4, 20, 20, 0x8400000E, 0xA0040000, 32, 160},
        {4, 7, 0, 0x84000004, 0xA0040000, 12, 160},
        {3, 100, 0, 0, 0, 0, 0},
        {3, -1, 0, 0, 0, 0, 0},
        {0, 160, 0, 0, 0, 0, 0},
        {9, 160, 0, 0, 0, 0, 0},
    };
    uint32_t timestamp = 0;
    size_t written = 0;
    const Bytes payload = ramp(160);
    sim::voice_record_written(1, 100);
    for (const Write_Case& c : cases) {
        ASSERT_EQ(coder->SetDecoderCodecType(c.type), 0);
        EXPECT_EQ(coder->WriteAudioPacket(payload.data(), c.size), c.result) << c.type << "/" << c.size;
        const auto sent = sim::voice_written(1);
        if (!c.word0) {
            EXPECT_EQ(sent.size(), written) << c.type << "/" << c.size;
            continue;
        }
        ASSERT_EQ(sent.size(), ++written);
        const Bytes& p = sent.back();
        ASSERT_EQ(int(p.size()), c.total) << c.type << "/" << c.size;
        EXPECT_EQ(p, packet(c.word0, timestamp, c.word2, Bytes(p.begin() + 12, p.end())));
        if (c.type == 4 && c.result > 0) {
            for (int i = 0; i < c.result; i += 2) {
                EXPECT_EQ(p[size_t(12 + i)], payload[size_t(i + 1)]);
                EXPECT_EQ(p[size_t(13 + i)], payload[size_t(i)]);
            }
        } else if (c.result > 0) {
            EXPECT_EQ(
                Bytes(p.begin() + 12, p.begin() + 12 + c.result), Bytes(payload.begin(), payload.begin() + c.result));
        }
        timestamp += c.advance;
    }
}

TEST_F(Coder_Test, FirstWriteStartsTheDecoder)
{
    sim::dsp_set_block(block(0x06004104, {0x01000000}));
    cmd->Shutdown();
    coder->Initialize();
    const Bytes silence(160, 0xFF);
    ASSERT_EQ(coder->WriteAudioPacket(silence.data(), 160), 160);
    EXPECT_EQ(dsp_word(0x4104, 1), 0xA0208000u);
    ASSERT_EQ(coder->ActivateDecoder(false), 0);
    EXPECT_EQ(dsp_word(0x4104, 1), 0x20208000u);
}

TEST_F(Coder_Test, ChannelBlockFields)
{
    EXPECT_EQ(coder->SetEncoderPacketDurationMS(30), -1);
    EXPECT_EQ(dsp_word(0x4104, 1) & 0x700000u, 0x200000u);
    ASSERT_EQ(coder->SetEncoderPacketDurationMS(10), 0);
    EXPECT_EQ(dsp_word(0x4104, 1) & 0x700000u, 0x100000u);
    ASSERT_EQ(coder->SetSilenceCompression(true), 0);
    EXPECT_EQ(dsp_word(0x4104, 1) & 0x800000u, 0x800000u);
    coder->SetIFG(20.0, false);
    coder->SetIFG(0.0, true);
    EXPECT_EQ(dsp_word(0x4104, 2), (8193u << 16) | 0x8000u);
    ASSERT_EQ(coder->ConnectInputPin(2, 21), 0);
    EXPECT_EQ(dsp_word(0x4104, 1) & 0x7FFFu, 21u << 5);
    EXPECT_EQ(coder->ConnectInputPin(4, 1), -1);
    uint32_t h[3];
    EXPECT_EQ(coder->MakeHeader(4, 10, 77, h), 0);
    EXPECT_EQ(h[0], 0x84004000u);
    EXPECT_EQ(h[1], 77u);
    EXPECT_EQ(h[2], 0x50040000u);
    EXPECT_EQ(coder->MakeHeader(1, 20, 0, h), -1);
    EXPECT_EQ(coder->MakeHeader(3, 30, 0, h), -1);
}

}  // namespace

namespace {

// A 1 kHz tone at 8000 samples/s, sample i of the running stream.
int tone_sample(size_t i)
{
    static const int eighth[8] = {0, 7071, 10000, 7071, 0, -7071, -10000, -7071};
    return eighth[i % 8];
}

TEST_F(Coder_Test, PacedToneArrivesEncodedAndWrittenFramesReachTheSink)
{
    InitAudioTables();
    std::atomic<size_t> produced {0};
    sim::voice_set_source(1, [&](int type, size_t bytes) {
        std::vector<uint8_t> payload(bytes);
        for (size_t i = 0; i < bytes; ++i)
            payload[i] = g711_encode(tone_sample(produced + i), type == 2 ? LAW_ALAW : LAW_ULAW);
        produced += bytes;
        return payload;
    });
    std::mutex sink_mutex;
    std::vector<int> decoded;
    sim::voice_set_sink(1, [&](const uint8_t* payload, size_t bytes, int type) {
        std::lock_guard<std::mutex> lock(sink_mutex);
        for (size_t i = 0; i < bytes; ++i)
            decoded.push_back(g711_decode(payload[i], type == 2 ? LAW_ALAW : LAW_ULAW));
    });

    // The first read starts the encoder; the paced side then delivers a 20 ms u-law frame per period.
    uint8_t frame[160];
    std::vector<uint8_t> received;
    for (int tries = 0; tries < 200 && received.size() < 3 * 160; ++tries) {
        const int n = coder->ReadAudioPacket(frame, 160, 100);
        ASSERT_TRUE(n == 0 || n == 160) << n;
        received.insert(received.end(), frame, frame + n);
    }
    sim::voice_set_source(1, nullptr);
    ASSERT_GE(received.size(), 3u * 160);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_NEAR(g711_decode(received[i], LAW_ULAW), tone_sample(i), 400) << i;

    std::vector<uint8_t> out(160);
    for (size_t i = 0; i < 160; ++i)
        out[i] = g711_encode(tone_sample(i), LAW_ULAW);
    ASSERT_EQ(coder->WriteAudioPacket(out.data(), 160), 160);
    std::lock_guard<std::mutex> lock(sink_mutex);
    ASSERT_EQ(decoded.size(), 160u);
    for (size_t i = 0; i < 160; ++i)
        EXPECT_NEAR(decoded[i], tone_sample(i), 400) << i;
}

}  // namespace
