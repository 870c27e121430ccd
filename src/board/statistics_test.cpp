// Tests of the CPU and thread statistics over written /proc files, the profiler's analysis and
// listings, and the kill utility over this program's own threads.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "board/kill_util.h"
#include "board/os_stat.h"
#include "board/profiler.h"
#include "runtime/runtime_test_library.h"
#include "runtime/signals.h"

namespace {

class OsStatTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        root_ = folder_.path();
        mkdir((root_ + "/task").c_str(), 0755);
        mkdir((root_ + "/task/self").c_str(), 0755);
    }
    void cpu(unsigned user, unsigned nice, unsigned system, unsigned idle)
    {
        std::ofstream(root_ + "/stat") << "cpu  " << user << " " << nice << " " << system << " " << idle
                                       << " 0 0 0\ncpu0 1 2 3 4\n";
    }
    void thread(int pid, unsigned utime, unsigned stime)
    {
        mkdir((root_ + "/task/" + std::to_string(pid)).c_str(), 0755);
        std::ofstream(root_ + "/task/" + std::to_string(pid) + "/stat")
            << pid << " (kx 7 (x)) S 1 2 3 4 5 6 7 8 9 10 " << utime << " " << stime << " 0 0 20 0\n";
    }
    OsStat make() { return OsStat((root_ + "/stat").c_str(), (root_ + "/task").c_str()); }
    Test_Folder folder_ {"kx7_osstat"};
    std::string root_;
};

TEST_F(OsStatTest, SharesOverTheInterval)
{
    cpu(100, 10, 50, 840);
    OsStat s = make();
    EXPECT_STREQ(s.process_name().c_str(), "(board_tests)");
    EXPECT_EQ(s.idle_permille(), 0u);
    cpu(100, 10, 50, 840);  // no progress: shares stay
    s.read_cpu_stat();
    EXPECT_EQ(s.user_permille() + s.idle_permille(), 0u);
    cpu(433, 20, 60, 1490);  // +333 +10 +10 +650 of 1003
    s.read_cpu_stat();
    EXPECT_EQ(s.user_permille(), 332u);
    EXPECT_EQ(s.nice_permille(), 9u);
    EXPECT_EQ(s.system_permille(), 9u);
    EXPECT_EQ(s.idle_permille(), 650u);  // 1000 less the others, not 648
    // 32-bit counters that wrap still give the right difference.
    cpu(0xFFFFFF00u, 0, 0, 0x80);
    OsStat w = make();
    cpu(0x100, 0, 0, 0x180);  // user +0x200 of a total +0x300
    w.read_cpu_stat();
    EXPECT_EQ(w.user_permille(), 666u);
    EXPECT_EQ(w.idle_permille(), 334u);
}

TEST_F(OsStatTest, ApplicationLoadOfSeenThreads)
{
    cpu(1000, 0, 0, 0);
    thread(30, 10, 10);
    thread(4, 0, 0);
    thread(200, 5, 5);
    mkdir((root_ + "/task/x1").c_str(), 0755);  // not a thread
    OsStat s = make();
    cpu(2000, 0, 0, 0);
    thread(30, 110, 60);  // +150 of +1000 jiffies
    thread(4, 50, 0);  // +50
    rmdir((root_ + "/task/200/stat").c_str());
    unlink((root_ + "/task/200/stat").c_str());  // ended
    thread(7, 500, 500);  // new: nothing until the next scan
    s.update_app_load();
    EXPECT_EQ(s.app_load(), 200);
    cpu(3000, 0, 0, 0);
    thread(7, 600, 600);  // +200
    s.update_app_load();
    EXPECT_EQ(s.app_load(), 200);

    ThreadTable t;
    for (int pid : {5, 3, 9, 4, 5})
        t.find_or_insert(pid, 1, 1);
    std::string order;
    for (int at = t.head; at >= 0; at = t.records[unsigned(at)].next)
        order += std::to_string(t.records[unsigned(at)].pid) + " ";
    EXPECT_EQ(order, "3 4 5 9 ");
    EXPECT_EQ(t.records.size(), 4u);
}

// A tick source the test moves by hand.
uint32_t fake_tick = 0;
uint32_t read_fake_tick() { return fake_tick; }

