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
// clock); while the device shows what the four words hold it sleeps without a deadline. A boundary is
// kept on a timer the thread waits on and a mask change sets or stops: a pattern set and taken back
// between two boundaries (a call rung and cancelled at once) wakes no thread.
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

    static constexpr unsigned PHASE_MS = 250;

    // The descriptor of "/dev/ledmatrix"; 0 when closed.
    int fd;

protected:
    void execute() override;

private:
    void send_word(uint32_t w);
    // With mutex_ held: the device shows what every phase word holds.
    bool settled() const;
    // With mutex_ held: the timer set for boundary n (0: stopped).
    void set_timer(unsigned n, unsigned now);
    // The first boundary after now.
    unsigned first_ahead(unsigned now) const;
    // With mutex_ held: the timer set for boundary `ahead` when the device has a change to show and
    // none is set, stopped when it has none.
    void plan(unsigned now, unsigned ahead);

    mutable HXL_Mutex mutex_;
    uint32_t words_[4];
    int timer_fd_;
    bool ticking_;  // the thread runs and the timer follows the words
    unsigned epoch_;  // boundary n is due at epoch_ + n * PHASE_MS
    unsigned next_;  // the boundary the timer is set for, 0 when stopped
    bool shown_;  // the device shows shown_word_ in every phase
    uint32_t shown_word_;
    bool started_;
};
