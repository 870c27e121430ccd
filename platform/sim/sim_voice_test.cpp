// Tests of the simulated voice channels' sources and sinks: G.711 coders, tone, WAV files, loop back.
#include "sim/sim_voice.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "runtime/runtime_test_library.h"
#include "runtime/thread_wakeups.h"
#include "sim/dsp_requests.h"
#include "sim/sim_board.h"
#include "sim/sim_devices.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes le(uint32_t value, int bytes)
{
    Bytes b;
    for (int i = 0; i < bytes; ++i)
        b.push_back(uint8_t(value >> (8 * i)));
    return b;
}

// A WAV file image: RIFF header, a 16-byte format chunk, an odd-sized chunk to skip, then the data.
Bytes wav_image(int tag, int channels, uint32_t rate, int bits, const Bytes& data)
{
    Bytes fmt = le(uint32_t(tag), 2);
    for (const Bytes& f : {le(uint32_t(channels), 2), le(rate, 4), le(rate * uint32_t(bits / 8), 4),
             le(uint32_t(bits / 8), 2), le(uint32_t(bits), 2)})
        fmt.insert(fmt.end(), f.begin(), f.end());
    Bytes body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    for (const Bytes& f : {le(16, 4), fmt, Bytes {'L', 'I', 'S', 'T'}, le(3, 4), Bytes {1, 2, 3, 0},
             Bytes {'d', 'a', 't', 'a'}, le(uint32_t(data.size()), 4), data})
        body.insert(body.end(), f.begin(), f.end());
    Bytes file = {'R', 'I', 'F', 'F'};
    for (const Bytes& f : {le(uint32_t(body.size()), 4), body})
        file.insert(file.end(), f.begin(), f.end());
    return file;
}

// The payload of the next packet a voice channel's encoder sent (empty when none comes in time).
Bytes next_payload_of(int fd, int timeout_ms = 2000)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return {};
    uint8_t buffer[512];
    dsp_req::Transfer t {nullptr, buffer, 0, sizeof buffer, 0};
    if (dev_ioctl(fd, dsp_req::READ, &t) != 0 || t.read_length < 12)
        return {};
    return Bytes(buffer + 12, buffer + t.read_length);
}

class Sim_Voice : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        sim::set_board_root(folder_.path().c_str());
        ASSERT_TRUE(sim::add_dsp_devices());
        fd_ = dev_open("/dev/oakvoice0", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        dev_close(fd_);
        sim::reset_dsp();
        sim::set_board_root("board");
        Runtime_Test::TearDown();
    }
    // Starts channel 0's encoder with a codec type and packet time (the channel block's word 1), its pin 1 on
    // the microphone (signal 18) as the phone wires it for a call.
    static void start_encoder(int type, int ms = 20)
    {
        const uint32_t word1 = uint32_t(ms == 10 ? 1 : 2) << 20 | uint32_t(type) << 16 | 18u << 10;
        Bytes block = {0x06, 0x00, 0x40, 0x04};
        for (int i = 0; i < 4; ++i)
            block.push_back(uint8_t(word1 >> (24 - 8 * i)));
        block.resize(12, 0);
        sim::dsp_set_block(block);
    }
    // The payload of channel 0's next encoded packet (empty when none comes in time).
    Bytes next_payload(int timeout_ms = 2000) { return next_payload_of(fd_, timeout_ms); }
    // Writes a packet to channel 0's decoder side.
    void write_packet(int type, const Bytes& payload)
    {
        const uint32_t words = uint32_t(payload.size() / 2 + 4);
        Bytes packet = {0x84, 0, 0, uint8_t(words), 0, 0, 0, 0, uint8_t(payload.size()), uint8_t(type), 0, 0};
        packet.insert(packet.end(), payload.begin(), payload.end());
        dsp_req::Transfer t {packet.data(), nullptr, uint32_t(packet.size()), 0, 0};
        ASSERT_EQ(dev_ioctl(fd_, dsp_req::WRITE_VOICE, &t), 0);
    }
    std::string file(const char* name) const { return folder_.path() + "/" + name; }
    void write_file(const char* name, const Bytes& bytes) const
    {
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::vector<int> decoded(const Bytes& payload, int law)
    {
        std::vector<int> samples;
        for (uint8_t c : payload)
            samples.push_back(sim::voice_decode(c, law));
        return samples;
    }

    Test_Folder folder_ {"kx7_voice"};
    int fd_ = -1;
};

// Expected codes and values from an independent G.711 implementation.
TEST_F(Sim_Voice, G711CodersMatchTheStandardTables)
{
    const struct {
        int sample;
        uint8_t ulaw, alaw;
    } encode[] = {{0, 0xFF, 0xD5}, {1, 0xFF, 0xD5}, {7, 0xFE, 0xD5}, {-8, 0x7E, 0x55}, {100, 0xF2, 0xD3},
        {-100, 0x72, 0x53}, {1000, 0xCE, 0xFA}, {-5000, 0x2B, 0x06}, {12345, 0x97, 0xBD}, {32767, 0x80, 0xAA},
        {-32768, 0x00, 0x2A}, {40000, 0x80, 0xAA}};
    for (const auto& row : encode) {
        EXPECT_EQ(sim::voice_encode(row.sample, 0), row.ulaw) << row.sample;
        EXPECT_EQ(sim::voice_encode(row.sample, 1), row.alaw) << row.sample;
    }
    const struct {
        uint8_t code;
        int ulaw, alaw;
    } decode[] = {{0x00, -32124, -5504}, {0x0F, -16764, -6784}, {0x55, -716, -8}, {0x7F, 0, -848}, {0x80, 32124, 5504},
        {0xAA, 5372, 32256}, {0xD5, 716, 8}, {0xFF, 0, 848}, {0x3C, -2364, -13056}};
    for (const auto& row : decode) {
        EXPECT_EQ(sim::voice_decode(row.code, 0), row.ulaw) << int(row.code);
        EXPECT_EQ(sim::voice_decode(row.code, 1), row.alaw) << int(row.code);
    }
    for (int law = 0; law < 2; ++law) {
        for (int c = 0; c < 256; ++c) {
            if (!(law == 0 && c == 0x7F)) {  // u-law's negative zero comes back as positive zero
                EXPECT_EQ(sim::voice_encode(sim::voice_decode(uint8_t(c), law), law), c) << law << " " << c;
            }
        }
    }
}

