// The console terminal's answers and its key thread's end.
#include "ui/std_terminal.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/kx_time.h"
#include "runtime/runtime_test_library.h"
#include "runtime/thread_wakeups.h"
#include "ui/ui_manager_impl.h"

namespace {

class StdTerminalTest : public Runtime_Test { };

TEST_F(StdTerminalTest, AnswersAndAPromptShutdown)
{
    KX::StdTerminal named("xterm");
    EXPECT_STREQ(named.GetType(), "xterm");
    EXPECT_EQ(named.GetInput(), stdin);
    // A stream of its own on the process's standard output.
    struct stat output = {};
    struct stat standard = {};
    ASSERT_EQ(fstat(fileno(named.GetOutput()), &output), 0);
    ASSERT_EQ(fstat(STDOUT_FILENO, &standard), 0);
    EXPECT_TRUE(output.st_dev == standard.st_dev && output.st_ino == standard.st_ino);
    EXPECT_TRUE(named.IsCBreak());
    KX::StdTerminal unnamed(nullptr);
    EXPECT_EQ(unnamed.GetType(), nullptr);  // curses then takes TERM
    const unsigned start = now_ms();
    named.Shutdown();
    unnamed.Shutdown();
    EXPECT_LT(now_ms() - start, 2000u);
    EXPECT_EQ(KX::UIManagerImpl::instance()->QueuedEvents(), 0u);  // no screen yet: no key read posted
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
        // Counted from the moment it sits in its poll: its start-up's locks and hand-shakes are over.
        bool waiting = false;
        for (int i = 0; i < 10000 && !waiting; ++i) {
            waiting = thread_sleeps_in("StdTermKeys", {SYS_poll, SYS_ppoll});
            if (!waiting)
                usleep(1000);
        }
        ASSERT_TRUE(waiting);
        const long before = thread_switches("StdTermKeys", true);
        ASSERT_GE(before, 0);
        // A thread on a 200 ms period would switch at least five times in this second.
        usleep(1000 * 1000);
        EXPECT_LE(thread_switches("StdTermKeys", true) - before, 1);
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
        const char* warning;  // its beginning; empty when there is none
    } cases[] = {
        {"tmux-256color", "tmux-256color", ""},
        {"screen", "screen", ""},
        {"xterm", "xterm", ""},
        {"linux", "linux", ""},
        {nullptr, "xterm", "kx7: TERM is not set: the console uses xterm's keys"},
        {"", "xterm", "kx7: TERM is not set: the console uses xterm's keys"},
        {"no-such-terminal-kx7", "xterm", "kx7: TERM=no-such-terminal-kx7 is not known to the terminal database: "},
        {"dumb", "xterm", "kx7: TERM=dumb cannot place the cursor: the console uses xterm's keys"},
    };
    for (const auto& c : cases) {
        std::string warning = "unset";
        EXPECT_STREQ(KX::StdTerminal::TypeFromEnvironment(c.term, &warning), c.type) << (c.term ? c.term : "null");
        if (*c.warning == '\0') {
            EXPECT_EQ(warning, "unset") << c.term;
        } else {
            EXPECT_EQ(warning.rfind(c.warning, 0), 0u) << warning;
            EXPECT_NE(warning.find("e.g. TERM=xterm-256color ./run"), std::string::npos) << warning;
        }
    }
}

}  // namespace
