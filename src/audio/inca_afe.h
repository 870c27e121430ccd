// The DSP's analog front end: switch, presets, microphone and output gain staircases, interface gains.
#pragma once

#include <cstdint>

#include "audio/inca_mux.h"

// The converters and amplifiers between the DSP and the handset, headset and loudspeaker. Gains are given
// in dB and turned into the hardware's codes; blocks 0x86000004, 0x86000102 and 0x86000202.
class IncaAFE : public IncaMux {
public:
    explicit IncaAFE(IncaCmd* cmd);

    void Initialize();
    int ConnectInputPin(int pin, uint32_t signal) override;
    int DisconnectInputs();
    int Activate();
    int Deactivate();
    void SetOption(bool option) { m_option = option; }
    int ApplyPresetA();
    int ApplyPresetB();
    int ApplyPresetC();
    int SetMicGain(float dB);
    int SetHoc1Gain(float dB);
    int SetGain28(float dB);
    int SetLscGain(float dB);
    int SetGain16(float dB);
    int SetIfg1(float dB);
    int SetIfg2(float dB);
    int SetFlag2(bool on);

    // The codes of the three staircases (a value on a boundary takes the lower step's code).
    static uint32_t mic_code(double dB);
    static uint32_t staircase_h(double dB);
    static uint32_t staircase_l(double dB);
    // The 15-bit interface gain code of a gain in dB (limited to 12.0397 dB).
    static uint32_t ifg_code(double dB);

private:
    int set_code(uint32_t id, uint32_t mask, uint32_t code);
    int apply_preset(uint32_t value);

    IncaCmd* m_cmd;
    bool m_option = false;
};
