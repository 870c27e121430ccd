// Tests of the analog path set-up: start-up, wiring tables per path, volume, microphone and the path switches.
#include <memory>

#include "audio/dsp_test_env.h"
#include "audio/g711.h"
#include "hxl/hxl_exception.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "sim/sim_voice.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One field of a block word the DSP holds: block, word, mask, value (shifted down to bit 0).
struct Field {
    uint32_t id;
    int word;
    uint32_t mask;
    uint32_t value;
};

class Path_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        write_firmware();
        mgr = std::make_unique<QelIncaDspMgr>();
    }
    void TearDown() override
    {
        mgr->Shutdown();
        mgr.reset();
        Dsp_Test::TearDown();
    }
    static uint32_t field(uint32_t id, int word, uint32_t mask)
    {
        return (dsp_word(id, word) & mask) >> __builtin_ctz(mask);
    }
    static void expect_fields(const std::vector<Field>& rows)
    {
        for (const Field& f : rows)
            EXPECT_EQ(field(f.id, f.word, f.mask), f.value)
                << std::hex << "block " << f.id << " word " << f.word << " mask " << f.mask;
    }
    // Data halfword k of a block the DSP holds.
    static uint16_t halfword(uint32_t id, int k)
    {
        const Bytes b = sim::dsp_block(id);
        return uint16_t(b[size_t(4 + 2 * k)] << 8 | b[size_t(5 + 2 * k)]);
    }
    // The blocks written since the log was last cleared (read requests left out).
    static std::vector<Bytes> writes()
    {
        std::vector<Bytes> out;
        for (const Bytes& c : sim::dsp_commands())
            if (c.size() > 4)
                out.push_back(c);
        return out;
    }
    static uint32_t header(const Bytes& b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

    std::unique_ptr<QelIncaDspMgr> mgr;
};

// Block ids and switch masks of the modules.
constexpr uint32_t AFE = 0x0004, AFE_PRESET = 0x0102, AFE_OUT = 0x0202, CH0 = 0x4004, CH1 = 0x4104, EQ0 = 0x6002,
                   EQ1 = 0x6102, AGC = 0x6602, AEC = 0x6704, HEC = 0x6802, USUM = 0x6A04;
constexpr uint32_t ON_OFF = 0xC0000000, PIN_A = 0x7C00, PIN_B = 0x3E0, PIN_C = 0x1F, HI_A = 0x3E00000, HI_B = 0x1F0000;

TEST_F(Path_Test, InitializeEndsOnTheRingerPathWithEverySwitchOn)
{
    sim::voice_record_written(0, 10);
    sim::voice_record_written(1, 10);
    ASSERT_EQ(mgr->Initialize(), 0);
    EXPECT_EQ(mgr->cur_codec(), 3);
    EXPECT_EQ(mgr->volume(), 10);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(mgr->GetPathState(i)) << i;
    EXPECT_FALSE(mgr->GetPathState(6));
    EXPECT_FALSE(mgr->GetPathState(-1));
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_FALSE(mgr->mic_on(codec)) << codec;
    expect_fields({
        {AGC, 1, ON_OFF, 0},
        {AGC, 1, HI_A | HI_B, 0},
        {AEC, 1, 0xD0000000, 1},
        {AEC, 1, 0xFFF, 0},
        {AEC, 2, 0xFFF0000, 0},
        {HEC, 1, ON_OFF, 0},
        {HEC, 1, 0x3FF03FF, 0},
        {EQ0, 1, 0x80000000, 0},
        {EQ1, 1, 0x80000000, 0},
        {AFE_PRESET, 1, 0xF3BF00F7, 0x03830002},
        {CH0, 2, 0xFFFF, 0x2001},
        {CH1, 2, 0xFFFF, 0x2001},
        {CH0, 1, PIN_A, 0},
        {CH1, 1, PIN_A, 0},
        {CH1, 1, PIN_B, 28},
        {CH0, 1, PIN_B, 30},
        {USUM, 1, PIN_A, 28},
        {USUM, 1, PIN_B, 30},
        {USUM, 1, PIN_C, 0},
        {USUM, 2, 0xFF000000, 254},
        {USUM, 2, 0xFF0000, 254},
        {AFE, 1, PIN_A, 13},
        {AFE_OUT, 1, 0x0F000000, 1},
        {AFE, 2, 0x7FFF, 0x23E8},
        {USUM, 1, ON_OFF, 2},
        {AFE, 1, 0xE0078000, 0x7},
    });
    // A frame of u-law silence went to each decoder.
    for (int ch = 0; ch < 2; ++ch) {
        const auto sent = sim::voice_written(ch);
        ASSERT_EQ(sent.size(), 1u) << ch;
        EXPECT_EQ(Bytes(sent[0].begin() + 12, sent[0].end()), Bytes(160, 0xFF));
    }
}

