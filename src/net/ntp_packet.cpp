// NTP packet layout, time-stamp conversions and answer checks.
#include "net/ntp_packet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <ctime>

#include "net/wire_bytes.h"
#include "runtime/host_lookup.h"

#ifndef KX_BUILD_DAY
// Converts NTP packets between wire bytes and Ntp_Packet, moves time stamps between timeval and
// NTP form, and decides whether a server's answer may be used. ntp_check_answer decodes the bytes
// and returns the first check that fails; ntp_verdict_format and ntp_verdict_value then turn that
// verdict into a trace line. The clock offset comes from the three stamps in the answer and the
// arrival time. The two ports are the only state that changes, and they are atomics.
#define KX_BUILD_DAY 1765584000  // 2025-12-13, for builds that do not say their day
#endif

namespace {

// The end of NTP era 0 (2036-02-07 06:28:16 UTC), where a server's seconds count of 0 (1900) lands.
constexpr int64_t kEraEnd = (int64_t(1) << 32) - NTP_UNIX_OFFSET;
// The last second taken from a server before the era's end: 2036-02-05 23:59:59 UTC. The era's last day
// and a half are refused, since a clock that counts from the era's zero (a server without time, seconds
// that wrapped) answers there, and the screen would show that day as the date.
constexpr int64_t kLastBeforeEraZero = (kEraEnd / 86400 - 1) * 86400 - 1;

std::atomic<uint16_t> server_port {123};
std::atomic<uint16_t> client_port {123};

void put_stamp(uint8_t* p, const Ntp_Stamp& s)
{
    store_be32(p, s.seconds);
    store_be32(p + 4, s.fraction);
}

Ntp_Stamp get_stamp(const uint8_t* p) { return Ntp_Stamp {load_be32(p), load_be32(p + 4)}; }

}  // namespace

uint16_t ntp_server_port() { return server_port.load(); }

uint16_t sntp_client_port() { return client_port.load(); }

void ntp_set_ports(uint16_t server, uint16_t client)
{
    server_port.store(server);
    client_port.store(client);
}

int ntp_lookup_ipv4(const char* name, uint32_t* address)
{
    // The time service's stop never waits out a silent name server.
    const std::vector<in_addr_t> found = name ? KX::LookupHost(name) : std::vector<in_addr_t>();
    // A null name and a failed lookup both arrive here as an empty list; *address is then left
    // untouched.
    if (found.empty())
        return EAI_NONAME;
    *address = ntohl(found.front());
    return 0;
}

void ntp_encode(const Ntp_Packet& p, uint8_t out[NTP_PACKET_SIZE])
{
    // The masks keep an oversized field from spilling into its neighbours. With li 0, version 3
    // and mode 3 the byte is 0x1B.
    out[0] = uint8_t((p.li & 3) << 6 | (p.version & 7) << 3 | (p.mode & 7));
    out[1] = p.stratum;
    out[2] = p.poll;
    out[3] = uint8_t(p.precision);
    store_be32(out + 4, p.root_delay);
    store_be32(out + 8, p.root_dispersion);
    store_be32(out + 12, p.reference_id);
    put_stamp(out + 16, p.reference);
    put_stamp(out + 24, p.originate);
    put_stamp(out + 32, p.receive);
    put_stamp(out + 40, p.transmit);
}

Ntp_Packet ntp_decode(const uint8_t* data)
{
    Ntp_Packet p;
    p.li = data[0] >> 6;
    p.version = (data[0] >> 3) & 7;
    p.mode = data[0] & 7;
    p.stratum = data[1];
    p.poll = data[2];
    // The cast restores the sign: byte 0xFA reads as -6.
    p.precision = int8_t(data[3]);
    p.root_delay = load_be32(data + 4);
    p.root_dispersion = load_be32(data + 8);
    p.reference_id = load_be32(data + 12);
    p.reference = get_stamp(data + 16);
    p.originate = get_stamp(data + 24);
    p.receive = get_stamp(data + 32);
    p.transmit = get_stamp(data + 40);
    return p;
}

Ntp_Stamp timeval_to_ntp(const timeval& tv)
{
    // 4294967 is 2^32 / 1000 rounded down, so even 999 ms gives 4290672033 and the product fits in
    // 32 bits.
    return Ntp_Stamp {uint32_t(tv.tv_sec) + NTP_UNIX_OFFSET, uint32_t(tv.tv_usec / 1000) * 4294967u};
}

timeval ntp_to_timeval(const Ntp_Stamp& stamp)
{
    timeval tv;
    // The subtraction wraps in 32 bits, so stamps below the offset land after the era's end:
    // seconds 0 becomes 2085978496, a day in 2036.
    tv.tv_sec = time_t(uint32_t(stamp.seconds - NTP_UNIX_OFFSET));
    tv.tv_usec = suseconds_t((uint64_t(stamp.fraction) * 1000000u) >> 32);
    return tv;
}

