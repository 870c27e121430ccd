// The DSP's two echo cancellers: acoustic (with the loudspeaker) and handset.
#pragma once

#include <cstdint>

#include "audio/inca_mux.h"

// The acoustic echo canceller: control block 0x86006704 (flags, switch, four pins) and the parameter
// blocks 0xD0 to 0xD6, which it writes whole.
class IncaAEC : public IncaMux {
public:
    explicit IncaAEC(IncaCmd* cmd);

    int Initialize();
    int ConnectInputPin(int pin, uint32_t signal) override;
    int DisconnectInputs();
    int Activate();
    int Deactivate();
    int SetFlag21(bool on);
    int SetFlag22(bool on);
    int SetFlag24(bool on);
    int SetFlag25(bool on);
    int SetFlag26(bool on);
    int SetFlag27(bool on);
    int SetFlag28(bool on);
    int SelectFlags18or22(bool select18);
    int SelectFlags17or21(bool select17);
    int SetField19(uint32_t value);

    // Levels in dB ("skp_gae", "skp_gle", "skp_att", "skp_lgar", "skp_lgax") into block 0xD012.
    int SetLevels(float gae, float gle, float att, float lgar, float lgax);
    // Adaptation settings into block 0xD306.
    int SetAdaptation(float cluef, float maxerle, float adaptdiff, float adaptlevel, uint16_t last);
    int SetBlockD6(uint8_t a, uint16_t b, uint8_t c);
    int SetBlockD5(uint16_t a);
    int SetBlockD4(uint16_t a, uint16_t b);

    // Each copies the block's data bytes (36, 8, 8, 12, 4, 4, 20) behind the header and writes the block.
    int WriteBlockD0(const void* data);
    int WriteBlockD1(const void* data);
    int WriteBlockD2(const void* data);
    int WriteBlockD3(const void* data);
    int WriteBlockD4(const void* data);
    int WriteBlockD5(const void* data);
    int WriteBlockD6(const void* data);

private:
    int set_flag(int bit, bool on);
    int write_block(uint32_t id, const void* data);

    IncaCmd* m_cmd;
};

// The handset echo canceller: control block 0x86006802 (switch, option bit 29, four pins) and its
// parameter block 0xD808.
class IncaHEC : public IncaMux {
public:
    explicit IncaHEC(IncaCmd* cmd);

    int Initialize();
    int ConnectInputPin(int pin, uint32_t signal) override;
    int DisconnectInputs();
    int Activate();
    int Deactivate();
    int ActivateWithOption(bool option);
    int WriteBlockD8(const void* data);

private:
    IncaCmd* m_cmd;
};

// Writes a parameter block whole: header `id` followed by the data bytes the id's low byte counts.
int write_parameter_block(IncaCmd* cmd, uint32_t id, const void* data);
