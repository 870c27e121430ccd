// The program kx7 from exec to "System ready" without a registrar, beside the start of a plain program as
// the baseline.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_main.h"
#include "sipkit/e2e/process_group.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder with the program beside its read-only files and a debug setting that logs the start-up's
// states and events, and an empty data folder.
struct Install {
    std::string root, bin, data;
    bool ok = false;
    Install()
    {
        char dir[] = "/tmp/kx7_startup_XXXXXX";
        if (!mkdtemp(dir))
            return;
        root = dir;
        bin = root + "/bin";
        data = root + "/data";
        ok = mkdir(data.c_str(), 0700) == 0 && mkdir(bin.c_str(), 0700) == 0 &&
            test_peers::link_program_into(KX7_PROGRAM, bin, {"kx7.ini"});
        std::ofstream(bin + "/kx7.ini") << "[KX7phone]\nenabled = 1\nmax_level = 3\n";
    }
    ~Install()
    {
        if (!root.empty())
            std::system(("rm -rf " + root).c_str());
    }
};

// Starts kx7 in its own network namespace on the data folder, its console on a pipe kept open, and
// returns the time from exec until the log shows the ready announcement (negative when it never does).
double seconds_to_ready(const Install& install)
{
    std::system(("rm -rf " + install.data + "/*").c_str());
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, install.data.c_str(), IN_MODIFY | IN_CREATE) < 0)
        return -1;
    int in[2];
    if (pipe(in) != 0)
        return -1;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(install.data.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || !freopen("/dev/null", "w", stdout))
            _exit(120);
        close(in[1]);
        const std::string program = install.bin + "/kx7";
        execl(program.c_str(), program.c_str(), "-e", static_cast<char*>(nullptr));
        _exit(121);
    }
    close(in[0]);
    double seconds = -1;
    const auto give_up = start + std::chrono::seconds(60);
    while (pid > 0 && Clock::now() < give_up) {
        if (read_file(install.data + "/kx7.log").find("reason=System ready") != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        pollfd p {watch, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char events[4096];
            (void)!read(watch, events, sizeof events);
        }
    }
    close(watch);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(in[1]);
    return seconds;
}

// The baseline: fork, exec and exit of a plain program.
double seconds_to_exit_of_true()
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("true", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Kx7ExecToSystemReady(benchmark::State& state)
{
    Install install;
    if (!install.ok) {
        state.SkipWithError("no installation folder");
        return;
    }
    double total = 0, baseline = 0;
    int runs = 0;
    for (auto _ : state) {
        const double s = seconds_to_ready(install);
        if (s < 0) {
            state.SkipWithError("kx7 never announced \"System ready\" (it needs root for its network namespace)");
            return;
        }
        total += s;
        baseline += seconds_to_exit_of_true();
        ++runs;
    }
    if (runs == 0)
        return;
    state.counters["kx7_ready_s"] = total / runs;
    state.counters["baseline_s"] = baseline / runs;
    std::printf("kx7 exec to \"System ready\": %.3f s (mean of %d); plain program exec to exit: %.4f s; ratio %.0f\n",
        total / runs, runs, baseline / runs, total / std::max(baseline, 1e-9));
}

BENCHMARK(BM_Kx7ExecToSystemReady)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kx_bench::run(argc, argv); }
