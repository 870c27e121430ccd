// What a process does over a period, read from /proc: CPU time of its threads (nanoseconds from the
// scheduler, shown in microseconds) and the context switches (wake-ups) of each of its threads.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace usage {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Calls f(tid, folder) for each thread of the process now alive (folder: /proc/<pid>/task/<tid>);
// false when the process is gone.
template <class F> bool each_thread(pid_t pid, F f)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            f(std::string(e->d_name), dir + "/" + e->d_name);
    closedir(d);
    return true;
}

// The scheduler's run time of a thread in microseconds (its schedstat, nanoseconds).
inline long thread_run_us(const std::string& folder)
{
    return static_cast<long>(std::atoll(read_file(folder + "/schedstat").c_str()) / 1000);
}

// CPU time of the process's threads now alive, in microseconds: the scheduler's run time of each
// thread (/proc/<pid>/task/<tid>/schedstat, nanoseconds), not the 10 ms ticks of /proc/<pid>/stat.
inline long cpu_us(pid_t pid)
{
    long us = 0;
    if (!each_thread(pid, [&](const std::string&, const std::string& folder) { us += thread_run_us(folder); }))
        return -1;
    return us;
}

// Context switches (voluntary and not) of each thread, by "name (tid)".
inline std::map<std::string, long> switches(pid_t pid)
{
    std::map<std::string, long> out;
    each_thread(pid, [&](const std::string& tid, const std::string& folder) {
        std::istringstream in(read_file(folder + "/status"));
        std::string line, name;
        long count = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.find("ctxt_switches:") != std::string::npos)
                count += std::atol(line.substr(line.find(':') + 1).c_str());
        }
        out[name + " (" + tid + ")"] = count;
    });
    return out;
}

// CPU time of each thread in microseconds, by "name (tid)" as switches() names them.
inline std::map<std::string, long> thread_cpu_us(pid_t pid)
{
    std::map<std::string, long> out;
    each_thread(pid, [&](const std::string& tid, const std::string& folder) {
        std::string name = read_file(folder + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        out[name + " (" + tid + ")"] = thread_run_us(folder);
    });
    return out;
}

struct Sample {
    long cpu_us = 0;  // CPU time over the period, microseconds
    long wakeups = 0;
    std::vector<std::pair<long, std::string>> busiest;
    std::map<std::string, long> thread_cpu_us;  // each thread's CPU time over the period
};

// What each process did over the same period of `seconds`.
inline std::vector<Sample> measure(const std::vector<pid_t>& pids, int seconds)
{
    std::vector<long> cpu;
    std::vector<std::map<std::string, long>> before, before_cpu;
    for (pid_t pid : pids) {
        cpu.push_back(cpu_us(pid));
        before.push_back(switches(pid));
        before_cpu.push_back(thread_cpu_us(pid));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<Sample> out(pids.size());
    for (size_t i = 0; i < pids.size(); ++i) {
        Sample& s = out[i];
        s.cpu_us = cpu_us(pids[i]) - cpu[i];
        for (const auto& [thread, us] : thread_cpu_us(pids[i])) {
            const auto was = before_cpu[i].find(thread);
            s.thread_cpu_us[thread] = us - (was == before_cpu[i].end() ? 0 : was->second);
        }
        for (const auto& [thread, count] : switches(pids[i])) {
            const auto was = before[i].find(thread);
            const long woke = count - (was == before[i].end() ? 0 : was->second);
            s.wakeups += woke;
            if (woke > 0)
                s.busiest.emplace_back(woke, thread);
        }
        std::sort(s.busiest.rbegin(), s.busiest.rend());
    }
    return out;
}

inline Sample measure(pid_t pid, int seconds) { return measure(std::vector<pid_t> {pid}, seconds)[0]; }

// Adds a later period's figures to those of the periods before (threads matched by name and tid).
inline void add(Sample& sum, const Sample& period)
{
    sum.cpu_us += period.cpu_us;
    sum.wakeups += period.wakeups;
    for (const auto& [thread, us] : period.thread_cpu_us)
        sum.thread_cpu_us[thread] += us;
    std::map<std::string, long> woke;
    for (const auto& list : {sum.busiest, period.busiest})
        for (const auto& [count, thread] : list)
            woke[thread] += count;
    sum.busiest.clear();
    for (const auto& [thread, count] : woke)
        sum.busiest.emplace_back(count, thread);
    std::sort(sum.busiest.rbegin(), sum.busiest.rend());
}

}  // namespace usage
