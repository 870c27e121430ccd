// Tests of the DSP command channel against the simulated DSP: field writes, the block cache, faults, firmware.
#include "audio/inca_cmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "audio/dsp_test_env.h"
#include "hxl/hxl_exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const HXL_Exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

class IncaCmd_Test : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        cmd = std::make_unique<IncaCmd>();
    }
    void TearDown() override
    {
        cmd->Shutdown();
        cmd.reset();
        Dsp_Test::TearDown();
    }
    std::unique_ptr<IncaCmd> cmd;
};

struct Word_Case {
    int word;
    bool ok;
};

TEST_F(IncaCmd_Test, SetDspValueAcceptsOnlyWordsInsideTheBlock)
{
    // Block 0x6A04: N = 4 halfwords, 12 bytes, words 1 and 2.
    for (const Word_Case& c :
        {Word_Case {0, false}, Word_Case {1, true}, Word_Case {2, true}, Word_Case {3, false}, Word_Case {-1, false}}) {
        output();
        EXPECT_EQ(cmd->SetDspValue(0x86006A04, c.word, 0x1, 1, false), c.ok ? 0 : -1) << c.word;
        if (!c.ok) {
            EXPECT_NE(
                output().find("Error: wrong word number " + std::to_string(c.word) + " while expected cmd length is 3"),
                std::string::npos);
        }
    }
}

TEST_F(IncaCmd_Test, SetDspValueWritesOnlyTheMaskedField)
{
    sim::dsp_set_block(block(0x06006A04, {0xA5A5A5A5, 0x12345678}));
    // Shifted: 13 into bits 14-10; a value wider than the field is cut by the mask.
    ASSERT_EQ(cmd->SetDspValue(0x6A04, 1, 0x7C00, 13, true), 0);
    EXPECT_EQ(dsp_word(0x6A04, 1), (0xA5A5A5A5u & ~0x7C00u) | (13u << 10));
    ASSERT_EQ(cmd->SetDspValue(0x6A04, 1, 0x7C00, 0x3F, true), 0);
    EXPECT_EQ(dsp_word(0x6A04, 1), 0xA5A5A5A5u | 0x7C00u);
    // Unshifted: the value is already in position.
    ASSERT_EQ(cmd->SetDspValue(0x6A04, 2, 0xC0000000, 0x80000000, false), 0);
    EXPECT_EQ(dsp_word(0x6A04, 2), 0x92345678u);
    EXPECT_EQ(dsp_word(0x6A04, 1), 0xA5A5A5A5u | 0x7C00u);
}

TEST_F(IncaCmd_Test, ZeroMaskWithShiftFailsAndSendsNothing)
{
    EXPECT_EQ(cmd->SetDspValue(0x86006A04, 1, 0, 5, true), -1);
    EXPECT_NE(output().find("Error: wrong mask: 0x0"), std::string::npos);
    EXPECT_TRUE(sim::dsp_commands().empty());
}

TEST_F(IncaCmd_Test, FirstReadAsksTheDspThenWrittenBlocksComeFromTheCache)
{
    sim::dsp_set_block(block(0x06006704, {0x11223344, 0x55667788}));
    uint8_t out[12] = {};
    ASSERT_EQ(cmd->ReadRegister(0x6704, out), 0);
    EXPECT_EQ(Bytes(out, out + 12), block(0x06006704, {0x11223344, 0x55667788}));
    EXPECT_EQ(sim::dsp_commands(), std::vector<Bytes> {Bytes({0x86, 0x00, 0x67, 0x04})});
    EXPECT_EQ(paused_ms, 3u);

    // A read request form header is written in write form; reading it back costs no traffic.
    Bytes w = block(0x86006704, {1, 2});
    ASSERT_EQ(cmd->WriteRegister(w.data()), 0);
    EXPECT_EQ(w[0], 0x06);
    sim::dsp_clear_commands();
    uint8_t again[12] = {};
    ASSERT_EQ(cmd->ReadRegister(0x86006704, again), 0);
    EXPECT_EQ(Bytes(again, again + 12), block(0x06006704, {1, 2}));
    EXPECT_TRUE(sim::dsp_commands().empty());
}

TEST_F(IncaCmd_Test, SettingTheSameValueTwiceSendsOneBlock)
{
    ASSERT_EQ(cmd->SetDspValue(0x6602, 1, 0xC0000000, 0x80000000, false), 0);
    ASSERT_EQ(cmd->SetDspValue(0x6602, 1, 0xC0000000, 0x80000000, false), 0);
    const auto sent = sim::dsp_commands();
    ASSERT_EQ(sent.size(), 2u);  // one read request, one block
    EXPECT_EQ(sent[1], block(0x06006602, {0x80000000}));
}

struct Field_Case {
    int word;
    uint32_t mask;
    uint32_t value;
    bool shift;
    uint32_t word_after;  // 0 when the block is not sent
};

