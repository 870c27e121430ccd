// Common base of the DSP modules whose inputs are wired to signal numbers through pin fields.
#pragma once

#include <cstdint>
#include <memory>

class IncaCmd;

// A DSP module with input pins: each pin is a 5-bit signal field of the module's control block, written
// through the command channel. Signal 0 leaves a pin unconnected.
class IncaMux {
public:
    explicit IncaMux(int pins);
    virtual ~IncaMux();
    IncaMux(const IncaMux&) = delete;
    IncaMux& operator=(const IncaMux&) = delete;

    // Pins are numbered from 1; a pin outside 1 .. pin count returns -1 and sends nothing.
    virtual int ConnectInputPin(int pin, uint32_t signal) = 0;
    int pin_count() const { return m_pin_count; }

protected:
    // Where one pin's signal field lives: word of the control block and the field's mask.
    struct Pin_Field {
        int word;
        uint32_t mask;
    };
    // Writes the signal into the field of `pin` (fields[pin - 1]) of block `id`.
    int connect_pin(IncaCmd* cmd, uint32_t id, const Pin_Field* fields, int pin, uint32_t signal);
    // The usual switch in the top bits of word 1: on is bit 31 set and bit 30 clear, off both clear.
    static int switch_on(IncaCmd* cmd, uint32_t id);
    static int switch_off(IncaCmd* cmd, uint32_t id);

private:
    std::unique_ptr<int[]> m_pins;
    int m_pin_count;
};