class ProfileTest : public Runtime_Test {
protected:
    void TearDown() override
    {
        Profile::tick = saved_;
        Runtime_Test::TearDown();
    }
    // Records a point after the given ticks.
    static void at(uint32_t ticks, const char* file, int line)
    {
        fake_tick += ticks;
        Profile::Record(file, line);
    }
    std::string listing(Profile& p, unsigned flags)
    {
        const std::string path = folder_.path() + "/out";
        p.PrintFile(path.c_str(), flags);
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    uint32_t (*saved_)() = Profile::tick;
    Test_Folder folder_ {"kx7_profile"};
};

TEST_F(ProfileTest, IntervalsStatisticsAndListings)
{
    Profile::tick = &read_fake_tick;
    Profile p(3);
    p.Start("x.cpp", 1);
    at(4, "/src/a.cpp", 10);  // point 0
    at(4, "/src/a.cpp", 20);  // 1 us (4 ticks)
    at(5, "/src/a.cpp", 10);  // 2 us
    at(3000, "/src/a.cpp", 20);  // 1000 us
    at(3702, "b.cpp", 7);  // 1234 us
    p.Stop();
    EXPECT_EQ(p.point_count(), 5);
    const std::string stats = listing(p, 1);
    EXPECT_EQ(stats,
        "0   2        1.001            a.cpp,10               a.cpp,20         1   1000    500\n"
        "1   1        0.002            a.cpp,20               a.cpp,10         2      2      2\n"
        "2   1        1.234            a.cpp,20               b.cpp,7       1234   1234   1234\n"
        "======== Statistics, Total = 1.234 =========\n");
    const std::string points = listing(p, 2);
    EXPECT_NE(points.find(",  5 points =========\n1      0     0.001      0.001            a.cpp,20    \n"),
        std::string::npos)
        << points;
    EXPECT_NE(points.find("======== Profile Print End; Total = 1.234, 5 points =========\n"), std::string::npos);

    // Points below the threshold are left out and the next kept one pairs with the last kept one.
    p.SetLevel(1);
    EXPECT_EQ(listing(p, 1), "======== Statistics, Total = 1.234 =========\n");
}

TEST_F(ProfileTest, RunStatesAndLimits)
{
    Profile::tick = &read_fake_tick;
    Profile p(1000);
    fflush(stdout);
    testing::internal::CaptureStdout();
    p.Stop();
    p.Start("x", 1);
    p.Start("x", 2);
    for (int i = 0; i < Profile::MAX_POINTS + 5; ++i)
        at(1000, "f", i);
    p.Stop();
    p.Histogram(5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Profile not running\nProfile Already running\nInvalid statistics Id 5, Total is 0\n");
    EXPECT_EQ(p.point_count(), Profile::MAX_POINTS);
    EXPECT_NE(listing(p, 1).find("998 1 "), std::string::npos);  // the last numbered statistic

    Profile empty(1000);
    empty.Start("x", 1);
    empty.Stop();
    const std::string text = listing(empty, 65535);
    EXPECT_EQ(text.find("======== Profile Print Start at "), 0u);
    EXPECT_NE(text.find(",  0 points =========\n======== Statistics, Total = 0.000 =========\n"), std::string::npos)
        << text;
}

TEST_F(ProfileTest, HistogramAndCommand)
{
    Profile::tick = &read_fake_tick;
    Profile p(1);
    p.Start("x", 1);
    at(1, "h", 1);
    for (uint32_t v : {3, 5, 3})
        at(v, "h", 1);
    p.Stop();
    listing(p, 1);
    fflush(stdout);
    testing::internal::CaptureStdout();
    p.Histogram(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    3        2\n    5        1\n");
    KX::String_Output shell;
    char name[] = "pit", bad[] = "go";
    char* args[] = {name, bad};
    EXPECT_EQ(p.Command(2, args, shell), -1);
    EXPECT_NE(std::string(shell.text().c_str()).find("usage: pit start|stop"), std::string::npos);
}

// Signals received per thread id.
std::atomic<int> hits {0};
std::atomic<long> last_tid {0};
// Signals reach other threads after tgkill returns: wait until the count is reached.
int wait_hits(int count)
{
    for (int i = 0; i < 500 && hits.load() < count; ++i)
        usleep(10000);
    usleep(20000);  // a signal too many would show by now
    return hits.load();
}

void on_signal(int)
{
    ++hits;
    last_tid = long(syscall(SYS_gettid));
    set_report_written(true);
}

TEST_F(Runtime_Test, KillReachesEveryOwnThreadOnce)
{
    struct sigaction action {
    }, old {};
    action.sa_handler = on_signal;
    sigaction(SIGUSR1, &action, &old);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<long> worker_tid {0};
    std::thread worker([&] {
        worker_tid = long(syscall(SYS_gettid));
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    });
    while (!worker_tid)
        std::this_thread::yield();
    int threads = 0;
    {
        FILE* p = popen(("ls /proc/" + std::to_string(getpid()) + "/task | wc -l").c_str(), "r");
        ASSERT_TRUE(p && fscanf(p, "%d", &threads) == 1);
        pclose(p);
    }
    EXPECT_EQ(name_of_pid("self").c_str()[name_of_pid("self").length() - 1], '\n');
    EXPECT_TRUE(name_from_status_file("/proc/self/status-missing").empty());

    hits = 0;
    kill_by_name(SIGUSR1, 0);
    EXPECT_EQ(wait_hits(threads), threads);

    hits = 0;
    testing::internal::CaptureStderr();
    kill_by_name(SIGUSR1, worker_tid);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wait_hits(threads), threads);
    EXPECT_NE(err.find("Invalid pid detected: " + std::to_string(worker_tid) + " from name:'"), std::string::npos);

    // A target that is not a thread of this program is never signalled.
    testing::internal::CaptureStderr();
    hits = 0;
    kill_by_name(SIGUSR1, 1);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("kill(target=1, 10) failed with error 3\n"), std::string::npos);
    EXPECT_EQ(wait_hits(threads), threads);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    worker.join();
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
