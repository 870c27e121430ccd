// The keypad and LED-matrix devices: key record reads, phase words and the LED thread with its phase timer.
#include "board/incaip_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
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
    , timer_fd_(-1)
    , ticking_(false)
    , epoch_(0)
    , next_(0)
    , shown_(false)
    , shown_word_(0)
    , started_(false)
{
}

Incaip_led::~Incaip_led()
{
    if (started_ && !is_stopped())
        stop_and_join();
    if (timer_fd_ >= 0)
        ::close(timer_fd_);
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
    if (timer_fd_ < 0)
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0) {
        const int error = errno;
        dev_close(fd);
        fd = 0;
        throw HXL_Exception("Cannot create the LED phase timer, '%s'", errno_text(error));
    }
    // The log hears of the device, not the user's terminal (stdout would print it at the exit).
    std::fprintf(stderr, "Device /dev/ledmatrix opened.\n");
    started_ = true;
    start();
    return 0;
}

void Incaip_led::shutdown()
{
    if (started_ && !is_stopped())
        stop_and_join();
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        ticking_ = false;
    }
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
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (int p = 0; p < 4; ++p) {
        const unsigned v = unsigned(mask) >> p;
        uint32_t w = words_[p];
        if (led < 4)
            w = (w & ~(1u << led)) | ((v & 1u) << led);
        if (led < 6)
            w = (w & ~(1u << (4 + led))) | (((v >> 4) & 1u) << (4 + led));
        hxl_atomic_store(&words_[p], w);
    }
    if (ticking_) {
        const unsigned now = now_ms();
        plan(now, first_ahead(now));
    }
}

uint32_t Incaip_led::phase_word(int phase) const { return hxl_atomic_load(const_cast<uint32_t*>(&words_[phase & 3])); }

void Incaip_led::send_phase(int phase) { send_word(phase_word(phase)); }

void Incaip_led::send_word(uint32_t w)
{
    if (dev_ioctl(fd, board_req::LED_OFF, reinterpret_cast<void*>(uintptr_t(~w & 0xFF))) != 0)
        perror("LED_OFF ioctl error");
    if (dev_ioctl(fd, board_req::LED_ON, reinterpret_cast<void*>(uintptr_t(w))) != 0)
        perror("LED_ON ioctl error");
}

bool Incaip_led::settled() const
{
    for (int p = 1; p < 4; ++p)
        if (words_[p] != words_[0])
            return false;
    return shown_ && shown_word_ == words_[0];
}

void Incaip_led::set_timer(unsigned n, unsigned now)
{
    next_ = n;
    itimerspec spec = {};
    if (n != 0) {
        // A zero time would stop the timer: a boundary already due expires at once.
        const long ns = std::max(1L, long(ms_until(epoch_ + n * PHASE_MS, now)) * 1000000L);
        spec.it_value.tv_sec = ns / 1000000000L;
        spec.it_value.tv_nsec = ns % 1000000000L;
    }
    if (timerfd_settime(timer_fd_, 0, &spec, nullptr) != 0)
        perror("LED timer error");
}

unsigned Incaip_led::first_ahead(unsigned now) const { return (now - epoch_) / PHASE_MS + 1; }

void Incaip_led::plan(unsigned now, unsigned ahead)
{
    if (settled()) {
        if (next_ != 0)
            set_timer(0, now);
    } else if (next_ == 0) {
        set_timer(ahead, now);
    }
}

void Incaip_led::execute()
{
    pthread_setname_np(pthread_self(), "kx_led");
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        epoch_ = now_ms();
        ticking_ = true;
        plan(epoch_, 1);
    }
    while (!stop_requested()) {
        const unsigned now = now_ms();
        unsigned due = 0;  // the boundary to show now
        {
            HXL_Guard<HXL_Mutex> guard(mutex_);
            const int late = next_ != 0 ? int(now - (epoch_ + next_ * PHASE_MS)) : -1;
            if (late > int(PHASE_MS)) {
                // After a stretch without running the next boundary is the first one still ahead.
                set_timer(first_ahead(now), now);
            } else if (late >= 0) {
                due = next_;
                next_ = 0;
            }
        }
        if (due != 0) {
            const uint32_t w = phase_word(int((due - 1) % 4));
            send_word(w);
            HXL_Guard<HXL_Mutex> guard(mutex_);
            shown_ = true;
            shown_word_ = w;
            plan(now, due + 1);
            continue;
        }
        pollfd fds[2] = {{timer_fd_, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            perror("LED poll error");
            break;
        }
        uint64_t expirations;
        if (fds[0].revents & POLLIN)
            while (read(timer_fd_, &expirations, sizeof expirations) > 0) { }
        unsigned char bytes[16];
        if (fds[1].revents & POLLIN)
            while (read(wake_fd(), bytes, sizeof bytes) > 0) { }
    }
}