Ntp_Stamp ntp_stamp(const timeval& tv)
{
    uint32_t us = uint32_t(tv.tv_usec);
    // One microsecond is about 4294.9673 fraction units; 1981 / 2048 stands in for the part after
    // the point. For 500000 µs the sum is 2147000000 + 483642, six units short of one half, and at
    // 999999 µs neither product nor the sum overflows.
    return Ntp_Stamp {uint32_t(tv.tv_sec) + NTP_UNIX_OFFSET, 4294u * us + ((1981u * us) >> 11)};
}

double ntp_diff_us(const Ntp_Stamp& a, const Ntp_Stamp& b)
{
    // Both stamps as 32.32 fixed point; the difference taken modulo 2^64 and read as signed, so
    // seconds wrap as 32-bit NTP seconds do and no server-chosen value can overflow.
    const uint64_t from = uint64_t(a.seconds) << 32 | a.fraction;
    const uint64_t to = uint64_t(b.seconds) << 32 | b.fraction;
    const int64_t units = static_cast<int64_t>(to - from);
    return double(units) * (1000000.0 / 4294967296.0);
}

double ntp_clock_offset_us(const Ntp_Packet& answer, const Ntp_Stamp& arrival)
{
    // Equal delays cancel in the subtraction. With the server 2 s ahead and 0.125 s each way,
    // outward is 2.125 s and homeward -1.875 s, which gives 2 s. Unequal delays shift the result
    // by half their difference.
    const double outward = ntp_diff_us(answer.originate, answer.receive);
    const double homeward = ntp_diff_us(answer.transmit, arrival);
    return (outward - homeward) / 2;
}

int64_t ntp_earliest_time() { return KX_BUILD_DAY; }

int64_t ntp_latest_time()
{
    const int64_t earliest = ntp_earliest_time();
    // A build day past the era limit would leave no valid time at all, so the window is then
    // measured from the build day.
    return earliest <= kLastBeforeEraZero ? kLastBeforeEraZero : earliest + (int64_t(1) << 31);
}

NtpVerdict ntp_check_answer(const uint8_t* data, unsigned length, const Ntp_Stamp& request_transmit)
{
    // ntp_decode reads 48 bytes unconditionally, so this check has to come first.
    if (length < NTP_PACKET_SIZE)
        return NTP_ANSWER_SHORT;
    Ntp_Packet p = ntp_decode(data);
    if (p.version < 1 || p.version > 3)
        return NTP_ANSWER_VERSION;
    if (p.mode != 4 && p.mode != 2)
        return NTP_ANSWER_MODE;
    if (p.stratum == 0 || p.stratum >= 16)
        return NTP_ANSWER_STRATUM;
    if (p.originate != request_transmit)
        return NTP_ANSWER_ORIGINATE;
    if (p.li == 3)
        return NTP_ANSWER_UNSYNCHRONIZED;
    // Tested ahead of the range, because a zero stamp converts to a date in 2036 and would
    // otherwise be judged as a real time.
    if (p.transmit == Ntp_Stamp())
        return NTP_ANSWER_NO_TIME;
    const int64_t time = ntp_to_timeval(p.transmit).tv_sec;
    if (time < ntp_earliest_time() || time > ntp_latest_time())
        return NTP_ANSWER_TIME_RANGE;
    return NTP_ANSWER_OK;
}

const char* ntp_verdict_format(NtpVerdict verdict)
{
    switch (verdict) {
    case NTP_ANSWER_OK:
        return "resp ok\n";
    case NTP_ANSWER_SHORT:
        return "packet is too short %u\n";
    case NTP_ANSWER_VERSION:
        return "resp, invalid NTP version %d\n";
    case NTP_ANSWER_MODE:
        return "resp, invalid mode %d\n";
    case NTP_ANSWER_STRATUM:
        return "resp, invalid stratum %d\n";
    case NTP_ANSWER_ORIGINATE:
        return "resp.org != req.xmit\n";
    case NTP_ANSWER_UNSYNCHRONIZED:
        return "resp, server not synchronized (LI %d)\n";
    case NTP_ANSWER_NO_TIME:
        return "resp, no transmit time\n";
    case NTP_ANSWER_TIME_RANGE:
        return "resp, time in the year %d refused: before the program's build date or too far after it\n";
    }
    return "resp, unknown verdict\n";
}

int ntp_verdict_value(NtpVerdict verdict, const uint8_t* data, unsigned length)
{
    // The length is itself the value here, so this case is settled before the guard that protects
    // the reads of data below.
    if (verdict == NTP_ANSWER_SHORT)
        return int(length);
    if (length < NTP_PACKET_SIZE)
        return 0;
    switch (verdict) {
    case NTP_ANSWER_VERSION:
        return (data[0] >> 3) & 7;
    case NTP_ANSWER_MODE:
        return data[0] & 7;
    case NTP_ANSWER_STRATUM:
        return data[1];
    case NTP_ANSWER_UNSYNCHRONIZED:
        return data[0] >> 6;
    case NTP_ANSWER_TIME_RANGE: {
        const time_t time = ntp_to_timeval(ntp_decode(data).transmit).tv_sec;
        tm parts {};
        return gmtime_r(&time, &parts) ? parts.tm_year + 1900 : 0;
    }
    default:
        return 0;
    }
}
