// The board's keypad device and LED-matrix device, owned by the hardware object.
#pragma once

#include <cstdint>

#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"

// The keypad over "/dev/keypad": reads key-press records.
class Incaip_kbd {
public:
    Incaip_kbd()
        : fd(0)
    {
    }
    ~Incaip_kbd();

    // 0, or throws HXL_Exception "Cannot open device /dev/keypad, '%s'".
    int open();
    void shutdown();
    // The key index of the next press record (release records are skipped), or a negative value when
    // no record could be read.
    int get_key();
    // The device's descriptor, readable when records or a hook change wait; -1 when closed.
    int ready_fd() const { return fd > 0 ? fd : -1; }

    int fd;
};

// The LED matrix over "/dev/ledmatrix": one LED word per phase of the patterns. Its thread sends
// phase p's word at each 250 ms boundary (boundary n shows phase (n - 1) mod 4, all LEDs on one
// clock); while the four words are alike and already shown it sleeps until a mask changes.
class Incaip_led : public HXL_Thread {
public:
    Incaip_led();
    ~Incaip_led() override;

    // 0, or throws HXL_Exception "Cannot open device /dev/ledmatrix, '%s'"; starts the thread.
    int open();
    // Stops the thread and closes the device.
    void shutdown();
    // Stores the colour mask of an LED (bit p green, bit 4 + p red of phase p) in the phase words;
    // green exists for LEDs 0..3, red for 0..5. Never waits for the thread.
    void set_led(int led, unsigned char mask);
    uint32_t phase_word(int phase) const;
    // Sends phase p's word: LED_OFF with the complement of its low 8 bits, then LED_ON with it.
    void send_phase(int phase);
    void wake() override;

    static constexpr unsigned PHASE_MS = 250;

    // The descriptor of "/dev/ledmatrix"; 0 when closed.
    int fd;

protected:
    void execute() override;

private:
    mutable HXL_Mutex mutex_;
    uint32_t words_[4];
    HXL_Condition wake_;
    bool changed_;
    bool started_;
};