TEST_F(Sim_Voice, ToneAndSilenceFollowTheEncoderCodecAndPacketTime)
{
    sim::voice_set_source(0, sim::voice_tone(1000, -6.0));
    start_encoder(3);
    const double amplitude = 32767 * std::pow(10.0, -6.0 / 20);
    std::vector<int> samples;
    for (int frames = 0; frames < 2; ++frames) {
        const Bytes payload = next_payload();
        ASSERT_EQ(payload.size(), 160u);
        for (int s : decoded(payload, 0))
            samples.push_back(s);
    }
    for (size_t i = 0; i < samples.size(); ++i)  // the phase runs on across the two frames
        EXPECT_NEAR(samples[i], amplitude * std::sin(2 * M_PI * 1000 * double(i) / 8000), 700) << i;

    start_encoder(2, 10);  // A-law, 10 ms
    Bytes payload;
    while ((payload = next_payload()).size() == 160) { }
    ASSERT_EQ(payload.size(), 80u);
    int peak = 0;
    for (int s : decoded(payload, 1))
        peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, amplitude, 700);

    sim::voice_set_source(0, sim::voice_silence());
    start_encoder(3);
    while ((payload = next_payload()).size() == 80) { }
    EXPECT_EQ(payload, Bytes(160, 0xFF));
    start_encoder(4);  // G.729: opaque 10-byte frames
    while ((payload = next_payload()).size() == 160) { }
    EXPECT_EQ(payload, Bytes(20, 0));
    sim::voice_set_source(0, nullptr);
    EXPECT_FALSE(sim::voice_source_running(0));
}

TEST_F(Sim_Voice, WavSourcePlaysOnceOrLoopsInEachFormat)
{
    // 250 samples: a 20 ms frame, then 90 samples and silence (once) or the start again (loop).
    std::vector<int> ramp(250);
    for (int i = 0; i < 250; ++i)
        ramp[size_t(i)] = (i - 125) * 200;
    Bytes pcm, ulaw, alaw;
    for (int s : ramp) {
        for (uint8_t b : le(uint32_t(s), 2))
            pcm.push_back(b);
        ulaw.push_back(sim::voice_encode(s, 0));
        alaw.push_back(sim::voice_encode(s, 1));
    }
    write_file("pcm.wav", wav_image(1, 1, 8000, 16, pcm));
    write_file("ulaw.wav", wav_image(7, 1, 8000, 8, ulaw));
    write_file("alaw.wav", wav_image(6, 1, 8000, 8, alaw));
    start_encoder(3);
    const struct {
        const char* name;
        int law;  // -1: linear samples
    } files[] = {{"pcm.wav", -1}, {"ulaw.wav", 0}, {"alaw.wav", 1}};
    for (const auto& f : files) {
        for (bool loop : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (loop ? " loop" : " once"));
            std::string error;
            sim::Voice_Source source = sim::voice_wav_source(file(f.name), loop, &error);
            ASSERT_TRUE(source) << error;
            sim::voice_set_source(0, source);
            std::vector<int> got;
            for (int frames = 0; frames < (loop ? 3 : 2); ++frames)
                for (int s : decoded(next_payload(), 0))
                    got.push_back(s);
            if (!loop) {  // the source has ended: the next frame brings nothing, the pacing stops, nothing more comes
                EXPECT_TRUE(next_payload(200).empty());
                for (int tries = 0; tries < 1000 && sim::voice_source_running(0); ++tries)
                    poll(nullptr, 0, 2);
                EXPECT_FALSE(sim::voice_source_running(0));
                EXPECT_TRUE(next_payload(0).empty());
            }
            ASSERT_EQ(got.size(), loop ? 480u : 320u);
            for (size_t i = 0; i < got.size(); ++i) {
                const int held = ramp[i % 250];
                int expect = f.law < 0 ? held : sim::voice_decode(sim::voice_encode(held, f.law), f.law);
                if (!loop && i >= 250)
                    expect = 0;  // the last frame's silent rest
                EXPECT_EQ(sim::voice_encode(got[i], 0), sim::voice_encode(expect, 0)) << i;
            }
            sim::voice_set_source(0, nullptr);
        }
    }
}

