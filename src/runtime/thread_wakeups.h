// Test helper: how often the threads of this process with a given name have been switched in.
#pragma once

#include <dirent.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

// Calls visit with the /proc folder of each thread of this process that has the name; the number visited.
inline int visit_threads(const std::string& name, const std::function<void(const std::string&)>& visit)
{
    DIR* dir = opendir("/proc/self/task");
    int visited = 0;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
            continue;
        ++visited;
        visit(task);
    }
    if (dir)
        closedir(dir);
    return visited;
}

// The context switches of this process's threads of that name added up (the voluntary ones only, the
// times they went to sleep, when asked); -1 when no thread has the name.
inline long thread_switches(const std::string& name, bool voluntary_only = false)
{
    long total = 0;
    const int threads = visit_threads(name, [&](const std::string& task) {
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            const bool counted = voluntary_only ? line.rfind("voluntary_ctxt_switches:", 0) == 0
                                                : line.find("ctxt_switches:") != std::string::npos;
            if (counted)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    });
    return threads > 0 ? total : -1;
}

// True when the thread of that /proc folder sleeps (state S).
inline bool task_sleeps(const std::string& task)
{
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// True when a thread of that name exists and each one sleeps (state S).
inline bool thread_sleeps(const std::string& name)
{
    bool sleeps = true;
    const int threads = visit_threads(name, [&](const std::string& task) { sleeps = sleeps && task_sleeps(task); });
    return threads > 0 && sleeps;
}

// True when a thread of that name exists and each one sleeps in one of the system calls (numbers of
// <sys/syscall.h>): waiting for its events, not for a lock or the scheduler on its way there.
inline bool thread_sleeps_in(const std::string& name, std::initializer_list<long> calls)
{
    bool sleeps = true;
    const int threads = visit_threads(name, [&](const std::string& task) {
        long call = -1;
        std::ifstream(task + "/syscall") >> call;
        bool listed = false;
        for (long c : calls)
            listed = listed || c == call;
        sleeps = sleeps && listed && task_sleeps(task);
    });
    return threads > 0 && sleeps;
}
