// The pseudo-terminal bridge over the simulated board: curses output on the LCD, keypad keys in the UI.
#include "ui/kx7_terminal.h"

#include <gtest/gtest.h>
#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "board/board_test_env.h"
#include "board/keyboard.h"
#include "board/text_display.h"
#include "runtime/kx_time.h"
#include "runtime/thread_wakeups.h"
#include "ui/ui_event.h"
#include "ui/ui_manager_impl.h"
#include "ui/window.h"

namespace {

class Bridge : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        lcd_display = create_display(false);
    }
    void TearDown() override
    {
        while (KXEvent* e = KX::UIManagerImpl::instance()->GetEvent(0))
            e->release();
        delete lcd_display;
        lcd_display = nullptr;
        Board_Test::TearDown();
    }
    // Waits until the panel shows the three rows (each 16 characters).
    bool lcd_shows(const std::string& rows)
    {
        unsigned writes = 0;
        for (int i = 0; i < 100 && sim::lcd_text() != rows; ++i)
            writes = sim::lcd_wait_writes(writes, 100);
        return sim::lcd_text() == rows;
    }
    // The next key event the UI receives: its key code and button.
    std::pair<int, int> next_key()
    {
        for (int i = 0; i < 50; ++i) {
            KXEvent* e = KX::UIManagerImpl::instance()->GetEvent(100);
            if (e == nullptr)
                continue;
            auto* key = dynamic_cast<KX::KeyEvent*>(e);
            const std::pair<int, int> result =
                key ? std::make_pair(key->key(), key->getButton()) : std::make_pair(-1, -1);
            e->release();
            if (key)
                return result;
        }
        return {-1, -1};
    }
};

TEST_F(Bridge, CursesOutputReachesTheLcd)
{
    KX::KX7Terminal terminal("kx7");
    EXPECT_STREQ(terminal.GetType(), "kx7");
    EXPECT_FALSE(terminal.IsCBreak());
    EXPECT_EQ(terminal.GetInput(), terminal.GetOutput());
    {
        KX::Screen screen(&terminal);
        mvaddstr(0, 0, "kx7 phone");
        mvaddstr(2, 3, "Line 3");
        refresh();
        EXPECT_TRUE(lcd_shows("kx7 phone       \n                \n   Line 3       \n")) << sim::lcd_text();
        mvaddstr(1, 10, "12:34");
        mvaddstr(2, 3, "Li");
        clrtoeol();
        refresh();
        EXPECT_TRUE(lcd_shows("kx7 phone       \n          12:34 \n   Li           \n")) << sim::lcd_text();
        clear();
        mvaddstr(1, 0, "0123456789abcdef");
        refresh();
        EXPECT_TRUE(lcd_shows("                \n0123456789abcdef\n                \n")) << sim::lcd_text();
    }
    // Cursor visibility is the display's own: 2 shows it, the previous setting comes back.
    terminal.SetCursorVisibility(0);
    EXPECT_EQ(terminal.SetCursorVisibility(2), 0);
    EXPECT_EQ(terminal.SetCursorVisibility(0), 1);
    // Shutdown clears the display before it stops.
    terminal.Shutdown();
    EXPECT_TRUE(lcd_shows("                \n                \n                \n")) << sim::lcd_text();
}

// Screens changed a few cells at a time, all over the grid, show on the LCD as a plain grid model of
// the same writes says: whatever cursor movements curses picks between the changes (absolute, one
// step in any direction, carriage return, rewriting cells to move right, after the last column), the
// driver lands them on the cells curses meant.
TEST_F(Bridge, ScatteredChangesLandOnTheirCells)
{
    KX::KX7Terminal terminal("kx7");
    {
        KX::Screen screen(&terminal);
        std::string model[3] = {std::string(16, ' '), std::string(16, ' '), std::string(16, ' ')};
        const auto shown = [&model] { return model[0] + "\n" + model[1] + "\n" + model[2] + "\n"; };
        const auto write = [&model](int row, int col, const std::string& text) {
            mvaddnstr(row, col, text.c_str(), int(text.size()));
            model[row].replace(size_t(col), text.size(), text);
        };
        // Fixed cases first: neighbours, a column back, straight up and down, the line's start, the
        // last column, the bottom-right cell, then a clear to the end of a line.
        write(0, 0, "abcdefghijklmnop");
        write(1, 0, "ABCDEFGHIJKLMNOP");
        write(2, 0, "0123456789012345");
        refresh();
        ASSERT_TRUE(lcd_shows(shown())) << sim::lcd_text();
        const struct {
            int row, col;
            const char* text;
        } fixed[][3] = {
            {{0, 1, "x"}, {0, 3, "y"}, {0, 4, "z"}},
            {{1, 7, "Q"}, {1, 6, "R"}, {0, 6, "S"}},
            {{0, 9, "u"}, {1, 9, "v"}, {2, 9, "w"}},
            {{2, 2, "w"}, {1, 2, "v"}, {0, 2, "u"}},
            {{1, 15, "#"}, {2, 0, "$"}, {0, 15, "%"}},
            {{2, 15, "!"}, {0, 0, "^"}, {1, 14, "&"}},
            {{0, 12, "1"}, {2, 13, "2"}, {1, 1, "3"}},
        };
        for (const auto& round : fixed) {
            for (const auto& w : round)
                write(w.row, w.col, w.text);
            refresh();
            ASSERT_TRUE(lcd_shows(shown())) << sim::lcd_text();
        }
        move(1, 5);
        clrtoeol();
        model[1].replace(5, 11, 11, ' ');
        refresh();
        ASSERT_TRUE(lcd_shows(shown())) << sim::lcd_text();
        // Then rounds of one to four short writes at positions from a fixed pseudo-random sequence.
        unsigned seed = 12345;
        const auto next = [&seed](unsigned bound) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % bound;
        };
        for (int round = 0; round < 40; ++round) {
            for (unsigned n = 1 + next(4); n > 0; --n) {
                const int row = int(next(3));
                const int col = int(next(16));
                std::string text(std::min<size_t>(1 + next(5), size_t(16 - col)), ' ');
                for (char& c : text)
                    c = char('a' + next(26));
                write(row, col, text);
            }
            refresh();
            ASSERT_TRUE(lcd_shows(shown())) << "round " << round << ": " << sim::lcd_text();
        }
    }
    terminal.Shutdown();
}

