// The console terminal's answers and its key thread's end.
#include "ui/std_terminal.h"

#include <gtest/gtest.h>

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
