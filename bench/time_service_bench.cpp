// Cost of the time service's reads, which every time stamp of the system takes, against the bare clock.
#include <benchmark/benchmark.h>

#include <sys/time.h>

#include "net/system_clock.h"
#include "net/time_service.h"
#include "paired_reporter.h"

namespace {

void BM_gettimeofday(benchmark::State& state)
{
    for (auto _ : state) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        benchmark::DoNotOptimize(tv);
    }
}

// The time service's read, with the process clock running at its saved frequency or at none.
void read_time_of_day(benchmark::State& state, long frequency)
{
    if (state.thread_index() == 0)
        KX::SystemClock::instance()->set_frequency(frequency);
    for (auto _ : state) {
        timeval tv;
        TimeService::GetTimeOfDay(tv);
        benchmark::DoNotOptimize(tv);
    }
    if (state.thread_index() == 0)
        KX::SystemClock::instance()->set_frequency(0);
}

void BM_TimeService_GetTimeOfDay(benchmark::State& state) { read_time_of_day(state, 0); }

void BM_TimeService_GetTimeOfDay_frequency(benchmark::State& state)
{
    read_time_of_day(state, 12L * 65536);  // 12 ppm
}

void BM_TimeService_GetTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TimeService::GetTime());
}

BENCHMARK(BM_TimeService_GetTimeOfDay)->Name("kx/gettimeofday");
BENCHMARK(BM_gettimeofday)->Name("base/gettimeofday");
BENCHMARK(BM_TimeService_GetTimeOfDay_frequency)->Name("kx/gettimeofday_with_frequency");
BENCHMARK(BM_gettimeofday)->Name("base/gettimeofday_with_frequency");
BENCHMARK(BM_TimeService_GetTimeOfDay)->Name("kx/gettimeofday")->Threads(2)->UseRealTime();
BENCHMARK(BM_gettimeofday)->Name("base/gettimeofday")->Threads(2)->UseRealTime();
BENCHMARK(BM_TimeService_GetTime)->Name("kx/time");
BENCHMARK(BM_gettimeofday)->Name("base/time");

}  // namespace

int main(int argc, char** argv)
{
    Paired_Reporter reporter;
    return kx_bench::run(argc, argv, &reporter);
}
