// The console terminal's answers and its key thread's end.
#include "ui/std_terminal.h"

#include <fcntl.h>
#include <ncurses.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

// A pseudo-terminal pair; the size of the terminal is set on it.
struct Pty {
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
    }
    ~Pty()
    {
        close(slave);
        close(master);
    }
    void size(unsigned short columns, unsigned short rows)
    {
        winsize w {};
        w.ws_col = columns;
        w.ws_row = rows;
        EXPECT_EQ(ioctl(master, TIOCSWINSZ, &w), 0);
    }
    int master = -1;
    int slave = -1;
};

// The warning for a terminal smaller than the display of 16 x 3: each side short by one on its own, the
// display's own size, a larger one, and sizes the terminal does not tell.
TEST_F(StdTerminalTest, SizeWarningForATerminalSmallerThanTheDisplay)
{
    const struct {
        unsigned short columns, rows;
        bool warns;
    } cases[] = {
        {16, 3, false},
        {80, 24, false},
        {15, 3, true},
        {16, 2, true},
        {15, 2, true},
        {1, 40, true},
        {0, 0, false},
        {0, 2, false},
        {15, 0, false},
    };
    Pty pty;
    for (const auto& c : cases) {
        pty.size(c.columns, c.rows);
        const std::string warning = KX::StdTerminal::SizeWarning(pty.slave);
        const std::string size = std::to_string(c.columns) + " x " + std::to_string(c.rows);
        if (c.warns)
            EXPECT_EQ(warning,
                "kx7: the terminal is " + size +
                    ", smaller than the phone's display of 16 x 3: the display is cut. Make the window at least 16 "
                    "columns wide and 3 rows high; it is drawn again when it changes.")
                << size;
        else
            EXPECT_EQ(warning, "") << size;
    }
    // No terminal, or none at all.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(KX::StdTerminal::SizeWarning(ends[0]), "");
    EXPECT_EQ(KX::StdTerminal::SizeWarning(-1), "");
    close(ends[0]);
    close(ends[1]);
}

// A key read passes curses' notes of a new size, however many resizes queued them, and gives the key
// typed behind them; with nothing more it gives ERR at once.
TEST_F(StdTerminalTest, AKeyReadPassesTheNotesOfEveryResize)
{
    Pty pty;
    pty.size(80, 24);
    FILE* out = fdopen(dup(pty.slave), "w");
    FILE* in = fdopen(dup(pty.slave), "r");
    ASSERT_TRUE(out != nullptr && in != nullptr);
    SCREEN* screen = newterm("xterm", out, in);
    ASSERT_NE(screen, nullptr);
    for (int resizes : {0, 1, 2}) {
        // curses' queue gives back the last key put into it first.
        ungetch('b');
        ungetch('a');
        for (int i = 0; i < resizes; ++i)
            ungetch(KEY_RESIZE);
        EXPECT_EQ(KX::StdTerminal::ReadKey(), 'a') << resizes;
        EXPECT_EQ(KX::StdTerminal::ReadKey(), 'b') << resizes;
        EXPECT_EQ(KX::StdTerminal::ReadKey(), ERR) << resizes;
    }
    endwin();
    delscreen(screen);
    fclose(out);
    fclose(in);
}

}  // namespace
