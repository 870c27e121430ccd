// Console reporter that prints, after the usual table, each project figure beside its baseline and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Benchmarks come in pairs named "kx/<case>" (the project's code) and "base/<case>" (the plain
// library doing the same work); any suffix Google Benchmark adds (such as "/threads:4") is part of
// the case. A case may also have a "floor/<case>": the least work the project's code must do for it
// (such as the atomic operations its design requires), printed beside the pair with the project's
// distance from it. Times are wall-clock nanoseconds per operation; with repetitions, the median
// of them.
class Paired_Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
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
            if (median || !figure.median)
                figure = {run.GetAdjustedRealTime(), median};
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %12s %12s %7s\n", "case", "project ns", "baseline ns", "ratio");
        for (const std::string& key : order_) {
            const Pair& p = figures_[key];
            if (p.project.ns <= 0 || p.baseline.ns <= 0)
                continue;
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
    };
    struct Pair {
        Figure project;
        Figure baseline;
        Figure floor;
    };
    std::map<std::string, Pair> figures_;
    std::vector<std::string> order_;
};

// main of a paired benchmark program, between set-up and tear-down of the caller's.
inline int run_paired_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Paired_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