TEST_F(Path_Test, HandsetThenSpeakerWiring)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    sim::dsp_clear_commands();
    mgr->Connect(0);
    EXPECT_EQ(mgr->cur_codec(), 0);
    expect_fields({
        {AFE_PRESET, 1, 0xF3BF00F7, 0x03B00040},
        {AGC, 1, HI_A, 1},
        {HEC, 1, HI_A, 0},
        {EQ0, 1, 0x1F0000, 12},
        {CH0, 2, 0xFFFF, 0x2001},
        {USUM, 1, PIN_C, 12},
        {USUM, 2, 0xFFFFFF00, 0x282819},
        {EQ1, 1, 0x1F0000, 13},
        {AFE, 1, PIN_A, 11},
        {AFE_OUT, 1, 0xF0000000, 1},
        {AFE_OUT, 1, 0x0F000000, 0},
        {AFE_OUT, 1, 0x00F00000, 1},
        {AFE, 2, 0x7FFF7FFF, 0x20013FDB},
        {HEC, 1, 0xE0000000, 4},
        {HEC, 1, PIN_B, 19},
        {USUM, 1, PIN_A | PIN_B, 28 << 5 | 30},
        {USUM, 1, ON_OFF, 2},
        {EQ1, 1, 0x80000000, 1},
        {EQ0, 1, 0x80000000, 1},
        {AGC, 1, ON_OFF, 2},
        {AFE, 1, 0xE0078000, 0x6},
    });
    EXPECT_EQ(halfword(0xC112, 0), 0x7F5F);  // the handset's equalizer coefficients
    EXPECT_EQ(halfword(0xC112, 17), 0x012A);
    EXPECT_EQ(halfword(0xC012, 9), 0x133F);
    const uint16_t agc[6] = {0x7FFF, 0x0888, 0x4010, 0xFF01, 0x1F41, 0x0080};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(halfword(0xCB06, k), agc[k]) << k;
    // The switch-ons close the set-up, in the table's order (the summation point stayed on from the ringer
    // path and the handset canceller came on with its option just before, so theirs send nothing).
    const std::vector<Bytes> w = writes();
    ASSERT_GE(w.size(), 4u);
    const uint32_t tail[4] = {0x06006102, 0x06006002, 0x06006602, 0x06000004};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(header(w[w.size() - 4 + size_t(i)]), tail[i]) << i;
    EXPECT_EQ(header(w[0]), 0x06000004u);  // the front end is the first module switched off

    // The microphone flag of a path that is not current waits for its Connect.
    mgr->set_mic_on(true, 2);
    EXPECT_EQ(field(AEC, 1, PIN_B), 0u);
    EXPECT_EQ(field(HEC, 1, HI_A), 0u);
    sim::dsp_clear_commands();
    mgr->Connect(2);
    // Switched off first, in the table's order (the acoustic canceller was off already), then the preset.
    const std::vector<Bytes> first = writes();
    ASSERT_GE(first.size(), 6u);
    const uint32_t head[6] = {0x06006602, 0x06000004, 0x06006802, 0x06006102, 0x06006002, 0x06000102};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(header(first[size_t(i)]), head[i]) << i;
    expect_fields({
        {AFE_PRESET, 1, 0xF3BF00F7, 0x03830052},
        {HEC, 1, 0x3FF03FF, 0},
        {AEC, 1, PIN_B, 1},
        {EQ0, 1, 0x1F0000, 12},
        {CH0, 2, 0xFFFF, 0x7F69},
        {CH1, 2, 0xFFFF, 0x7F69},
        {USUM, 1, PIN_C, 0},
        {USUM, 2, 0xFFFF0000, 0xCACA},
        {AGC, 1, HI_A, 13},
        {EQ1, 1, 0x1F0000, 16},
        {AFE, 1, PIN_A, 11},
        {AFE_OUT, 1, 0xFFFF0000, 0x0100},
        {AFE, 2, 0x7FFF7FFF, 0x200123E8},
        {AEC, 2, HI_A, 19},
        {AEC, 1, 0xFFFF0000, 0x9E60},
        {HEC, 1, ON_OFF, 0},
        {AFE, 1, 0xE0078000, 0x7},
        {USUM, 1, ON_OFF, 2},
        {AGC, 1, ON_OFF, 2},
    });
    const uint16_t agc2[6] = {0x7FFF, 0x2D88, 0x10FF, 0x8801, 0x7F7F, 0x0080};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(halfword(0xCB06, k), agc2[k]) << k;
    EXPECT_EQ(sim::dsp_block(0xD60A),
        Bytes({0x06, 0x00, 0xD6, 0x0A, 0x10, 0x02, 0x42, 0x42, 0x10, 0x40, 0x41, 0xFA, 0x0D, 0x0D, 0x30, 0x3E, 0x04,
            0x04, 0xFA, 0x04, 0x10, 0x10, 0x72, 0xB7}));
    EXPECT_EQ(sim::dsp_block(0xD502), Bytes({0x06, 0x00, 0xD5, 0x02, 0x40, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sim::dsp_block(0xD402), Bytes({0x06, 0x00, 0xD4, 0x02, 0x60, 0x01, 0x28, 0x7A}));
    for (int i = 0; i < 6; ++i)  // switched on after the start-up path only
        EXPECT_TRUE(mgr->GetPathState(i)) << i;

    // The current path again changes nothing; the headset has no set-up.
    sim::dsp_clear_commands();
    output();
    mgr->Connect(2);
    EXPECT_NE(output().find("Connect: new_codec=2  old_codec=2 - ignored"), std::string::npos);
    mgr->Connect(1);
    EXPECT_EQ(mgr->cur_codec(), 2);
    EXPECT_TRUE(sim::dsp_commands().empty());
}

TEST_F(Path_Test, VolumeBlocksPerPath)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    sim::dsp_clear_commands();
    // Ringer: both decoder inputs attenuated by 20 - volume dB (13 dB: factor 57).
    mgr->SetVolume(7);
    EXPECT_EQ(mgr->volume(), 7);
    EXPECT_EQ(writes(),
        std::vector<Bytes>({{0x06, 0x00, 0x6A, 0x04, 0x80, 0x00, 0x73, 0xC0, 0x39, 0xFE, 0x00, 0x00},
            {0x06, 0x00, 0x6A, 0x04, 0x80, 0x00, 0x73, 0xC0, 0x39, 0x39, 0x00, 0x00}}));
    sim::dsp_clear_commands();
    mgr->SetVolume(0);  // muted: the summation point off
    mgr->SetVolume(7);
    EXPECT_EQ(writes(),
        std::vector<Bytes>({{0x06, 0x00, 0x6A, 0x04, 0x00, 0x00, 0x73, 0xC0, 0x39, 0x39, 0x00, 0x00},
            {0x06, 0x00, 0x6A, 0x04, 0x80, 0x00, 0x73, 0xC0, 0x39, 0x39, 0x00, 0x00}}));

    // Handset: the start-up curves give 26 dB at step 1 and 1 dB at step 20 on both inputs.
    mgr->Connect(0);
    const struct {
        int volume;
        uint32_t factor;
    } handset[] = {{1, 12}, {5, 22}, {10, 40}, {20, 227}};
    for (const auto& row : handset) {
        mgr->SetVolume(row.volume);
        EXPECT_EQ(field(USUM, 2, 0xFFFF0000), row.factor << 8 | row.factor) << row.volume;
        EXPECT_EQ(field(USUM, 1, ON_OFF), 2u);
    }

    // Speaker at step 10: level and adaptation blocks from the start-up texts.
    mgr->Connect(2);
    sim::dsp_clear_commands();
    mgr->SetVolume(10);
    const std::vector<Bytes> w = writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0],
        Bytes({0x06, 0x00, 0xD0, 0x12, 0x10, 0x38, 0x10, 0x06, 0xC0, 0xC4, 0x94, 0x28, 0x10, 0x28, 0x10, 0x06, 0xC0,
            0xC4, 0x94, 0x28, 0x03, 0x0C, 0x10, 0x06, 0x10, 0x06, 0xF3, 0x32, 0x20, 0x02, 0x20, 0x02, 0x0F, 0x15, 0x09,
            0x13, 0x0E, 0x72, 0x00, 0x00}));
    EXPECT_EQ(w[1], Bytes({0x06, 0x00, 0xD3, 0x06, 0x0B, 0xF5, 0x17, 0xEA, 0x72, 0x46, 0x72, 0x46, 0x7F, 0xFF, 0, 0}));
    sim::dsp_clear_commands();
    mgr->SetVolume(10);  // nothing changed, nothing sent
    EXPECT_TRUE(writes().empty());
}

