// Tests of NTP time-stamp conversions, packet layout and the answer checks.
#include "net/ntp_packet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(NtpPacketTest, Conversions)
{
    Ntp_Stamp ms = timeval_to_ntp(timeval {100, 900123});
    EXPECT_EQ(2208988900u, ms.seconds);
    EXPECT_EQ(900u * 4294967u, ms.fraction);  // milliseconds only

    timeval back = ntp_to_timeval(Ntp_Stamp {2208988800u + 5000, 0xF3333334});
    EXPECT_EQ(5000, back.tv_sec);
    EXPECT_EQ(950000, back.tv_usec);
    EXPECT_EQ(949999, ntp_to_timeval(Ntp_Stamp {0, 0xF3333333}).tv_usec);  // truncated
    EXPECT_EQ(4294967295, ntp_to_timeval(Ntp_Stamp {2208988799u, 0}).tv_sec);  // modulo 2^32

    Ntp_Stamp us = ntp_stamp(timeval {0, 500000});
    EXPECT_EQ(NTP_UNIX_OFFSET, us.seconds);
    EXPECT_EQ(4294u * 500000u + ((1981u * 500000u) >> 11), us.fraction);
    EXPECT_NEAR(500000.0, double(us.fraction) * 1e6 / 4294967296.0, 1.0);
    EXPECT_NEAR(999999.0, double(ntp_stamp(timeval {0, 999999}).fraction) * 1e6 / 4294967296.0, 1.0);
}

TEST(NtpPacketTest, Differences)
{
    EXPECT_NEAR(500000.0, ntp_diff_us(Ntp_Stamp {10, 0x80000000}, Ntp_Stamp {11, 0}), 0.01);
    EXPECT_NEAR(-500000.0, ntp_diff_us(Ntp_Stamp {11, 0}, Ntp_Stamp {10, 0x80000000}), 0.01);
    EXPECT_NEAR(2250000.0, ntp_diff_us(Ntp_Stamp {10, 0}, Ntp_Stamp {12, 0x40000000}), 0.01);
    // Across the 32-bit seconds wrap.
    EXPECT_NEAR(1000000.0, ntp_diff_us(Ntp_Stamp {0xFFFFFFFF, 0}, Ntp_Stamp {0, 0}), 0.01);
    // Server-chosen stamps half the seconds range apart, with a fraction borrow (the 32-bit
    // seconds overflowed here): 2^31 s less one fraction unit, and its negation.
    EXPECT_NEAR(2147483648e6, ntp_diff_us(Ntp_Stamp {0, 1}, Ntp_Stamp {0x80000000, 0}), 1.0);
    EXPECT_NEAR(-2147483648e6, ntp_diff_us(Ntp_Stamp {0x80000000, 0}, Ntp_Stamp {0, 1}), 1.0);
    EXPECT_NEAR(-2147483648e6, ntp_diff_us(Ntp_Stamp {0x80000000, 0}, Ntp_Stamp {0, 0}), 1.0);
    // One fraction unit (2^-32 s) across a seconds boundary.
    EXPECT_NEAR(1e6 / 4294967296.0, ntp_diff_us(Ntp_Stamp {5, 0xFFFFFFFF}, Ntp_Stamp {6, 0}), 1e-9);
}

