// Speed of the tone generator's frames and of G.711 coding, each beside a plain baseline loop, with the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/g711.h"
#include "audio/tone_generator.h"
#include "audio/ttone.h"
#include "bench_main.h"
#include "hxl/hxl_object_manager.h"

namespace {

// Baseline of a frame: copying 160 prepared bytes, nothing else.
void BM_Baseline_FrameCopy(benchmark::State& state)
{
    std::vector<uint8_t> tone(8000);
    GenerateDualTone(tone.data(), 350, 440, 8000, -3, -3, LAW_ULAW, 0);
    int n = 0;
    for (auto _ : state) {
        ToneFrame f;
        std::memcpy(f.data(), tone.data() + 160 * (n++ % 50), 160);
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_FrameCopy);

// A frame of the dial tone from the generator: read lock, cadence, copy.
void BM_ToneGenerator_GetTone(benchmark::State& state)
{
    ToneGenerator* generator = HXL_Singleton<ToneGenerator>::instance();
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(generator->GetTone(TONE_DIAL, n++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToneGenerator_GetTone);
BENCHMARK(BM_ToneGenerator_GetTone)->Threads(2);

std::vector<int16_t> speech_like()
{
    std::vector<int16_t> s(160);
    for (int i = 0; i < 160; ++i)
        s[i] = int16_t(((i * 2654435761u) >> 16) - 32768);
    return s;
}

// Baseline: the G.711 coders computed sample by sample (segment search, shifts), no tables.
void BM_Baseline_EncodeFrame(benchmark::State& state)
{
    const std::vector<int16_t> in = speech_like();
    uint8_t out[160];
    for (auto _ : state) {
        for (int i = 0; i < 160; ++i)
            out[i] = g711_encode(in[i], LAW_ULAW);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_EncodeFrame);

void BM_G711_EncodeFrame(benchmark::State& state)
{
    const std::vector<int16_t> in = speech_like();
    uint8_t out[160];
    for (auto _ : state) {
        Linear2Law(in.data(), out, 160, LAW_ULAW);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_G711_EncodeFrame);

void BM_Baseline_DecodeFrame(benchmark::State& state)
{
    uint8_t in[160];
    Linear2Law(speech_like().data(), in, 160, LAW_ULAW);
    int16_t out[160];
    for (auto _ : state) {
        for (int i = 0; i < 160; ++i)
            out[i] = int16_t(g711_decode(in[i], LAW_ULAW));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_DecodeFrame);

void BM_G711_DecodeFrame(benchmark::State& state)
{
    uint8_t in[160];
    Linear2Law(speech_like().data(), in, 160, LAW_ULAW);
    int16_t out[160];
    for (auto _ : state) {
        Law2Linear(in, out, 160, LAW_ULAW);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_G711_DecodeFrame);

// Console output plus frames per second by benchmark name, for the ratios printed at the end.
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
    void PrintRatio(const char* what, const std::string& system, const std::string& baseline)
    {
        if (rates.count(system) && rates.count(baseline))
            std::printf("%-44s %12.0f frames/s, baseline %12.0f frames/s, ratio %.2f (a call needs 50 frames/s)\n",
                what, rates[system], rates[baseline], rates[system] / rates[baseline]);
        else
            kx_bench::fail(std::string("no ratio for the ") + what + ": a rate is missing");
    }
    std::map<std::string, double> rates;
};

// The generator's sounds are the build's (the program's folder holds none): each must load, or the
// generator's frames would be silence and its figures no measurement.
void check_sound_files()
{
    set_sound_folder(KX_SOUND_DIR);
    for (const TToneFile* table : {ring_types, second_call_tones, click_types})
        for (int i = 0; i < 4; ++i) {
            TTone tone;
            if (table[i].name && !tone.LoadFile(table[i]))
                kx_bench::fail(std::string("the sound file ") + sound_file_path(table[i].name) + " does not load");
        }
}

}  // namespace

int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    check_sound_files();
    Ratio_Reporter reporter;
    const int status = kx_bench::run(argc, argv, &reporter, [&] {
        reporter.PrintRatio("tone generator frame (dial tone)", "BM_ToneGenerator_GetTone", "BM_Baseline_FrameCopy");
        reporter.PrintRatio("G.711 u-law encode of a frame (tables)", "BM_G711_EncodeFrame", "BM_Baseline_EncodeFrame");
        reporter.PrintRatio("G.711 u-law decode of a frame (tables)", "BM_G711_DecodeFrame", "BM_Baseline_DecodeFrame");
    });
    HXL_Object_Manager::stop();
    return status;
}
