// ANSI display driver: control sequences on a 16 x 3 grid, the cursor report, the key map and keypad keys.
#include "ui/ansi_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/kx_time.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_event.h"
#include "ui/ui_manager_impl.h"

namespace {

// Keys handed out one per call, never waiting; remembers when it was asked.
class ListKeyboard : public KX::Keyboard {
public:
    // Returns at once whatever the timeout, with -1 when the list is empty. The time is noted
    // before that check, so asks that yield no key are recorded too.
    int GetKey(int) override
    {
        asked.push_back(now_ms());
        if (keys.empty())
            return -1;
        const int key = keys.front();
        keys.pop_front();
        return key;
    }
    std::deque<int> keys;
    std::vector<unsigned> asked;
};

class Ansi : public Runtime_Test {
protected:
    // The driver is given raw pointers to the keyboard and the display, so the display has to
    // exist first. Each test gets a new driver, so neither a half-read sequence nor a saved cursor
    // passes from one test to the next.
    void SetUp() override
    {
        Runtime_Test::SetUp();
        owned_display = std::make_unique<NullDisplay>();
        owned_driver = std::make_unique<KX::AnsiDriver>("kx7", &keyboard, owned_display.get());
        display = owned_display.get();
        driver = owned_driver.get();
        display->Clear();
    }
    // The event queue belongs to a process-wide instance, so events left in it would show up in
    // the next test's posted(). The driver goes before the display it points to.
    void TearDown() override
    {
        while (KXEvent* e = KX::UIManagerImpl::instance()->GetEvent(0))
            e->release();
        owned_driver.reset();
        owned_display.reset();
        Runtime_Test::TearDown();
    }
    // Going through std::string lets a NUL travel with the rest, and the unsigned loop variable
    // keeps a byte such as 0xC4 from turning negative.
    void put(const std::string& bytes)
    {
        for (unsigned char c : bytes)
            driver->Put(c);
    }
    // Reads 16 bytes from the row's first cell by count, so the cells need no terminator and a row
    // may hold any byte value.
    std::string row(int y) { return std::string(display->GetCell(0, y), 16); }
    std::string screen() { return row(0) + "|" + row(1) + "|" + row(2); }
    std::pair<int, int> cursor()
    {
        int x, y;
        display->GetCursor(x, y);
        return {x, y};
    }
    // Callers set the cursor after this, so it does not matter where writing the rows leaves it.
    void fill()
    {
        for (int y = 0; y < 3; ++y)
            display->PutString(0, y, "xxxxxxxxxxxxxxxx");
    }
    // Key codes and buttons of the key events queued for the UI.
    std::vector<std::pair<int, int>> posted()
    {
        // Empties the queue: a second call sees only events queued since the first. Events of
        // other types are released and left out of the result.
        std::vector<std::pair<int, int>> keys;
        while (KXEvent* e = KX::UIManagerImpl::instance()->GetEvent(0)) {
            if (auto* k = dynamic_cast<KX::KeyEvent*>(e))
                keys.emplace_back(k->key(), k->getButton());
            e->release();
        }
        return keys;
    }

