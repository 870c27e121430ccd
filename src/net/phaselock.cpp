// The phase-locked clock's thread: NTP polls, checked answers, skew reports and frequency steering.
#include "net/phaselock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "net/net_ports.h"
#include "net/net_trace.h"
#include "net/phaselock_filter.h"
#include "net/socket_error.h"
#include "net/system_clock.h"
#include "net/time_config.h"
#include "net/time_service.h"
#include "runtime/power_mgr.h"
#include "runtime/utils.h"

namespace {

// Runs a thread that polls one NTP server over UDP, measures the skew against it and steers the
// system clock's frequency. start opens the socket and launches execute, which binds, connects,
// and then repeats a poll, a report to the time service and a pause until a stop is requested.
// poll_server leaves the accepted datagram in buffer_ and the stamp it sent in request_transmit_,
// so the reply must be processed before the next poll overwrites them. An HXL_Exception thrown in
// a round ends the thread.
constexpr int TRIES = 3;
constexpr int ANSWER_WAIT_MS = 5000;
constexpr unsigned LOCK_SAMPLES = 16;
constexpr unsigned LOCKING_INTERVAL = 30;

// The value is 16.16 fixed point: 0x00010000 is one second and gives 1000000.0.
double fixed_16_16_us(uint32_t v) { return double(v) * 1000000.0 / 65536.0; }

void trace_stamp(const char* format, const Ntp_Stamp& s) { TIME_TRACE(HXL_DL_VERBOSE2, format, s.seconds, s.fraction); }

}  // namespace

// Polls come about every 30 s until 16 answers were good, then about every cycle seconds, spread
// by -2 to +2: a random of 4 with interval 30 gives 32. The arithmetic is unsigned, so cycle must
// be at least 2 or the result can wrap.
unsigned phaselock_pause(unsigned good_answers, unsigned cycle, unsigned random)
{
    unsigned interval = good_answers < LOCK_SAMPLES ? LOCKING_INTERVAL : cycle;
    return random % 5 + interval - 2;
}

Phaselock::Phaselock(KX::TimeService* service)
    : HXL_Thread("Phaselock")
    , service_(service ? service : KX::TimeService::instance())
{
}

Phaselock::~Phaselock()
{
    // The thread uses socket_, so it is joined before the socket is closed.
    if (running_)
        stop();
    close_socket();
}

void Phaselock::start(const char* server, unsigned mode, unsigned cycle, int frequency)
{
    HXL_ASSERT(!running_);
    server_ = server ? server : "";
    mode_ = mode;
    cycle_ = cycle;
    frequency_ = frequency;
    set_curr_freq(frequency);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        int error = errno;
        throw HXL_Exception("socket(): err.%d(%s)", error, errno_text(error));
    }
    // A new socket is neither bound nor connected; without this reset a restart would skip both
    // steps in execute.
    connected_ = false;
    bound_ = false;
    HXL_Thread::start();
    running_ = true;
}

// running_ records that a join is owed, not that the thread is alive. After an exception has ended
// execute, stop is still required before the next start.
void Phaselock::stop()
{
    HXL_ASSERT(running_);
    stop_and_join();
    running_ = false;
}

int Phaselock::get_curr_freq()
{
    long frequency = 0;
    // A failed read throws, as process_reply would have no frequency to steer from; a failed write
    // in set_curr_freq is only traced.
    if (KX::SystemClock::instance()->get_frequency(&frequency) != 0)
        throw HXL_Exception("get_curr_freq: adjtimex failed");
    return int(frequency);
}

void Phaselock::set_curr_freq(int frequency)
{
    if (KX::SystemClock::instance()->set_frequency(frequency) != 0)
        TIME_TRACE(HXL_DL_ERROR, "set_curr_freq: adjtimex failed");
}

void Phaselock::close_socket()
{
    if (socket_ >= 0) {
        ::close(socket_);
        // The -1 makes a repeated call harmless: execute closes the socket at its end and the
        // destructor calls this again.
        socket_ = -1;
    }
}

void Phaselock::execute()
{
    // A private generator: the spread of the poll times must not disturb the process's rand().
    random_.seed(phaselock_seed());
    unsigned good = 0;
    unsigned long polls = 0;
    try {
        while (!stop_requested()) {
            // A failed bind or connect leaves its flag false, so that step is tried again in the
            // next round. A failed name lookup throws instead and ends the thread.
            if (!bound_)
                setup_receive();
            if (bound_ && !connected_)
                setup_transmit();
            bool answered = bound_ && connected_ && poll_server(++polls);
            // poll_server also returns false when a stop interrupts its wait; leaving here keeps
            // that from being reported as a missing answer.
            if (stop_requested())
                break;
            if (answered) {
                ++good;
                on_reply();
            } else {
                service_->PllReport(false, 0, 0);
            }
            // good never goes down, so lost answers do not bring the short locking interval back.
            if (!pause(phaselock_pause(good, cycle_, unsigned(random_()))))
                break;
        }
    } catch (const HXL_Exception& e) {
        TIME_TRACE(HXL_DL_ERROR, "HXL_Exception: %s\n", e.what());
    }
    close_socket();
    TIME_TRACE(HXL_DL_INFO, "Phaselock thread stopped\n");
}

