// The analog front end over its three DSP blocks.
#include "audio/inca_afe.h"

#include <cmath>

#include "audio/inca_cmd.h"

namespace {

// Translates gains in dB, presets and switch settings into masked field updates of three DSP
// blocks, sent through the IncaCmd given to the constructor. Most setters pick a code with one of
// the static functions and let SetDspValue merge it into its word, leaving the other bits alone;
// DisconnectInputs edits a whole block itself. The choice made with SetOption reaches the DSP at
// the next Activate or Deactivate.
constexpr uint32_t AFE_BLOCK = 0x86000004;
constexpr uint32_t CONFIG_BLOCK = 0x86000102;
constexpr uint32_t GAIN_BLOCK = 0x86000202;
// The mask spans bits 7-4 and bit 2, so applying a preset also zeroes the microphone code and flag
// 2.
constexpr uint32_t PRESET_MASK = 0xF3BF00F7;

}  // namespace

IncaAFE::IncaAFE(IncaCmd* cmd)
    : IncaMux(3)
    , m_cmd(cmd)
{
}

void IncaAFE::Initialize()
{
    // The preset has to come first, or it would wipe the microphone gain set next.
    ApplyPresetA();
    SetMicGain(0);
    SetHoc1Gain(10);
    SetGain28(15);
    SetFlag2(false);
    SetGain16(20);
    SetLscGain(25);
    SetIfg1(8.04f);
    SetIfg2(8.04f);
    m_option = false;
}

int IncaAFE::ConnectInputPin(int pin, uint32_t signal)
{
    // Pins 1, 2 and 3 have five bits each in word 1: bits 14-10, 9-5 and 4-0.
    static const Pin_Field fields[] = {{1, 0x7C00}, {1, 0x3E0}, {1, 0x1F}};
    return connect_pin(m_cmd, AFE_BLOCK, fields, pin, signal);
}

int IncaAFE::DisconnectInputs()
{
    uint8_t block[IncaCmd::MAX_BLOCK] = {};
    if (m_cmd->ReadRegister(AFE_BLOCK, block) < 0)
        return -1;
    // Word 1 bits 14-0 are bytes 6-7 below bit 15.
    block[6] &= 0x80;
    block[7] = 0;
    return m_cmd->WriteRegister(block);
}

// Activate and Deactivate differ in bit 16; bit 15 carries the option, and bits 31-29 and 18 are
// cleared.
int IncaAFE::Activate() { return m_cmd->SetDspValue(AFE_BLOCK, 1, 0xE0078000, m_option ? 0x38000 : 0x30000, false); }

int IncaAFE::Deactivate() { return m_cmd->SetDspValue(AFE_BLOCK, 1, 0xE0078000, m_option ? 0x28000 : 0x20000, false); }

int IncaAFE::apply_preset(uint32_t value) { return m_cmd->SetDspValue(CONFIG_BLOCK, 1, PRESET_MASK, value, false); }

int IncaAFE::ApplyPresetA() { return apply_preset(0x03830002); }
int IncaAFE::ApplyPresetB() { return apply_preset(0x03B00000); }
int IncaAFE::ApplyPresetC() { return apply_preset(0x038C0001); }

uint32_t IncaAFE::mic_code(double dB)
{
    // Each step of 6 dB above 3 dB raises the code by one, up to 8 above 39 dB.
    for (uint32_t code = 8; code > 1; --code)
        if (dB > 3.0 + 6.0 * double(code - 2))
            return code;
    return 1;
}

uint32_t IncaAFE::staircase_h(double dB)
{
    // Steps of 3 dB from 1 dB down: codes 1 to 8, then 10 for the ninth step, 0 below.
    for (uint32_t step = 0; step < 9; ++step)
        if (dB > 1.0 - 3.0 * double(step))
            return step == 8 ? 10 : step + 1;
    return 0;
}

uint32_t IncaAFE::staircase_l(double dB)
{
    // Steps of 3 dB from 10 dB down: codes 1 to 14, 0 below.
    for (uint32_t step = 0; step < 14; ++step)
        if (dB > 10.0 - 3.0 * double(step))
            return step + 1;
    return 0;
}

uint32_t IncaAFE::ifg_code(double dB)
{
    // The cap keeps the code within 15 bits: 12.0397 dB gives 32766, while 12.04 dB would give
    // 32768 and spill out of the field.
    if (dB > 12.0397)
        dB = 12.0397;
    const double v = std::pow(10.0, (dB - 12.04) / 20.0) * 32768.0;
    return v > 0 ? uint32_t(v) : 0;
}

int IncaAFE::set_code(uint32_t id, uint32_t mask, uint32_t code)
{
    // The code is moved to the mask's lowest bit here, hence the final false. The mask must not be
    // zero, for which __builtin_ctz is undefined.
    return m_cmd->SetDspValue(id, 1, mask, code << __builtin_ctz(mask), false);
}

int IncaAFE::SetMicGain(float dB) { return set_code(CONFIG_BLOCK, 0xF0, mic_code(dB)); }
int IncaAFE::SetGain28(float dB) { return set_code(GAIN_BLOCK, 0xF0000000, staircase_h(dB)); }
int IncaAFE::SetLscGain(float dB) { return set_code(GAIN_BLOCK, 0x0F000000, staircase_l(dB)); }
int IncaAFE::SetHoc1Gain(float dB) { return set_code(GAIN_BLOCK, 0x00F00000, staircase_h(dB)); }
int IncaAFE::SetGain16(float dB) { return set_code(GAIN_BLOCK, 0x000F0000, staircase_l(dB)); }

int IncaAFE::SetIfg1(float dB) { return m_cmd->SetDspValue(AFE_BLOCK, 2, 0x7FFF0000, ifg_code(dB), true); }

int IncaAFE::SetIfg2(float dB) { return m_cmd->SetDspValue(AFE_BLOCK, 2, 0x00007FFF, ifg_code(dB), true); }

int IncaAFE::SetFlag2(bool on) { return m_cmd->SetDspValue(CONFIG_BLOCK, 1, 0x4, on ? 1 : 0, true); }
