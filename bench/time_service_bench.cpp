// Cost of the time service's reads, which every time stamp of the system takes, against the bare clock.
#include <benchmark/benchmark.h>

#include <sys/time.h>

#include "net/time_service.h"

namespace {

void BM_gettimeofday(benchmark::State& state)
{
    for (auto _ : state) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        benchmark::DoNotOptimize(tv);
    }
}
BENCHMARK(BM_gettimeofday);

void BM_TimeService_GetTimeOfDay(benchmark::State& state)
{
    for (auto _ : state) {
        timeval tv;
        TimeService::GetTimeOfDay(tv);
        benchmark::DoNotOptimize(tv);
    }
}
BENCHMARK(BM_TimeService_GetTimeOfDay);
BENCHMARK(BM_TimeService_GetTimeOfDay)->Threads(2);

void BM_TimeService_GetTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TimeService::GetTime());
}
BENCHMARK(BM_TimeService_GetTime);

}  // namespace

BENCHMARK_MAIN();
