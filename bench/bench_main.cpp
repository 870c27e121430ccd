// The shared main of the benchmark programs: a reporter between Google Benchmark and the program's table
// that keeps every erred run, and the exit status that follows from them.
#include "bench_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace kx_bench {

namespace {

std::mutex failures_lock;
std::vector<std::string> failures;  // under failures_lock
bool smoke_run = false;

// Passes every run on to the table, after noting those that erred; a run named by --kx_fail errs here.
class Checked_Reporter final : public benchmark::BenchmarkReporter {
public:
    Checked_Reporter(benchmark::BenchmarkReporter& shown, std::string fail_text)
        : shown_(shown)
        , fail_text_(std::move(fail_text))
    {
    }

    bool ReportContext(const Context& context) override { return shown_.ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> checked = runs;
        for (Run& run : checked) {
            if (!fail_text_.empty() && !run.error_occurred &&
                run.benchmark_name().find(fail_text_) != std::string::npos) {
                run.error_occurred = true;
                run.error_message = "failed on request (--kx_fail=" + fail_text_ + ")";
            }
            if (run.error_occurred)
                fail(run.benchmark_name() + ": " + run.error_message);
        }
        shown_.ReportRuns(checked);
    }

    void Finalize() override { shown_.Finalize(); }

private:
    benchmark::BenchmarkReporter& shown_;
    const std::string fail_text_;
};

// Google Benchmark's own table, or its JSON when asked for, as it makes them when given no reporter.
std::unique_ptr<benchmark::BenchmarkReporter> default_display(bool json)
{
    if (json)
        return std::make_unique<benchmark::JSONReporter>();
    return std::make_unique<benchmark::ConsoleReporter>(
        isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color : benchmark::ConsoleReporter::OO_None);
}

}  // namespace

void fail(const std::string& what)
{
    std::lock_guard<std::mutex> hold(failures_lock);
    failures.push_back(what);
}

bool smoke() { return smoke_run; }

int run(int argc, char** argv, benchmark::BenchmarkReporter* display, const std::function<void()>& after)
{
    // This program's own flags are taken out before Google Benchmark reads the rest.
    static const char kSmoke[] = "--kx_smoke", kFail[] = "--kx_fail=";
    static char kMinTime[] = "--benchmark_min_time=0";
    std::vector<char*> args;
    std::string fail_text;
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        json = json || std::strcmp(argv[i], "--benchmark_format=json") == 0;
        if (i > 0 && std::strcmp(argv[i], kSmoke) == 0)
            smoke_run = true;
        else if (i > 0 && std::strncmp(argv[i], kFail, sizeof kFail - 1) == 0)
            fail_text = argv[i] + sizeof kFail - 1;
        else
            args.push_back(argv[i]);
    }
    if (smoke_run)
        args.insert(args.begin() + (args.empty() ? 0 : 1), kMinTime);  // a later --benchmark_min_time wins
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    std::unique_ptr<benchmark::BenchmarkReporter> own;
    if (!display) {
        own = default_display(json);
        display = own.get();
    }
    Checked_Reporter checked(*display, fail_text);
    if (benchmark::RunSpecifiedBenchmarks(&checked) == 0)
        fail("no benchmark matched the filter \"" + benchmark::GetBenchmarkFilter() + "\"");
    if (after)
        after();
    benchmark::Shutdown();

    std::lock_guard<std::mutex> hold(failures_lock);
    if (failures.empty())
        return 0;
    std::fflush(stdout);
    std::printf("\n%zu benchmark failure%s%s:\n", failures.size(), failures.size() == 1 ? "" : "s",
        smoke_run ? " in the smoke run" : "");
    for (const std::string& what : failures)
        std::printf("  FAILED %s\n", what.c_str());
    std::fflush(stdout);
    return 1;
}

}  // namespace kx_bench
