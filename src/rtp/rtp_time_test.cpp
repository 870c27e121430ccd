// Tests of the RTP time utilities and the RTP exception.
#include "rtp/rtp_time.h"

#include <gtest/gtest.h>

#include <string>

#include "hxl/hxl_test_library.h"
#include "rtp/rtp_buffer_queue.h"
#include "rtp/rtp_exception.h"

namespace {

struct AddCase {
    timeval start;
    uint32_t ms;
    timeval expected;
};

TEST(RtpTime, AddMillisecondsCarriesOnce)
{
    const AddCase cases[] = {
        {{10, 999000}, 60, {11, 59000}},
        {{10, 0}, 5000, {11, 4000000}},  // a single carry leaves the microseconds high
        {{10, 0}, 999, {10, 999000}},
        {{10, 1}, 1000, {11, 1}},
    };
    for (const AddCase& c : cases) {
        timeval tv = c.start;
        rtp_timeval_add_ms(tv, c.ms);
        EXPECT_EQ(tv.tv_sec, c.expected.tv_sec) << c.ms;
        EXPECT_EQ(tv.tv_usec, c.expected.tv_usec) << c.ms;
        // The difference in microseconds stays exact.
        EXPECT_EQ((tv.tv_sec - c.start.tv_sec) * 1000000 + (tv.tv_usec - c.start.tv_usec), int64_t {c.ms} * 1000);
    }
}

TEST(RtpTime, NtpTimestamp)
{
    uint32_t sec = 0, frac = 1;
    timeval_to_ntp({0, 0}, sec, frac);
    EXPECT_EQ(sec, 2208988800u);
    EXPECT_EQ(frac, 0u);
    timeval_to_ntp({1700000000, 500000}, sec, frac);
    EXPECT_EQ(sec, static_cast<uint32_t>(1700000000u + 2208988800u));  // wraps past 2036
    EXPECT_EQ(frac, 2147484375u);
    timeval_to_ntp({0, 999999}, sec, frac);
    EXPECT_EQ(frac, 4294964456u);
}

TEST(RtpTime, NtpFractionGrowsOverTheWholeSecond)
{
    uint32_t sec = 0, previous = 0, frac = 0;
    for (suseconds_t u = 1; u < 1000000; ++u) {
        timeval_to_ntp({0, u}, sec, frac);
        ASSERT_GT(frac, previous) << u;
        previous = frac;
    }
}

using RtpException = HXL_Library_Test;

TEST_F(RtpException, FormatsAndCutsLongText)
{
    try {
        throw RTP_Exception("RTP bind(port=%d) error code %d", 33000, 98);
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "RTP bind(port=33000) error code 98");
    }
    const std::string long_text(300, 'x');
    const RTP_Exception e("%s", long_text.c_str());
    EXPECT_EQ(std::string(e.GetText()), long_text.substr(0, 253));
    EXPECT_STREQ(e.what(), e.GetText());
}

// A clock that moves only when the calibration's wait moves it.
class SteppedClock : public RTP_Clock {
public:
    timespec now {};
    mutable int reads = 0;
    timespec Now() const override
    {
        ++reads;
        return now;
    }
};

TEST(RtpTime, ClockCalibrationKeepsTheMicrosecondFieldAdvanceOverItsWait)
{
    const struct {
        long start_ns;
        long end_ns;  // one second later
        long kept;
    } cases[] = {
        {250000000, 250000000, 0},
        {250000000, 250037999, 37},  // nanoseconds below a microsecond are cut
        {999990000, 20000, -999970},  // the field wrapped: later minus earlier, as it is
        {0, 999999000, 999999},
    };
    for (const auto& c : cases) {
        SteppedClock clock;
        clock.now = {100, c.start_ns};
        int waits = 0;
        rtp_clock_calibrate(clock, [&] {
            ++waits;
            EXPECT_EQ(clock.reads, 1);  // read before the wait
            clock.now = {101, c.end_ns};
        });
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(clock.reads, 2);
        EXPECT_EQ(rtp_clock_calibration(), c.kept) << c.start_ns;
    }
}

// The program's own wait stands in for the one-second sleep (a stop of the program ends it early); null
// puts the sleep back.
TEST(RtpTime, CalibrationTakesTheProgramsWait)
{
    static int waits = 0;
    waits = 0;
    rtp_set_calibration_wait([] { ++waits; });
    rtp_clock_calibrate();
    EXPECT_EQ(waits, 1);
    rtp_set_calibration_wait(nullptr);
}

}  // namespace