TEST_F(Path_Test, MicrophoneFlags)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    mgr->set_mic_on(true, 4);  // ringer current: the acoustic canceller's microphone pin
    EXPECT_EQ(field(AEC, 1, PIN_B), 1u);
    mgr->Connect(0);
    EXPECT_EQ(field(HEC, 1, HI_A), 16u);
    EXPECT_TRUE(mgr->mic_on(4));
    mgr->set_mic_on(false, 4);
    EXPECT_EQ(field(HEC, 1, HI_A), 0u);
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_FALSE(mgr->mic_on(codec)) << codec;
    mgr->set_mic_on(true, 0);
    EXPECT_EQ(field(HEC, 1, HI_A), 16u);
    sim::dsp_clear_commands();
    mgr->set_mic_on(true, 5);  // no such path
    mgr->set_mic_on(true, -1);
    EXPECT_TRUE(sim::dsp_commands().empty());
    EXPECT_FALSE(mgr->mic_on(5));
}

TEST_F(Path_Test, PathSwitches)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    const unsigned paused = paused_ms;
    sim::dsp_clear_commands();
    mgr->SetDecoderPath(1, true);  // already on: nothing, no pause
    mgr->SetEncoderPath(2, false);
    mgr->SetCrossPath(-1, false);
    EXPECT_TRUE(sim::dsp_commands().empty());
    EXPECT_EQ(paused_ms, paused);

    mgr->SetDecoderPath(1, false);
    EXPECT_EQ(field(USUM, 1, PIN_B), 0u);
    mgr->SetDecoderPath(1, true);
    EXPECT_EQ(field(USUM, 1, PIN_B), 30u);
    mgr->SetDecoderPath(0, false);
    EXPECT_EQ(field(USUM, 1, PIN_A), 0u);
    EXPECT_FALSE(mgr->GetPathState(2));
    mgr->SetCrossPath(1, false);
    EXPECT_EQ(field(CH0, 1, PIN_B), 0u);
    mgr->SetCrossPath(1, true);
    EXPECT_EQ(field(CH0, 1, PIN_B), 30u);
    mgr->SetCrossPath(0, false);
    EXPECT_EQ(field(CH1, 1, PIN_B), 0u);
    EXPECT_FALSE(mgr->GetPathState(4));
    EXPECT_EQ(paused_ms, paused + 6);  // a millisecond before each change

    // Ringer path: the encoder switch is recorded but connects nothing.
    mgr->SetEncoderPath(0, false);
    mgr->SetEncoderPath(0, true);
    EXPECT_TRUE(mgr->GetPathState(0));
    EXPECT_EQ(field(CH0, 1, PIN_A), 0u);
    mgr->Connect(0);
    mgr->SetEncoderPath(1, false);
    EXPECT_EQ(field(CH1, 1, PIN_A), 0u);
    mgr->SetEncoderPath(1, true);
    EXPECT_EQ(field(CH1, 1, PIN_A), 18u);
    EXPECT_FALSE(mgr->GetPathState(2));  // Connect leaves the switches as they are
}

