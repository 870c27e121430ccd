// The main every benchmark program shares: it runs the benchmarks, and its exit status says whether
// every run measured and every figure could be given.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace kx_bench {

// Runs the benchmarks the command line selects, shown by `display` (Google Benchmark's console table
// when null), then `after` (the program's own figures, printed below the table). Returns the program's
// exit status: 0 when every run measured, 1 when one erred ("ERROR OCCURRED"), no benchmark was
// selected, or the program reported a failure; each failure is named on the last lines of the output.
//
// Besides Google Benchmark's flags it takes:
//   --kx_smoke        the shortest setting: every benchmark once (a minimum time of 0) and the programs'
//                     own fixed spans shortened (see smoke()); what is printed then is no measurement.
//   --kx_fail=<text>  runs whose name contains <text> are reported as erred, as if they had stopped with
//                     an error themselves: shows that a failed run fails the program.
int run(
    int argc, char** argv, benchmark::BenchmarkReporter* display = nullptr, const std::function<void()>& after = {});

// A failure the program found itself, such as a pair with one side missing or a figure it could not
// compute: printed at the end, and the exit status becomes 1.
void fail(const std::string& what);

// True in a smoke run (--kx_smoke): a program shortens what it runs for a fixed time or count.
bool smoke();

// `full` seconds or counts, or `short_value` in a smoke run.
inline int span(int full, int short_value) { return smoke() ? short_value : full; }

}  // namespace kx_bench
