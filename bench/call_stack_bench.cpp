// The running call stack (the program kx7) registered at Kamailio: its CPU and wake-ups idle over 30 s
// beside a sleeping process, and its CPU per second of a call with baresip (G.711 20 ms both ways, kx7
// answering) beside baresip answering baresip, measured in alternating turns while both calls run (the
// median and spread of the repetitions' ratios), and beside a plain RTP endpoint
// sending and receiving the same 50 packets a second. Every party of the calls sends the same 8 kHz mono
// WAV file (a 1 kHz tone), so that neither side of the comparison resamples or makes its own signal.
// The program exits 1 when the median ratio of the call's CPU to baresip's is above 0.8.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "app/kx7_e2e_support.h"
#include "process_usage.h"
#include "sipkit/e2e/peers.h"

namespace {

// The measured spans, a second each in a smoke run. The two calls are measured in turns: a repetition
// is one turn of each.
int idle_seconds() { return kx_bench::span(30, 1); }
int call_seconds() { return kx_bench::span(10, 1); }
int repetitions() { return kx_bench::span(7, 2); }
int turn_seconds() { return kx_bench::span(5, 1); }
constexpr double kTargetRatio = 0.8;

// The median of the values (the mean of the middle two of an even count) and their lowest and highest.
struct Spread {
    double median = 0, low = 0, high = 0;
};
Spread spread_of(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

// kx7 in embedded mode on loopback in the data folder, its console on a pipe kept open, its output in the log.
pid_t start_kx7(const std::string& data, const std::string& log, const std::string& wav, int* console)
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        setenv("KX7_VOICE0", ("wavloop:" + wav).c_str(), 1);
        if (out < 0 || chdir(data.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(120);
        close(in[1]);
        execl(KX7_PROGRAM, KX7_PROGRAM, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1", static_cast<char*>(nullptr));
        _exit(121);
    }
    close(in[0]);
    *console = in[1];
    return pid;
}

// Seconds of a 1 kHz sine at -10 dB of full scale as a 16-bit WAV file at 8 kHz, mono, written field by field.
void write_tone_wav(const std::string& path, uint32_t seconds)
{
    constexpr uint32_t kRate = 8000;
    const uint32_t samples = seconds * kRate;
    std::string wav;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(char(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) { wav.append({char(v), char(v >> 8)}); };
    wav += "RIFF";
    u32(36 + 2 * samples);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(2 * kRate);
    u16(2);
    u16(16);
    wav += "data";
    u32(2 * samples);
    const double amplitude = 32767.0 * std::pow(10.0, -10.0 / 20.0);
    for (uint32_t i = 0; i < samples; ++i)
        u16(uint16_t(int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * i / kRate)))));
    e2e::writeFile(path, wav);
}

// A UDP socket bound on loopback; its port in *port.
int udp_socket(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// The baseline of a call: a process that sends a 172-byte RTP datagram every 20 ms to the echo port
// and reads the echo, as long as it runs.
pid_t start_plain_endpoint(uint16_t echo_port)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    uint16_t port = 0;
    const int fd = udp_socket(&port);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(echo_port);
    uint8_t packet[172] = {0x80, 0};
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    if (fd < 0)
        _exit(1);
    for (uint16_t seq = 0;; ++seq) {
        packet[2] = uint8_t(seq >> 8);
        packet[3] = uint8_t(seq);
        sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        uint8_t echo[400];
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0)
            recv(fd, echo, sizeof echo, 0);
        next.tv_nsec += 20000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    _exit(1);
}

double percent(long cpu_us, int seconds) { return 100.0 * double(cpu_us) / 1e6 / seconds; }

void print_busiest(const usage::Sample& s, int seconds)
{
    for (size_t i = 0; i < s.busiest.size() && i < 8; ++i) {
        const auto cpu = s.thread_cpu_us.find(s.busiest[i].second);
        std::printf("  %6ld  (%.1f/s)  %6.2f ms of CPU per second  %s\n", s.busiest[i].first,
            double(s.busiest[i].first) / seconds,
            cpu == s.thread_cpu_us.end() ? 0.0 : double(cpu->second) / 1000 / seconds, s.busiest[i].second.c_str());
    }
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void BM_CallStack(benchmark::State& state)
{
    setenv("KX_SOURCE_DIR", KX_SOURCE_DIR, 0);
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0) {
        state.SkipWithError("a private network namespace is needed (run as root)");
        return;
    }
    for (auto _ : state) {
        const std::string dir = e2e::tempDir(), data = dir + "/data", log = dir + "/kx7.log", wav = dir + "/tone.wav";
        // A party that plays its file once stops sending at its end: the file outlasts every measured call.
        write_tone_wav(wav, uint32_t(2 * repetitions() * turn_seconds() + call_seconds() + 60));
        e2e::Kamailio kamailio("^(2001|3001)$", "secret", e2e::Kamailio::kLocation);
        e2e::Baresip far("3001", kamailio.port, "secret", 0, false, wav);
        mkdir(data.c_str(), 0700);
        e2e::writeFile(data + "/QelWren.cfg",
            kx7_e2e::phone_configuration(kx7_e2e::loopback_network() +
                "[SIP_CONFIG]\nDEVICE_ID=2001\nREGISTER_W_PROXY=Yes\n"
                "PROXY_ADDR=127.0.0.1\nPROXY_PORT=" +
                std::to_string(kamailio.port) + "\nAUTH_PASSWORD=secret\nPHONE_SIP_PORT=" +
                std::to_string(e2e::freeUdpPort()) + "\n[AUDIO_INFO]\nEXT_CALL_ANSWER=1\n"));
        int console = -1;
        const pid_t phone = start_kx7(data, log, wav, &console);
        // The phone answers calls from its proxy by itself: a first call, dialled again while Kamailio
        // does not know the phone yet, shows it registered and the call path working.
        const std::string callee = "sip:2001@127.0.0.1:" + std::to_string(kamailio.port);
        bool answered = false;
        for (size_t attempt = 1; attempt <= 20 && !answered; ++attempt) {
            far.Command("dial", callee);
            answered = far.WaitEvent("CALL_ESTABLISHED", 3000);
            if (!answered) {
                far.Command("hangup");
                far.WaitEvent("CALL_CLOSED", 3000, attempt);
            }
        }
        if (!answered) {
            std::printf(
                "%s\n%s\n%s\n", far.Log().c_str(), kamailio.Log().c_str(), e2e::readFile(data + "/kx7.log").c_str());
            state.SkipWithError("kx7 did not answer");
            stop(phone);
            break;
        }
        // The far end's events of a type so far.
        auto events = [&](const std::string& type) {
            size_t n = 0;
            const std::string mark = "\"type\":\"" + type + "\"";
            for (size_t at = far.events.find(mark); at != std::string::npos; at = far.events.find(mark, at + 1))
                ++n;
            return n;
        };
        // The phone hangs up (its speaker key on the debug console), so the next call finds it on hook.
        far.WaitEvent("CALL_RTPESTAB", 5000);
        const size_t closed = events("CALL_CLOSED");
        const std::string key = "key Speaker\r";
        if (write(console, key.data(), key.size()) != ssize_t(key.size()) ||
            !far.WaitEvent("CALL_CLOSED", 5000, closed + 1)) {
            state.SkipWithError("kx7 did not hang up");
            stop(phone);
            break;
        }
        std::this_thread::sleep_for(
            std::chrono::seconds(kx_bench::span(3, 0)));  // the call's end and its timers settle

        // Registered, no call, beside a process asleep for the same time.
        const pid_t sleeper = fork();
        if (sleeper == 0) {
            execlp("sleep", "sleep", std::to_string(idle_seconds() + 5).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::vector<usage::Sample> idle = usage::measure({phone, sleeper}, idle_seconds());
        stop(sleeper);

        // A call: the far end's file in, the simulated microphone's file out. Beside it, over the same
        // seconds, the same call between two baresips, one answering by itself.
        e2e::Baresip answerer("4001", 0, {}, 0, false, wav), caller("4002", 0, {}, 0, false, wav);
        const size_t established = events("CALL_ESTABLISHED"), media = events("CALL_RTPESTAB");
        far.Command("dial", callee);
        caller.Command("dial", "sip:4001@127.0.0.1:" + std::to_string(answerer.port));
        bool in_call = far.WaitEvent("CALL_ESTABLISHED", 10000, established + 1) &&
            far.WaitEvent("CALL_RTPESTAB", 5000, media + 1);
        const bool baseline_call =
            caller.WaitEvent("CALL_ESTABLISHED", 10000) && caller.WaitEvent("CALL_RTPESTAB", 5000);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Both calls stay up while each answerer's CPU is measured in its own turn, kx7's first in one
        // repetition and baresip's first in the next, so that a change of the machine's load meets both
        // sides alike; each repetition's ratio compares neighbouring turns.
        usage::Sample call, baresip_call;  // over all turns
        std::vector<double> ratios;
        for (int r = 0; r < repetitions() && in_call && baseline_call; ++r) {
            usage::Sample turns[2];  // kx7's, baresip's
            for (int i = 0; i < 2; ++i) {
                const int side = (i + r) % 2;
                turns[side] = usage::measure(side == 0 ? phone : answerer.peer->pid(), turn_seconds());
            }
            if (turns[0].cpu_us <= 0 || turns[1].cpu_us <= 0) {
                std::printf("repetition %d: kx7 %ld us, baresip %ld us of CPU in its turn\n", r + 1, turns[0].cpu_us,
                    turns[1].cpu_us);
                in_call = false;  // a call ended: no figure
                break;
            }
            usage::add(call, turns[0]);
            usage::add(baresip_call, turns[1]);
            ratios.push_back(double(turns[0].cpu_us) / double(turns[1].cpu_us));
        }
        far.Command("hangup");
        caller.Command("hangup");
        stop(phone);
        close(console);
        if (!in_call || !baseline_call) {
            std::printf(
                "%s\n%s\n%s\n", far.Log().c_str(), caller.Log().c_str(), e2e::readFile(data + "/kx7.log").c_str());
            state.SkipWithError("the measured calls were not established, or one ended during its turns");
            break;
        }

        // The plain endpoint: 50 datagrams a second each way, echoed by this process.
        uint16_t echo_port = 0;
        const int echo = udp_socket(&echo_port);
        std::atomic<bool> echoing {true};
        std::thread echoer([&] {
            uint8_t packet[400];
            while (echoing) {
                pollfd p {echo, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                sockaddr_in from {};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(echo, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 0)
                    sendto(echo, packet, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
        const pid_t endpoint = start_plain_endpoint(echo_port);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const usage::Sample plain = usage::measure(endpoint, call_seconds());
        stop(endpoint);
        echoing = false;
        echoer.join();
        close(echo);

        unlink(wav.c_str());
        const int turns_seconds = repetitions() * turn_seconds();
        const double idle_percent = percent(idle[0].cpu_us, idle_seconds()),
                     call_percent = percent(call.cpu_us, turns_seconds),
                     plain_percent = percent(plain.cpu_us, call_seconds());
        state.counters["idle_cpu_percent"] = idle_percent;
        state.counters["idle_wakeups_per_s"] = double(idle[0].wakeups) / idle_seconds();
        state.counters["call_cpu_ms_per_s"] = 10 * call_percent;
        state.counters["plain_rtp_cpu_ms_per_s"] = 10 * plain_percent;
        std::printf(
            "registered, no call, %d s: %ld us of CPU (%.3f %% of one core), %ld wake-ups (%.1f/s); plain sleep: %ld "
            "wake-ups (%.1f/s); ratio %.1f\n",
            idle_seconds(), idle[0].cpu_us, idle_percent, idle[0].wakeups, double(idle[0].wakeups) / idle_seconds(),
            idle[1].wakeups, double(idle[1].wakeups) / idle_seconds(),
            double(idle[0].wakeups) / double(std::max(1L, idle[1].wakeups)));
        print_busiest(idle[0], idle_seconds());
        std::printf("call, %d turns of %d s: %.1f ms of CPU per second (%.2f %% of one core), %.1f wake-ups/s; plain "
                    "RTP endpoint, %d s: %.2f ms per second, %.1f wake-ups/s; ratio %.1f\n",
            repetitions(), turn_seconds(), 10 * call_percent, call_percent, double(call.wakeups) / turns_seconds,
            call_seconds(), 10 * plain_percent, double(plain.wakeups) / call_seconds(),
            call_percent / std::max(plain_percent, 100.0 / 1e6 / call_seconds()));
        print_busiest(call, turns_seconds);
        const double baresip_percent = percent(baresip_call.cpu_us, turns_seconds);
        const Spread ratio = spread_of(ratios);
        state.counters["baresip_call_cpu_ms_per_s"] = 10 * baresip_percent;
        state.counters["baresip_ratio_median"] = ratio.median;
        std::printf("call, %d turns of %d s each, taken in turn: kx7 answering %.2f ms of CPU per second, baresip "
                    "answering baresip %.2f ms per second (%.1f wake-ups/s)\n",
            repetitions(), turn_seconds(), 10 * call_percent, 10 * baresip_percent,
            double(baresip_call.wakeups) / turns_seconds);
        std::printf("  ratio kx7 / baresip of the %zu repetitions: median %.2f, spread %.2f to %.2f (", ratios.size(),
            ratio.median, ratio.low, ratio.high);
        for (size_t i = 0; i < ratios.size(); ++i)
            std::printf("%s%.2f", i ? " " : "", ratios[i]);
        std::printf(")\n");
        print_busiest(baresip_call, turns_seconds);
        // The target: kx7's call at no more than 0.8 times baresip's CPU, as the median of the turns.
        if (!kx_bench::smoke() && ratio.median > kTargetRatio) {
            char text[96];
            std::snprintf(text, sizeof text, "the call's CPU is %.2f times baresip's (target: at most %.2f)",
                ratio.median, kTargetRatio);
            kx_bench::fail(text);
        }
    }
    // The peers are gone: their folders go too, unless a failed run's logs are worth a look.
    if (!state.error_occurred())
        e2e::removeTempDirs();
}

BENCHMARK(BM_CallStack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kx_bench::run(argc, argv); }