TEST_F(Sim_Voice, WavSourceRefusesFilesItCannotPlay)
{
    const Bytes two = {1, 0, 2, 0};
    const Bytes good = wav_image(1, 1, 8000, 16, two);
    const struct {
        const char* name;
        Bytes image;
    } rows[] = {
        {"stereo.wav", wav_image(1, 2, 8000, 16, two)},
        {"16k.wav", wav_image(1, 1, 16000, 16, two)},
        {"pcm8.wav", wav_image(1, 1, 8000, 8, two)},
        {"ulaw16.wav", wav_image(7, 1, 8000, 16, two)},
        {"float.wav", wav_image(3, 1, 8000, 32, two)},
        {"empty.wav", wav_image(1, 1, 8000, 16, {})},
        {"riff.wav", Bytes {'R', 'I', 'F', 'F', 4, 0, 0, 0}},
        {"nofmt.wav", Bytes(good.begin(), good.begin() + 12)},
    };
    for (const auto& row : rows) {
        write_file(row.name, row.image);
        std::string error;
        EXPECT_FALSE(sim::voice_wav_source(file(row.name), true, &error)) << row.name;
        EXPECT_NE(error.find(row.name), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(sim::voice_wav_source(file("missing.wav"), false, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(Sim_Voice, WavSinkWritesTheDecodedSpeakerSide)
{
    std::string error;
    EXPECT_FALSE(sim::voice_wav_sink(folder_.path() + "/none/out.wav", &error));
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(symlink(file("elsewhere.wav").c_str(), file("link.wav").c_str()), 0);
    EXPECT_FALSE(sim::voice_wav_sink(file("link.wav")));

    sim::Voice_Sink sink = sim::voice_wav_sink(file("out.wav"), &error);
    ASSERT_TRUE(sink) << error;
    sim::voice_set_sink(0, sink);
    const Bytes ulaw = {0x80, 0xFF, 0x00, 0x0F};  // 32124, 0, -32124, -16764
    const Bytes alaw = {0xAA, 0xD5};  // 32256, 8
    write_packet(3, ulaw);
    write_packet(2, alaw);
    write_packet(4, Bytes(10, 0x5A));  // 80 samples of silence
    std::ifstream in(file("out.wav"), std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes expect = {'R', 'I', 'F', 'F'};
    const uint32_t data = 2 * (4 + 2 + 80);
    for (const Bytes& f : {le(36 + data, 4), Bytes {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, le(16, 4), le(1, 2),
             le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2), Bytes {'d', 'a', 't', 'a'}, le(data, 4)})
        expect.insert(expect.end(), f.begin(), f.end());
    for (int s : {32124, 0, -32124, -16764, 32256, 8})
        for (uint8_t b : le(uint32_t(s), 2))
            expect.push_back(b);
    expect.resize(44 + data, 0);
    EXPECT_EQ(got, expect);
}

TEST_F(Sim_Voice, LoopReturnsWhatTheDecoderReceivedInTheEncoderCodec)
{
    std::vector<int> heard;
    sim::voice_set_loop(0, [&](const uint8_t* payload, size_t bytes, int type) {
        if (type == 3)
            for (size_t i = 0; i < bytes; ++i)
                heard.push_back(sim::voice_decode(payload[i], 0));
    });
    start_encoder(2);  // A-law out
    Bytes sent(160);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = sim::voice_encode(int(i) * 300 - 24000, 0);
    write_packet(3, sent);
    EXPECT_EQ(heard, decoded(sent, 0));
    Bytes payload;
    while ((payload = next_payload()) == Bytes(160, 0xD5)) {  // silence until the packet comes round
    }
    ASSERT_EQ(payload.size(), 160u);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(payload[i], sim::voice_encode(sim::voice_decode(sent[i], 0), 1)) << i;

    start_encoder(4);  // G.729 frames pass untouched
    const Bytes frames = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    write_packet(4, frames);
    while ((payload = next_payload()) == Bytes(20, 0) || payload.size() == 160) { }
    EXPECT_EQ(payload, frames);
    sim::voice_set_source(0, nullptr);
    EXPECT_FALSE(sim::voice_source_running(0));
}

// The board's hardware object writes the analog codec entries as the phone selects and sets them.
// Share of one frequency in 8 kHz samples (Goertzel), relative to their whole power.
double share_of(const std::vector<int>& x, double hz)
{
    const double w = 2 * M_PI * hz / 8000;
    double s1 = 0, s2 = 0, total = 0;
    for (int v : x) {
        const double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
        total += double(v) * v;
    }
    return total > 0 ? 2 * (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (double(x.size()) * total) : 0;
}

// Channel ch's encoder: u-law, 20 ms, its two input pins on the signals given (0: none).
void set_encoder(int ch, uint32_t pin1 = 0, uint32_t pin2 = 0)
{
    const uint32_t word1 = 2u << 20 | 3u << 16 | pin1 << 10 | pin2 << 5;
    Bytes block = {0x06, 0x00, uint8_t(ch ? 0x41 : 0x40), 0x04};
    for (int i = 0; i < 4; ++i)
        block.push_back(uint8_t(word1 >> (24 - 8 * i)));
    block.resize(12, 0);
    sim::dsp_set_block(block);
}

// Channel 1 opened for a test of both channels: both sources silent, both encoders running with channel
// 1's pins on the signals given. Its descriptor (-1 when it does not open).
int open_second_channel(uint32_t pin1 = 0, uint32_t pin2 = 0)
{
    const int fd1 = dev_open("/dev/oakvoice1", O_RDWR);
    sim::voice_set_source(0, sim::voice_silence());
    sim::voice_set_source(1, sim::voice_silence());
    set_encoder(0);
    set_encoder(1, pin1, pin2);
    return fd1;
}

// Two-line conference wiring: with channel 1's pin 1 on the microphone (signal 18) and each channel's pin 2
// on the other's decoded voice (signals 28, 30), channel 0 sends the microphone (its source, 1000 Hz) and
// channel 1's far end (660 Hz), channel 1 the microphone and channel 0's far end (440 Hz). With the pins
// cleared each sends its own source only: the microphone, and silence.
TEST_F(Sim_Voice, ConferencePinsMixTheMicrophoneAndTheOtherFarEnd)
{
    const int fd1 = dev_open("/dev/oakvoice1", O_RDWR);
    ASSERT_GE(fd1, 0);
    const int fds[2] = {fd_, fd1};
    sim::voice_set_source(0, sim::voice_tone(1000, -10));
    sim::voice_set_source(1, sim::voice_silence());
    long phase = 0;
    // One 20 ms u-law frame of each far end to each decoder, then the next packet of each encoder; the
    // samples of the last 15 packets of each.
    auto run = [&](std::vector<int>(&sent)[2]) {
        for (int frame = 0; frame < 25; ++frame) {
            for (int ch = 0; ch < 2; ++ch) {
                Bytes payload(160);
                for (size_t i = 0; i < payload.size(); ++i)
                    payload[i] = sim::voice_encode(
                        int(10000 * std::sin(2 * M_PI * (ch ? 660 : 440) * double(phase + long(i)) / 8000)), 0);
                Bytes packet = {0x84, 0, 0, 84, 0, 0, 0, 0, 160, 3, 0, 0};
                packet.insert(packet.end(), payload.begin(), payload.end());
                dsp_req::Transfer t {packet.data(), nullptr, uint32_t(packet.size()), 0, 0};
                ASSERT_EQ(dev_ioctl(fds[ch], dsp_req::WRITE_VOICE, &t), 0);
            }
            phase += 160;
            for (int ch = 0; ch < 2; ++ch) {
                const Bytes payload = next_payload_of(fds[ch]);
                ASSERT_EQ(payload.size(), 160u);
                if (frame >= 10)
                    for (uint8_t c : payload)
                        sent[ch].push_back(sim::voice_decode(c, 0));
            }
        }
    };
    set_encoder(0, 18, 30);
    set_encoder(1, 18, 28);
    std::vector<int> conference[2];
    run(conference);
    // The encoder takes a far end's frame only when it has arrived; a test thread that a loaded machine
    // delays leaves gaps (packets of the microphone alone), so each packet is judged on its own: every
    // one carries the microphone and nothing but it and the other far end, and most carry that far end.
    auto check_mix = [](const std::vector<int>& sent, double other, double own) {
        int mixed = 0;
        for (size_t at = 0; at + 160 <= sent.size(); at += 160) {
            const std::vector<int> packet(sent.begin() + long(at), sent.begin() + long(at + 160));
            const double mic = share_of(packet, 1000), far = share_of(packet, other);
            EXPECT_GT(mic, 0.35) << "packet at " << at;
            EXPECT_LT(share_of(packet, own), 0.05) << "packet at " << at;
            EXPECT_GT(mic + far, 0.9) << "packet at " << at;
            mixed += far > 0.35 && mic > 0.35;
        }
        EXPECT_GE(mixed, 8) << "of " << sent.size() / 160 << " packets";
    };
    check_mix(conference[0], 660, 440);
    check_mix(conference[1], 440, 660);

    set_encoder(0, 18, 0);
    set_encoder(1, 0, 0);
    std::vector<int> apart[2];
    run(apart);
    EXPECT_GT(share_of(apart[0], 1000), 0.95);
    EXPECT_EQ(apart[1], std::vector<int>(apart[1].size(), 0));

    // The conference held: neither pin 1 takes the microphone, the cross paths stay. Channel 0 sends
    // channel 1's far end and no microphone although the microphone is its source; channel 1 channel 0's.
    set_encoder(0, 0, 30);
    set_encoder(1, 0, 28);
    std::vector<int> held[2];
    run(held);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_LT(share_of(held[ch], 1000), 0.01) << "channel " << ch;
        int heard = 0;
        for (size_t at = 0; at + 160 <= held[ch].size(); at += 160)
            heard += share_of(std::vector<int>(held[ch].begin() + long(at), held[ch].begin() + long(at + 160)),
                         ch ? 440 : 660) > 0.9;
        EXPECT_GE(heard, 8) << "channel " << ch;
    }
    set_encoder(0, 0, 0);
    std::vector<int> muted[2];
    run(muted);
    EXPECT_EQ(muted[0], std::vector<int>(muted[0].size(), 0));
    sim::voice_set_source(1, nullptr);
    dev_close(fd1);
}

// A cross path carries the other line's far end sample for sample, across the wrap of the room its
// samples wait in: with channel 1's own source silent and its pin 2 on channel 0's decoded voice, each of
// its packets is a gap (silence) or one of the frames channel 0's decoder was given, byte for byte, in the
// order they were given.
TEST_F(Sim_Voice, CrossPathCarriesTheOtherFarEndSampleForSample)
{
    const int fd1 = open_second_channel(0, 28);
    ASSERT_GE(fd1, 0);
    // Frame f: its number + 1 first, then codes that differ from frame to frame and from byte to byte;
    // none is u-law's negative zero (0x7F, decoded as the positive one) or silence (0xFF).
    constexpr int kFrames = 40;
    std::vector<Bytes> frames;
    for (int f = 0; f < kFrames; ++f) {
        Bytes frame(160);
        frame[0] = uint8_t(f + 1);
        for (size_t i = 1; i < frame.size(); ++i) {
            frame[i] = uint8_t((size_t(f) * 31 + i * 7) % 250);
            if (frame[i] == 0x7F)
                frame[i] = 0x7E;
        }
        frames.push_back(frame);
    }
    const int fds[2] = {fd_, fd1};
    std::vector<Bytes> heard;
    for (int f = 0; f < kFrames + 4; ++f) {
        if (f < kFrames)
            write_packet(3, frames[size_t(f)]);
        for (int ch = 0; ch < 2; ++ch) {
            const Bytes payload = next_payload_of(fds[ch]);
            ASSERT_EQ(payload.size(), 160u);
            if (ch == 1 && payload != Bytes(160, 0xFF))
                heard.push_back(payload);
        }
    }
    // A loaded machine may delay the test between frames (a gap) or make the encoder drop a packet that
    // waited too long, but no frame is cut, mixed with another or heard out of order.
    int last = 0;
    for (size_t k = 0; k < heard.size(); ++k) {
        const int f = heard[k][0];
        ASSERT_TRUE(f > last && f <= kFrames) << "packet " << k << " starts with " << f;
        EXPECT_EQ(heard[k], frames[size_t(f - 1)]) << "frame " << f - 1;
        last = f;
    }
    EXPECT_GE(heard.size(), 24u);
    sim::voice_set_source(1, nullptr);
    dev_close(fd1);
}

// The thread of this process with the name given, 0 when there is none.
pid_t thread_named(const std::string& name)
{
    pid_t tid = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        std::string comm;
        if (e->d_name[0] != '.' &&
            std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm) && comm == name)
            tid = pid_t(std::atoi(e->d_name));
    }
    if (dir)
        closedir(dir);
    return tid;
}

// A thread held up by the host, as a loaded machine holds one up: it spins in a signal handler until let go.
std::atomic<bool> holding {false};
std::atomic<bool> held {false};

void hold_thread(int)
{
    held = true;
    while (holding.load()) {
        timespec pause {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// Holds a thread of this process up in the handler above until let go (or the holder goes).
class Thread_Hold {
public:
    Thread_Hold()
    {
        struct sigaction hold = {};
        hold.sa_handler = hold_thread;
        sigemptyset(&hold.sa_mask);
        armed_ = sigaction(SIGUSR2, &hold, &before_) == 0;
    }
    ~Thread_Hold()
    {
        release();
        if (armed_)
            sigaction(SIGUSR2, &before_, nullptr);
    }
    // True once the thread of that name is held.
    bool hold(const char* name)
    {
        const pid_t tid = thread_named(name);
        if (!armed_ || tid <= 0)
            return false;
        holding = true;
        held = false;
        if (syscall(SYS_tgkill, getpid(), tid, SIGUSR2) != 0)
            return false;
        for (int tries = 0; tries < 2000 && !held; ++tries)
            poll(nullptr, 0, 1);
        return held;
    }
    void release() { holding = false; }

private:
    struct sigaction before_ = {};
    bool armed_ = false;
};

// Both channels run on one frame clock: when channel 0's packet of a frame can be read, channel 1's packet
// of the same frame can be read too, also while the host holds channel 1's thread up for many frames, so
// the pump that channel 0's packets wake finds channel 1's without waiting.
TEST_F(Sim_Voice, SecondChannelsPacketComesWithTheFirstsWhileItsThreadIsHeldUp)
{
    const int fd1 = open_second_channel();
    ASSERT_GE(fd1, 0);
    auto read_one = [](int fd, int timeout_ms) {
        pollfd p = {fd, POLLIN, 0};
        uint8_t buffer[512];
        dsp_req::Transfer t {nullptr, buffer, 0, sizeof buffer, 0};
        return poll(&p, 1, timeout_ms) == 1 && dev_ioctl(fd, dsp_req::READ, &t) == 0 && t.read_length == 172;
    };
    ASSERT_TRUE(read_one(fd1, 2000));  // both channels deliver
    Thread_Hold hold;
    // Held just after it delivered a packet, asleep until the next frame.
    ASSERT_TRUE(read_one(fd1, 2000));
    ASSERT_TRUE(hold.hold("sim_voice1"));
    // What waited is dropped, channel 1's first: a frame whose two packets come between the two drops
    // leaves channel 1 one packet behind at most; it never falls further behind while its thread is held.
    while (read_one(fd1, 0)) { }
    while (read_one(fd_, 0)) { }
    int first = 0, second = 0, behind = 0;
    for (int frame = 0; frame < 15; ++frame) {
        ASSERT_TRUE(read_one(fd_, 2000)) << "frame " << frame;
        ++first;
        while (read_one(fd1, 0))
            ++second;
        behind = std::max(behind, first - second);
    }
    EXPECT_LE(behind, 1) << second << " packets of channel 1 beside 15 of channel 0";
    hold.release();
    sim::voice_set_source(1, nullptr);
    dev_close(fd1);
}

// Channel 1 takes the microphone (channel 0's source) at the pace channel 0 makes it: when the host holds
// channel 0's thread up for many frames, channel 1 does not run ahead and drain the microphone, so each of
// its packets still carries the microphone once the thread goes on.
TEST_F(Sim_Voice, SecondChannelKeepsTheMicrophoneWhileTheFirstsThreadIsHeldUp)
{
    const int fd1 = open_second_channel(18);  // pin 1 on the microphone
    ASSERT_GE(fd1, 0);
    sim::voice_set_source(0, sim::voice_tone(1000, -10));
    // The microphone's share of channel 1's next packet, -1 when none came.
    auto next_share = [&](int timeout_ms) {
        pollfd p = {fd1, POLLIN, 0};
        uint8_t buffer[512];
        dsp_req::Transfer t {nullptr, buffer, 0, sizeof buffer, 0};
        if (poll(&p, 1, timeout_ms) != 1 || dev_ioctl(fd1, dsp_req::READ, &t) != 0 || t.read_length != 172)
            return -1.0;
        std::vector<int> samples;
        for (uint32_t i = 12; i < t.read_length; ++i)
            samples.push_back(sim::voice_decode(buffer[i], 0));
        return share_of(samples, 1000);
    };
    // Once channel 1 has gathered the microphone (a cushion of frames), every packet carries it.
    int packets = 0;
    while (next_share(2000) < 0.9)
        ASSERT_LT(++packets, 50);
    Thread_Hold hold;
    ASSERT_TRUE(hold.hold("sim_voice0"));
    // Ten frames go by while channel 0's thread is held.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until)
        poll(nullptr, 0, 10);
    hold.release();
    for (int packet = 0; packet < 12; ++packet) {
        const double share = next_share(2000);
        ASSERT_GE(share, 0) << "packet " << packet;
        EXPECT_GT(share, 0.9) << "packet " << packet;
    }
    sim::voice_set_source(1, nullptr);
    dev_close(fd1);
}

void set_codec(int codec, int volume)
{
    for (const auto& [path, value] : {std::pair<const char*, int> {"/proc/sys/dev/talon/codec", codec},
             std::pair<const char*, int> {"/proc/sys/dev/talon/codec_volume", volume}}) {
        const int fd = dev_open(path, O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0) << path;
        const std::string text = std::to_string(value);
        EXPECT_EQ(dev_write(fd, text.data(), text.size()), ssize_t(text.size()));
        dev_close(fd);
    }
}

TEST_F(Sim_Voice, SpeakerLoopFollowsTheBaseCodecVolume)
{
    ASSERT_TRUE(sim::add_board_devices());
    ASSERT_TRUE(sim::voice_configure(0, "speaker"));
    start_encoder(3);
    Bytes sent(160);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = sim::voice_encode(i % 2 ? 16000 : -16000, 0);
    // Base codec: 1 dB less a volume step below 20; silence at 0 and on the handset.
    const struct {
        int codec, volume;
        double gain;
    } rows[] = {{2, 20, 1.0}, {2, 14, 0.501187}, {2, 0, 0.0}, {0, 20, 0.0}};
    for (const auto& row : rows) {
        set_codec(row.codec, row.volume);
        EXPECT_NEAR(sim::speaker_loop_gain(), row.gain, 1e-6) << row.codec << " " << row.volume;
        write_packet(3, sent);
        Bytes payload;
        while ((payload = next_payload()) == Bytes(160, 0xFF) && row.gain > 0) {  // silence until it comes round
        }
        ASSERT_EQ(payload.size(), 160u);
        EXPECT_EQ(payload[0], sim::voice_encode(int(std::lround(sim::voice_decode(sent[0], 0) * row.gain)), 0))
            << row.codec << " " << row.volume;
    }
    sim::voice_set_source(0, nullptr);
    sim::reset_board_devices();
}

}  // namespace

namespace {

TEST_F(Sim_Voice, SourcesNamedByText)
{
    write_file("one.wav", wav_image(7, 1, 8000, 8, Bytes(10, 0x80)));
    const struct {
        std::string text;
        bool accepted, running;
    } rows[] = {
        {"tone:1000:-6", true, true},
        {"silence", true, true},
        {"loop", true, true},
        {"wav:" + file("one.wav"), true, true},
        {"wavloop:" + file("one.wav"), true, true},
        {"off", true, false},
        {"", true, false},
        {"tone:3999.9:0", true, true},
        {"tone:4000:-6", false, false},
        {"tone:0:-6", false, false},
        {"tone:1000:0.5", false, false},
        {"tone:1000:-91", false, false},
        {"tone:1000", false, false},
        {"tone:x:-6", false, false},
        {"tone:1000:-6dB", false, false},
        {"wav:" + file("none.wav"), false, false},
        {"Silence", false, false},
        {"loop ", false, false},
    };
    for (const auto& row : rows) {
        sim::voice_set_source(0, nullptr);
        std::string error;
        EXPECT_EQ(sim::voice_configure(0, row.text, &error), row.accepted) << row.text;
        EXPECT_EQ(error.empty(), row.accepted) << row.text << ": " << error;
        EXPECT_EQ(sim::voice_source_running(0), row.running) << row.text;
    }
    sim::voice_set_source(0, nullptr);
}

TEST_F(Sim_Voice, EnvironmentSetsLoopAndSink)
{
    setenv("KX7_VOICE0", "loop", 1);
    setenv("KX7_VOICE0_SINK", file("speaker.wav").c_str(), 1);
    unsetenv("KX7_VOICE1");
    unsetenv("KX7_VOICE1_SINK");
    std::string error;
    ASSERT_TRUE(sim::voice_configure_from_environment(&error)) << error;
    start_encoder(3);
    const Bytes sent(160, 0x80);
    write_packet(3, sent);
    Bytes payload;
    while ((payload = next_payload()) == Bytes(160, 0xFF)) { }
    EXPECT_EQ(payload, sent);
    std::ifstream in(file("speaker.wav"), std::ios::binary | std::ios::ate);
    EXPECT_EQ(in.tellg(), std::streamoff(44 + 2 * 160));

    setenv("KX7_VOICE0", "tone:1e9:0", 1);
    EXPECT_FALSE(sim::voice_configure_from_environment(&error));
    EXPECT_NE(error.find("tone:1e9:0"), std::string::npos) << error;
    unsetenv("KX7_VOICE0");
    unsetenv("KX7_VOICE0_SINK");
    sim::voice_set_source(0, nullptr);
}

}  // namespace

namespace {

// The frame of the 20 ms grid of the monotonic clock that the encoder's clock runs on.
int64_t frame_now()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t(now.tv_sec) * 1000000000 + now.tv_nsec) / 20000000;
}

TEST_F(Sim_Voice, UnreadPacedPacketsKeepOnlyTheLatestEight)
{
    std::atomic<int> produced {0};
    sim::voice_set_source(0, [&](int, size_t bytes) { return Bytes(bytes, uint8_t(produced++)); });
    start_encoder(3);
    // Twelve frames and more fall due while nobody reads.
    const int64_t started = frame_now();
    while (frame_now() < started + 14)
        poll(nullptr, 0, 20);
    const timeval zero {0, 0};
    ASSERT_EQ(dev_select(fd_, true, &zero), 1);  // the frames due are delivered here
    sim::voice_set_source(0, nullptr);  // and no more while they are read
    std::vector<int> got;
    Bytes payload;
    while (!(payload = next_payload(0)).empty())
        got.push_back(payload[0]);
    ASSERT_GE(produced.load(), 8);
    std::vector<int> latest;
    for (int i = produced - 8; i < produced; ++i)
        latest.push_back(i & 0xFF);
    EXPECT_EQ(got, latest);
}

// Waiting on a channel is answered from its packets without a wait when they settle it: ready for reading
// while a packet waits, whatever the descriptor's signal says, not ready when none waits and the time-out
// is zero; always ready for a voice write. Otherwise, and for an ordinary descriptor, select answers.
TEST_F(Sim_Voice, SelectIsAnsweredFromTheChannelsPackets)
{
    const timeval zero {0, 0}, brief {0, 20000};
    // The channel's descriptor is a timer: expired now, or off.
    auto signal = [&](bool on) {
        itimerspec value {};
        value.it_value.tv_nsec = on ? 1 : 0;
        return timerfd_settime(fd_, TFD_TIMER_ABSTIME, &value, nullptr) == 0;
    };
    EXPECT_EQ(dev_select(fd_, true, &zero), 0);
    EXPECT_EQ(dev_select(fd_, true, &brief), 0);
    EXPECT_EQ(dev_select(fd_, false, &zero), 1);
    EXPECT_EQ(dev_select(fd_, false, nullptr), 1);
    ASSERT_TRUE(signal(true));  // a signal with no packet behind it
    EXPECT_EQ(dev_select(fd_, true, &zero), 0);
    EXPECT_EQ(dev_select(fd_, true, &brief), 1);  // left to select, which sees the signal
    ASSERT_TRUE(signal(false));

    sim::voice_set_source(0, sim::voice_silence());
    start_encoder(3);
    EXPECT_EQ(dev_select(fd_, true, nullptr), 1);  // waits for the first frame
    EXPECT_EQ(dev_select(fd_, true, &zero), 1);  // which the answer delivers
    start_encoder(0);
    for (int tries = 0; tries < 2000 && sim::voice_pacing(0); ++tries)
        poll(nullptr, 0, 1);
    ASSERT_FALSE(sim::voice_pacing(0));
    ASSERT_TRUE(signal(false));  // the packets wait, their signal is gone
    EXPECT_EQ(dev_select(fd_, true, &zero), 1);
    EXPECT_EQ(dev_select(fd_, true, nullptr), 1);
    uint8_t buffer[512];
    dsp_req::Transfer t {nullptr, buffer, 0, sizeof buffer, 0};
    for (int packets = 0; packets < 100 && dev_ioctl(fd_, dsp_req::READ, &t) == 0 && t.read_length > 0; ++packets)
        t.read_length = sizeof buffer;
    EXPECT_EQ(t.read_length, 0u);
    EXPECT_EQ(dev_select(fd_, true, &zero), 0);
    sim::voice_set_source(0, nullptr);

    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    EXPECT_EQ(dev_select(pipe_fds[0], true, &zero), 0);
    EXPECT_EQ(dev_select(pipe_fds[1], false, &zero), 1);
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    EXPECT_EQ(dev_select(pipe_fds[0], true, &zero), 1);
    EXPECT_EQ(dev_select(pipe_fds[0], true, nullptr), 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A channel with a source but a stopped encoder keeps its thread asleep; the clock runs while the encoder
// does, and stops again with it.
TEST_F(Sim_Voice, PacingRunsOnlyWhileTheEncoderRuns)
{
    sim::voice_set_source(0, sim::voice_silence());
    EXPECT_TRUE(sim::voice_source_running(0));
    EXPECT_FALSE(sim::voice_pacing(0));
    for (int type : {0, 1, 5, 15}) {  // codec types that deliver nothing
        start_encoder(type);
        EXPECT_TRUE(next_payload(60).empty()) << type;
        EXPECT_FALSE(sim::voice_pacing(0)) << type;
    }
    // Over three frame periods the idle thread does not wake, nor for its encoder written again stopped.
    for (int tries = 0; tries < 2000 && !thread_sleeps("sim_voice0"); ++tries)
        poll(nullptr, 0, 1);
    const long before = thread_switches("sim_voice0");
    ASSERT_GE(before, 0);
    for (int type : {1, 5, 15, 0})
        start_encoder(type);
    EXPECT_TRUE(next_payload(60).empty());
    EXPECT_EQ(thread_switches("sim_voice0"), before);

    for (int type : {2, 3, 4}) {
        start_encoder(type);
        EXPECT_FALSE(next_payload().empty()) << type;
        EXPECT_TRUE(sim::voice_pacing(0)) << type;
    }
    start_encoder(0);
    for (int tries = 0; tries < 2000 && sim::voice_pacing(0); ++tries)
        poll(nullptr, 0, 1);
    EXPECT_FALSE(sim::voice_pacing(0));
    while (!next_payload(0).empty()) { }
    EXPECT_TRUE(next_payload(60).empty());
    EXPECT_TRUE(sim::voice_source_running(0));
    sim::voice_set_source(0, nullptr);
}

// While a descriptor of the channel is open, its reader's wait is the frame clock: the reader is woken
// for each frame and takes it, and the pacing thread stays asleep. With the last descriptor closed the
// thread delivers again, and what it delivered waits for the next reader.
TEST_F(Sim_Voice, ReadersTakeTheFramesWhileTheThreadSleeps)
{
    std::atomic<int> produced {0};
    sim::voice_set_source(0, [&](int, size_t bytes) { return Bytes(bytes, uint8_t(produced++)); });
    start_encoder(3);
    ASSERT_FALSE(next_payload().empty());
    for (int tries = 0; tries < 2000 && !thread_sleeps("sim_voice0"); ++tries)
        poll(nullptr, 0, 1);
    const long before = thread_switches("sim_voice0");
    ASSERT_GE(before, 0);
    std::vector<int> got;
    for (int frames = 0; frames < 10; ++frames) {
        const Bytes payload = next_payload();
        ASSERT_FALSE(payload.empty()) << frames;
        got.push_back(payload[0]);
    }
    EXPECT_EQ(thread_switches("sim_voice0"), before);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i], got[i - 1] + 1) << i;  // one packet per frame, none twice, none skipped

    while (!next_payload(0).empty()) { }  // a late reader may have been given two frames at once
    const int from = produced;  // the first frame the reader has not taken
    dev_close(fd_);
    fd_ = -1;
    for (int tries = 0; tries < 2000 && produced < from + 3; ++tries)
        poll(nullptr, 0, 5);
    ASSERT_GE(produced.load(), from + 3);  // the thread goes on at the frame rate
    EXPECT_GT(thread_switches("sim_voice0"), before);
    fd_ = dev_open("/dev/oakvoice0", O_RDWR);
    ASSERT_GE(fd_, 0);
    const Bytes waiting = next_payload(0);  // readable at once: a packet the thread delivered waits
    ASSERT_FALSE(waiting.empty());
    EXPECT_GE(waiting[0], from);
    EXPECT_LT(waiting[0], produced.load());
    sim::voice_set_source(0, nullptr);
}

// An encoder started and stopped again within one frame (a tone that only clocks a call rung and cancelled
// at once) leaves the channel's thread asleep and delivers nothing; a pair that a frame boundary cuts in two
// is tried again. Started again, it delivers.
TEST_F(Sim_Voice, EncoderStartedAndStoppedWithinAFrameWakesNoThread)
{
    sim::voice_set_source(0, sim::voice_silence());
    bool tried = false;
    for (int attempt = 0; attempt < 100 && !tried; ++attempt) {
        for (int tries = 0; tries < 2000 && !thread_sleeps("sim_voice0"); ++tries)
            poll(nullptr, 0, 1);
        const long before = thread_switches("sim_voice0");
        ASSERT_GE(before, 0);
        const int64_t frame = frame_now();
        start_encoder(3);
        EXPECT_TRUE(sim::voice_pacing(0));
        start_encoder(0);
        if (frame_now() != frame)
            continue;
        tried = true;
        EXPECT_FALSE(sim::voice_pacing(0));
        // A woken thread would be runnable now and count a switch once it has gone back to sleep.
        for (int tries = 0; tries < 2000 && !thread_sleeps("sim_voice0"); ++tries)
            poll(nullptr, 0, 1);
        EXPECT_EQ(thread_switches("sim_voice0"), before);
    }
    ASSERT_TRUE(tried);
    EXPECT_TRUE(next_payload(60).empty());
    start_encoder(3);
    EXPECT_FALSE(next_payload().empty());
    sim::voice_set_source(0, nullptr);
}

// A source set while the encoder has long been running starts at the next frame, not with a burst of the
// frames that passed before it.
TEST_F(Sim_Voice, SourceSetOnARunningEncoderStartsAtTheNextFrame)
{
    start_encoder(3);
    const int64_t started = frame_now();
    while (frame_now() < started + 12)
        poll(nullptr, 0, 20);
    const int64_t set = frame_now();
    sim::voice_set_source(0, sim::voice_silence());
    ASSERT_FALSE(next_payload().empty());
    int packets = 1;
    while (!next_payload(0).empty())
        ++packets;
    EXPECT_LE(packets, frame_now() - set + 1);
    sim::voice_set_source(0, nullptr);
}

// This thread's voluntary context switches so far.
long own_voluntary_switches()
{
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// A reader woken for a paced packet takes it at once: the pacing thread wakes it with no lock held, so a
// reader of higher priority on the same processor (it takes over the moment it is woken) sleeps once per
// frame, in its wait for the next one, never again on a lock the pacing thread still holds.
TEST_F(Sim_Voice, ReaderWokenForAPacketSleepsOncePerFrame)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for real-time priority";
    sim::voice_set_source(0, sim::voice_silence());
    start_encoder(3);
    ASSERT_FALSE(next_payload().empty());
    cpu_set_t one;
    ASSERT_EQ(sched_getaffinity(0, sizeof one, &one), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &one))
        ++cpu;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(thread_named("sim_voice0"), sizeof one, &one), 0);
    constexpr int kFrames = 25;
    long sleeps = -1;
    int got = 0;
    std::thread reader([&] {
        sched_param top {};
        top.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (sched_setaffinity(0, sizeof one, &one) != 0 || pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) != 0)
            return;
        while (!next_payload(0).empty()) { }
        const long before = own_voluntary_switches();
        for (; got < kFrames && !next_payload().empty(); ++got) { }
        sleeps = own_voluntary_switches() - before;
    });
    reader.join();
    ASSERT_EQ(got, kFrames);
    EXPECT_LE(sleeps, kFrames + 2);
    sim::voice_set_source(0, nullptr);
}

}  // namespace

// The decoder side's record is kept only when a test asks for it, and then only up to its limit: a
// running call writes 50 packets a second on each channel.
TEST_F(Sim_Voice, WrittenPacketsAreRecordedOnlyWhenAskedAndUpToTheLimit)
{
    const Bytes frame(160, 0xFF);
    for (int i = 0; i < 3; ++i)
        write_packet(3, frame);
    EXPECT_TRUE(sim::voice_written(0).empty());
    sim::voice_record_written(0, 2);
    for (int i = 0; i < 3; ++i)
        write_packet(3, Bytes(160, uint8_t(i)));
    const auto kept = sim::voice_written(0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].size(), 172u);
    EXPECT_EQ(kept[0][12], 0);
    EXPECT_EQ(kept[1][12], 1);
    EXPECT_TRUE(sim::voice_written(1).empty());
    sim::reset_dsp();
    write_packet(3, frame);
    EXPECT_TRUE(sim::voice_written(0).empty());
}