// The offset of RFC 4330 (((T2 - T1) + (T3 - T4)) / 2) is positive when the server's clock is ahead.
TEST(NtpPacketTest, ClockOffsetSign)
{
    struct Row {
        const char* name;
        Ntp_Stamp t1, t2, t3, t4;  // originate, receive, transmit, arrival
        double offset_us;
    } rows[] = {
        // 0.125 s each way, 0.0625 s in the server.
        {"server 2 s ahead", {1000, 0}, {1002, 0x20000000}, {1002, 0x30000000}, {1000, 0x50000000}, 2000000.0},
        {"server 2 s behind", {1000, 0}, {998, 0x20000000}, {998, 0x30000000}, {1000, 0x50000000}, -2000000.0},
        {"same clock", {1000, 0}, {1000, 0x20000000}, {1000, 0x30000000}, {1000, 0x50000000}, 0.0},
        // No delay, a quarter second either way across a fraction borrow.
        {"0.25 s ahead", {10, 0x80000000}, {10, 0xC0000000}, {10, 0xC0000000}, {10, 0x80000000}, 250000.0},
        {"0.25 s behind", {10, 0x80000000}, {10, 0x40000000}, {10, 0x40000000}, {10, 0x80000000}, -250000.0},
        {"0.75 s behind over a second", {11, 0}, {10, 0x40000000}, {10, 0x40000000}, {11, 0}, -750000.0},
        // Outward 0.5 s, homeward 0 s on equal clocks: half the asymmetry shows as the server ahead.
        {"asymmetric path", {20, 0}, {20, 0x80000000}, {20, 0x80000000}, {20, 0x80000000}, 250000.0},
        // Our seconds just before the era wraps, the server's just after.
        {"ahead across the era wrap", {0xFFFFFFFF, 0}, {1, 0}, {1, 0}, {0xFFFFFFFF, 0}, 2000000.0},
        {"behind across the era wrap", {1, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {1, 0}, -2000000.0},
    };
    for (const Row& row : rows) {
        Ntp_Packet answer;
        answer.originate = row.t1;
        answer.receive = row.t2;
        answer.transmit = row.t3;
        EXPECT_NEAR(row.offset_us, ntp_clock_offset_us(answer, row.t4), 0.01) << row.name;
    }
}

TEST(NtpPacketTest, EncodeDecode)
{
    Ntp_Packet p;
    p.li = 0;
    p.version = 3;
    p.mode = 3;
    p.poll = 4;
    p.precision = -6;
    p.root_delay = 0x10000;
    p.root_dispersion = 0x10000;
    p.transmit = Ntp_Stamp {0x11223344, 0x55667788};
    uint8_t bytes[NTP_PACKET_SIZE];
    ntp_encode(p, bytes);
    const uint8_t head[] = {0x1B, 0x00, 0x04, 0xFA, 0, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(0, memcmp(bytes, head, sizeof(head)));
    const uint8_t xmit[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(0, memcmp(bytes + 40, xmit, sizeof(xmit)));
    Ntp_Packet d = ntp_decode(bytes);
    EXPECT_EQ(-6, d.precision);
    EXPECT_EQ(3, d.version);
    EXPECT_EQ(p.transmit, d.transmit);
}

// The year (UTC) of a time in Unix seconds, counted from days alone.
int year_of(int64_t unix_seconds)
{
    int64_t days = unix_seconds / 86400;
    int year = 1970;
    for (;;) {
        const int length = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
        if (days < length)
            return year;
        days -= length;
        ++year;
    }
}

TEST(NtpPacketTest, AnswerChecks)
{
    const Ntp_Stamp request {3900000000u, 0x12345678};
    struct Case {
        const char* name;
        uint8_t first;
        uint8_t stratum;
        Ntp_Stamp originate;
        Ntp_Stamp transmit;
        unsigned length;
        NtpVerdict verdict;
        int value;
    };
    // Times from the build day on (Unix seconds as NTP stamps, 1900 based): a server's clock that is
    // reset (1900, which lands in 2036 once the era wraps) or far ahead is not taken.
    const auto at = [](int64_t unix_seconds) { return Ntp_Stamp {uint32_t(unix_seconds + NTP_UNIX_OFFSET), 1}; };
    const int64_t earliest = ntp_earliest_time();
    const Ntp_Stamp now = at(earliest + 86400);
    const Case cases[] = {
        {"v3 server", 0x1C, 2, request, now, 48, NTP_ANSWER_OK, 0},
        {"v1 symmetric passive", 0x0A, 2, request, now, 48, NTP_ANSWER_OK, 0},
        {"longer datagram", 0x1C, 15, request, now, 68, NTP_ANSWER_OK, 0},
        {"short", 0x1C, 2, request, now, 47, NTP_ANSWER_SHORT, 47},
        {"version 4", 0x24, 2, request, now, 48, NTP_ANSWER_VERSION, 4},
        {"version 0", 0x04, 2, request, now, 48, NTP_ANSWER_VERSION, 0},
        {"broadcast mode", 0x1D, 2, request, now, 48, NTP_ANSWER_MODE, 5},
        {"client mode", 0x1B, 2, request, now, 48, NTP_ANSWER_MODE, 3},
        {"stratum 16", 0x1C, 16, request, now, 48, NTP_ANSWER_STRATUM, 16},
        {"kiss-o'-death", 0x1C, 0, request, now, 48, NTP_ANSWER_STRATUM, 0},
        {"zero originate", 0x1C, 2, Ntp_Stamp {}, now, 48, NTP_ANSWER_ORIGINATE, 0},
        {"other originate", 0x1C, 2, Ntp_Stamp {3900000000u, 0x12345679}, now, 48, NTP_ANSWER_ORIGINATE, 0},
        {"unsynchronised", 0xDC, 2, request, now, 48, NTP_ANSWER_UNSYNCHRONIZED, 3},
        {"leap second ahead", 0x5C, 2, request, now, 48, NTP_ANSWER_OK, 0},
        {"no transmit time", 0x1C, 2, request, Ntp_Stamp {}, 48, NTP_ANSWER_NO_TIME, 0},
        {"build day", 0x1C, 2, request, Ntp_Stamp {uint32_t(earliest + NTP_UNIX_OFFSET), 0}, 48, NTP_ANSWER_OK, 0},
        {"a second before the build day", 0x1C, 2, request, at(earliest - 1), 48, NTP_ANSWER_TIME_RANGE,
            year_of(earliest - 1)},
        {"1900-01-01", 0x1C, 2, request, Ntp_Stamp {0, 1}, 48, NTP_ANSWER_TIME_RANGE, 2036},
        {"1969", 0x1C, 2, request, Ntp_Stamp {NTP_UNIX_OFFSET - 86400, 0}, 48, NTP_ANSWER_TIME_RANGE, 2106},
        // The era's zero (2036-02-07 06:28:16 UTC) and the day and a half before it are refused; the last
        // second taken is 2036-02-05 23:59:59 UTC (2085868799).
        {"2036-02-05 23:59:59", 0x1C, 2, request, at(2085868799), 48, NTP_ANSWER_OK, 0},
        {"2036-02-06 00:00:00", 0x1C, 2, request, at(2085868800), 48, NTP_ANSWER_TIME_RANGE, 2036},
        {"2036-02-06 12:00", 0x1C, 2, request, at(2085912000), 48, NTP_ANSWER_TIME_RANGE, 2036},
        {"last second of the era", 0x1C, 2, request, Ntp_Stamp {0xFFFFFFFFu, 0}, 48, NTP_ANSWER_TIME_RANGE, 2036},
        {"the era's zero", 0x1C, 2, request, Ntp_Stamp {0, 0x80000000u}, 48, NTP_ANSWER_TIME_RANGE, 2036},
    };
    for (const Case& c : cases) {
        uint8_t bytes[68] = {};
        Ntp_Packet p = ntp_decode(bytes);
        p.originate = c.originate;
        p.transmit = c.transmit;
        ntp_encode(p, bytes);
        bytes[0] = c.first;
        bytes[1] = c.stratum;
        EXPECT_EQ(c.verdict, ntp_check_answer(bytes, c.length, request)) << c.name;
        EXPECT_EQ(c.value, ntp_verdict_value(c.verdict, bytes, c.length)) << c.name;
    }
    EXPECT_STREQ("resp, invalid NTP version %d\n", ntp_verdict_format(NTP_ANSWER_VERSION));
    EXPECT_STREQ("resp.org != req.xmit\n", ntp_verdict_format(NTP_ANSWER_ORIGINATE));
    // The window ends on 2036-02-05 23:59:59 UTC for builds before it.
    EXPECT_EQ(ntp_latest_time(), earliest <= 2085868799 ? 2085868799 : earliest + 2147483648);
}

}  // namespace
