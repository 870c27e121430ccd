// Speed of logging a 160-byte playout frame into the audio log beside plain ring copies (the ring buffer
// class, and memcpy into a byte array), with the ratios and the allocations the logging made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "audio/ring_buffer.h"
#include "bench_main.h"
#include "diag/alog.h"
#include "hxl/hxl_object_manager.h"

namespace {
std::atomic<long> allocations {0};
}

// Counting replacement of the global allocator (malloc-backed, so free matches it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

long logging_allocations = -1;

// Baseline: the frame copied into a ring of the log's size.
void BM_Baseline_RingCopy(benchmark::State& state)
{
    KX::RingBuffer<unsigned char> ring(ALogImpl::kRingSize);
    const std::vector<unsigned char> frame(160, 0x5A);
    for (auto _ : state)
        ring.write(frame.data(), 160);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_RingCopy);

// Baseline: the frame copied with memcpy into a plain byte ring of the log's size (no lock, no marker).
void BM_Baseline_MemcpyRing(benchmark::State& state)
{
    std::vector<unsigned char> ring(ALogImpl::kRingSize);
    const std::vector<unsigned char> frame(160, 0x5A);
    size_t tail = 0;
    for (auto _ : state) {
        const size_t first = std::min<size_t>(160, ring.size() - tail);
        std::memcpy(ring.data() + tail, frame.data(), first);
        std::memcpy(ring.data(), frame.data() + first, 160 - first);
        tail = (tail + 160) % ring.size();
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_MemcpyRing);

void BM_ALog_LogPlayout(benchmark::State& state)
{
    ALogImpl log("127.0.0.1", 0, [] { return 0u; });
    const std::vector<unsigned char> frame(160, 0x5A);
    const long before = allocations.load();
    for (auto _ : state)
        log.LogPlayout(frame.data(), 160);
    logging_allocations = allocations.load() - before;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ALog_LogPlayout);

// Console output plus frames per second by benchmark name, for the ratio printed at the end.
class Ratio_Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    Ratio_Reporter reporter;
    const int status = kx_bench::run(argc, argv, &reporter, [&] {
        const double system = reporter.rates["BM_ALog_LogPlayout"], baseline = reporter.rates["BM_Baseline_RingCopy"];
        const double plain = reporter.rates["BM_Baseline_MemcpyRing"];
        if (system > 0 && baseline > 0 && plain > 0)
            std::printf("audio log playout frame: %.0f frames/s, ring copy %.0f frames/s (ratio %.2f), memcpy ring "
                        "%.0f frames/s (ratio %.2f), %ld allocations\n",
                system, baseline, system / baseline, plain, system / plain, logging_allocations);
        else
            kx_bench::fail("no ratio for the audio log playout frame: a rate is missing");
    });
    HXL_Object_Manager::stop();
    return status;
}
