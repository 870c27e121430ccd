// The DSP's automatic gain control, summation point and equalizers.
#pragma once

#include <cstdint>

#include "audio/inca_mux.h"
#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

// Automatic gain control: switch and two pins in block 0x86006602, parameters in block 0xCB06.
class IncaAGC : public IncaMux {
public:
    explicit IncaAGC(IncaCmd* cmd);

    int Initialize() { return 0; }
    int ConnectInputPin(int pin, uint32_t signal) override;
    int DisconnectInputs();
    int Activate();
    int Deactivate();
    int SetParameters(uint16_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8,
        uint8_t p9, uint16_t p10);
    int SetGainLimit(double dB);
    int SetLevel(double dB);

private:
    IncaCmd* m_cmd;
};

// Summation point: mixes up to three inputs, each with its attenuation; block 0x86006A04.
class IncaUSummation : public IncaMux {
public:
    explicit IncaUSummation(IncaCmd* cmd);

    int Initialize() { return 0; }
    int ConnectInputPin(int pin, uint32_t signal) override;
    int DisconnectInputs();
    int Activate();
    int Deactivate();
    // Input 1, 2 or 3 (any other is a programming error); positive dB attenuate.
    int SetAttenuation(int input, float dB);

private:
    IncaCmd* m_cmd;
};

// "inca_equ": enabled, maximum level 2, format flags 35.
class IncaEquDebugGroup : public HXL_Debug_Group {
public:
    IncaEquDebugGroup();
};

// Equalizer 0 or 1: a control block (bit 31 on, bits 20-16 input signal) and 18-coefficient FIR and IIR blocks.
class IncaEqualizer : public KX::KLog {
public:
    IncaEqualizer(IncaCmd* cmd, int ch);

    int Initialize() { return 0; }
    void Shutdown() { }
    int Activate();
    int Deactivate();
    int ConnectInputPin(uint32_t signal);
    int LoadCoefficients(const uint16_t fir[18], const uint16_t iir[18]);
    int ReadCoefficients(uint16_t fir[18], uint16_t iir[18]);

private:
    int change_control(uint32_t mask, uint32_t value);
    int write_coefficients(uint32_t id, const uint16_t values[18], const char* title);

    IncaCmd* m_cmd;
    int m_ch;
};
