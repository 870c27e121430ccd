// The DSP module base: pin fields and the common on/off switch.
#include "audio/inca_mux.h"

#include "audio/inca_cmd.h"

// Turns pin wiring and the on/off switch into masked field writes through IncaCmd::SetDspValue,
// whose result is passed back to the caller.
IncaMux::IncaMux(int pins)
    : m_pins(new int[pins > 0 ? pins : 1]())
    , m_pin_count(pins)
{
}

IncaMux::~IncaMux() = default;

int IncaMux::connect_pin(IncaCmd* cmd, uint32_t id, const Pin_Field* fields, int pin, uint32_t signal)
{
    // Tested before the table is indexed, so pin 0 never forms fields[-1].
    if (pin < 1 || pin > m_pin_count)
        return -1;
    const Pin_Field& f = fields[pin - 1];
    return cmd->SetDspValue(id, f.word, f.mask, signal, true);
}

int IncaMux::switch_on(IncaCmd* cmd, uint32_t id) { return cmd->SetDspValue(id, 1, 0xC0000000, 0x80000000, false); }

int IncaMux::switch_off(IncaCmd* cmd, uint32_t id) { return cmd->SetDspValue(id, 1, 0xC0000000, 0, false); }
