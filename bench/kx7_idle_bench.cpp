// The program kx7 idle with nothing to do: CPU time and thread wake-ups over a quiet period, beside
// a plain sleeping process as the baseline, with the busiest threads named.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "process_usage.h"

namespace {

// The measured span, a second in a smoke run.
int idle_seconds() { return kx_bench::span(5, 1); }

using usage::measure;
using usage::Sample;

// The built kx7, or another build of it named by KX7_PROGRAM (an earlier build to compare with).
const char* program()
{
    const char* other = std::getenv("KX7_PROGRAM");
    return other && *other ? other : KX7_PROGRAM;
}

// kx7 in a data folder and a network namespace of its own, its console on a pipe kept open.
pid_t start_kx7(const std::string& data, int* console)
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
            chdir(data.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || !freopen("/dev/null", "w", stdout))
            _exit(120);
        close(in[1]);
        execl(program(), program(), "-e", static_cast<char*>(nullptr));
        _exit(121);
    }
    close(in[0]);
    *console = in[1];
    return pid;
}

struct Memory {
    long rss_kb = 0;
    long file_kb = 0;
    long anon_kb = 0;
};

// VmRSS and its file-backed and anonymous parts (/proc/<pid>/status).
Memory memory_of(pid_t pid)
{
    Memory m;
    std::istringstream in(usage::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        const long kb = line.find(':') == std::string::npos ? 0 : std::atol(line.substr(line.find(':') + 1).c_str());
        if (line.rfind("VmRSS:", 0) == 0)
            m.rss_kb = kb;
        else if (line.rfind("RssFile:", 0) == 0)
            m.file_kb = kb;
        else if (line.rfind("RssAnon:", 0) == 0)
            m.anon_kb = kb;
    }
    return m;
}

// The status of a page of its web server asked for in its namespace ("000" or empty: no answer).
// The HTTP status of the web server's first page, or empty with the reason in *error.
std::string http_status(pid_t pid, std::string* error)
{
    const std::string curl = "nsenter --net=/proc/" + std::to_string(pid) +
        "/ns/net curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:8080/ 2>/dev/null";
    std::string code;
    FILE* p = popen(curl.c_str(), "r");
    if (!p) {
        *error = "the web page could not be asked for (popen)";
        return code;
    }
    char buffer[16] = {};
    if (fgets(buffer, sizeof buffer, p))
        code = buffer;
    const int status = pclose(p);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        *error = "curl or nsenter is missing";
    else if (WEXITSTATUS(status) != 0 || code.size() != 3 || code == "000")
        *error = "the web server gave no page (curl status " + std::to_string(WEXITSTATUS(status)) + ")";
    else
        return code;
    code.clear();
    return code;
}

// Whether its namespace has a TCP socket listening on the web server's port (/proc/<pid>/net/tcp).
bool web_listening(pid_t pid)
{
    std::istringstream in(usage::read_file("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    std::getline(in, line);
    for (std::string slot, local, remote, state; in >> slot >> local >> remote >> state;) {
        std::getline(in, line);
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, ":1F90") == 0)
            return true;
    }
    return false;
}

// Ready once its web server listens (the start-up's last steps). No page is asked for: the idle figures
// are those of a phone whose pages nobody has opened.
bool wait_ready(pid_t pid)
{
    for (int i = 0; i < 600; ++i) {
        if (web_listening(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void BM_Kx7Idle(benchmark::State& state)
{
    char dir[] = "/tmp/kx7_idle_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string data = std::string(dir) + "/data";
    mkdir(data.c_str(), 0700);
    for (auto _ : state) {
        int console = -1;
        const pid_t pid = start_kx7(data, &console);
        if (pid < 0 || !wait_ready(pid)) {
            state.SkipWithError("kx7 did not start (it needs root for its network namespace, and curl)");
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            break;
        }
        // The start-up's last screens and timers settle within the display time.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const Sample phone = measure(pid, idle_seconds());
        const Memory memory = memory_of(pid);
        // The web server's first page brings its libraries in.
        std::string web_error;
        const std::string web_status = http_status(pid, &web_error);
        const Memory after_web = memory_of(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(console);

        const pid_t sleeper = fork();
        if (sleeper == 0) {
            execlp("sleep", "sleep", std::to_string(idle_seconds() + 2).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Sample baseline = measure(sleeper, idle_seconds());
        const Memory baseline_memory = memory_of(sleeper);
        waitpid(sleeper, nullptr, 0);

        const double cpu_percent = 100.0 * double(phone.cpu_us) / 1e6 / idle_seconds();
        state.counters["kx7_cpu_percent"] = cpu_percent;
        state.counters["kx7_wakeups_per_s"] = double(phone.wakeups) / idle_seconds();
        state.counters["baseline_wakeups_per_s"] = double(baseline.wakeups) / idle_seconds();
        // An idle phone wakes only for its deadlines: the clock's one-second tick (timer worker and UI
        // thread) and nothing else; the baseline is a process asleep for the same time.
        std::printf(
            "kx7 idle %d s: %ld us of CPU (%.3f %% of one core), %ld wake-ups (%.1f/s); plain sleep: %ld wake-ups "
            "(%.1f/s); ratio %.1f\n",
            idle_seconds(), phone.cpu_us, cpu_percent, phone.wakeups, double(phone.wakeups) / idle_seconds(),
            baseline.wakeups, double(baseline.wakeups) / idle_seconds(),
            double(phone.wakeups) / double(std::max(1L, baseline.wakeups)));
        // Resident memory at idle, split as the kernel counts it, beside the plain sleeping process.
        state.counters["kx7_rss_kb"] = double(memory.rss_kb);
        state.counters["baseline_rss_kb"] = double(baseline_memory.rss_kb);
        std::printf("kx7 idle RSS %ld kB (file-backed %ld kB, anonymous %ld kB); plain sleep %ld kB; ratio %.1f\n",
            memory.rss_kb, memory.file_kb, memory.anon_kb, baseline_memory.rss_kb,
            double(memory.rss_kb) / double(std::max(1L, baseline_memory.rss_kb)));
        if (web_status.empty()) {
            // Without the page the figure would be the idle one under another name.
            state.SkipWithError(("no RSS after the first web page: " + web_error).c_str());
        } else {
            state.counters["kx7_rss_after_web_kb"] = double(after_web.rss_kb);
            std::printf("kx7 RSS after its first web page (status %s): %ld kB (file-backed %ld kB, anonymous %ld kB)\n",
                web_status.c_str(), after_web.rss_kb, after_web.file_kb, after_web.anon_kb);
        }
        // The voice channels' pacing threads wake only while their encoder runs, never at idle.
        for (const char* voice : {"sim_voice0", "sim_voice1"}) {
            long voice_wakeups = 0;
            for (const auto& [count, name] : phone.busiest)
                if (name.rfind(std::string(voice) + " (", 0) == 0)
                    voice_wakeups += count;
            std::printf("  %s: %ld wake-ups\n", voice, voice_wakeups);
            state.counters[std::string(voice) + "_wakeups"] = double(voice_wakeups);
        }
        for (size_t i = 0; i < phone.busiest.size() && i < 8; ++i)
            std::printf("  %6ld  (%.1f/s)  %s\n", phone.busiest[i].first,
                double(phone.busiest[i].first) / idle_seconds(), phone.busiest[i].second.c_str());
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
}

BENCHMARK(BM_Kx7Idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kx_bench::run(argc, argv); }