// The command channel keeps the first 4,096 commands since the last clear, byte for byte and in order, the
// longest blocks the phone writes included; later ones are not kept until the record is cleared.
TEST_F(Sim_Voice, CommandRecordKeepsTheFirst4096CommandsByteForByte)
{
    const int cmd = dev_open("/dev/oakcmd", O_RDWR);
    ASSERT_GE(cmd, 0);
    auto write_command = [cmd](const uint8_t* bytes, size_t length) {
        dsp_req::Transfer t {bytes, nullptr, uint32_t(length), 0, 0};
        return dev_ioctl(cmd, dsp_req::WRITE_CMD, &t);
    };
    // A block of 255 halfwords (the longest a header can name), its contents told apart by the index.
    auto longest = [](unsigned i) {
        Bytes block = {0x06, uint8_t(i >> 8), uint8_t(i), 0xFF};
        for (unsigned k = 0; k < 255 * 2; ++k)
            block.push_back(uint8_t(i + k));
        return block;
    };
    for (unsigned i = 0; i < 4097; ++i)
        ASSERT_EQ(write_command(longest(i).data(), 514), 0);
    auto kept = sim::dsp_commands();
    ASSERT_EQ(kept.size(), 4096u);
    EXPECT_EQ(kept[0], longest(0));
    EXPECT_EQ(kept[4095], longest(4095));

    sim::dsp_clear_commands();
    EXPECT_TRUE(sim::dsp_commands().empty());
    const Bytes read_request = {0x86, 0x00, 0x40, 0x04};
    const Bytes short_command = {0x00};
    ASSERT_EQ(write_command(read_request.data(), 0), 0);
    ASSERT_EQ(write_command(short_command.data(), 1), 0);
    ASSERT_EQ(write_command(read_request.data(), 4), 0);
    ASSERT_EQ(write_command(longest(7).data(), 514), 0);
    kept = sim::dsp_commands();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_TRUE(kept[0].empty());
    EXPECT_EQ(kept[1], short_command);
    EXPECT_EQ(kept[2], read_request);
    EXPECT_EQ(kept[3], longest(7));

    sim::reset_dsp();
    EXPECT_TRUE(sim::dsp_commands().empty());
    dev_close(cmd);
}

// Frames written to the loop faster than the encoder side reads them (the pump catching up after a late
// pass) do not stay in the loop as extra delay: the next packet read carries the newest frame, and the
// one after it is silence again.
TEST_F(Sim_Voice, LoopHoldsNoMoreThanOneFrame)
{
    sim::voice_set_loop(0);
    for (int value : {-8000, 4000, 12000})
        write_packet(3, Bytes(160, sim::voice_encode(value, 0)));
    start_encoder(3);  // u-law out, as it came
    Bytes payload = next_payload();
    ASSERT_EQ(payload.size(), 160u);
    EXPECT_EQ(payload, Bytes(160, sim::voice_encode(12000, 0)));
    EXPECT_EQ(next_payload(), Bytes(160, sim::voice_encode(0, 0)));
    sim::voice_set_source(0, nullptr);
}
