// HXL_String against std::string on the same operations, in one thread and in four at once.
#include <benchmark/benchmark.h>

#include <string>

#include "paired_reporter.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_string_blocks.h"
#include "hxl/hxl_sync_objects.h"

namespace {

// Texts of the sizes the phone handles: a configuration key (within std::string's inline
// buffer) and a SIP URI (beyond it).
const char* const key_text = "LCD_CONTRAST";
const char* const uri_text = "sip:alice.example@registrar.example.com:5060;transport=udp";

// The text through a register the compiler cannot see into, so its length is found at run time.
const char* opaque(const char* text)
{
    asm volatile("" : "+r"(text));
    return text;
}

template <class S> void construct(benchmark::State& state, const char* text)
{
    for (auto _ : state) {
        S s(opaque(text));
        benchmark::DoNotOptimize(s);
    }
}

template <class S> void construct_empty(benchmark::State& state)
{
    for (auto _ : state) {
        S s;
        benchmark::DoNotOptimize(s);
    }
}

template <class S> void copy(benchmark::State& state, const char* text)
{
    const S source(opaque(text));
    for (auto _ : state) {
        S s(source);
        benchmark::DoNotOptimize(s);
    }
}

// Assignment of one string to another that holds a different text of the same length.
template <class S> void assign(benchmark::State& state, const char* text)
{
    const S a(opaque(text));
    S b(a);
    b[0] = 'X';
    S s(a);
    bool flip = false;
    for (auto _ : state) {
        s = flip ? a : b;
        flip = !flip;
        benchmark::DoNotOptimize(s);
    }
}

template <class S> void assign_text(benchmark::State& state, const char* text)
{
    S s(opaque(text));
    for (auto _ : state) {
        s.assign(opaque(text));
        benchmark::DoNotOptimize(s);
    }
}

template <class S> void concatenate(benchmark::State& state, const char* text)
{
    const S a(opaque(text));
    const S b(opaque(";tag=8f2a"));
    for (auto _ : state) {
        S s = a + b;
        benchmark::DoNotOptimize(s);
    }
}

template <class S> void concatenate_text(benchmark::State& state, const char* text)
{
    const S a(opaque(text));
    for (auto _ : state) {
        S s = a + opaque(";lr");
        benchmark::DoNotOptimize(s);
    }
}

// Appending one character at a time (the growth rule: each append reserves what it needs, so
// the buffer grows by 4 characters at a time where std::string doubles).
template <class S> void build_by_characters(benchmark::State& state)
{
    for (auto _ : state) {
        S s;
        for (int i = 0; i < 60; ++i)
            s += static_cast<char>('a' + i % 26);
        benchmark::DoNotOptimize(s);
    }
}

// The least work a copy or an assignment of another string can do: one atomic increment of the
// count it starts to share and one atomic decrement of a count it stops sharing (which stays above 0).
void count_floor(benchmark::State& state)
{
    alignas(8) HXL_INT32 count = 1;
    for (auto _ : state) {
        hxl_atomic_increment(&count);
        benchmark::DoNotOptimize(count);
        if (hxl_atomic_decrement(&count) == 0)
            state.SkipWithError("count fell to 0");
    }
}

// The blocks a new text of buffer_size bytes (capacity + 1) needs, a descriptor and a buffer, taken
// and given back as the string takes them: the least a construction can do beside strlen and memcpy.
template <HXL_UINT32 buffer_size> void blocks_floor(benchmark::State& state)
{
    constexpr HXL_UINT32 descriptor_size = (sizeof(HXL_String_Descriptor) + 3) & ~3u;
    for (auto _ : state) {
        hxl_string_blocks::Block_Pair blocks = hxl_string_blocks::take_pair(descriptor_size, buffer_size);
        benchmark::DoNotOptimize(blocks);
        hxl_string_blocks::give_pair(blocks.buffer, buffer_size, blocks.descriptor, descriptor_size);
    }
}

// Registers "floor/<name>", in one thread and in four.
void register_floor(const char* name, void (*run)(benchmark::State&))
{
    for (int threads : {1, 4}) {
        auto* floor = benchmark::RegisterBenchmark((std::string("floor/") + name).c_str(), run);
        if (threads > 1)
            floor->Threads(threads)->UseRealTime();
    }
}

// Registers the pair "kx/<name>" and "base/<name>", in one thread and in four.
template <class Run> void register_pair(const char* name, Run run)
{
    for (int threads : {1, 4}) {
        auto* kx = benchmark::RegisterBenchmark(
            (std::string("kx/") + name).c_str(), [run](benchmark::State& state) { run(state, HXL_String()); });
        auto* base = benchmark::RegisterBenchmark(
            (std::string("base/") + name).c_str(), [run](benchmark::State& state) { run(state, std::string()); });
        if (threads > 1) {
            kx->Threads(threads)->UseRealTime();
            base->Threads(threads)->UseRealTime();
        }
    }
}

#define KX_RUN(function, ...) [](benchmark::State& state, auto kind) { function<decltype(kind)>(state, ##__VA_ARGS__); }

void register_all()
{
    register_pair("construct_empty", KX_RUN(construct_empty));
    register_pair("construct_key", KX_RUN(construct, key_text));
    register_pair("construct_uri", KX_RUN(construct, uri_text));
    register_pair("copy_key", KX_RUN(copy, key_text));
    register_pair("copy_uri", KX_RUN(copy, uri_text));
    register_pair("assign_key", KX_RUN(assign, key_text));
    register_pair("assign_uri", KX_RUN(assign, uri_text));
    register_floor("construct_key", blocks_floor<(12 | 3) + 1>);
    register_floor("construct_uri", blocks_floor<(58 | 3) + 1>);
    for (const char* name : {"copy_key", "copy_uri", "assign_key", "assign_uri"})
        register_floor(name, count_floor);
    register_pair("assign_text_key", KX_RUN(assign_text, key_text));
    register_pair("assign_text_uri", KX_RUN(assign_text, uri_text));
    register_pair("concatenate_uri", KX_RUN(concatenate, uri_text));
    register_pair("concatenate_text_uri", KX_RUN(concatenate_text, uri_text));
    register_pair("build_by_characters", KX_RUN(build_by_characters));
}

}  // namespace

int main(int argc, char** argv)
{
    hxl_init_sync_objects();
    HXL_String::start_string_manager();
    register_all();
    Paired_Reporter reporter;
    const int result = kx_bench::run(argc, argv, &reporter);
    HXL_String::stop_string_manager();
    hxl_fini_sync_objects();
    return result;
}
