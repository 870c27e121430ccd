// The acoustic and handset echo cancellers over their DSP blocks.
#include "audio/inca_echo.h"

#include <cmath>
#include <cstring>

#include "audio/inca_cmd.h"

namespace {

constexpr uint32_t AEC_BLOCK = 0x86006704;
constexpr uint32_t HEC_BLOCK = 0x86006802;

// Truncates toward zero to a 32-bit integer (two's complement below zero).
int32_t truncate(double v) { return int32_t(std::trunc(v)); }

}  // namespace

int write_parameter_block(IncaCmd* cmd, uint32_t id, const void* data)
{
    uint8_t block[IncaCmd::MAX_BLOCK] = {};
    const size_t bytes = (id & 0xFF) * 2;
    block[0] = uint8_t(id >> 24);
    block[1] = uint8_t(id >> 16);
    block[2] = uint8_t(id >> 8);
    block[3] = uint8_t(id);
    memcpy(block + 4, data, bytes);
    return cmd->WriteRegister(block);
}

IncaAEC::IncaAEC(IncaCmd* cmd)
    : IncaMux(4)
    , m_cmd(cmd)
{
}

int IncaAEC::Initialize()
{
    SetField19(0);
    SelectFlags18or22(false);
    SelectFlags17or21(false);
    return SetFlag26(true);
}

int IncaAEC::ConnectInputPin(int pin, uint32_t signal)
{
    static const Pin_Field fields[] = {{1, 0x3E0}, {1, 0x1F}, {2, 0x03E00000}, {2, 0x001F0000}};
    return connect_pin(m_cmd, AEC_BLOCK, fields, pin, signal);
}

int IncaAEC::DisconnectInputs()
{
    uint8_t block[IncaCmd::MAX_BLOCK] = {};
    if (m_cmd->ReadRegister(AEC_BLOCK, block) < 0)
        return -1;
    // Word 1 bits 11-0 are bytes 6-7 (low 12 bits); word 2 bits 27-16 are bytes 8-9.
    block[6] &= 0xF0;
    block[7] = 0;
    block[8] &= 0xF0;
    block[9] = 0;
    return m_cmd->WriteRegister(block);
}

int IncaAEC::Activate() { return m_cmd->SetDspValue(AEC_BLOCK, 1, 0xD0000000, 0x90000000, false); }

int IncaAEC::Deactivate() { return m_cmd->SetDspValue(AEC_BLOCK, 1, 0xD0000000, 0x10000000, false); }

int IncaAEC::set_flag(int bit, bool on)
{
    const uint32_t mask = 1u << bit;
    return m_cmd->SetDspValue(AEC_BLOCK, 1, mask, on ? mask : 0, false);
}

int IncaAEC::SetFlag21(bool on) { return set_flag(21, on); }
int IncaAEC::SetFlag22(bool on) { return set_flag(22, on); }
int IncaAEC::SetFlag24(bool on) { return set_flag(24, on); }
int IncaAEC::SetFlag25(bool on) { return set_flag(25, on); }
int IncaAEC::SetFlag26(bool on) { return set_flag(26, on); }
int IncaAEC::SetFlag27(bool on) { return set_flag(27, on); }
int IncaAEC::SetFlag28(bool on) { return set_flag(28, on); }

int IncaAEC::SelectFlags18or22(bool select18)
{
    return m_cmd->SetDspValue(AEC_BLOCK, 1, 0x440000, select18 ? 0x040000 : 0x400000, false);
}

int IncaAEC::SelectFlags17or21(bool select17)
{
    return m_cmd->SetDspValue(AEC_BLOCK, 1, 0x220000, select17 ? 0x020000 : 0x200000, false);
}

int IncaAEC::SetField19(uint32_t value) { return m_cmd->SetDspValue(AEC_BLOCK, 1, 0x180000, value, true); }

int IncaAEC::SetLevels(float gae, float gle, float att, float lgar, float lgax)
{
    uint8_t data[36] = {0x10, 0x38, 0x10, 0x06, 0xC0, 0xC4, 0x94, 0x28, 0x10, 0x28, 0x10, 0x06, 0xC0, 0xC4, 0x94, 0x28,
        0x03, 0x0C, 0x10, 0x06, 0x10, 0x06, 0xF3, 0x32, 0x20, 0x02, 0x20, 0x02, 0x2D, 0x15, 0x09, 0x13, 0x2D, 0x72,
        0x00, 0x00};
    const double k = 2.0 / (5.0 * std::log10(2.0));
    data[16] = uint8_t(truncate(double(gae) * k));
    data[22] = uint8_t(truncate(double(gle) * k));
    data[28] = uint8_t(truncate(double(att) * k));
    data[32] = uint8_t(truncate(std::pow(10.0, (double(lgar) - 12.0) / 20.0) * 128.0));
    data[33] = uint8_t(truncate(std::pow(10.0, (double(lgax) - 24.0) / 20.0) * 256.0));
    return WriteBlockD0(data);
}

