// The keypad and LED-matrix devices: key record reads, phase words and the LED thread.
#include "board/incaip_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board_wait.h"
#include "board/hardware.h"
#include "board/kernel_settings.h"
#include "hxl/hxl_exception.h"
#include "runtime/kx_time.h"
#include "sim/board_requests.h"
#include "sim/sim_board.h"

Incaip_kbd::~Incaip_kbd() { hardware_trace(HXL_DL_VERBOSE, "Incaip_kbd: after destructor\n"); }

int Incaip_kbd::open()
{
    fd = dev_open("/dev/keypad", O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        fd = 0;
        hardware_trace(HXL_DL_ERROR, "open('/dev/keypad') failed, errno = %d (%s)\n", error, errno_text(error));
        throw HXL_Exception("Cannot open device /dev/keypad, '%s'", errno_text(error));
    }
    hardware_trace(HXL_DL_INFO, "Device /dev/keypad opened.\n");
    return 0;
}

void Incaip_kbd::shutdown()
{
    if (fd != 0) {
        dev_close(fd);
        fd = 0;
    }
    hardware_trace(HXL_DL_INFO, "Incaip_kbd: after shutdown\n");
}

int Incaip_kbd::get_key()
{
    if (fd <= 0)
        return -1;
    for (;;) {
        pollfd p = {fd, POLLIN | POLLPRI, 0};
        const int ready = poll(&p, 1, 1);
        if (ready < 0)
            return ready;
        unsigned char record[board_req::KEY_RECORD_SIZE];
        const int result = dev_ioctl(fd, board_req::KEYPAD_READ, record);
        if (result != 0)
            return result < 0 ? result : -1;
        const int index = (signed char)record[board_req::KEY_RECORD_INDEX];
        int32_t state;
        memcpy(&state, record + board_req::KEY_RECORD_STATE, sizeof state);
        // A release ends this read with no key held, so the next press (even of the same key) is
        // seen as a new one.
        if (state != board_req::KEY_PRESSED)
            return -1;
        hardware_trace(HXL_DL_VERBOSE2, "key %i %s\n", index, "pressed");
        return index;
    }
}

Incaip_led::Incaip_led()
    : HXL_Thread("")
    , fd(0)
    , words_()
    , changed_(false)
    , started_(false)
{
}

Incaip_led::~Incaip_led()
{
    if (started_ && !is_stopped())
        stop_and_join();
    hardware_trace(HXL_DL_VERBOSE, "Incaip_led: after destructor\n");
}

int Incaip_led::open()
{
    fd = dev_open("/dev/ledmatrix", O_WRONLY);
    if (fd < 0) {
        const int error = errno;
        fd = 0;
        hardware_trace(HXL_DL_ERROR, "open('/dev/ledmatrix') failed, errno = %d (%s)\n", error, errno_text(error));
        throw HXL_Exception("Cannot open device /dev/ledmatrix, '%s'", errno_text(error));
    }
    printf("Device /dev/ledmatrix opened.\n");
    started_ = true;
    start();
    return 0;
}

void Incaip_led::shutdown()
{
    if (started_ && !is_stopped())
        stop_and_join();
    if (fd != 0) {
        dev_close(fd);
        fd = 0;
    }
    hardware_trace(HXL_DL_INFO, "Incaip_led: after shutdown\n");
}

void Incaip_led::set_led(int led, unsigned char mask)
{
    if (led < 0)
        return;
    bool changed = false;
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        for (int p = 0; p < 4; ++p) {
            const unsigned v = unsigned(mask) >> p;
            uint32_t w = words_[p];
            if (led < 4)
                w = (w & ~(1u << led)) | ((v & 1u) << led);
            if (led < 6)
                w = (w & ~(1u << (4 + led))) | (((v >> 4) & 1u) << (4 + led));
            changed = changed || w != words_[p];
            hxl_atomic_store(&words_[p], w);
        }
    }
    // A mask the LED already shows leaves the thread asleep.
    if (changed)
        wake();
}

uint32_t Incaip_led::phase_word(int phase) const { return hxl_atomic_load(const_cast<uint32_t*>(&words_[phase & 3])); }

void Incaip_led::send_phase(int phase)
{
    const uint32_t w = phase_word(phase);
    if (dev_ioctl(fd, board_req::LED_OFF, reinterpret_cast<void*>(uintptr_t(~w & 0xFF))) != 0)
        perror("LED_OFF ioctl error");
    if (dev_ioctl(fd, board_req::LED_ON, reinterpret_cast<void*>(uintptr_t(w))) != 0)
        perror("LED_ON ioctl error");
}

void Incaip_led::wake()
{
    // A change already pending is picked up by the wake-up under way; the signal goes after the lock is
    // given up, so that the thread does not wake into a held lock.
    wake_.lock();
    const bool pending = changed_;
    changed_ = true;
    wake_.unlock();
    if (!pending)
        wake_.signal();
}

void Incaip_led::execute()
{
    pthread_setname_np(pthread_self(), "kx_led");
    const unsigned epoch = now_ms();
    unsigned boundary = 1;  // the next boundary to show
    bool shown = false;  // the device shows the word that every phase holds
    uint32_t shown_word = 0;
    while (!stop_requested()) {
        const unsigned now = now_ms();
        const unsigned due = epoch + boundary * PHASE_MS;
        const uint32_t w = phase_word(int((boundary - 1) % 4));
        bool alike = true;
        for (int p = 1; p < 4; ++p)
            alike = alike && phase_word(p) == phase_word(0);
        int wait_ms;
        if (alike && shown && shown_word == w) {
            wait_ms = -1;
        } else if (int(now - due) >= 0) {
            send_phase(int((boundary - 1) % 4));
            shown = true;
            shown_word = w;
            ++boundary;
            continue;
        } else {
            wait_ms = int(due - now);
        }
        wake_.lock();
        if (!changed_ && !stop_requested())
            board_wait(wake_, wait_ms);
        changed_ = false;
        wake_.unlock();
        // After an idle stretch the next boundary is the first one still ahead.
        const unsigned later = now_ms();
        if (int(later - (epoch + boundary * PHASE_MS)) > int(PHASE_MS))
            boundary = (later - epoch) / PHASE_MS + 1;
    }
}
