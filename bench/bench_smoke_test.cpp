// Every benchmark program run once in its shortest setting, and runs made to fail: a benchmark that could
// not measure exits non-zero and names what failed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string output;  // standard output and error together
};

// Runs a benchmark program of this build with the arguments, on the first allowed CPU only when asked.
Outcome run(const std::string& program, const std::vector<std::string>& arguments, bool one_cpu = false)
{
    const std::string path = std::string(KX_BENCH_DIR) + "/" + program;
    std::vector<char*> argv {const_cast<char*>(path.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        if (one_cpu) {
            cpu_set_t set;
            sched_getaffinity(0, sizeof set, &set);
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &set))
                ++first;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::vector<std::string> programs()
{
    std::vector<std::string> names;
    std::istringstream list(KX_BENCH_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

class Smoke : public testing::TestWithParam<std::string> { };

TEST_P(Smoke, RunsOnceAndExitsZero)
{
    const Outcome outcome = run(GetParam(), {"--kx_smoke"});
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(outcome.output.find("ERROR OCCURRED"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("FAILED"), std::string::npos) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Bench, Smoke, testing::ValuesIn(programs()),
    [](const testing::TestParamInfo<std::string>& info) { return info.param; });

#ifdef KX_BENCH_FAILURES

struct Failure {
    const char* what;
    const char* program;
    std::vector<std::string> arguments;
    bool one_cpu;
    std::vector<std::string> named;  // lines the output must hold
};

// Each way a run fails, on its own: exit status 1 and the failure named.
TEST(Failures, ExitOneAndAreNamed)
{
    const Failure cases[] = {
        {"a run errs (forced) and its pair is incomplete", "hxl_string_bench",
            {"--kx_smoke", "--benchmark_filter=^(kx|base)/construct_key$", "--kx_fail=base/construct_key"}, false,
            {"ERROR OCCURRED", "FAILED base/construct_key: failed on request (--kx_fail=base/construct_key)",
                "FAILED pair construct_key: the baseline's run erred", "2 benchmark failures in the smoke run:"}},
        {"a pair's side is missing", "hxl_string_bench", {"--kx_smoke", "--benchmark_filter=^kx/construct_key$"}, false,
            {"FAILED pair construct_key: the baseline's run is missing", "1 benchmark failure in the smoke run:"}},
        {"a project run errs", "time_service_bench", {"--kx_smoke", "--kx_fail=kx/"}, false,
            {"FAILED kx/gettimeofday/real_time/threads:2: failed on request",
                "FAILED pair gettimeofday/real_time/threads:2: the project's run erred"}},
        {"a run errs by itself (one CPU where two are needed)", "thread_wake_bench", {"--kx_smoke"}, true,
            {"FAILED BM_wake/other_cpu/50/iterations:1/manual_time: needs two CPUs the process may run on",
                "FAILED BM_wake/other_cpu/5/iterations:1/manual_time: needs two CPUs the process may run on"}},
        {"a ratio of the program's own cannot be given", "audio_bench",
            {"--kx_smoke", "--benchmark_filter=BM_G711_EncodeFrame"}, false,
            {"FAILED no ratio for the tone generator frame (dial tone): a rate is missing"}},
        {"nothing matched", "jitter_buffer_bench", {"--kx_smoke", "--benchmark_filter=^nothing$"}, false,
            {"FAILED no benchmark matched the filter \"^nothing$\""}},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run(c.program, c.arguments, c.one_cpu);
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        for (const std::string& line : c.named)
            EXPECT_NE(outcome.output.find(line), std::string::npos) << line << "\n" << outcome.output;
    }
}

// The same programs measure when nothing is made to fail: the failures above are the flags', not the setting's.
TEST(Failures, TheSameRunsPassUnforced)
{
    EXPECT_EQ(run("hxl_string_bench", {"--kx_smoke", "--benchmark_filter=^(kx|base)/construct_key$"}).status, 0);
    EXPECT_EQ(run("thread_wake_bench", {"--kx_smoke", "--benchmark_filter=same_cpu"}, true).status, 0);
}

#endif

}  // namespace