    ListKeyboard keyboard;
    std::unique_ptr<NullDisplay> owned_display;
    std::unique_ptr<KX::AnsiDriver> owned_driver;
    NullDisplay* display = nullptr;
    KX::AnsiDriver* driver = nullptr;
};

// Start and end cells count from 0 while the sequences count from 1: "[2;5H" names row 2, column
// 5, which is x 4, y 1.
struct Move {
    int x, y;
    std::string input;
    int to_x, to_y;
};

TEST_F(Ansi, CursorMovesStayInsideTheGrid)
{
    // Absolute moves clamp to the grid, and a parameter of 0 counts as 1. Left and right wrap
    // within the row: 3 back from column 1 is -2, so column 14, and 20 forward from 0 is column 4.
    // Up and down by sequence stop at the edge, but a line feed on row 2 goes to row 0 in the same
    // column. A tab adds 5 columns up to 15: 9 goes to 14, 13 to 15.
    const Move moves[] = {
        {0, 0, "\x1b[2;5H", 4, 1},
        {5, 1, "\x1b[H", 0, 0},
        {5, 1, "\x1b[0;0H", 0, 0},
        {0, 0, "\x1b[9;40H", 15, 2},
        {0, 0, "\x1b[3;16f", 15, 2},
        {0, 0, "\x1b[3;17H", 15, 2},
        {3, 2, "\n", 3, 0},
        {3, 0, "\n", 3, 1},
        {3, 1, "\n", 3, 2},
        {13, 0, "\t", 15, 0},
        {9, 0, "\t", 14, 0},
        {10, 0, "\t", 15, 0},
        {1, 0, "\x1b[3D", 14, 0},
        {3, 0, "\x1b[3D", 0, 0},
        {0, 1, "\x1b[D", 15, 1},
        {0, 1, "\x1b[0D", 15, 1},
        {0, 0, "\x1b[20C", 4, 0},
        {15, 0, "\x1b[C", 0, 0},
        {14, 0, "\x1b[C", 15, 0},
        {15, 2, "\x1b[16C", 15, 2},
        {0, 0, "\x1b[0C", 1, 0},
        {3, 2, "\x1b[5A", 3, 0},
        {3, 2, "\x1b[A", 3, 1},
        {3, 2, "\x1b[0A", 3, 1},
        {3, 2, "\x1b[2A", 3, 0},
        {3, 0, "\x1b[5B", 3, 2},
        {3, 0, "\x1b[B", 3, 1},
        {3, 0, "\x1b[2B", 3, 2},
        {5, 0, "\x1b[E", 0, 1},
        {5, 2, "\x1b[2F", 0, 0},
        {5, 1, "\x1b[7G", 6, 1},
        {5, 1, "\x1b[0G", 0, 1},
        {5, 1, "\x1b[99G", 15, 1},
        {5, 0, "\x1b[3d", 5, 2},
        {5, 2, "\x1b[d", 5, 0},
        {5, 1, "\r", 0, 1},
        {3, 2, "\x1b[1;7m", 3, 2},
        {4, 1, "\x1b[6n", 4, 1},
        {2, 2, "\x1b[s\x1b[H\x1b[u", 2, 2},
        // Parameters too large for the arithmetic, and a parameter text longer than its buffer.
        {0, 0, "\x1b[99999999999999999999;5H", 4, 2},
        {0, 0, "\x1b[" + std::string(300, '7') + "H", 0, 2},
    };
    // One driver runs all the cases, so each sequence has to be complete or its rest would swallow
    // the start of the next. The screen must stay blank, which shows that no byte of a sequence
    // was taken as text.
    for (const Move& m : moves) {
        display->SetCursor(m.x, m.y);
        put(m.input);
        // substr(1) leaves out the first byte, so a failure prints "[2;5H" without sending a live
        // escape to the console.
        EXPECT_EQ(cursor(), std::make_pair(m.to_x, m.to_y)) << "from " << m.x << "," << m.y << " " << m.input.substr(1);
        EXPECT_EQ(screen(), std::string(16, ' ') + "|" + std::string(16, ' ') + "|" + std::string(16, ' '))
            << m.input.substr(1);
    }
}

TEST_F(Ansi, RestoreWithoutSaveGoesToTheTopLeft)
{
    // The start is away from the top left, so a restore that did nothing would fail here.
    display->SetCursor(7, 2);
    put("\x1b[u");
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

// The cell is both the cursor's start and the place where it must still be after the clear.
struct Clearing {
    int x, y;
    const char* input;
    const char* rows;  // the three rows joined by '|'
};

TEST_F(Ansi, ClearsAroundTheCursorWithoutMovingIt)
{
    const std::string x(16, 'x'), b(16, ' ');
    // The row clear works by cells: with the cursor at column 5, mode 0 blanks columns 5 to 15 and
    // mode 1 columns 0 to 4, so the cursor's own cell stays and at column 0 nothing changes. The
    // display clear works by whole rows: from row 1, mode 0 blanks rows 1 and 2 including the
    // cells left of the cursor, and mode 1 only row 0. A form feed acts as mode 0, and mode 3
    // changes nothing.
    const Clearing cases[] = {
        {5, 1, "\x1b[K", "xxxxxxxxxxxxxxxx|xxxxx           |xxxxxxxxxxxxxxxx"},
        {5, 1, "\x1b[0K", "xxxxxxxxxxxxxxxx|xxxxx           |xxxxxxxxxxxxxxxx"},
        {5, 1, "\x1b[1K", "xxxxxxxxxxxxxxxx|     xxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
        {5, 1, "\x1b[2K", "xxxxxxxxxxxxxxxx|                |xxxxxxxxxxxxxxxx"},
        {5, 1, "\x1b[3K", "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
        {0, 1, "\x1b[1K", "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
        {0, 1, "\x1b[K", "xxxxxxxxxxxxxxxx|                |xxxxxxxxxxxxxxxx"},
        {5, 1, "\x1b[J", "xxxxxxxxxxxxxxxx|                |                "},
        {5, 1, "\f", "xxxxxxxxxxxxxxxx|                |                "},
        {5, 1, "\x1b[1J", "                |xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
        {5, 1, "\x1b[2J", "                |                |                "},
        {5, 1, "\x1b[3J", "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
        {5, 0, "\x1b[1J", "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
        {5, 0, "\x1b[J", "                |                |                "},
    };
    for (const Clearing& c : cases) {
        fill();
        display->SetCursor(c.x, c.y);
        put(c.input);
        EXPECT_EQ(screen(), c.rows) << c.x << "," << c.y << " " << c.input + 1;
        EXPECT_EQ(cursor(), std::make_pair(c.x, c.y)) << c.input + 1;
    }
}

TEST_F(Ansi, TextWrapsWithinItsRow)
{
    display->SetCursor(0, 1);
    // Seventeen letters for sixteen cells: Q returns to column 0 of the same row and replaces A,
    // leaving the cursor at column 1.
    put("ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(row(1), "QBCDEFGHIJKLMNOP");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    // NUL is dropped; other control codes and high bytes are characters of the display->
    display->SetCursor(0, 2);
    // The explicit length keeps the bytes after the NUL, where a plain literal would end. Six
    // bytes go in and five cells are written, the backspace code 0x08 among them.
    put(std::string("a\0b\x01\xc4\x08", 6));
    EXPECT_EQ(row(2), std::string("ab\x01\xc4\x08", 5) + std::string(11, ' '));
}

TEST_F(Ansi, BadSequencesAreDroppedAndTheParserRecovers)
{
    // The '?' ends the sequence as an unknown final byte, so "25l" arrives as ordinary text.
    put("\x1b[?25l");
    EXPECT_EQ(row(0), "25l" + std::string(13, ' '));
    EXPECT_NE(output().find("unknown esc=? control="), std::string::npos);
    display->SetCursor(0, 1);
    // The literal is split because "\x1b7" would be read as one hex escape. ESC takes one
    // following byte with it here: '(' and '7' vanish, while B and X are printed.
    put("\x1b(B\x1b"
        "7X");
    EXPECT_EQ(row(1), "BX" + std::string(14, ' '));
    // The log shows the final byte and the parameters as they were sent. The check of row 1
    // further down also proves that this sequence printed nothing.
    put("\x1b[12;3z");
    EXPECT_NE(output().find("unknown esc=z control=12;3"), std::string::npos);
    put("\x1b[5\x1b[1;1H");  // ESC inside a sequence ends it; the '[' after it is text
    EXPECT_EQ(row(1), "BX[1;1H" + std::string(9, ' '));
    put("\x1b[3J\x1b[3K");
    const std::string log = output();
    EXPECT_NE(log.find("unknown ansi_clear_screen code"), std::string::npos);
    EXPECT_NE(log.find("unknown ansi_clear_line code"), std::string::npos);
}

TEST_F(Ansi, CursorReportIsQueuedAndHandedBack)
{
    display->SetCursor(3, 2);
    put("\x1b[6nA");
    EXPECT_EQ(row(2), "   A" + std::string(12, ' '));  // the byte after 'n' is text
    KX::String reply;
    // The report counts from 1 with the row first: cell x 3, y 2 becomes "[3;4R", six bytes with
    // the ESC.
    EXPECT_EQ(driver->GetKey(reply, 0), 6);
    EXPECT_STREQ(reply.c_str(), "\x1b[3;4R");
    KX::String none;
    EXPECT_EQ(driver->GetKey(none, 0), 0);  // taken once only
    display->SetCursor(0, 0);
    // The parameters before 'n' make no difference: none at all and "5;9" both ask for the
    // position. Replies not yet taken are joined, so two of 6 bytes come back as one of 12.
    put("\x1b[n\x1b[5;9n");
    EXPECT_EQ(driver->GetKey(none, 0), 12);
    EXPECT_STREQ(none.c_str(), "\x1b[1;1R\x1b[1;1R");
}

TEST_F(Ansi, EveryKeypadKeyPostsItsCursesCode)
{
    // Keypad key number, curses key code.
    const std::pair<int, int> table[] = {
        {38, 262},
        {37, 262},
        {22, 49},
        {18, 50},
        {13, 51},
        {21, 52},
        {17, 53},
        {12, 54},
        {20, 55},
        {16, 56},
        {11, 57},
        {15, 48},
        {19, 42},
        {10, 35},
        {24, 331},
        {23, 258},
        {14, 259},
        {9, 61},
        {8, 47},
        {7, 38},
        {6, 45},
        {5, 43},
        {3, 279},
        {4, 281},
        {1, 269},
        {2, 270},
    };
    // The key map ends at an entry with key 0. Pinning the count makes a new entry fail here until
    // the table above lists it too.
    int rows = 0;
    for (const KX::KeyMapEntry* e = KX::keyMapTable; e->key != 0; ++e)
        ++rows;
    EXPECT_EQ(rows, 26);
    KX::KeyMap map;
    for (const auto& [key, code] : table) {
        // Stops the test on a missing key, since the next line dereferences the result.
        ASSERT_NE(map.Find(key), nullptr) << key;
        EXPECT_EQ(map.Find(key)->code, code) << key;
    }
    // Key 0 is the table's end mark and -1 is what the keyboard gives for no key; neither may be
    // found as an entry.
    for (int key : {0, 25, 30, 35, 36, 39, -1})
        EXPECT_EQ(map.Find(key), nullptr) << key;
    // Through GetKey: each mapped key is posted once with BN_NONE, the next no sooner than 60 ms later.
    for (const auto& [key, code] : table)
        keyboard.keys.push_back(key);
    // An unmapped key at the end must be taken and logged but not posted, so the number of posts
    // still equals the size of the table.
    keyboard.keys.push_back(30);
    std::vector<std::pair<int, int>> keys;
    std::vector<unsigned> posts;
    // Runs until the keypad list is empty. posted() is read after each GetKey so that every post
    // can be paired with a time.
    while (!keyboard.keys.empty()) {
        KX::String reply;
        EXPECT_EQ(driver->GetKey(reply, 200), 0);
        for (const auto& k : posted()) {
            keys.push_back(k);
            // The latest ask is taken as the time of the post.
            posts.push_back(keyboard.asked.back());
        }
    }
    // The loop below indexes both lists by i, so a differing count has to stop the test first.
    ASSERT_EQ(keys.size(), std::size(table));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i], std::make_pair(table[i].second, 56)) << table[i].first;
        if (i > 0) {
            // The unsigned difference stays right even if the millisecond counter wraps between
            // two posts.
            EXPECT_GE(posts[i] - posts[i - 1], 60u) << i;
        }
    }
    EXPECT_NE(output().find("Received unmapped key: 30"), std::string::npos);
}

TEST_F(Ansi, ReplyDuringTheKeyPauseIsNotHeldBack)
{
    keyboard.keys = {22, 18};
    KX::String reply;
    // Posts key 22 and starts the pause, with key 18 still in the list.
    EXPECT_EQ(driver->GetKey(reply, 200), 0);
    EXPECT_EQ(posted().size(), 1u);
    put("\x1b[6n");
    const unsigned start = now_ms();
    EXPECT_EQ(driver->GetKey(reply, 200), 6);
    // The bound lies below the 60 ms pause, so a GetKey that sat out the pause before handing over
    // the reply would fail.
    EXPECT_LT(now_ms() - start, 50u);
    EXPECT_EQ(keyboard.keys.size(), 1u);  // the second key waits for the end of the pause
}

}  // namespace