// An encoder whose switch is on hears the microphone whenever the path has one: from the ringer path
// (no microphone), where start-up leaves every switch on, to the handset or the speaker, and back. A
// switch that is off stays unwired through every change.
TEST_F(Path_Test, EncoderSwitchesAlreadyOnFollowThePath)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    struct Step {
        int connect;  // path to switch to, or -1
        int encoder_off;  // encoder switch to turn off first, or -1
        uint32_t ch0, ch1;  // the encoders' input pins afterwards
    } steps[] = {
        {-1, -1, 0, 0},  // start-up: the ringer path, both switches on, no microphone
        {0, -1, 18, 18},  // ringer -> handset
        {3, -1, 0, 0},  // handset -> ringer
        {2, -1, 18, 18},  // ringer -> speaker
        {0, -1, 18, 18},  // speaker -> handset: a microphone both sides
        {-1, 1, 18, 0},
        {3, -1, 0, 0},
        {0, -1, 18, 0},  // the switch that is off stays unwired
        {2, -1, 18, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        if (step.encoder_off >= 0)
            mgr->SetEncoderPath(step.encoder_off, false);
        if (step.connect >= 0)
            mgr->Connect(step.connect);
        EXPECT_EQ(field(CH0, 1, PIN_A), step.ch0) << "step " << n;
        EXPECT_EQ(field(CH1, 1, PIN_A), step.ch1) << "step " << n;
        EXPECT_TRUE(mgr->GetPathState(0)) << "step " << n;
        ++n;
    }
}

