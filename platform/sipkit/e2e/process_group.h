// Peer programs of the tests, each in a process group of its own: stopping one ends the whole group
// (a daemon's worker processes as well as its main process) and reaps it, so that nothing a test
// started outlives it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace test_peers {

// The text as one word of a shell line: every character but letters, digits and "/._-+=:,@%" behind a
// backslash. The word stays whole inside a single- or double-quoted `sh -c` line too (a path of the
// checkout may hold a blank), as long as the text holds no quote or newline.
inline std::string shell_word(const std::string& text)
{
    std::string word;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string("/._-+=:,@%").find(c) != std::string::npos;
        if (!plain)
            word += '\\';
        word += c;
    }
    return word;
}

// Links a program of the build into the folder `into` as it lies in its own: the program hard-linked
// (it looks for its files beside itself and writes its settings file there), every other entry of its
// folder linked symbolically, except those named in skip. False when a link could not be made.
inline bool link_program_into(const std::string& program, const std::string& into, const std::vector<std::string>& skip)
{
    namespace fs = std::filesystem;
    const fs::path from(program);
    std::error_code e;
    fs::create_hard_link(from, fs::path(into) / from.filename(), e);
    for (fs::directory_iterator it(from.parent_path(), e), end; !e && it != end; it.increment(e)) {
        const fs::path name = it->path().filename();
        if (name != from.filename() && std::find(skip.begin(), skip.end(), name.string()) == skip.end())
            fs::create_symlink(it->path(), fs::path(into) / name, e);
    }
    return !e;
}

// The argument vector of exec for argv (viewing its strings), made before fork(): the child of a process
// with other threads allocates nothing before it execs, as another thread may have held the allocator's
// lock at the fork and the child would wait for it forever.
inline std::vector<char*> exec_argv(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// fork() with the child leading a process group of its own (set on both sides, whichever runs
// first). The calling process takes over the group's orphans (a child subreaper), so that the workers
// of a daemon whose main process has gone can still be waited for.
inline pid_t fork_in_own_group()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::setpgid(0, 0);
    else if (pid > 0)
        ::setpgid(pid, pid);
    return pid;
}

// Reaps what of the group has ended (the leader's status into *leader_status); true once no process
// of the group is left.
inline bool group_gone(pid_t group, int* leader_status)
{
    int status = 0;
    for (pid_t ended; (ended = ::waitpid(-group, &status, WNOHANG)) > 0;) {
        if (ended == group && leader_status)
            *leader_status = status;
    }
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// Waits up to ms for the whole group to have ended and been reaped.
inline bool wait_group(pid_t group, int ms, int* leader_status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!group_gone(group, leader_status)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Ends the group led by `group`: the signal to every process of it, up to grace_ms for all of them to
// end, then SIGKILL to what is left. Every process of the group is reaped. The leader's wait status,
// or -1 when it had been reaped before.
inline int end_group(pid_t group, int sig = SIGTERM, int grace_ms = 3000)
{
    int status = -1;
    if (group <= 0)
        return status;
    ::kill(-group, sig);
    if (!wait_group(group, grace_ms, &status)) {
        ::kill(-group, SIGKILL);
        wait_group(group, 10000, &status);
    }
    return status;
}

}  // namespace test_peers
