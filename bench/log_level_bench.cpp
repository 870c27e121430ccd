// A trace line whose level is off, on the media path's pattern (a packet line with a text built for it):
// the level-tested form and the plain call beside a loop that does the same work without any line.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hxl/hxl_object_manager.h"
#include "hxl/kx_string.h"
#include "paired_reporter.h"
#include "runtime/log.h"

namespace {

// A group that takes errors and warnings only, as the media groups do unless debugging is asked for.
class Quiet_Group : public HXL_Debug_Group {
public:
    Quiet_Group()
        : HXL_Debug_Group("logbench", true, HXL_DL_WARNING, 0)
    {
    }
};

// One received packet's work (a checksum of its 160 bytes) and its trace line.
class Receiver : public KX::KLog {
public:
    explicit Receiver(HXL_Debug_Group* group)
        : KX::KLog(group)
    {
        for (int i = 0; i < 160; ++i)
            packet_[i] = uint8_t(i * 7);
    }
    uint32_t work()
    {
        uint32_t sum = 0;
        for (uint8_t b : packet_)
            sum = sum * 31 + b;
        ++seq_;
        return sum;
    }
    // The line through the level-tested macro: nothing of it is evaluated while the level is off.
    uint32_t with_tested_line()
    {
        const uint32_t sum = work();
        KX_DEBG("rx seq %u sum %x from %s", seq_, sum, KX::String::format("peer %u", seq_ & 7).c_str());
        return sum;
    }
    // The same line as a plain call: its arguments are built before the group says no.
    uint32_t with_plain_line()
    {
        const uint32_t sum = work();
        Debg("rx seq %u sum %x from %s", seq_, sum, KX::String::format("peer %u", seq_ & 7).c_str());
        return sum;
    }

private:
    uint8_t packet_[160];
    unsigned seq_ = 0;
};

void BM_Kx_OffLevel(benchmark::State& state)
{
    Receiver r(HXL_Singleton<Quiet_Group>::instance());
    for (auto _ : state)
        benchmark::DoNotOptimize(r.with_tested_line());
}
BENCHMARK(BM_Kx_OffLevel)->Name("kx/off_level_line");

void BM_Kx_OffLevelPlainCall(benchmark::State& state)
{
    Receiver r(HXL_Singleton<Quiet_Group>::instance());
    for (auto _ : state)
        benchmark::DoNotOptimize(r.with_plain_line());
}
BENCHMARK(BM_Kx_OffLevelPlainCall)->Name("kx/off_level_plain_call");

void BM_Base_NoLine(benchmark::State& state)
{
    Receiver r(HXL_Singleton<Quiet_Group>::instance());
    for (auto _ : state)
        benchmark::DoNotOptimize(r.work());
}
BENCHMARK(BM_Base_NoLine)->Name("base/off_level_line");
BENCHMARK(BM_Base_NoLine)->Name("base/off_level_plain_call");

}  // namespace

int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    Paired_Reporter reporter;
    const int result = kx_bench::run(argc, argv, &reporter);
    HXL_Object_Manager::stop();
    return result;
}
