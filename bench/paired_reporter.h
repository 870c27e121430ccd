// Console reporter that prints, after the usual table, each project figure beside its baseline and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Benchmarks come in pairs named "kx/<case>" (the project's code) and "base/<case>" (the plain
// library doing the same work); any suffix Google Benchmark adds (such as "/threads:4") is part of
// the case. Times are wall-clock nanoseconds per operation.
class Paired_Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            const std::string role = name.substr(0, slash);
            const std::string key = name.substr(slash + 1);
            if (role != "kx" && role != "base")
                continue;
            if (!figures_.count(key))
                order_.push_back(key);
            (role == "kx" ? figures_[key].project : figures_[key].baseline) = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %12s %12s %7s\n", "case", "project ns", "baseline ns", "ratio");
        for (const std::string& key : order_) {
            const Pair& p = figures_[key];
            if (p.project > 0 && p.baseline > 0)
                std::printf("%-44s %12.1f %12.1f %7.2f\n", key.c_str(), p.project, p.baseline, p.project / p.baseline);
        }
        std::fflush(stdout);
    }

private:
    struct Pair {
        double project = 0;
        double baseline = 0;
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