int IncaAEC::SetAdaptation(float cluef, float maxerle, float adaptdiff, float adaptlevel, uint16_t last)
{
    const double k2 = 512.0 / (5.0 * std::log10(2.0));
    uint8_t data[12] = {};
    dsp_put_be16(data + 0, uint32_t(truncate(double(cluef) * k2)));
    dsp_put_be16(data + 2, uint32_t(truncate(double(maxerle) * k2)));
    dsp_put_be16(data + 4, uint32_t(truncate(double(adaptdiff) * k2)));
    dsp_put_be16(data + 6, uint32_t(truncate(-double(adaptlevel) * k2)));
    dsp_put_be16(data + 8, last);
    return WriteBlockD3(data);  // the last halfword is sent as 0
}

int IncaAEC::SetBlockD6(uint8_t a, uint16_t b, uint8_t c)
{
    uint8_t data[20] = {0x10, 0x02, 0x42, 0x42, 0x10, 0x40, 0x41, 0xFA, 0x0D, 0x0D, 0x30, 0x3E, 0x04, 0x04, 0xFA, 0x04,
        0x10, 0x07, 0x72, 0xB0};
    data[17] = a;
    dsp_put_be16(data + 18, uint32_t((b & 0x1FFF) << 3) | (c & 7u));
    return WriteBlockD6(data);
}

int IncaAEC::SetBlockD5(uint16_t a)
{
    uint8_t data[4] = {};
    dsp_put_be16(data, a);
    return WriteBlockD5(data);  // the second halfword is sent as 0
}

int IncaAEC::SetBlockD4(uint16_t a, uint16_t b)
{
    uint8_t data[4];
    dsp_put_be16(data, a);
    dsp_put_be16(data + 2, b);
    return WriteBlockD4(data);
}

int IncaAEC::WriteBlockD0(const void* data) { return write_parameter_block(m_cmd, 0xD012, data); }
int IncaAEC::WriteBlockD1(const void* data) { return write_parameter_block(m_cmd, 0xD104, data); }
int IncaAEC::WriteBlockD2(const void* data) { return write_parameter_block(m_cmd, 0xD204, data); }
int IncaAEC::WriteBlockD3(const void* data) { return write_parameter_block(m_cmd, 0xD306, data); }
int IncaAEC::WriteBlockD4(const void* data) { return write_parameter_block(m_cmd, 0xD402, data); }
int IncaAEC::WriteBlockD5(const void* data) { return write_parameter_block(m_cmd, 0xD502, data); }
int IncaAEC::WriteBlockD6(const void* data) { return write_parameter_block(m_cmd, 0xD60A, data); }

IncaHEC::IncaHEC(IncaCmd* cmd)
    : IncaMux(4)
    , m_cmd(cmd)
{
}

int IncaHEC::Initialize()
{
    ActivateWithOption(false);
    static const uint8_t defaults[16] = {
        0x6A, 0x2A, 0x44, 0x44, 0x10, 0x40, 0x40, 0x00, 0x00, 0x30, 0x44, 0x44, 0x0C, 0x10, 0x70, 0x0C};
    return WriteBlockD8(defaults);
}

int IncaHEC::ConnectInputPin(int pin, uint32_t signal)
{
    static const Pin_Field fields[] = {{1, 0x03E00000}, {1, 0x001F0000}, {1, 0x3E0}, {1, 0x1F}};
    return connect_pin(m_cmd, HEC_BLOCK, fields, pin, signal);
}

int IncaHEC::DisconnectInputs() { return m_cmd->SetDspValue(HEC_BLOCK, 1, 0x3FF03FF, 0, true); }

int IncaHEC::Activate() { return switch_on(m_cmd, HEC_BLOCK); }

int IncaHEC::Deactivate() { return switch_off(m_cmd, HEC_BLOCK); }

int IncaHEC::ActivateWithOption(bool option)
{
    return m_cmd->SetDspValue(HEC_BLOCK, 1, 0xE0000000, 0x80000000 | (option ? 0x20000000 : 0), false);
}

int IncaHEC::WriteBlockD8(const void* data) { return write_parameter_block(m_cmd, 0xD808, data); }
