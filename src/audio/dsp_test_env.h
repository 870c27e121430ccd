// Test fixture of the DSP driver: the support library over a fresh simulated DSP, with pauses counted, not taken.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/inca_cmd.h"
#include "runtime/runtime_test_library.h"
#include "sim/sim_board.h"
#include "sim/sim_dsp.h"

class Dsp_Test : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        sim::set_board_root(folder_.path().c_str());
        ASSERT_TRUE(sim::add_dsp_devices());
        paused_ms = 0;
        IncaCmd::pause_ms = [](unsigned ms) {
            paused_ms += ms;
            return 0;
        };
    }
    void TearDown() override
    {
        IncaCmd::pause_ms = nullptr;
        IncaCmd::firmware_file = "inca_dsp.bin";
        sim::reset_dsp();
        sim::set_board_root("board");
        Runtime_Test::TearDown();
    }

    // Points the firmware download at a two-byte image "fw" in the test's folder.
    void write_firmware()
    {
        IncaCmd::firmware_file = folder_.path() + "/inca_dsp.bin";
        const int fd = open(IncaCmd::firmware_file.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "fw", 2), 2);
        close(fd);
    }
    // A block as the DSP stores it: header word then the 32-bit data words, all big-endian.
    static std::vector<uint8_t> block(uint32_t header, std::vector<uint32_t> words)
    {
        std::vector<uint8_t> b;
        words.insert(words.begin(), header);
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                b.push_back(uint8_t(w >> (24 - 8 * i)));
        b.resize((header & 0xFF) * 2 + 4);
        return b;
    }
    // Word k (k >= 1) of the block the DSP holds.
    static uint32_t dsp_word(uint32_t id, int k)
    {
        const std::vector<uint8_t> b = sim::dsp_block(id);
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | (size_t(4 * k + i) < b.size() ? b[4 * k + i] : 0);
        return w;
    }

    static inline unsigned paused_ms = 0;
    Test_Folder folder_ {"kx7_dsp"};
};
