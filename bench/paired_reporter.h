// Console reporter that prints, after the usual table, each project figure beside its baseline and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"

// Benchmarks come in pairs named "kx/<case>" (the project's code) and "base/<case>" (the plain
// library doing the same work); any suffix Google Benchmark adds (such as "/threads:4") is part of
// the case. A case may also have a "floor/<case>": the least work the project's code must do for it
// (such as the atomic operations its design requires), printed beside the pair with the project's
// distance from it. Times are wall-clock nanoseconds per operation; with repetitions, the median
// of them. A pair with one side erred or missing is no result: it is named below the table and fails
// the program (kx_bench::fail).
class Paired_Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            const std::string name = run.run_name.str();
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            const std::string role = name.substr(0, slash);
            const std::string key = name.substr(slash + 1);
            if (role != "kx" && role != "base" && role != "floor")
                continue;
            if (!figures_.count(key))
                order_.push_back(key);
            Pair& pair = figures_[key];
            Figure& figure = role == "kx" ? pair.project : role == "base" ? pair.baseline : pair.floor;
            if (run.error_occurred)
                figure.erred = true;
            else if (median || !figure.median)
                figure.ns = run.GetAdjustedRealTime(), figure.median = median;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %12s %12s %7s\n", "case", "project ns", "baseline ns", "ratio");
        for (const std::string& key : order_) {
            const Pair& p = figures_[key];
            if (!p.project.measured() || !p.baseline.measured() || p.floor.erred) {
                const std::string what = !p.project.measured() ? "the project's run " + p.project.why()
                    : !p.baseline.measured()                   ? "the baseline's run " + p.baseline.why()
                                                               : "the floor's run erred";
                std::printf("%-44s no ratio: %s\n", key.c_str(), what.c_str());
                kx_bench::fail("pair " + key + ": " + what);
                continue;
            }
            std::printf(
                "%-44s %12.1f %12.1f %7.2f", key.c_str(), p.project.ns, p.baseline.ns, p.project.ns / p.baseline.ns);
            if (p.floor.ns > 0)
                std::printf("   floor %.1f ns, project/floor %.2f", p.floor.ns, p.project.ns / p.floor.ns);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    struct Figure {
        double ns = 0;
        bool median = false;  // a repetition's own figure gives way to the median of them all
        bool erred = false;  // a run of it (or a repetition) erred
        bool measured() const { return !erred && ns > 0; }
        std::string why() const { return erred ? "erred" : "is missing"; }
    };
    struct Pair {
        Figure project;
        Figure baseline;
        Figure floor;
    };
    std::map<std::string, Pair> figures_;
    std::vector<std::string> order_;
};
