// Tests of the time service's offsets, phase-lock reports, moments, texts, time zones and the process clock.
#include "net/time_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "hxl/hxl_test_object_manager.h"
#include "net/phaselock.h"
#include "net/sntp_client.h"
#include "net/test_clock.h"
#include "net/time_config.h"
#include "net/time_zone.h"

namespace {

class Test_Time_Service : public KX::TimeServiceImpl {
public:
    using KX::TimeServiceImpl::set_status;
};

class TimeServiceTest : public HXL_Object_Manager_Test {
protected:
    Test_Clock clock;
    Test_Time_Service service;
};

int64_t us_of(const timeval& tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

TEST_F(TimeServiceTest, WallOffsetAndSkewAddToTheSystemClock)
{
    EXPECT_FALSE(service.IsTimeSet());
    EXPECT_EQ(-1, service.GetTimeOfDay(nullptr));
    EXPECT_EQ(0, service.SetTime(timeval {1700000000, 100000}, KX::TIME_SOURCE_USER));
    EXPECT_TRUE(service.IsTimeSet());
    EXPECT_EQ((1700000000 - 1000000000) * 1000000LL - 150000, service.WallOffsetUs());

    service.set_status(KX::NTP_OK);
    service.PllReport(true, -1500000.5, 77);
    EXPECT_EQ(-1500000, service.PllSkewUs());
    EXPECT_EQ(77, service.PllFrequency());

    timeval tv;
    ASSERT_EQ(0, service.GetTimeOfDay(&tv));
    EXPECT_EQ(1699999998, tv.tv_sec);
    EXPECT_EQ(600000, tv.tv_usec);
    ASSERT_EQ(0, service.GetTimeOfDayNoSkew(&tv));
    EXPECT_EQ(us_of(timeval {1700000000, 100000}), us_of(tv));
    EXPECT_EQ(1699999998, service.GetTime(nullptr));
    time_t out = 0;
    service.GetTime(&out);
    EXPECT_EQ(1699999998, out);
    EXPECT_EQ(1699999998 + 10, service.ToServiceTime(1000000000 + 10));

    // A failing clock read is passed on and changes nothing.
    clock.fail_reads = true;
    EXPECT_EQ(-1, service.SetTime(timeval {5, 0}, KX::TIME_SOURCE_NTP));
    EXPECT_EQ(-1, service.GetTimeOfDay(&tv));
    clock.fail_reads = false;
    EXPECT_EQ(1699999998, service.GetTime(nullptr));
}

TEST_F(TimeServiceTest, ReportsAfterAFailedStartUpSync)
{
    service.set_status(KX::NTP_ERRNOSYNC);
    EXPECT_TRUE(service.NtpFailed());
    // The first good report folds its skew into the wall time and sets the source.
    service.PllReport(true, 2500000.0, 5);
    EXPECT_EQ(2500000, service.WallOffsetUs());
    EXPECT_EQ(0, service.PllSkewUs());
    EXPECT_TRUE(service.IsTimeSet());
    EXPECT_EQ(KX::NTP_OK, service.GetNtpStatus());
    // Later ones replace the skew.
    service.PllReport(true, 300.0, 5);
    service.PllReport(true, -200.0, 5);
    EXPECT_EQ(2500000, service.WallOffsetUs());
    EXPECT_EQ(-200, service.PllSkewUs());
    // No answer while OK: ERROR, offsets kept; the next good report brings OK back.
    service.PllReport(false, 0, 0);
    EXPECT_EQ(KX::NTP_ERROR, service.GetNtpStatus());
    EXPECT_FALSE(service.NtpFailed());
    EXPECT_EQ(-200, service.PllSkewUs());
    service.PllReport(false, 0, 0);
    EXPECT_EQ(KX::NTP_ERROR, service.GetNtpStatus());
    service.PllReport(true, 1.0, 5);
    EXPECT_EQ(KX::NTP_OK, service.GetNtpStatus());
}

TEST_F(TimeServiceTest, FrequencyIsSavedEveryTenthReport)
{
    pll_store_frequency(0);
    service.set_status(KX::NTP_OK);
    for (int i = 1; i <= 9; ++i)
        service.PllReport(true, 0, 100 + i);
    EXPECT_EQ(0, pll_load_frequency());
    service.PllReport(true, 0, 110);
    EXPECT_EQ(110, pll_load_frequency());
    for (int i = 11; i <= 19; ++i)
        service.PllReport(true, 0, 100 + i);
    EXPECT_EQ(110, pll_load_frequency());
    service.PllReport(true, 0, 120);
    EXPECT_EQ(120, pll_load_frequency());
    EXPECT_EQ(20u, service.ReportCount());
    // Failed reports do not count.
    service.PllReport(false, 0, 999);
    EXPECT_EQ(20u, service.ReportCount());
    pll_store_frequency(0);
}

TEST_F(TimeServiceTest, InitializeWithoutServer)
{
    service.Initialize("");
    EXPECT_EQ(KX::NTP_NOT_SPECIFIED, service.GetNtpStatus());
    EXPECT_FALSE(service.PhaselockRunning());
    EXPECT_FALSE(service.IsTimeSet());
    service.Initialize("other");  // only traced
    EXPECT_EQ(KX::NTP_NOT_SPECIFIED, service.GetNtpStatus());
    service.Shutdown();
    EXPECT_EQ(KX::NTP_UNDEFINED, service.GetNtpStatus());
    service.Shutdown();  // only traced
    service.Initialize("no-such-host.invalid");
    EXPECT_EQ(KX::NTP_BAD_ADDRESS, service.GetNtpStatus());
    EXPECT_FALSE(service.PhaselockRunning());
    service.Shutdown();
}

// Without a time server: the user's time kept from an earlier start (as its offset from the system
// clock, which runs on), else the host's clock; a server's time drops the kept one.
TEST_F(TimeServiceTest, HostClockAndTheKeptUserTime)
{
    char dir[] = "/tmp/kx_time_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/user_time";
    clock.now = timeval {1700000000, 0};
    {
        Test_Time_Service plain;
        plain.Initialize("");
        EXPECT_FALSE(plain.IsTimeSet());  // nothing counts as set unless told
        plain.Shutdown();
    }
    {
        Test_Time_Service first;
        first.SetHostClockValid(true);
        first.SetUserTimeFile(file);
        first.Initialize("");
        EXPECT_TRUE(first.IsTimeSet());
        EXPECT_EQ(KX::TIME_SOURCE_HOST, first.Source());
        EXPECT_EQ(1700000000, first.GetTime(nullptr));
        EXPECT_NE(0, access(file.c_str(), F_OK));  // the host's clock is not kept
        EXPECT_EQ(0, first.SetTime(timeval {1772719629, 0}, KX::TIME_SOURCE_USER));  // 2026-03-05 14:07:09
        first.Shutdown();
    }
    clock.now = timeval {1700000100, 0};  // the next start, 100 s on
    for (const char* server : {"", "no-such-host.invalid"}) {
        Test_Time_Service next;
        next.SetHostClockValid(true);
        next.SetUserTimeFile(file);
        next.Initialize(server);
        EXPECT_EQ(KX::TIME_SOURCE_USER, next.Source()) << server;
        EXPECT_EQ(1772719629 + 100, next.GetTime(nullptr)) << server;
        next.Shutdown();
    }
    // A file that holds no offset is left aside: the host's clock.
    for (const char* text : {"", "12x\n", "abc", "99999999999999999999\n", "-4000000000000000000\n"}) {
        {
            std::ofstream(file) << text;
        }
        Test_Time_Service bad;
        bad.SetHostClockValid(true);
        bad.SetUserTimeFile(file);
        bad.Initialize("");
        EXPECT_EQ(KX::TIME_SOURCE_HOST, bad.Source()) << text;
        EXPECT_EQ(1700000100, bad.GetTime(nullptr)) << text;
        bad.Shutdown();
    }
    // A server's time replaces the kept one, for this start and the next.
    {
        Test_Time_Service synced;
        synced.SetUserTimeFile(file);
        EXPECT_EQ(0, synced.SetTime(timeval {1772719629, 0}, KX::TIME_SOURCE_USER));
        EXPECT_EQ(0, access(file.c_str(), F_OK));
        synced.set_status(KX::NTP_ERRNOSYNC);
        synced.PllReport(true, 1000000.0, 5);
        EXPECT_EQ(KX::TIME_SOURCE_NTP, synced.Source());
        EXPECT_NE(0, access(file.c_str(), F_OK));
        EXPECT_EQ(0, synced.SetTime(timeval {1772719629, 0}, KX::TIME_SOURCE_USER));
        EXPECT_EQ(0, synced.SetTime(timeval {1772719000, 0}, KX::TIME_SOURCE_NTP));
        EXPECT_NE(0, access(file.c_str(), F_OK));
    }
    (void)!system((std::string("rm -rf ") + dir).c_str());
}

// A kept user offset is taken only within a century (100 × 366 days) of the system clock, either way.
TEST_F(TimeServiceTest, KeptUserOffsetWithinACenturyEitherWay)
{
    char dir[] = "/tmp/kx_time_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/user_time";
    clock.now = timeval {1700000000, 0};
    const long long century_us = 100LL * 366 * 86400 * 1000000;
    const struct {
        long long offset_us;
        KX::TimeSource source;
    } rows[] = {
        {century_us - 1, KX::TIME_SOURCE_USER},
        {-(century_us - 1), KX::TIME_SOURCE_USER},
        {century_us, KX::TIME_SOURCE_HOST},
        {-century_us, KX::TIME_SOURCE_HOST},
    };
    for (const auto& row : rows) {
        {
            std::ofstream(file) << row.offset_us << "\n";
        }
        Test_Time_Service service;
        service.SetHostClockValid(true);
        service.SetUserTimeFile(file);
        service.Initialize("");
        EXPECT_EQ(row.source, service.Source()) << row.offset_us;
        service.Shutdown();
    }
    (void)!system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(TimeServiceTest, MomentsAndTexts)
{
    EXPECT_EQ("1 d 01 h 01 m 01 s", std::string(service.GetUptimeText(90061, true).c_str()));
    EXPECT_EQ("1 d 01 h 01 m", std::string(service.GetUptimeText(90061, false).c_str()));
    EXPECT_EQ("0 d 00 h 00 m 00 s", std::string(service.GetUptimeText(0, true).c_str()));

    EXPECT_EQ(30, service.AddTalkTime(30));
    EXPECT_EQ(75, service.AddTalkTime(45));
    EXPECT_EQ(75, service.GetTalkTime());

    time_t connected = service.MarkConnected();
    EXPECT_NEAR(double(::time(nullptr)), double(connected), 2);
    // Without a set time the screens show durations; with one, moments in service time.
    clock.now = timeval {connected + 100, 0};
    EXPECT_EQ(100, service.ConnectedTime(true));
    service.SetTime(timeval {connected + 1100, 0}, KX::TIME_SOURCE_NTP);
    EXPECT_EQ(connected + 1000, service.ConnectedTime(false));
    EXPECT_GE(service.PowerOnTime(true), 100 - 2);
    service.MarkRegistered();
    EXPECT_NEAR(double(connected + 1000), double(service.RegisteredTime(false)), 2);
}

// Folding the skew into the wall offset changes both at once; a reader never sees half of it.
TEST_F(TimeServiceTest, ReadersNeverSeeHalfAnUpdate)
{
    const int64_t base = us_of(clock.now);
    const int64_t wall = 5000000;
    const int64_t skew = 1250000;
    const timeval wall_time {time_t((base + wall) / 1000000), suseconds_t((base + wall) % 1000000)};
    service.SetTime(wall_time, KX::TIME_SOURCE_NTP);
    std::atomic<bool> done {false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            service.SetTime(wall_time, KX::TIME_SOURCE_NTP);
            service.set_status(KX::NTP_OK);
            service.PllReport(true, double(skew), 0);
            service.set_status(KX::NTP_ERRNOSYNC);
            service.PllReport(true, double(skew), 0);
        }
        done = true;
    });
    int torn = 0;
    int64_t reads = 0;
    while (!done) {
        timeval tv;
        service.GetTimeOfDay(&tv);
        int64_t offset = us_of(tv) - base;
        if (offset != wall && offset != wall + skew) {
            if (torn == 0)
                ADD_FAILURE() << "offset " << offset;
            ++torn;
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(0, torn) << reads << " reads";
}

TEST_F(TimeServiceTest, TimevalAdd)
{
    struct Case {
        timeval a, b, sum;
    };
    const Case cases[] = {
        {{100, 200000}, {-1, -500000}, {98, 700000}},
        {{100, 500000}, {0, -1500000}, {99, 0}},
        {{100, 900000}, {0, 300000}, {101, 200000}},
        {{100, 0}, {0, 2500000}, {102, 500000}},
    };
    for (const Case& c : cases) {
        timeval r = timeval_add(c.a, c.b);
        EXPECT_EQ(c.sum.tv_sec, r.tv_sec) << c.a.tv_sec << "." << c.a.tv_usec << " + " << c.b.tv_usec;
        EXPECT_EQ(c.sum.tv_usec, r.tv_usec);
    }
}

TEST_F(TimeServiceTest, StatusNames)
{
    EXPECT_STREQ("ERRNOSYNC", KX::ntp_status_name(KX::NTP_ERRNOSYNC));
    EXPECT_STREQ("ERROR", KX::ntp_status_name(5));
    EXPECT_STREQ("<Unknwn>", KX::ntp_status_name(6));
    EXPECT_STREQ("USER_INPUT", tz_origin_name(TZ_USER_INPUT));
    EXPECT_STREQ("<Unknwn>", tz_origin_name(5));
}

TEST_F(TimeServiceTest, TimeZones)
{
    EXPECT_EQ(37, tz_table_size());
    EXPECT_STREQ("+14:00", tz_name_at(0).c_str());
    EXPECT_STREQ("+00:00", tz_name_at(21).c_str());
    EXPECT_STREQ("-12:00", tz_name_at(36).c_str());
    EXPECT_EQ(-1, tz_index_of(345));
    EXPECT_EQ(13, tz_index_of(330));
    // The nearest entry: exact ones, between two (the nearer; of two as near, the one nearer UTC), beyond
    // either end.
    const struct {
        int minutes, offset;
    } nearest[] = {{330, 330}, {345, 330}, {346, 360}, {344, 330}, {-30, 0}, {30, 0}, {-20, 0}, {-40, -60},
        {-495, -480}, {-525, -510}, {900, 840}, {-800, -720}, {0, 0}, {-720, -720}, {840, 840}, {165, 180},
        {-150, -120}};
    for (const auto& n : nearest)
        EXPECT_EQ(n.offset, tz_offset_at(tz_nearest_index(n.minutes))) << n.minutes;
    // DHCP's offsets (seconds): within 14 hours either way, the ends included.
    for (long long s : {0LL, 50400LL, -50400LL, 19800LL})
        EXPECT_TRUE(utc_offset_usable(s)) << s;
    for (long long s : {50401LL, -50401LL, 2147483647LL, -2147483648LL})
        EXPECT_FALSE(utc_offset_usable(s)) << s;
    EXPECT_EQ(-210, tz_offset_at(25));
    EXPECT_STREQ("+05:30", tz_offset_text(330).c_str());
    EXPECT_STREQ("-03:30", tz_offset_text(-210).c_str());

    const char* saved = ::getenv("TZ");
    std::string old = saved ? saved : "";
    struct Case {
        int minutes;
        const char* tz;
    };
    const Case cases[] = {
        {120, "USR-2:00"}, {-300, "USR+5:00"}, {330, "USR-5:30"}, {0, "USR-0:00"}, {-210, "USR+3:30"}};
    for (const Case& c : cases) {
        EXPECT_EQ(0, set_timezone_offset(c.minutes, TZ_PROFILE));
        EXPECT_STREQ(c.tz, ::getenv("TZ"));
        EXPECT_EQ(c.minutes, get_utc_offset_minutes()) << c.tz;
    }
    if (saved)
        set_timezone(old.c_str(), TZ_UNDEFINED);
    else {
        ::unsetenv("TZ");
        ::tzset();
    }
}

TEST_F(TimeServiceTest, SntpRoundTripCorrection)
{
    timeval r = sntp_correct(timeval {5000, 950000}, timeval {100, 900000}, timeval {101, 100000});
    EXPECT_EQ(5001, r.tv_sec);
    EXPECT_EQ(50000, r.tv_usec);
    r = sntp_correct(timeval {5000, 950000}, timeval {100, 900000}, timeval {100, 900000});
    EXPECT_EQ(5000, r.tv_sec);
    EXPECT_EQ(950000, r.tv_usec);
    r = sntp_correct(timeval {5000, 950000}, timeval {100, 0}, timeval {99, 0});  // clock stepped back
    EXPECT_EQ(5000, r.tv_sec);
    r = sntp_correct(timeval {5000, 0}, timeval {100, 0}, timeval {105, 0});
    EXPECT_EQ(5002, r.tv_sec);
    EXPECT_EQ(500000, r.tv_usec);
    EXPECT_TRUE(sntp_settimeofday(timeval {42, 7}));
    EXPECT_EQ(42, clock.now.tv_sec);
}

TEST_F(TimeServiceTest, PollPauses)
{
    struct Case {
        unsigned good, cycle, random, pause;
    };
    const Case cases[] = {{0, 600, 0, 28}, {15, 600, 4, 32}, {15, 600, 7, 30}, {16, 600, 0, 598}, {40, 600, 9, 602}};
    for (const Case& c : cases)
        EXPECT_EQ(c.pause, phaselock_pause(c.good, c.cycle, c.random)) << c.good << " " << c.random;
}

TEST(ProcessClockTest, CorrectionStaysInTheProcess)
{
    KX::ProcessClock clock;
    timeval set {978307200, 500000};  // 2001-01-01
    ASSERT_EQ(0, clock.settimeofday(&set));
    timeval got;
    ASSERT_EQ(0, clock.gettimeofday(&got));
    EXPECT_NEAR(double(us_of(set)), double(us_of(got)), 100000.0);
    EXPECT_GT(::time(nullptr), 1600000000);  // the host clock is untouched

    // 500 ppm faster: after 200 ms of monotonic time about 100 µs are gained.
    ASSERT_EQ(0, clock.set_frequency(500L * 65536));
    long f = 0;
    ASSERT_EQ(0, clock.get_frequency(&f));
    EXPECT_EQ(500L * 65536, f);
    // Lead of the process clock over the host's; a preemption between the two reads only makes it
    // look smaller, so the largest of a few samples is taken.
    auto lead = [&clock] {
        int64_t best = INT64_MIN;
        for (int i = 0; i < 8; ++i) {
            timespec host;
            timeval tv;
            clock.gettimeofday(&tv);
            clock_gettime(CLOCK_REALTIME, &host);
            best = std::max(best, us_of(tv) - (int64_t(host.tv_sec) * 1000000 + host.tv_nsec / 1000));
        }
        return best;
    };
    auto mono_us = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    };
    int64_t start = mono_us();
    int64_t before = lead();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int64_t gained = lead() - before;
    double expected = double(mono_us() - start) * 500e-6;
    EXPECT_NEAR(expected, double(gained), 40.0);
    EXPECT_EQ(-1, clock.settimeofday(nullptr));
}

// A host clock the test moves by hand, counting how often it is read.
int64_t fake_host_ns = 0;
int fake_host_reads = 0;
int64_t fake_host()
{
    ++fake_host_reads;
    return fake_host_ns;
}

TEST(ProcessClockTest, OneHostReadPerReadingAndTheFrequencyAccruesOverHostTime)
{
    fake_host_ns = int64_t(1700000000) * 1000000000;
    KX::ProcessClock clock(fake_host);
    struct Row {
        long frequency;  // 2^-16 ppm
        int64_t advance_ns;  // host time passing after the frequency is set
        int64_t gained_ns;  // correction accrued over it: advance * frequency / 65536e6
    } rows[] = {
        {0, 1000000000, 0},
        {500L * 65536, 1000000000, 500000},
        {-500L * 65536, 2000000000, -1000000},
        {65536, 60000000000, 60000},
        {1, 65536000000, 1},
    };
    int64_t accrued = 0;
    for (const Row& row : rows) {
        ASSERT_EQ(0, clock.set_frequency(row.frequency));
        fake_host_ns += row.advance_ns;
        accrued += row.gained_ns;
        fake_host_reads = 0;
        timeval tv;
        ASSERT_EQ(0, clock.gettimeofday(&tv));
        EXPECT_EQ(1, fake_host_reads) << row.frequency;
        EXPECT_EQ((fake_host_ns + accrued) / 1000, us_of(tv)) << row.frequency;
    }
    // A set time holds the accrued correction at the moment it is set, and counts on from there.
    timeval set {1800000000, 250000};
    ASSERT_EQ(0, clock.settimeofday(&set));
    ASSERT_EQ(0, clock.set_frequency(1000L * 65536));
    fake_host_ns += 1000000000;
    timeval tv;
    fake_host_reads = 0;
    ASSERT_EQ(0, clock.gettimeofday(&tv));
    EXPECT_EQ(1, fake_host_reads);
    EXPECT_EQ(us_of(set) + 1000000 + 1000, us_of(tv));
}

}  // namespace
