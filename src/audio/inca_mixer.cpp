// The automatic gain control, summation point and equalizers over their DSP blocks.
#include "audio/inca_mixer.h"

#include <cmath>

#include "audio/inca_cmd.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"

namespace {

constexpr uint32_t AGC_BLOCK = 0x86006602;
constexpr uint32_t AGC_PARAMETERS = 0xCB06;
constexpr uint32_t USUM_BLOCK = 0x86006A04;

// Reads block `id`, lets `change` edit its bytes and writes it back; -1 when the read fails.
template <class F> int read_change_write(IncaCmd* cmd, uint32_t id, F change)
{
    uint8_t block[IncaCmd::MAX_BLOCK] = {};
    if (cmd->ReadRegister(id, block) < 0)
        return -1;
    change(block);
    return cmd->WriteRegister(block);
}

}  // namespace

IncaAGC::IncaAGC(IncaCmd* cmd)
    : IncaMux(2)
    , m_cmd(cmd)
{
}

int IncaAGC::ConnectInputPin(int pin, uint32_t signal)
{
    static const Pin_Field fields[] = {{1, 0x03E00000}, {1, 0x001F0000}};
    return connect_pin(m_cmd, AGC_BLOCK, fields, pin, signal);
}

int IncaAGC::DisconnectInputs() { return m_cmd->SetDspValue(AGC_BLOCK, 1, 0x3FF0000, 0, true); }

int IncaAGC::Activate() { return switch_on(m_cmd, AGC_BLOCK); }

int IncaAGC::Deactivate() { return switch_off(m_cmd, AGC_BLOCK); }

int IncaAGC::SetParameters(uint16_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7,
    uint8_t p8, uint8_t p9, uint16_t p10)
{
    return read_change_write(m_cmd, AGC_PARAMETERS, [&](uint8_t* b) {
        dsp_put_be16(b + 4, p1);
        dsp_put_be16(b + 6, uint32_t(p2) << 8 | p3);
        dsp_put_be16(b + 8, uint32_t(p4) << 8 | p5);
        dsp_put_be16(b + 10, uint32_t(p6) << 8 | p7);
        dsp_put_be16(b + 12, uint32_t(p8) << 8 | p9);
        dsp_put_be16(b + 14, p10 | 0x80u);
    });
}

int IncaAGC::SetGainLimit(double dB)
{
    dB = std::fmin(std::fmax(dB, 0.0), 96.0);
    const uint32_t v = uint32_t(std::pow(10.0, -dB / 20.0) * 32768.0);
    return read_change_write(m_cmd, AGC_PARAMETERS, [&](uint8_t* b) { dsp_put_be16(b + 4, v); });
}

int IncaAGC::SetLevel(double dB)
{
    dB = std::fmin(std::fmax(dB, -50.0), 0.0);
    const uint32_t high = dB > -25.0 ? uint32_t(std::pow(10.0, (dB + 42.14) / 20.0))
                                     : uint32_t(std::pow(10.0, (dB + 66.22) / 20.0) + 128.0);
    return read_change_write(m_cmd, AGC_PARAMETERS, [&](uint8_t* b) { b[6] = uint8_t(high); });
}

IncaUSummation::IncaUSummation(IncaCmd* cmd)
    : IncaMux(3)
    , m_cmd(cmd)
{
}

int IncaUSummation::ConnectInputPin(int pin, uint32_t signal)
{
    static const Pin_Field fields[] = {{1, 0x7C00}, {1, 0x3E0}, {1, 0x1F}};
    return connect_pin(m_cmd, USUM_BLOCK, fields, pin, signal);
}

int IncaUSummation::DisconnectInputs()
{
    return read_change_write(m_cmd, USUM_BLOCK, [](uint8_t* b) {
        b[6] &= 0x80;
        b[7] = 0;
    });
}

int IncaUSummation::Activate() { return switch_on(m_cmd, USUM_BLOCK); }

int IncaUSummation::Deactivate() { return switch_off(m_cmd, USUM_BLOCK); }

int IncaUSummation::SetAttenuation(int input, float dB)
{
    uint32_t mask = 0;
    switch (input) {
    case 1:
        mask = 0xFF000000;
        break;
    case 2:
        mask = 0x00FF0000;
        break;
    case 3:
        mask = 0x0000FF00;
        break;
    default:
        HXL_ASSERT(false);
    }
    const double att = dB < 0.034f ? 0.034 : double(dB);
    const uint32_t v = uint32_t(std::pow(10.0, -att / 20.0) * 255.0);
    return m_cmd->SetDspValue(USUM_BLOCK, 2, mask, v, true);
}

IncaEquDebugGroup::IncaEquDebugGroup()
    : HXL_Debug_Group("inca_equ", true, HXL_DL_INFO, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

IncaEqualizer::IncaEqualizer(IncaCmd* cmd, int ch)
    : KX::KLog(HXL_Singleton<IncaEquDebugGroup>::instance())
    , m_cmd(cmd)
    , m_ch(ch)
{
}

int IncaEqualizer::change_control(uint32_t mask, uint32_t value)
{
    const uint32_t id = m_ch ? 0x6102 : 0x6002;
    return read_change_write(m_cmd, id,
               [&](uint8_t* b) {
                   uint32_t w = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
                   w = (w & ~mask) | (value & mask);
                   dsp_put_be16(b + 4, w >> 16);
                   dsp_put_be16(b + 6, w);
               }) < 0
        ? -1
        : 0;
}

int IncaEqualizer::Activate()
{
    KX_DEBG("Activate");
    return change_control(0x80000000, 0x80000000);
}

int IncaEqualizer::Deactivate() { return change_control(0x80000000, 0); }

int IncaEqualizer::ConnectInputPin(uint32_t signal)
{
    KX_DEBG("ConnectInputPin: %d", int(signal));
    return change_control(0x001F0000, signal << 16);
}

int IncaEqualizer::write_coefficients(uint32_t id, const uint16_t values[18], const char* title)
{
    uint8_t block[4 + 36] = {0, 0, uint8_t(id >> 8), uint8_t(id)};
    for (int i = 0; i < 18; ++i) {
        KX_DEBG(title, values[i]);
        dsp_put_be16(block + 4 + 2 * i, values[i]);
    }
    return m_cmd->WriteRegister(block) < 0 ? -1 : 0;
}

int IncaEqualizer::LoadCoefficients(const uint16_t fir[18], const uint16_t iir[18])
{
    if (write_coefficients(m_ch ? 0xC312 : 0xC112, fir, "fir 0x%x") < 0)
        return -1;
    return write_coefficients(m_ch ? 0xC212 : 0xC012, iir, "iir 0x%x");
}

int IncaEqualizer::ReadCoefficients(uint16_t fir[18], uint16_t iir[18])
{
    uint8_t block[IncaCmd::MAX_BLOCK];
    if (m_cmd->ReadRegister(m_ch ? 0xC312 : 0xC112, block) < 0)
        return -1;
    for (int i = 0; i < 18; ++i)
        fir[i] = dsp_get_be16(block + 4 + 2 * i);
    if (m_cmd->ReadRegister(m_ch ? 0xC212 : 0xC012, block) < 0)
        return -1;
    for (int i = 0; i < 18; ++i)
        iir[i] = dsp_get_be16(block + 4 + 2 * i);
    return 0;
}
