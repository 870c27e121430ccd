// Cost of one profiling point against its baseline: two monotonic clock reads and one record store.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_main.h"
#include "board/profiler.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"

namespace {

constexpr int RUN = 90000;  // points per run, below the table's size

// Keeps the low 32 bits of the nanosecond count, so the value wraps about every 4.29 s: at 5 s it
// reads 705,032,704. Unsigned subtraction of two readings still gives the right interval when they
// are less than one wrap apart.
uint32_t clock_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec));
}

struct Baseline {
    // Allocated in full before timing starts, so record() never grows it.
    std::vector<ProfilePoint> table = std::vector<ProfilePoint>(RUN);
    int at = 0;
    uint32_t last = 0;
    void record(const char* file, int line)
    {
        const uint32_t t = clock_ns();
        table[size_t(at)] = ProfilePoint {nullptr, file, line, t, last, 0, 0, 0};
        // Wraps from 89,999 to 0, so record() can be called without limit, overwriting the oldest
        // entries.
        at = (at + 1) % RUN;
        // Read after the store; the value goes into the next record, and the first one carries 0.
        last = clock_ns();
    }
};

void BM_profile_point(benchmark::State& state)
{
    Profile profile;
    profile.Start(__FILE__, __LINE__);
    int n = 0;
    for (auto _ : state) {
        KX_PROFILE_POINT();
        // After 90,000 points the profile is restarted with the timer paused, which keeps Stop and
        // Start out of the measured time.
        if (++n == RUN) {
            state.PauseTiming();
            profile.Stop();
            profile.Start(__FILE__, __LINE__);
            n = 0;
            state.ResumeTiming();
        }
    }
    profile.Stop();
}
BENCHMARK(BM_profile_point);

void BM_baseline_point(benchmark::State& state)
{
    Baseline b;
    for (auto _ : state) {
        b.record(__FILE__, __LINE__);
        // Makes the table's address escape, so the compiler cannot drop the stores as unused.
        benchmark::DoNotOptimize(b.table.data());
    }
}
BENCHMARK(BM_baseline_point);

// Nanoseconds per point of each, over the same number of points.
void print_ratio()
{
    Profile profile;
    Baseline baseline;
    double profile_ns = 0, baseline_ns = 0;
    for (int round = 0; round < 20; ++round) {
        // Started before t0 is taken, so starting is not timed.
        profile.Start(__FILE__, __LINE__);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < RUN; ++i)
            KX_PROFILE_POINT();
        auto t1 = std::chrono::steady_clock::now();
        profile.Stop();
        for (int i = 0; i < RUN; ++i)
            baseline.record(__FILE__, __LINE__);
        auto t2 = std::chrono::steady_clock::now();
        profile_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        baseline_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    // Each sum covers 20 x 90,000 = 1,800,000 points, so the ratio needs no division by the count.
    printf("profiling point %.1f ns, baseline %.1f ns, ratio %.2f\n", profile_ns / (20.0 * RUN),
        baseline_ns / (20.0 * RUN), profile_ns / baseline_ns);
}

}  // namespace

int main(int argc, char** argv)
{
    hxl_init_sync_objects();
    HXL_String::start_string_manager();
    const int status = kx_bench::run(argc, argv, nullptr, print_ratio);
    // Teardown mirrors startup in reverse, after the benchmarks and print_ratio have run.
    HXL_String::stop_string_manager();
    hxl_fini_sync_objects();
    return status;
}
