// Test helper: how often the threads of this process with a given name have been switched in.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

// The context switches (voluntary and not) of this process's threads of that name added up; -1 when
// no thread has the name.
inline long thread_switches(const std::string& name)
{
    DIR* dir = opendir("/proc/self/task");
    long total = -1;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
            continue;
        std::ifstream status(task + "/status");
        total = total < 0 ? 0 : total;
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    if (dir)
        closedir(dir);
    return total;
}
