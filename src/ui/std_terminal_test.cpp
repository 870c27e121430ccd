// The console terminal's answers and its key thread's end.
#include "ui/std_terminal.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/kx_time.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"

namespace {

class StdTerminalTest : public Runtime_Test { };

TEST_F(StdTerminalTest, AnswersAndAPromptShutdown)
{
    KX::StdTerminal named("xterm");
    EXPECT_STREQ(named.GetType(), "xterm");
    EXPECT_EQ(named.GetInput(), stdin);
    EXPECT_EQ(named.GetOutput(), stdout);
    EXPECT_TRUE(named.IsCBreak());
    KX::StdTerminal unnamed(nullptr);
    EXPECT_EQ(unnamed.GetType(), nullptr);  // curses then takes TERM
    const unsigned start = now_ms();
    named.Shutdown();
    unnamed.Shutdown();
    EXPECT_LT(now_ms() - start, 2000u);
    EXPECT_EQ(KX::UIManagerImpl::instance()->QueuedEvents(), 0u);  // no screen yet: no key read posted
}

// The /proc folder of this process's thread of that name, empty when there is none.
std::string task_of(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    std::string found;
    while (dirent* task = tasks ? readdir(tasks) : nullptr) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::ifstream comm(dir + "/comm");
        std::string thread;
        if (std::getline(comm, thread) && thread == name)
            found = dir;
    }
    if (tasks)
        closedir(tasks);
    return found;
}

// Context switches of this process's thread of that name, -1 when there is none.
long switches_of(const std::string& name)
{
    const std::string dir = task_of(name);
    if (dir.empty())
        return -1;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Whether the thread of that name sits in a poll (its start-up, with its own locks and hand-shakes, is over).
bool in_poll(const std::string& name)
{
    const std::string dir = task_of(name);
    std::ifstream syscall(dir + "/syscall");
    long number = -1;
    return !dir.empty() && (syscall >> number) && (number == SYS_poll || number == SYS_ppoll);
}

// With nothing typed, the key thread sleeps until input or the terminal's end: it does not wake on
// a period, and the end still stops it at once.
TEST_F(StdTerminalTest, AnIdleConsoleDoesNotWake)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(dup2(input[0], STDIN_FILENO), 0);
    {
        KX::StdTerminal console("xterm");
        bool waiting = false;
        for (int i = 0; i < 10000 && !waiting; ++i) {
            waiting = in_poll("StdTermKeys");
            if (!waiting)
                usleep(1000);
        }
        ASSERT_TRUE(waiting);
        const long before = switches_of("StdTermKeys");
        ASSERT_GE(before, 0);
        // A thread on a 200 ms period would switch at least five times in this second.
        usleep(1000 * 1000);
        EXPECT_LE(switches_of("StdTermKeys") - before, 1);
        const unsigned start = now_ms();
        console.Shutdown();
        EXPECT_LT(now_ms() - start, 2000u);
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(input[0]);
    close(input[1]);
}

// The console takes the terminal type it runs under (tmux, screen, a plain xterm) when the terminal
// database knows it with cursor addressing; xterm otherwise.
TEST_F(StdTerminalTest, TypeFromTheEnvironment)
{
    const struct {
        const char* term;
        const char* type;
    } cases[] = {
        {"tmux-256color", "tmux-256color"},
        {"screen", "screen"},
        {"xterm", "xterm"},
        {"linux", "linux"},
        {nullptr, "xterm"},
        {"", "xterm"},
        {"no-such-terminal-kx7", "xterm"},
        {"dumb", "xterm"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(KX::StdTerminal::TypeFromEnvironment(c.term), c.type) << (c.term ? c.term : "null");
}

}  // namespace