void Phaselock::setup_receive()
{
    uint32_t address = net_ports::local_address();
    TIME_TRACE(HXL_DL_INFO, "setup_receive(%pa:%d)\n", address, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    // Port 0 lets the system pick a free local port.
    local.sin_port = 0;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        int error = errno;
        TIME_TRACE(HXL_DL_ERROR, "could not bind to udp port %d: error %d(%s)\n", 0, error, errno_text(error));
        return;
    }
    bound_ = true;
}

void Phaselock::setup_transmit()
{
    const uint16_t port = ntp_server_port();
    TIME_TRACE(HXL_DL_INFO, "setup_transmit(%s:%d)\n", server_.c_str(), int(port));
    uint32_t address = 0;
    if (int error = ntp_lookup_ipv4(server_.c_str(), &address))
        throw HXL_Exception("Error %d looking up hostname %s", error, server_.c_str());
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and
    // datagrams from other sources are not delivered. The address stays in use until the next
    // start, since connected_ prevents another lookup.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        int error = errno;
        TIME_TRACE(HXL_DL_ERROR, "connect(): error %d(%s)\n", error, errno_text(error));
        return;
    }
    connected_ = true;
    if (int error = set_socket_nonblocking(socket_, 2))
        TIME_TRACE(HXL_DL_WARNING, "Initialize: setup_sock_send failed. %d(%s)\n", error, errno_text(error));
}

int Phaselock::wait_input(int fd, int ms)
{
    // The wake descriptor sits in slot 0, so passing fd -1 polls it alone and turns the call into
    // a sleep that a stop can end. The result is -1 for a stop, 1 for activity on fd and 0 when
    // time ran out.
    pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(fds, fd >= 0 ? 2 : 1, ms);
    if (n < 0) {
        int error = errno;
        if (error == EINTR)
            TIME_TRACE(HXL_DL_INFO, "EINTR received; stopping\n");
        else
            TIME_TRACE(HXL_DL_ERROR, "select: err.%d\n", error);
        // Any poll failure, a signal's EINTR included, leaves through the handler in execute and
        // ends the thread.
        throw HXL_Exception("exit Phaselock loop");
    }
    if ((fds[0].revents & POLLIN) || stop_requested())
        return -1;
    // An error event on fd counts as ready too; the recv in poll_server then collects it.
    return n > 0 ? 1 : 0;
}

// The milliseconds must fit an int, so seconds may be at most 2147483.
bool Phaselock::pause(unsigned seconds) { return wait_input(-1, int(seconds) * 1000) != -1; }

// Reads until recv fails, normally because the queue is empty; an empty datagram returns 0 and
// does not end the loop.
void Phaselock::drain_socket()
{
    // Late answers to earlier requests would otherwise be taken for this one's.
    while (::recv(socket_, buffer_, sizeof(buffer_), MSG_DONTWAIT) >= 0) { }
}

bool Phaselock::poll_server(unsigned long poll_count)
{
    for (int attempt = 1; attempt <= TRIES; ++attempt) {
        TIME_TRACE(HXL_DL_VERBOSE, "Sending NTP request...[%lu]\n", poll_count);
        drain_socket();
        send_packet();
        // The deadline is fixed per attempt, so refused datagrams use up the 5 s instead of
        // restarting it. A silent server costs about 15 s over the three attempts.
        const long long deadline = monotonic_ms() + ANSWER_WAIT_MS;
        for (;;) {
            long long left = deadline - monotonic_ms();
            if (left <= 0)
                break;
            int ready = wait_input(socket_, int(left));
            if (ready < 0)
                return false;
            if (ready == 0)
                break;
            ssize_t n = ::recv(socket_, buffer_, sizeof(buffer_), MSG_DONTWAIT);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    TIME_TRACE(HXL_DL_VERBOSE2, "recvfrom error\n");
                continue;
            }
            // A datagram that fills the whole buffer may have been cut off, so it is dropped like
            // an empty one.
            if (n < 1 || n >= ssize_t(sizeof(buffer_))) {
                TIME_TRACE(HXL_DL_WARNING, "Ooops. pack_len=%d\n", int(n));
                continue;
            }
            // Only a checked answer to this request may steer the clock.
            NtpVerdict verdict = ntp_check_answer(buffer_, unsigned(n), request_transmit_);
            if (verdict != NTP_ANSWER_OK) {
                TIME_TRACE(
                    HXL_DL_WARNING, ntp_verdict_format(verdict), ntp_verdict_value(verdict, buffer_, unsigned(n)));
                continue;
            }
            return true;
        }
        TIME_TRACE(HXL_DL_VERBOSE, "Resending...[%d]\n", attempt);
    }
    return false;
}

