// NTP packets (RFC 4330 layout), time-stamp conversions and the checks an answer passes before it is used.
#pragma once

#include <sys/time.h>

#include <cstdint>

constexpr uint32_t NTP_UNIX_OFFSET = 2208988800u;  // seconds from 1900 to 1970
constexpr unsigned NTP_PACKET_SIZE = 48;

// A 64-bit NTP time stamp: seconds since 1900 and a binary fraction of a second.
struct Ntp_Stamp {
    uint32_t seconds = 0;
    uint32_t fraction = 0;

    bool operator==(const Ntp_Stamp& o) const { return seconds == o.seconds && fraction == o.fraction; }
    bool operator!=(const Ntp_Stamp& o) const { return !(*this == o); }
};

// The fields of an NTP packet.
struct Ntp_Packet {
    uint8_t li = 0;
    uint8_t version = 0;
    uint8_t mode = 0;
    uint8_t stratum = 0;
    uint8_t poll = 0;
    int8_t precision = 0;
    uint32_t root_delay = 0;
    uint32_t root_dispersion = 0;
    uint32_t reference_id = 0;
    Ntp_Stamp reference;
    Ntp_Stamp originate;
    Ntp_Stamp receive;
    Ntp_Stamp transmit;
};

// UDP ports of NTP: the servers' (123) and the one the SNTP client binds (123). Tests move them.
uint16_t ntp_server_port();
uint16_t sntp_client_port();
void ntp_set_ports(uint16_t server_port, uint16_t client_port);

// Looks a name or dotted address up as IPv4 (host order); 0, or the resolver's error number.
int ntp_lookup_ipv4(const char* name, uint32_t* address);

// Writes the 48 bytes of a packet in network order.
void ntp_encode(const Ntp_Packet& packet, uint8_t out[NTP_PACKET_SIZE]);
// Reads the first 48 bytes; the caller has checked the length.
Ntp_Packet ntp_decode(const uint8_t* data);

// Seconds + 2208988800, fraction = (µs / 1000) × 4294967: millisecond resolution.
Ntp_Stamp timeval_to_ntp(const timeval& tv);
// Seconds - 2208988800 (mod 2^32), µs = (fraction × 1000000) >> 32.
timeval ntp_to_timeval(const Ntp_Stamp& stamp);
// Seconds + 2208988800, fraction = 4294 × µs + ((1981 × µs) >> 11): microsecond resolution.
Ntp_Stamp ntp_stamp(const timeval& tv);
// Time from a to b in microseconds.
double ntp_diff_us(const Ntp_Stamp& a, const Ntp_Stamp& b);
// How far the server's clock is ahead of ours, in microseconds, from an answer and the time it arrived:
// ((receive - originate) + (transmit - arrival)) / 2. Negative when the server is behind.
double ntp_clock_offset_us(const Ntp_Packet& answer, const Ntp_Stamp& arrival);

// Result of checking an answer against the request it should answer.
enum NtpVerdict {
    NTP_ANSWER_OK,
    NTP_ANSWER_SHORT,  // fewer than 48 bytes
    NTP_ANSWER_VERSION,  // version outside 1..3
    NTP_ANSWER_MODE,  // neither server (4) nor symmetric passive (2)
    NTP_ANSWER_STRATUM,  // 0 (kiss-o'-death, unsynchronised) or 16 and above
    NTP_ANSWER_ORIGINATE,  // does not echo the request's transmit time stamp
    NTP_ANSWER_UNSYNCHRONIZED,  // leap indicator 3: the server's clock is not set
    NTP_ANSWER_NO_TIME,  // transmit time stamp zero
    NTP_ANSWER_TIME_RANGE,  // transmit time before ntp_earliest_time or after ntp_latest_time
};

// The times (Unix seconds) an answer may give: from the first second of the program's build day up to
// 2036-02-05 23:59:59 UTC for builds before it (NTP era 0 ends on 2036-02-07 06:28:16 UTC, where a clock
// that counts from the era's zero answers: the days of the wrap are refused), or 68 years after the
// build day for later ones.
int64_t ntp_earliest_time();
int64_t ntp_latest_time();

// Checks an answer of `length` bytes: length, version, mode, stratum, originate, leap indicator and
// transmit time (present, then within the times above), in that order.
NtpVerdict ntp_check_answer(const uint8_t* data, unsigned length, const Ntp_Stamp& request_transmit);
// Trace text of a refusal; its one %d (where present) takes ntp_verdict_value.
const char* ntp_verdict_format(NtpVerdict verdict);
int ntp_verdict_value(NtpVerdict verdict, const uint8_t* data, unsigned length);
