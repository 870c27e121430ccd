// Tests of the curses screen and the window base: text output rules and the window switch.
#include "ui/window.h"

#include <gtest/gtest.h>
#include <ncurses.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "runtime/kx_locale.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_test_terminal.h"

namespace {

// A window that logs its life-cycle calls into a shared journal.
class Journaled : public KX::Window {
public:
    Journaled(KX::Screen* screen, std::vector<std::string>* journal, const char* tag)
        : Window(screen, 0, 0, 16, 3)
        , journal_(journal)
        , tag_(tag)
    {
    }
    void deactivate() override { note("deactivate"); }
    void activate(Window*) override
    {
        note("activate");
        if (onActivate)
            onActivate();
    }
    void create() override { note("create"); }
    void paint() override { note("paint"); }
    void onDestroy() override
    {
        note("onDestroy");
        Window::onDestroy();
    }
    void destroy() override { note("destroy"); }  // the test owns the window
    std::function<void()> onActivate;

private:
    void note(const char* what) { journal_->push_back(tag_ + std::string(":") + what); }
    std::vector<std::string>* journal_;
    std::string tag_;
};

struct Any : KX::UIManager::Comparator {
    bool operator()(KX::Window*) override { return true; }
};

class WindowTest : public ScreenTest {
protected:
    // The fixture's screen replaced by one on the terminal (null: none), which must outlive it.
    void reopen(KX::Terminal* terminal)
    {
        ui->SetScreen(nullptr);
        delete screen;
        screen = terminal != nullptr ? new KX::Screen(terminal) : nullptr;
        ui->SetScreen(screen);
    }
};

TEST_F(WindowTest, TextWrapsAndClipsAtTheWindowEnd)
{
    KX::Window w(screen, 0, 0, 16, 3);
    wmove(w.cursesWindow(), 2, 3);
    w.printf(0, 0, "%s", "abcdefghijklmnopqrst");
    int x, y;
    w.getCursor(x, y);
    EXPECT_EQ(3, x);
    EXPECT_EQ(2, y);
    EXPECT_EQ("abcdefghijklmnop", row(w, 0));
    EXPECT_EQ("qrst            ", row(w, 1));
    EXPECT_EQ(0, w.status());
    wmove(w.cursesWindow(), 2, 3);
    w.print(0, 0, std::string(50, 'x').c_str());
    EXPECT_EQ(-1, w.status());
    w.getCursor(x, y);
    EXPECT_EQ(std::string(16, 'x'), row(w, 2));  // the last cell is drawn
    EXPECT_EQ(3, x);
    EXPECT_EQ(2, y);
}

TEST_F(WindowTest, NewlineAfterLastColumnAndControlCharacters)
{
    KX::Window w(screen, 0, 0, 16, 3);
    w.print(15, 0, "A\nB");
    EXPECT_EQ('A', mvwinch(w.cursesWindow(), 0, 15) & A_CHARTEXT);
    EXPECT_EQ("B               ", row(w, 1));
    w.print(15, 2, "\nC");  // a leading newline at column 15 is dropped too
    EXPECT_EQ('C', mvwinch(w.cursesWindow(), 2, 15) & A_CHARTEXT);
    w.print(0, 0, "\x10\x0e\x20\x1f\x0f");
    EXPECT_TRUE(mvwinch(w.cursesWindow(), 0, 0) & A_ALTCHARSET);
    EXPECT_EQ("^N", row(w, 0).substr(1, 2));  // 0x0E: plain, as a caret pair
    EXPECT_FALSE(mvwinch(w.cursesWindow(), 0, 1) & A_ALTCHARSET);
    EXPECT_EQ(chtype(' '), mvwinch(w.cursesWindow(), 0, 3));  // 0x20: plain
    EXPECT_TRUE(mvwinch(w.cursesWindow(), 0, 4) & A_ALTCHARSET);
    EXPECT_TRUE(mvwinch(w.cursesWindow(), 0, 5) & A_ALTCHARSET);
    w.clearLine(0);
    EXPECT_EQ(std::string(16, ' '), row(w, 0));
}

// Bytes above 0x7F take one column each and carry no attribute: the display's glyphs (arrow 0x8A,
// filled cell 0x8B, padlock 0x90) as they are on a terminal that draws them, as '>', '#' and '@' on a
// console; a Latin-1 letter (0xE9) as it is on both.
struct GlyphCase {
    bool phoneGlyphs;
    const char* row;
};

class GlyphTest : public ScreenTest, public ::testing::WithParamInterface<GlyphCase> {
protected:
    void SetUp() override
    {
        terminal.phoneGlyphs = GetParam().phoneGlyphs;
        ScreenTest::SetUp();
    }
};

TEST_P(GlyphTest, HighBytesTakeOneColumnWithoutAttributes)
{
    KX::Window w(screen, 0, 0, 16, 3);
    w.printf(0, 1, "%sA%c%sB", "\x8a", 0x8b, "\x90\xe9");
    EXPECT_EQ(GetParam().row, row(w, 1));
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(0u, mvwinch(w.cursesWindow(), 1, x) & A_ATTRIBUTES) << "column " << x;
    EXPECT_EQ(0, w.status());
    w.print(15, 2, "\x8b");  // the last cell
    EXPECT_EQ(GetParam().row[2], static_cast<char>(mvwinch(w.cursesWindow(), 2, 15) & A_CHARTEXT));
}

INSTANTIATE_TEST_SUITE_P(Terminals, GlyphTest,
    ::testing::Values(GlyphCase {true,
                          "\x8a"
                          "A\x8b\x90\xe9"
                          "B          "},
        GlyphCase {false,
            ">A#@\xe9"
            "B          "}),
    [](const ::testing::TestParamInfo<GlyphCase>& info) { return info.param.phoneGlyphs ? "Display" : "Console"; });

TEST(ConsoleGlyph, StandInsByPicture)
{
    const std::vector<std::pair<int, char>> cases = {
        {0x8A, '>'}, {0x8B, '#'}, {0x90, '@'}, {0x80, 'O'}, {0x85, ' '}, {0x9F, ' '}, {0x7F, '?'}, {0xA0, '?'}};
    for (const auto& [glyph, standIn] : cases)
        EXPECT_EQ(standIn, KX::consoleGlyph(glyph)) << std::hex << glyph;
}

TEST_F(WindowTest, PushCloseAndShowFollowTheStack)
{
    std::vector<std::string> journal;
    KX::Window idle(screen, 0, 0, 16, 3);
    ui->SetBaseWindow(&idle);
    Journaled a(screen, &journal, "A"), b(screen, &journal, "B"), c(screen, &journal, "C");
    a.show();
    EXPECT_EQ((std::vector<std::string> {"A:create", "A:activate", "A:paint"}), journal);
    EXPECT_EQ((std::vector<std::string> {"WindowChangedEvent"}), drain());
    journal.clear();
    a.show();  // already active: nothing
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(drain().empty());

    b.push();
    EXPECT_EQ((std::vector<std::string> {"A:deactivate", "B:create", "B:activate", "B:paint"}), journal);
    drain();
    EXPECT_EQ(1, a.useCount());  // on the stack
    journal.clear();
    b.close();  // A comes back: no create, no paint
    EXPECT_EQ((std::vector<std::string> {"B:deactivate", "B:onDestroy", "A:activate"}), journal);
    EXPECT_EQ((std::vector<std::string> {"WindowChangedEvent", "DestroyWindowEvent"}), drain());
    EXPECT_EQ(0, a.useCount());
    EXPECT_EQ("B:destroy", journal.back());
    journal.clear();

    c.show();  // replaces A
    EXPECT_EQ((std::vector<std::string> {"A:deactivate", "A:onDestroy", "C:create", "C:activate", "C:paint"}), journal);
    EXPECT_EQ((std::vector<std::string> {"WindowChangedEvent", "DestroyWindowEvent"}), drain());
    Any any;
    EXPECT_EQ(&c, ui->FindWindow(any));
    c.close();  // empty stack: the base window
    EXPECT_EQ(&idle, screen->getActiveWindow());
    drain();
}

TEST_F(WindowTest, ActivationThatSwitchesAgainIsNotPainted)
{
    std::vector<std::string> journal;
    Journaled a(screen, &journal, "A"), b(screen, &journal, "B");
    a.onActivate = [&] { b.push(); };
    a.show();
    EXPECT_EQ(
        (std::vector<std::string> {"A:create", "A:activate", "A:deactivate", "B:create", "B:activate", "B:paint"}),
        journal);
    EXPECT_EQ(&b, screen->getActiveWindow());
    EXPECT_EQ(&a, ui->PopWindow(nullptr));
    a.restoreCursor();  // an empty cursor stack does nothing
    drain();
}

TEST_F(WindowTest, CursorSavedAndRestoredAroundActivation)
{
    std::vector<std::string> journal;
    Journaled a(screen, &journal, "A"), b(screen, &journal, "B");
    terminal.cursor = 2;
    a.show();
    terminal.cursor = 0;
    b.push();  // A's saved state comes back at its deactivation
    EXPECT_EQ(2, terminal.cursor);
    ui->PopWindow(&a);
    drain();
}

TEST_F(WindowTest, KeysAndSubWindows)
{
    auto* parent = new KX::Window(screen, 0, 0, 16, 3);
    auto* child = new KX::Window(parent, 2, 1, 4, 1);  // owned by the parent
    child->print(0, 0, "ab");
    EXPECT_EQ('a', mvwinch(parent->cursesWindow(), 1, 2) & A_CHARTEXT);
    terminal.type("5");
    EXPECT_EQ('5', screen->getKey(1000));
    EXPECT_EQ(-1, screen->getKey(0));
    delete parent;
}

// Windows are made on the UI thread while the collector's thread deletes others: curses' list of the
// screen's windows must keep every one, or a window curses lost could never be deleted.
TEST_F(WindowTest, WindowsMadeAndDeletedOnTwoThreadsAtOnceAreAllDeleted)
{
    auto churn = [this] {
        for (int i = 0; i < 100000; ++i) {
            auto* parent = new KX::Window(screen, 0, 0, 16, 3);
            new KX::Window(parent, 0, 1, 16, 2);  // owned by the parent
            delete parent;
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(0u, KX::Window::cursesWindowsKeptAside());
}

// A terminal whose output goes to a file the test reads back.
class RecordingTerminal : public PipeTerminal {
public:
    RecordingTerminal()
        : out_(tmpfile())
    {
    }
    ~RecordingTerminal() override
    {
        if (out_)
            fclose(out_);
    }
    FILE* GetOutput() override { return out_; }
    std::string written()
    {
        fflush(out_);
        std::string text;
        char buffer[4096];
        const int fd = fileno(out_);
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd, buffer, sizeof buffer, at);
            if (n <= 0)
                return text;
            text.append(buffer, size_t(n));
            at += n;
        }
    }

private:
    FILE* out_;
};

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(WindowTest, RefreshesOfAChangeSetWriteTheTerminalOnce)
{
    RecordingTerminal recorded;
    reopen(&recorded);
    {
        KX::Window w(screen, 0, 0, 16, 3);
        w.show();
        drain();
        screen->update();
        const std::string before = recorded.written();

        screen->setDeferring(true);
        w.print(0, 0, "one");
        w.refresh(true);
        w.print(0, 1, "two");
        w.refresh(false);
        w.refresh(true);
        EXPECT_EQ(recorded.written(), before);  // held back
        screen->update();
        const std::string set = recorded.written().substr(before.size());
        EXPECT_NE(set.find("one"), std::string::npos);
        EXPECT_NE(set.find("two"), std::string::npos);
        EXPECT_EQ(count_of(set, "one"), 1u);
        EXPECT_EQ(count_of(set, "\33[H\33[2J") + count_of(set, "\33[H\33[J"), 1u);  // one clear for both full refreshes
        screen->update();
        EXPECT_EQ(recorded.written().size(), before.size() + set.size());  // nothing pending, nothing written

        screen->setDeferring(false);
        w.print(0, 2, "three");
        w.refresh(false);
        EXPECT_NE(recorded.written().find("three"), std::string::npos);  // written at once
        drain();
    }
    reopen(nullptr);
}

// A console shows each byte in the shown language's character set, so a switch of the set writes every
// cell again, also those whose byte stays; the phone's display draws its bytes through its own glyph
// table and is written only where a byte changed.
TEST_F(WindowTest, ASwitchOfTheShownCharacterSetRepaintsTheConsole)
{
    KX::QelLocale& locale = *HXL_Singleton<KX::QelLocale>::instance();
    for (const bool console : {true, false}) {
        ASSERT_EQ(0, locale.set_locale("el_GR.iso88597"));
        RecordingTerminal recorded;
        recorded.phoneGlyphs = !console;
        reopen(&recorded);
        {
            KX::Window w(screen, 0, 0, 16, 3);
            w.show();
            drain();
            screen->setDeferring(true);
            w.print(0, 1, "kept\xe1");
            w.refresh(false);
            screen->update();
            const size_t drawn = recorded.written().size();
            w.refresh(false);
            screen->update();
            EXPECT_EQ(recorded.written().size(), drawn) << "nothing changed, nothing written";

            EXPECT_EQ(0, locale.set_locale("ru_RU.iso88595"));
            w.refresh(false);
            screen->update();
            EXPECT_EQ(count_of(recorded.written().substr(drawn), "kept\xe1"), console ? 1u : 0u) << console;
            screen->setDeferring(false);
            drain();
        }
        reopen(nullptr);
    }
    locale.set_locale("C");
}

}  // namespace
