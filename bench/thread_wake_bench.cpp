// What it costs this machine to wake a thread that waits on a monitor, as the receive thread wakes the
// dispatch thread for every datagram: the time from the notify to the waiter running again, with both
// threads on one CPU and with the waiter on a second CPU that was idle meanwhile, after the idle gaps of an
// incoming call at 20 and 200 calls a second (50 ms and 5 ms). On a virtual machine whose host takes idle
// CPUs away, the second kind of wake costs far more than the first.
//
// Each case makes 100 wakes and reports their median and 90th percentile (microseconds); the time column is
// the median. The two CPUs are the first two the process may run on (taskset chooses them).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "hxl/hxl_sync_objects.h"
#include "runtime/kx_monitor.h"

namespace {

// Wakes per case, a few in a smoke run.
int wakes() { return kx_bench::span(100, 5); }

long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The first `count` CPUs of the process's affinity mask; fewer when it allows fewer.
std::vector<int> allowed_cpus(int count)
{
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && int(cpus.size()) < count; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A waiter thread and a waker thread (the caller's own CPUs stay as they were): wakes() notifies, each after `idle_ms`
// with both threads asleep; returns the latencies in nanoseconds.
std::vector<long long> wake_latencies(int waker_cpu, int waiter_cpu, int idle_ms)
{
    KX::Monitor monitor;
    long long posted = 0;  // under the monitor: the time of the last notify, 0 once the waiter took it
    int answered = 0;  // under the monitor: wakes the waiter has measured
    std::vector<long long> latencies;
    std::thread waiter([&] {
        pin(waiter_cpu);
        KX::MonitorLock lock(monitor);
        for (int i = 0; i < wakes(); ++i) {
            while (posted == 0)
                lock.wait(0);
            latencies.push_back(now_ns() - posted);
            posted = 0;
            ++answered;
            monitor.notify_all();
        }
    });
    std::thread waker([&] {
        pin(waker_cpu);
        const timespec gap {idle_ms / 1000, (idle_ms % 1000) * 1000000L};
        for (int i = 0; i < wakes(); ++i) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, nullptr);
            {
                KX::MonitorLock lock(monitor);
                posted = now_ns();
            }
            monitor.notify();  // with the lock given up, as a queue wakes its reader
            // The answer is not timed: the next wake starts once the waiter is back in its wait.
            KX::MonitorLock lock(monitor);
            while (answered <= i)
                lock.wait(0);
        }
    });
    waker.join();
    waiter.join();
    return latencies;
}

void BM_wake(benchmark::State& state, bool other_cpu)
{
    const std::vector<int> cpus = allowed_cpus(2);
    if (cpus.size() < (other_cpu ? 2u : 1u)) {
        state.SkipWithError(other_cpu ? "needs two CPUs the process may run on" : "no CPU the process may run on");
        return;
    }
    const int idle_ms = int(state.range(0));
    for (auto _ : state) {
        std::vector<long long> v = wake_latencies(cpus[0], other_cpu ? cpus[1] : cpus[0], idle_ms);
        std::sort(v.begin(), v.end());
        const double median_us = v[v.size() / 2] / 1000.0;
        state.SetIterationTime(median_us / 1e6);
        state.counters["median_us"] = median_us;
        state.counters["p90_us"] = v[v.size() * 9 / 10] / 1000.0;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_wake, same_cpu, false)->Arg(50)->Arg(5)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_wake, other_cpu, true)->Arg(50)->Arg(5)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    hxl_init_sync_objects();
    return kx_bench::run(argc, argv);
}