// The display's own characters written by a window reach the LCD as they are, one cell each: the
// arrow mark, the filled cell and the padlock.
TEST_F(Bridge, DisplayGlyphsReachTheLcdInOneCellEach)
{
    KX::KX7Terminal terminal("kx7");
    {
        KX::Screen screen(&terminal);
        KX::Window w(&screen, 0, 0, 16, 3);
        w.print(0, 0, "\x8aLocation");
        w.print(0, 1,
            "\x8b\x8b\x8b"
            "A");
        w.print(0, 2,
            "1.\x90"
            "Bob");
        wnoutrefresh(w.cursesWindow());
        doupdate();
        EXPECT_TRUE(lcd_shows("\x8aLocation       \n\x8b\x8b\x8b"
                              "A            \n1.\x90"
                              "Bob          \n"))
            << sim::lcd_text();
    }
    terminal.Shutdown();
}

TEST_F(Bridge, CursorPositionRequestIsAnsweredWithoutAKey)
{
    KX::KX7Terminal terminal("kx7");
    FILE* stream = terminal.GetOutput();
    fputs("\x1b[2;5H\x1b[6n", stream);
    std::string reply;
    const unsigned until = now_ms() + 5000;
    while (reply.size() < 6 && static_cast<int>(until - now_ms()) > 0) {
        pollfd in {fileno(stream), POLLIN, 0};
        if (poll(&in, 1, 500) <= 0)
            continue;
        char c;
        if (read(fileno(stream), &c, 1) == 1)
            reply += c;
    }
    EXPECT_EQ(reply, "\x1b[2;5R");
}

TEST_F(Bridge, KeypadKeysArriveAsCursesKeyCodes)
{
    TAbstractHardware::instance()->Initialize();  // start-up opens the keypad before the first key
    KX::KX7Terminal terminal("kx7");
    // Keypad index 21 is key number 22, the digit 1; index 13 is 14, the up key.
    sim::key_tap(21);
    EXPECT_EQ(next_key(), std::make_pair(49, 56));
    // Further keys straight into the keypad driver's ring (the simulated keypad's records are read
    // one per pass, so a tap right after another can merge with its release).
    HXL_Singleton<TKBD>::instance()->Push(14);
    EXPECT_EQ(next_key(), std::make_pair(259, 56));
    HXL_Singleton<TKBD>::instance()->Push(24);
    EXPECT_EQ(next_key(), std::make_pair(331, 56));
    HXL_Singleton<TKBD>::instance()->Push(30);  // no row: nothing is posted
    HXL_Singleton<TKBD>::instance()->Push(15);
    EXPECT_EQ(next_key(), std::make_pair(48, 56));
    sim::set_hook(true);
    EXPECT_EQ(next_key(), std::make_pair(262, 56));
    sim::set_hook(false);
    EXPECT_EQ(next_key(), std::make_pair(262, 56));
}

// A write longer than one read of the output thread shows whole at once, with no later write to
// wake the thread for the rest.
TEST_F(Bridge, WriteLongerThanOneReadShowsWhole)
{
    auto terminal = std::make_unique<KX::KX7Terminal>("kx7");
    // 3 rows of 16 cells, each cell written with its own cursor position: well over 256 bytes.
    std::string big;
    std::string rows;
    for (int row = 1; row <= 3; ++row) {
        for (int col = 1; col <= 16; ++col) {
            const char c = char('a' + (row * 16 + col) % 26);
            big += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H" + c;
            rows += c;
        }
        rows += "\n";
    }
    ASSERT_GT(big.size(), 256u);
    fputs(big.c_str(), terminal->GetOutput());
    EXPECT_TRUE(lcd_shows(rows)) << sim::lcd_text();
    terminal.reset();
}

// With nothing shown and no key, neither thread of the terminal wakes; a key still arrives and the
// shutdown ends both threads.
TEST_F(Bridge, IdleTerminalThreadsSleep)
{
    TAbstractHardware::instance()->Initialize();
    auto terminal = std::make_unique<KX::KX7Terminal>("kx7");
    fputs("\x1b[1;1Hidle", terminal->GetOutput());
    ASSERT_TRUE(lcd_shows("idle            \n                \n                \n")) << sim::lcd_text();
    const long keys = thread_switches("KX7TermKeys");
    const long screen = thread_switches("KX7TermScreen");
    ASSERT_GE(keys, 0);
    ASSERT_GE(screen, 0);
    // Over a second (five of the old 200 ms polls) no switch-in.
    pollfd none {-1, 0, 0};
    poll(&none, 1, 1000);
    EXPECT_EQ(thread_switches("KX7TermKeys"), keys);
    EXPECT_EQ(thread_switches("KX7TermScreen"), screen);
    HXL_Singleton<TKBD>::instance()->Push(15);
    EXPECT_EQ(next_key(), std::make_pair(48, 56));
    terminal.reset();  // a thread left waiting would hang here
}

}  // namespace
