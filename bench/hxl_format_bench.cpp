// Formatting into an HXL_String against snprintf followed by a std::string, on the same formats, in one thread and in
// four.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"
#include "paired_reporter.h"

namespace {

// Measures the same printf-style call two ways, one formatting straight into an HXL_String and one
// through snprintf on a stack buffer that is then copied into a std::string. Each use of the macro
// defines both loops and registers each of them twice, single-threaded and with four threads timed
// by wall clock. The arguments are pasted into both loops, so they are evaluated again on every
// iteration and their cost counts on both sides. snprintf returns the full length even when it
// truncates, so a case's text must stay below 512 characters for the copy to remain inside the
// buffer.
#define KX_FORMAT_CASE(name, ...)                                                                                      \
    void BM_hxl_##name(benchmark::State& state)                                                                        \
    {                                                                                                                  \
        for (auto _ : state) {                                                                                         \
            HXL_String s;                                                                                              \
            s.format(__VA_ARGS__);                                                                                     \
            benchmark::DoNotOptimize(s.c_str());                                                                       \
        }                                                                                                              \
    }                                                                                                                  \
    void BM_snprintf_##name(benchmark::State& state)                                                                   \
    {                                                                                                                  \
        for (auto _ : state) {                                                                                         \
            char buffer[512];                                                                                          \
            const int n = std::snprintf(buffer, sizeof buffer, __VA_ARGS__);                                           \
            std::string s(buffer, static_cast<std::size_t>(n));                                                        \
            benchmark::DoNotOptimize(s.data());                                                                        \
        }                                                                                                              \
    }                                                                                                                  \
    BENCHMARK(BM_hxl_##name)->Name("kx/format_" #name);                                                                \
    BENCHMARK(BM_snprintf_##name)->Name("base/format_" #name);                                                         \
    BENCHMARK(BM_hxl_##name)->Name("kx/format_" #name)->Threads(4)->UseRealTime();                                     \
    BENCHMARK(BM_snprintf_##name)->Name("base/format_" #name)->Threads(4)->UseRealTime();

// The log_line case gives "SIP|03.14|09:26:53.589|INFO|REGISTER sent to proxy", the precision in
// %2.2d supplying the leading zeros. The long_text case builds three temporary strings inside the
// timed loop; they live until the formatting call ends, and their output is 3 * 120 + 2 = 362
// characters.
KX_FORMAT_CASE(int, "%d", 123456)
KX_FORMAT_CASE(key_value, "%s=%d\n", "LCD_CONTRAST", 42)
KX_FORMAT_CASE(log_line, "%s|%2.2d.%2.2d|%2.2d:%2.2d:%2.2d.%3.3d|%-4s|%s", "SIP", 3, 14, 9, 26, 53, 589, "INFO",
    "REGISTER sent to proxy")
KX_FORMAT_CASE(hex_and_text, "seq %u ssrc 0x%08x len %5d %s", 4711u, 0xdeadbeefu, 160, "payload")
KX_FORMAT_CASE(fixed, "%.2f dB, %e", -3.75, 12345.678)
KX_FORMAT_CASE(
    long_text, "%s %s %s", std::string(120, 'a').c_str(), std::string(120, 'b').c_str(), std::string(120, 'c').c_str())

}  // namespace

int main(int argc, char** argv)
{
    // Setup comes before the run because the benchmark bodies create HXL_String objects, also from
    // four threads at once.
    hxl_init_sync_objects();
    HXL_String::start_string_manager();
    Paired_Reporter reporter;
    // The status is kept so that the teardown below still runs before main returns it.
    const int result = kx_bench::run(argc, argv, &reporter);
    // Teardown mirrors the setup in reverse. Each HXL_String here is local to one loop iteration,
    // so none outlives the run.
    HXL_String::stop_string_manager();
    hxl_fini_sync_objects();
    return result;
}
