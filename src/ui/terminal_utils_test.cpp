// Text wrapping, the date-time line, and pseudo-terminals in raw mode.
#include "ui/terminal_utils.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"

namespace {

// Runs wrapText on a fresh list, so the count it returns should equal the number of lines, and
// copies each line into a std::string for gtest to compare and print.
std::vector<std::string> wrap(const char* text, unsigned width, int* count = nullptr)
{
    std::list<KX::String> lines;
    const int n = KX::wrapText(text, lines, width);
    if (count)
        *count = n;
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.emplace_back(l.c_str());
    return out;
}

using Lines = std::vector<std::string>;

class WrapText : public Runtime_Test { };

TEST_F(WrapText, BreaksBetweenWordsAndKeepsLongWordsWhole)
{
    // Width counts every character, a newline included: "a\nb" fills 3. In the width 9 case "aaaa
    // bbbb" fills the line and the blank after it is dropped; "cccc" then takes five of its six
    // trailing blanks, and the sixth is dropped without opening another line. A word longer than
    // the width leaves an empty line before it.
    const struct {
        const char* text;
        unsigned width;
        Lines lines;
    } cases[] = {
        {"Hello world foo", 8, {"Hello ", "world ", "foo"}},
        {"abc,def", 4, {"abc,", "def"}},
        {"abcdefghijklmnopqrst", 16, {"", "abcdefghijklmnopqrst"}},
        {"exactly sixteen!", 16, {"exactly sixteen!"}},
        {"", 16, {""}},
        {"first line here  second      ", 16, {"first line here ", "second      "}},
        {"aaaa bbbb cccc      ", 9, {"aaaa bbbb", "cccc     "}},
        {"one two", 3, {"one", "two"}},
        {"a\nb c", 3, {"a\nb", "c"}},
        {"Call from Anna Smith", 16, {"Call from Anna ", "Smith"}},
    };
    for (const auto& c : cases) {
        int count = 0;
        EXPECT_EQ(wrap(c.text, c.width, &count), c.lines) << c.text;
        EXPECT_EQ(count, static_cast<int>(c.lines.size())) << c.text;
    }
    // Lines already in the list are counted.
    std::list<KX::String> lines {KX::String("before")};
    EXPECT_EQ(KX::wrapText("x", lines, 16), 2);
}

class DateTimeLine : public Runtime_Test {
protected:
    // Fixed formats: a 10-character date and a 7-character time.
    struct Clock : KX::ClockSource {
        KX::String dateFormat() override { return "%d.%m.%Y"; }
        KX::String timeFormat() override { return "%H:%M h"; }
    };
    void TearDown() override
    {
        // The manager is a singleton and owns the installed source, so a plain ClockSource
        // replaces Clock before another test can meet its formats.
        KX::UIManagerImpl::instance()->SetClockSource(std::make_unique<KX::ClockSource>());
        Runtime_Test::TearDown();
    }
    std::string line(int order)
    {
        {
            // The inner block ends the guard's life before dateTimeLine runs.
            general_info_WA guard;
            KXConfigManager::instance()->general_info().set_date_time_order(order);
        }
        KX::UIManagerImpl::instance()->SetClockSource(std::make_unique<Clock>());
        // Changing the variable alone is not enough: tzset makes the C library take up the new
        // zone.
        setenv("TZ", "UTC", 1);
        tzset();
        return KX::dateTimeLine(1700000000).c_str();  // 14.11.2023 22:13 UTC
    }
};

TEST_F(DateTimeLine, RightTextEndsInTheLastColumnAndWinsTheOverlap)
{
    // The texts need 10 + 7 = 17 columns of 16. The time starts at column 16 - 7 = 9 and covers
    // the year's final 3; in the other order the date starts at column 6 and covers the h.
    EXPECT_EQ(line(1), "14.11.20222:13 h");
    EXPECT_EQ(line(0), "22:13 14.11.2023");
}

TEST(Pty, RawModeAndFailures)
{
    int master = -1, slave = -1;
    ASSERT_NO_THROW(KX::openPty(master, slave));
    EXPECT_EQ(fcntl(master, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_EQ(KX::setRawMode(slave), 0);
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ISIG | ICANON | IEXTEN), 0u);
    EXPECT_EQ(after.c_iflag & (BRKINT | PARMRK | IXON), 0u);
    // With VMIN 1 and VTIME 0 a read blocks until one byte is there, with no timeout.
    EXPECT_EQ(after.c_cc[VMIN], 1);
    EXPECT_EQ(after.c_cc[VTIME], 0);
    EXPECT_EQ(after.c_lflag & ECHO, before.c_lflag & ECHO);  // echo and output processing are kept
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    // Bytes written to one side arrive on the other unchanged.
    ASSERT_EQ(KX::setRawMode(master), 0);
    // Byte 3 is Ctrl-C, which ISIG would swallow as the interrupt character, and with ICANON the
    // read would wait for a line end.
    ASSERT_EQ(write(master, "\x03q", 2), 2);
    char got[2];
    ASSERT_EQ(read(slave, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "\x03q");
    close(master);
    close(slave);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // A pipe is a valid descriptor but no terminal.
    EXPECT_EQ(KX::setRawMode(pipefd[0]), -1);
    close(pipefd[0]);
    close(pipefd[1]);
}

}  // namespace