TEST_F(Path_Test, SwitchesWithoutSettleTimeStillWire)
{
    // The simulated board's DSP takes blocks back to back: no pause, the same wiring.
    ASSERT_EQ(mgr->Initialize(), 0);
    QelIncaDspMgr::switch_settle_ms = 0;
    const unsigned paused = paused_ms;
    mgr->SetDecoderPath(1, false);
    mgr->SetCrossPath(1, false);
    mgr->SetEncoderPath(0, false);
    mgr->SetDecoderPath(1, true);
    QelIncaDspMgr::switch_settle_ms = 1;
    EXPECT_EQ(paused_ms, paused);
    EXPECT_EQ(field(USUM, 1, PIN_B), 30u);
    EXPECT_EQ(field(CH0, 1, PIN_B), 0u);
    EXPECT_FALSE(mgr->GetPathState(0));
    EXPECT_FALSE(mgr->GetPathState(5));
    mgr->SetCrossPath(1, true);
    EXPECT_EQ(paused_ms, paused + 1);  // the board's settle time again
}

TEST_F(Path_Test, EnableSwitchesTheModulesInOrder)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    mgr->Connect(2);
    mgr->Enable(false);
    sim::dsp_clear_commands();
    mgr->Enable(true);
    std::vector<uint32_t> order;
    for (const Bytes& b : writes())
        order.push_back(header(b));
    EXPECT_EQ(order, std::vector<uint32_t>({0x06006A04, 0x06006704, 0x06000004, 0x06006602, 0x06006002, 0x06006102}));
    expect_fields({{USUM, 1, ON_OFF, 2}, {AEC, 1, 0xD0000000, 9}, {AFE, 1, 0xE0078000, 0x7}, {AGC, 1, ON_OFF, 2},
        {EQ0, 1, 0x80000000, 1}, {EQ1, 1, 0x80000000, 1}});
    mgr->Enable(false);
    expect_fields({{USUM, 1, ON_OFF, 0}, {AEC, 1, 0xD0000000, 1}, {AFE, 1, 0xE0078000, 0x5}, {AGC, 1, ON_OFF, 0},
        {EQ0, 1, 0x80000000, 0}, {EQ1, 1, 0x80000000, 0}});
}