TEST_F(IncaCmd_Test, AFieldTheWrittenBlockHoldsIsNotSentAgain)
{
    // Block 0x6A04 as last written: word 1 0xA5A5A5A5 (bits 14-10 hold 9), word 2 0x12345678.
    const Bytes written = block(0x06006A04, {0xA5A5A5A5, 0x12345678});
    for (const Field_Case& c : {
             Field_Case {1, 0xFF, 0xA5, false, 0},
             Field_Case {1, 0xFF, 0x1A5, false, 0},  // bits beyond the mask are cut
             Field_Case {1, 0x7C00, 9, true, 0},
             Field_Case {1, 0x7C00, 9 | 0x20, true, 0},
             Field_Case {1, 0x7C00, 8, true, 0xA5A5A1A5},
             Field_Case {2, 0xFF, 0xA5, false, 0x123456A5},  // the same field of the other word differs
             Field_Case {1, 0x80000000, 0, false, 0x25A5A5A5},
         }) {
        Bytes w = written;
        ASSERT_EQ(cmd->WriteRegister(w.data()), 0);
        sim::dsp_clear_commands();
        EXPECT_EQ(cmd->SetDspValue(0x6A04, c.word, c.mask, c.value, c.shift), 0);
        const auto sent = sim::dsp_commands();
        if (c.word_after == 0) {
            EXPECT_TRUE(sent.empty()) << c.word << " " << c.mask << " " << c.value;
            continue;
        }
        Bytes expected = written;
        expected[4 * c.word] = uint8_t(c.word_after >> 24);
        expected[4 * c.word + 1] = uint8_t(c.word_after >> 16);
        expected[4 * c.word + 2] = uint8_t(c.word_after >> 8);
        expected[4 * c.word + 3] = uint8_t(c.word_after);
        EXPECT_EQ(sent, std::vector<Bytes> {expected}) << c.word << " " << c.mask << " " << c.value;
    }
}

TEST_F(IncaCmd_Test, ShortOrMissingAnswerFailsTheReadAndLeavesTheBufferAlone)
{
    for (sim::Dsp_Fault fault : {sim::Dsp_Fault::short_read, sim::Dsp_Fault::timeout}) {
        sim::dsp_inject_fault(fault);
        uint8_t out[12];
        memset(out, 0xEE, sizeof out);
        output();
        EXPECT_EQ(cmd->ReadRegister(0x6A04, out), -1);
        EXPECT_EQ(Bytes(out, out + 12), Bytes(12, 0xEE));
        const std::string got = fault == sim::Dsp_Fault::short_read ? "got=10" : "got=0";
        EXPECT_NE(output().find("ReadRegister: ReadCmd failed. " + got + " expected=12"), std::string::npos);
        // A failed read leaves the block as it was.
        EXPECT_EQ(cmd->SetDspValue(0x6A04, 1, 1, 1, false), 0);
        EXPECT_EQ(dsp_word(0x6A04, 1), 1u);
        cmd->Shutdown();
    }
}

TEST_F(IncaCmd_Test, FailedWriteIsSentAgainOnTheNextCall)
{
    ASSERT_EQ(cmd->SetDspValue(0x6A04, 1, 0xFF, 0x11, false), 0);
    sim::dsp_inject_fault(sim::Dsp_Fault::write_error);
    EXPECT_EQ(cmd->SetDspValue(0x6A04, 1, 0xFF, 0x42, false), -1);
    EXPECT_NE(output().find("WriteRegister: WriteCmd failed"), std::string::npos);
    EXPECT_EQ(dsp_word(0x6A04, 1), 0x11u);
    EXPECT_EQ(cmd->SetDspValue(0x6A04, 1, 0xFF, 0x42, false), 0);
    EXPECT_EQ(dsp_word(0x6A04, 1), 0x42u);
}

TEST_F(IncaCmd_Test, InitializeDownloadsTheFirmwareAndFailsOnAnOpenChannel)
{
    const std::string image = folder_.path() + "/inca_dsp.bin";
    const Bytes firmware = {0x00, 0xFF, 0x10, 0x20, 0x30};
    int fd = open(image.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, firmware.data(), firmware.size()), ssize_t(firmware.size()));
    close(fd);
    IncaCmd::firmware_file = image;

    EXPECT_EQ(cmd->Initialize(), 0);
    EXPECT_EQ(sim::dsp_firmware(), firmware);
    EXPECT_EQ(sim::dsp_resets(), 1u);
    EXPECT_EQ(sim::dsp_restarts(), 1u);
    EXPECT_EQ(paused_ms, 1100u);
    output();
    EXPECT_EQ(cmd->Initialize(), -1);
    const std::string log = output();
    EXPECT_NE(log.find("open_oakcmd: already open"), std::string::npos);
    EXPECT_NE(log.find("Initialize: failed."), std::string::npos);
}

TEST_F(IncaCmd_Test, MissingFirmwareThrowsAfterResetAndRestart)
{
    IncaCmd::firmware_file = folder_.path() + "/none.bin";
    EXPECT_EQ(
        thrown([&] { cmd->Initialize(); }), "open(" + IncaCmd::firmware_file + ") failed:  No such file or directory");
    EXPECT_EQ(sim::dsp_resets(), 1u);
    EXPECT_EQ(sim::dsp_restarts(), 1u);
}

TEST_F(IncaCmd_Test, AfterShutdownTheChannelReopensAndTheCacheIsGone)
{
    Bytes w = block(0x06006A04, {7, 8});
    ASSERT_EQ(cmd->WriteRegister(w.data()), 0);
    cmd->Shutdown();
    EXPECT_FALSE(cmd->is_open());
    sim::dsp_clear_commands();
    uint8_t out[12];
    ASSERT_EQ(cmd->ReadRegister(0x6A04, out), 0);
    EXPECT_TRUE(cmd->is_open());
    EXPECT_EQ(sim::dsp_commands().size(), 1u);  // asked the DSP again
    EXPECT_EQ(Bytes(out, out + 12), w);
}

TEST_F(IncaCmd_Test, MissingDeviceIsReportedPerOperation)
{
    sim::set_board_root((folder_.path() + "/nothing").c_str());
    uint8_t out[12];
    EXPECT_EQ(cmd->ReadRegister(0x6A04, out), -1);
    EXPECT_EQ(cmd->Reset(), -1);
    const std::string log = output();
    EXPECT_NE(log.find("open_oakcmd: open() failed, err=2("), std::string::npos);
    EXPECT_NE(log.find("ReadRegister: device not open"), std::string::npos);
    EXPECT_NE(log.find("Reset: device not open"), std::string::npos);
}

}  // namespace
