// The phase-locked clock: a thread that polls an NTP server, reports each measured skew to the time
// service and steers the clock frequency toward the server's.
#pragma once

#include <cstdint>
#include <random>

#include "hxl/hxl_string.h"
#include "hxl/hxl_thread.h"
#include "net/ntp_packet.h"

namespace KX {
class TimeService;
}

// Low four bits of the mode: 0 sets the clock from every answer, 1 steers the frequency; with
// PLL_MODE_REPORT_ONLY the frequency is only reported.
enum : unsigned { PLL_MODE_SET_TIME = 0, PLL_MODE_STEER = 1, PLL_MODE_REPORT_ONLY = 0x10 };

// Seconds to pause after a poll: 28..32 while fewer than 16 good answers came, then cycle ± 2.
unsigned phaselock_pause(unsigned good_answers, unsigned cycle, unsigned random);

class Phaselock : public HXL_Thread {
public:
    // Reports go to the given time service (the process's one when null).
    explicit Phaselock(KX::TimeService* service = nullptr);
    ~Phaselock() override;

    // Starts polling: server name or dotted address, mode, seconds between polls once locked, and
    // the kernel frequency to start from. Throws HXL_Exception when the socket cannot be made.
    void start(const char* server, unsigned mode, unsigned cycle, int frequency);
    // Stops the thread (a sleeping or waiting thread wakes at once) and joins it.
    void stop();
    bool running() const { return running_; }

    // The clock's frequency (2^-16 ppm); throws HXL_Exception when it cannot be read.
    static int get_curr_freq();
    // Sets the frequency; a failure is traced only.
    static void set_curr_freq(int frequency);

protected:
    void execute() override;

private:
    void setup_receive();
    void setup_transmit();
    // One poll: up to three requests; true when a checked answer is in the buffer.
    bool poll_server(unsigned long poll_count);
    void send_packet();
    // Waits until the socket is readable, the wake pipe fires, or ms pass: 1, 0 (time-out), -1 (stop).
    int wait_input(int fd, int ms);
    // Sleeps the pause; false when a stop woke it.
    bool pause(unsigned seconds);
    void drain_socket();
    void on_reply();
    void process_reply(const uint8_t* packet, const Ntp_Stamp& arrival);
    void close_socket();

    KX::TimeService* service_;
    bool running_ = false;
    bool connected_ = false;
    bool bound_ = false;
    HXL_String server_;
    unsigned mode_ = PLL_MODE_STEER;
    int socket_ = -1;
    unsigned cycle_ = 600;
    uint8_t buffer_[1500];
    int frequency_ = 0;
    Ntp_Stamp request_transmit_;
    std::minstd_rand random_;
};