TEST_F(Path_Test, VoiceChannelsCarryAToneAndTheLoopAfterStartup)
{
    ASSERT_EQ(mgr->Initialize(), 0);
    EXPECT_EQ(field(CH0, 1, 0x80000000), 1u);  // the silence frames started both decoders
    EXPECT_EQ(field(CH1, 1, 0x80000000), 1u);
    InitAudioTables();
    // In the ringer path the encoder hears no microphone: pin 1 of channel 0 is not connected.
    EXPECT_EQ(field(CH0, 1, 0x7C00), 0u);
    // The handset path: the encoder path, on since the start, takes the microphone (signal 18), and again
    // after the ringer path and the speaker path. A 500 Hz tone at -12 dB fed as microphone input arrives as
    // u-law frames (peak 8230).
    mgr->Connect(0);
    EXPECT_EQ(field(CH0, 1, 0x7C00), 18u);
    EXPECT_EQ(field(CH1, 1, 0x7C00), 18u);
    mgr->Connect(3);
    EXPECT_EQ(field(CH0, 1, 0x7C00), 0u);
    mgr->SetEncoderPath(1, false);
    mgr->Connect(2);
    EXPECT_EQ(field(CH0, 1, 0x7C00), 18u);
    EXPECT_EQ(field(CH1, 1, 0x7C00), 0u);  // a path that is off stays off
    sim::voice_set_source(0, sim::voice_tone(500, -12.0));
    uint8_t frame[160];
    int got = 0;
    for (int tries = 0; tries < 200 && got == 0; ++tries)
        got = mgr->coder(0)->ReadAudioPacket(frame, 160, 100);
    ASSERT_EQ(got, 160);
    int peak = 0;
    for (uint8_t code : frame)
        peak = std::max(peak, std::abs(g711_decode(code, LAW_ULAW)));
    EXPECT_NEAR(peak, 8230, 300);
    sim::voice_set_source(0, nullptr);

    // Channel 1 in loop mode: a frame written to the decoder comes back from the encoder.
    sim::voice_set_loop(1);
    Bytes sent(160);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = g711_encode(int(i) * 400 - 32000, LAW_ULAW);
    ASSERT_EQ(mgr->coder(1)->WriteAudioPacket(sent.data(), 160), 160);
    Bytes back;
    for (int tries = 0; tries < 200 && back != sent; ++tries) {
        if (mgr->coder(1)->ReadAudioPacket(frame, 160, 100) == 160)
            back.assign(frame, frame + 160);
    }
    EXPECT_EQ(back, sent);
    sim::voice_set_source(1, nullptr);
}

TEST_F(Path_Test, FirmwareFailureLeavesNoPath)
{
    IncaCmd::firmware_file = folder_.path() + "/missing.bin";
    EXPECT_THROW(mgr->Initialize(), HXL_Exception);
    EXPECT_EQ(mgr->cur_codec(), 4);
    EXPECT_FALSE(mgr->GetPathState(0));
}

}  // namespace
