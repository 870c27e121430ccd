// SNTP exchange with one server, answer checks and the round-trip correction.
#include "net/sntp_client.h"

#include <errno.h>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "net/net_ports.h"
#include "net/net_trace.h"
#include "net/ntp_packet.h"
#include "net/system_clock.h"
#include "net/udp_socket.h"
#include "runtime/power_mgr.h"

namespace {

constexpr int ANSWER_WAIT_MS = 1500;

// One 64-bit count of microseconds, so that two times can be compared and subtracted without a
// borrow between the fields.
int64_t timeval_us(const timeval& tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

// The exception ends in sntp_set_system_time, which traces it and returns false, so mode 2 never
// sets the clock.
bool sntp_anycast(uint32_t, timeval*) { throw HXL_Exception("Anycast mode is not implemented yet"); }

}  // namespace

bool sntp_check_response(const uint8_t* answer, const uint8_t* request)
{
    // Taken from the encoded request, so the comparison uses the very stamp that was sent and that
    // the server has to echo.
    const Ntp_Stamp transmit = ntp_decode(request).transmit;
    NtpVerdict verdict = ntp_check_answer(answer, NTP_PACKET_SIZE, transmit);
    if (verdict == NTP_ANSWER_OK)
        return true;
    SNTP_TRACE(HXL_DL_WARNING, ntp_verdict_format(verdict), ntp_verdict_value(verdict, answer, NTP_PACKET_SIZE));
    return false;
}

timeval sntp_correct(const timeval& server_time, const timeval& t1, const timeval& t4)
{
    timeval result = server_time;
    // When the clock stood still or was set back during the exchange, the server's time is
    // returned as it is. This also keeps the unsigned difference below from wrapping.
    if (timeval_us(t4) <= timeval_us(t1))
        return result;
    // Half the round trip stands for the way back. With t1 = 1000.2 s and t4 = 1003.2 s, d is
    // 1500000, which adds 1 s and 500000 us.
    uint64_t d = uint64_t(timeval_us(t4) - timeval_us(t1)) >> 1;
    SNTP_TRACE(HXL_DL_VERBOSE, "rtt / 2 = %lu usec\n", (unsigned long)d);
    result.tv_sec += time_t(d / 1000000);
    result.tv_usec += suseconds_t(d % 1000000);
    // Two parts below 1000000 add up to at most 1999998, so one carry is enough: 500000 + 500000
    // becomes 0 and one more second.
    if (result.tv_usec > 999999) {
        result.tv_usec -= 1000000;
        result.tv_sec += 1;
    }
    return result;
}

bool sntp_get_time(uint32_t server, timeval* result)
{
    const IP_Address local(net_ports::local_address());
    UDP_Socket socket(false, sntp_client_port(), &local);

    KX::SystemClock* clock = KX::SystemClock::instance();
    timeval t1;
    // t1 is both the stamp the answer must echo and the start of the round-trip measurement.
    clock->gettimeofday(&t1);
    Ntp_Packet request;
    // Leap indicator 3 says that the sender's clock is not synchronised; mode 3 is a client
    // request.
    request.li = 3;
    request.version = 3;
    request.mode = 3;
    request.poll = 4;
    request.transmit = timeval_to_ntp(t1);
    uint8_t request_bytes[NTP_PACKET_SIZE];
    ntp_encode(request, request_bytes);

    KX::PowerMgr::instance()->OnNetworkActivity();
    socket.sendto(server, ntp_server_port(), request_bytes, NTP_PACKET_SIZE);
    // One wait and one datagram per call: an answer that fails a check below ends the attempt.
    if (!socket.wait_readable(ANSWER_WAIT_MS)) {
        SNTP_TRACE(HXL_DL_WARNING, "timeout while waiting for response from %pa\n", server);
        return false;
    }
    uint8_t answer[NTP_PACKET_SIZE];
    uint32_t sender = 0;
    uint16_t sender_port = 0;
    unsigned count = socket.recv_from(&sender, &sender_port, answer, sizeof(answer));
    if (count == 0)
        return false;
    SNTP_TRACE(HXL_DL_VERBOSE, "%u bytes received from %pa\n", count, sender);
    if (count != NTP_PACKET_SIZE) {
        SNTP_TRACE(HXL_DL_INFO, "packet is too short %u\n", count);
        return false;
    }
    if (sender != server) {
        SNTP_TRACE(HXL_DL_WARNING, "got response from unknown server %pa (expected %pa)\n", sender, server);
        return false;
    }
    if (!sntp_check_response(answer, request_bytes))
        return false;

    // Read only once the answer is accepted; *result is written on success alone.
    timeval t4;
    clock->gettimeofday(&t4);
    *result = sntp_correct(ntp_to_timeval(ntp_decode(answer).transmit), t1, t4);
    return true;
}

bool sntp_settimeofday(const timeval& time)
{
    if (KX::SystemClock::instance()->settimeofday(&time) != 0) {
        // Saved first, because the calls that build the trace line may change errno.
        int error = errno;
        SNTP_TRACE(HXL_DL_ERROR, "settimeofday failed, %d (%s)\n", error, errno_text(error));
        return false;
    }
    return true;
}

bool sntp_set_system_time(int mode, uint32_t server)
{
    HXL_ASSERT(mode == 1 || mode == 2);
    // Nothing thrown by the exchange leaves this function; it becomes a trace line and false. The
    // && keeps the clock from being set from an unfilled `now`.
    try {
        timeval now;
        if (mode == 1)
            return sntp_get_time(server, &now) && sntp_settimeofday(now);
        return sntp_anycast(server, &now) && sntp_settimeofday(now);
    } catch (const HXL_Exception& e) {
        SNTP_TRACE(HXL_DL_WARNING, "sntp_set_system_time: HXL_Exception, %s\n", e.what());
    } catch (...) {
        SNTP_TRACE(HXL_DL_ERROR, "sntp_set_system_time: unknown exception\n");
    }
    return false;
}