void Phaselock::send_packet()
{
    timeval now;
    // on_reply reads the same clock for the arrival; mixing two clocks would put their difference
    // into the skew.
    service_->GetTimeOfDayNoSkew(&now);
    Ntp_Packet request;
    request.version = 3;
    request.mode = 3;
    request.poll = 4;
    request.precision = -6;
    request.root_delay = 0x00010000;
    request.root_dispersion = 0x00010000;
    request.transmit = ntp_stamp(now);
    // The server echoes this stamp as originate, and ntp_check_answer compares the two. Each
    // attempt replaces it, so a late answer to the previous attempt is normally refused.
    request_transmit_ = request.transmit;
    uint8_t bytes[NTP_PACKET_SIZE];
    ntp_encode(request, bytes);
    KX::PowerMgr::instance()->OnNetworkActivity();
    // A failed send is not passed on: poll_server waits out the attempt and sends again.
    if (::send(socket_, bytes, sizeof(bytes), MSG_NOSIGNAL) != ssize_t(sizeof(bytes))) {
        int error = errno;
        TIME_TRACE(HXL_DL_VERBOSE2, "send: error %d(%s)\n", error, errno_text(error));
    }
}

void Phaselock::on_reply()
{
    timeval now;
    service_->GetTimeOfDayNoSkew(&now);
    process_reply(buffer_, ntp_stamp(now));
}

void Phaselock::process_reply(const uint8_t* data, const Ntp_Stamp& arrival)
{
    const Ntp_Packet p = ntp_decode(data);
    // The low four bits of mode_ choose the action; PLL_MODE_REPORT_ONLY is tested apart from
    // them.
    if ((mode_ & 0x0F) == PLL_MODE_SET_TIME) {
        const uint32_t f = p.transmit.fraction;
        timeval tv;
        tv.tv_sec = time_t(uint32_t(p.transmit.seconds - NTP_UNIX_OFFSET));
        // Scales the fraction to microseconds with shifts and one small multiplication. For
        // 0x80000000 this is 524288 - 759 * 32 = 500000, and the largest fraction gives 999999,
        // still a valid tv_usec.
        tv.tv_usec = suseconds_t(int64_t(f >> 12) - 759 * int64_t(((f >> 10) + 32768) >> 16));
        if (KX::SystemClock::instance()->settimeofday(&tv) != 0)
            throw HXL_Exception("settimeofday");
        TIME_TRACE(HXL_DL_INFO, "set time to %lu.%.6lu\n", (unsigned long)tv.tv_sec, (unsigned long)tv.tv_usec);
    }
    if (net_trace_enabled<TimeDebugGroup>(HXL_DL_VERBOSE2)) {
        TIME_TRACE(HXL_DL_VERBOSE2, "LI=%d  VN=%d  Mode=%d  Stratum=%d  Poll=%d  Precision=%d\n", p.li, p.version,
            p.mode, p.stratum, p.poll, p.precision);
        TIME_TRACE(HXL_DL_VERBOSE2, "Delay=%.1f  Dispersion=%.1f  Refid=%u.%u.%u.%u\n", fixed_16_16_us(p.root_delay),
            fixed_16_16_us(p.root_dispersion), p.reference_id >> 24, (p.reference_id >> 16) & 0xFF,
            (p.reference_id >> 8) & 0xFF, p.reference_id & 0xFF);
        trace_stamp("Reference %u.%.10u\n", p.reference);
        trace_stamp("Originate %u.%.10u\n", p.originate);
        trace_stamp("Receive   %u.%.10u\n", p.receive);
        trace_stamp("Transmit  %u.%.10u\n", p.transmit);
        trace_stamp("Our recv  %u.%.10u\n", arrival);
    }
    // Elapsed is the round trip on our clock and stall the time the server held the request. Their
    // difference is the delay of the path: 0.3125 s less 0.0625 s leaves 0.25 s.
    const double elapsed = ntp_diff_us(p.originate, arrival);
    const double stall = ntp_diff_us(p.receive, p.transmit);
    const int current = get_curr_freq();
    const double skew = ntp_clock_offset_us(p, arrival);
    TIME_TRACE(HXL_DL_VERBOSE2, "Total elapsed: %12.2f\n", elapsed);
    TIME_TRACE(HXL_DL_VERBOSE2, "Server stall:  %12.2f\n", stall);
    TIME_TRACE(HXL_DL_VERBOSE2, "Slop:          %12.2f\n", elapsed - stall);
    TIME_TRACE(HXL_DL_VERBOSE2, "Skew:          %12.2f\n", skew);

    // Starts from the current frequency, so modes that do not steer still report a true value.
    int frequency = current;
    if ((mode_ & 0x0F) == PLL_MODE_STEER) {
        if (!(mode_ & PLL_MODE_REPORT_ONLY)) {
            frequency = Phaselock_Filter::process_filter().update(
                arrival.seconds, skew, fixed_16_16_us(p.root_dispersion), current);
            TIME_TRACE(HXL_DL_VERBOSE2, "New freq.:     %12d\n\n", frequency);
            // An unchanged result needs no write to the system clock.
            if (frequency != current)
                set_curr_freq(frequency);
        } else {
            TIME_TRACE(HXL_DL_VERBOSE2, "Cur.freq.:     %12d  \n\n", current);
        }
    }
    frequency_ = frequency;
    service_->PllReport(true, skew, frequency);
}
