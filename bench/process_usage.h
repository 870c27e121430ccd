// What a process does over a period, read from /proc: CPU ticks of the whole process and the
// context switches (wake-ups) of each of its threads.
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

// utime + stime of the whole process, in clock ticks.
inline long cpu_ticks(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// Context switches (voluntary and not) of each thread, by "name (tid)".
inline std::map<std::string, long> switches(pid_t pid)
{
    std::map<std::string, long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::istringstream in(read_file(dir + "/" + e->d_name + "/status"));
        std::string line, name;
        long count = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.find("ctxt_switches:") != std::string::npos)
                count += std::atol(line.substr(line.find(':') + 1).c_str());
        }
        out[name + " (" + e->d_name + ")"] = count;
    }
    closedir(d);
    return out;
}

struct Sample {
    long ticks = 0;
    long wakeups = 0;
    std::vector<std::pair<long, std::string>> busiest;
};

// What each process did over the same period of `seconds`.
inline std::vector<Sample> measure(const std::vector<pid_t>& pids, int seconds)
{
    std::vector<long> ticks;
    std::vector<std::map<std::string, long>> before;
    for (pid_t pid : pids) {
        ticks.push_back(cpu_ticks(pid));
        before.push_back(switches(pid));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<Sample> out(pids.size());
    for (size_t i = 0; i < pids.size(); ++i) {
        Sample& s = out[i];
        s.ticks = cpu_ticks(pids[i]) - ticks[i];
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

inline Sample measure(pid_t pid, int seconds)
{
    return measure(std::vector<pid_t>{pid}, seconds)[0];
}

}  // namespace usage
