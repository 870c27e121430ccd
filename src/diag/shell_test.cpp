// The debug shell: line editing keys, history, completion, overlong lines, the keyboard log, running
// lines and the built-in commands.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "diag/shell_test_support.h"
#include "hxl/hxl_exception.h"

namespace {

const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D", DELETE = "\x1b[3~";

struct Edit_Row {
    bool erase_is_bs;
    std::string keys;
    std::string line;
};

class Shell_Editing : public Shell_Fixture, public ::testing::WithParamInterface<Edit_Row> {
protected:
    void SetUp() override { SetUp_with(GetParam().erase_is_bs); }
};

TEST_P(Shell_Editing, KeysGiveTheLine)
{
    EXPECT_EQ(term_->erase_is_backspace(), GetParam().erase_is_bs);
    type(GetParam().keys);
    EXPECT_EQ(wait_line(1), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Keys, Shell_Editing,
    ::testing::Values(Edit_Row {false, "rec a\n", "rec a"},
        // insert before the cursor, then take it out again
        Edit_Row {false, "rec ab" + LEFT + "x\x7f\n", "rec ab"}, Edit_Row {false, "rec ab" + LEFT + "x\n", "rec axb"},
        Edit_Row {false, "rec ab" + LEFT + LEFT + DELETE + "\n", "rec b"}, Edit_Row {false, "rec ab\x7f\n", "rec a"},
        Edit_Row {false, "rec ab\b\n", "rec ab"}, Edit_Row {false, "junk\x1b\x1brec z\n", "rec z"},
        Edit_Row {false, "rec" + RIGHT + " q\n", "rec q"},
        Edit_Row {false, LEFT + "ec" + LEFT + LEFT + LEFT + "r" + RIGHT + RIGHT + RIGHT + " 1\n", "rec 1"},
        Edit_Row {false, "rec \x1bxk\n", "rec k"},
        Edit_Row {false, "rec a\x7f\x7f\x7f\x7f\x7f\x7f" + std::string("rec c\n"), "rec c"},
        Edit_Row {true, "rec ab\b\n", "rec a"}, Edit_Row {true, "rec ab" + LEFT + "\x7f\n", "rec a"},
        Edit_Row {true, "rec ab" + LEFT + DELETE + "\n", "rec ab"}, Edit_Row {false, "re\t q\n", "rec q"},
        Edit_Row {false, "recx\t1\n", "recx 1"}));

TEST_F(Shell_Fixture, EchoKeepsTheScreenInStep)
{
    // d, g, Left, x, Backspace: dxg is echoed and repaired back to dg with the cursor between.
    type("rec dg" + LEFT + "x\x7f\n");
    EXPECT_EQ(wait_line(1), "rec dg");
    EXPECT_NE(screen().find("rec dg\b g\b\bx\bg \b\b\r\n"), std::string::npos) << screen();
}

TEST_F(Shell_Fixture, HistoryUpAndDown)
{
    type(UP + "rec A\n");
    EXPECT_EQ(wait_line(1), "rec A");
    type("rec B\n");
    wait_line(2);
    type(UP + "\n");
    EXPECT_EQ(wait_line(3), "rec B");
    // History now A, B, B: up three times reaches A, a fourth stays there, down gives B.
    type(UP + UP + UP + UP + "\n");
    EXPECT_EQ(wait_line(4), "rec A");
    // History A, B, B, A: up gives A, up B, down A again.
    type(UP + UP + DOWN + "\n");
    EXPECT_EQ(wait_line(5), "rec A");
    type(UP + DOWN + "rec C\n");
    EXPECT_EQ(wait_line(6), "rec C");
}

TEST_F(Shell_Fixture, OverlongLineIsCutWithTheBell)
{
    const std::string line = "rec " + std::string(2043, 'x');
    type(line + "yz\n");
    EXPECT_EQ(wait_line(1), line);
    EXPECT_NE(screen().find("\x07\x07"), std::string::npos);
}

TEST_F(Shell_Fixture, TabListsSeveralNamesAndKeepsTheirCommonPrefix)
{
    type("re\t q\n");
    EXPECT_EQ(wait_line(1), "rec q") << screen();
    EXPECT_NE(screen().find("\r\nrec\trecx\t\r\nKX7 > rec"), std::string::npos) << screen();
    type("zz\t\n");
    // No name begins with zz: the line stays and is reported as unknown.
    type("rec end\n");
    EXPECT_EQ(wait_line(2), "rec end");
    EXPECT_NE(screen().find("Command zz can't be identified"), std::string::npos);
}

TEST_F(Shell_Fixture, UndefinedKeysAreReported)
{
    type("\x1bxrec\x01\n");
    wait_line(1);
    EXPECT_NE(screen().find("undefined input: 0x7800\n"), std::string::npos);
    EXPECT_NE(screen().find("undefined input: 0x1\n"), std::string::npos);
}

TEST(Shell_History, KeepsTheLastTwentyLines)
{
    Shell_History history;
    EXPECT_STREQ(history.previous(), "");
    for (int i = 1; i <= 22; ++i)
        history.add(("line " + std::to_string(i)).c_str());
    history.add("");
    EXPECT_EQ(history.count(), 20u);
    EXPECT_STREQ(history.entry(0), "line 3");
    EXPECT_STREQ(history.entry(19), "line 22");
    EXPECT_EQ(history.entry(20), nullptr);
    for (int i = 0; i < 25; ++i)
        history.previous();
    EXPECT_STREQ(history.previous(), "line 3");
    EXPECT_STREQ(history.next(), "line 4");
}

TEST_F(Shell_Fixture, KeyboardLogIsPrivateAndKeepsKeysAndLines)
{
    type("rec a\n");
    wait_line(1);
    term_.reset();
    const std::string path = folder_->path() + "/KX7_kbd.log";
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("------------ created "), std::string::npos);
    EXPECT_NE(text.str().find("] 0x72\n"), std::string::npos);
    EXPECT_NE(text.str().find("] 0xa\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nrec a\n\n"), std::string::npos);
}

TEST_F(Shell_Fixture, SecretInputIsNeitherLoggedNorKept)
{
    term_->shell()->set_secret_input(true);
    type("rec secret\n");
    EXPECT_EQ(wait_line(1), "rec secret");
    term_->shell()->set_secret_input(false);
    EXPECT_EQ(term_->shell()->history().count(), 0u);
    term_.reset();
    std::ifstream file(folder_->path() + "/KX7_kbd.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find("secret"), std::string::npos);
    EXPECT_EQ(text.str().find("0x73"), std::string::npos);
}

TEST_F(Shell_Fixture, EndOfInputEndsTheShellThreadButNotTheShell)
{
    ::close(master_);
    master_ = -1;
    // Lines still run from other threads.
    term_->shell()->execute("rec still");
    EXPECT_EQ(wait_line(1), "rec still");
}

TEST_F(Shell_Fixture, RunningLines)
{
    run("REC upper");
    EXPECT_EQ(wait_line(1), "REC upper");
    run("#rec comment");
    run("  ,, \t");
    run("rec a,b\tc #d");
    EXPECT_EQ(wait_line(2), "rec a b c #d");
    std::string many = "rec", first_hundred;
    for (int i = 1; i < 150; ++i) {
        many += " w" + std::to_string(i);
        if (i == 99)
            first_hundred = many;
    }
    run(many.c_str());
    EXPECT_EQ(wait_line(3), first_hundred);
    EXPECT_EQ(Recorded::last_argc(), 100);
    EXPECT_EQ(Recorded::last_tail(), many);
    EXPECT_EQ(Recorded::lines().size(), 3u);
    EXPECT_EQ(run("nosuch thing"), "Command nosuch thing can't be identified\n");
}

TEST_F(Shell_Fixture, BuiltInCommands)
{
    EXPECT_EQ(run("help nosuch"), "No help for command: <nosuch>\n");
    EXPECT_EQ(run("help rec"), " rec                 records its words\n");
    EXPECT_EQ(run("help"), " help                Print help on command. Use: help [command-name]\n");
    const std::string all = run("?");
    EXPECT_EQ(all.find(" ?                   Print info on all commands. Use: ?\n"), 0u);
    for (const char* name : {" help ", " h ", " system ", " ql ", " dsp_reinit ", " dg ", " rec ", " recx "})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    EXPECT_LT(all.find(" system "), all.find(" ql "));
    EXPECT_LT(all.find(" dg "), all.find(" rec "));
    // "dg" shows its own help text.
    EXPECT_EQ(run("help dg").find("dg [enable|disable|level|format|save]"), 0u);
}

TEST_F(Shell_Fixture, HistoryCommandListsTheLines)
{
    type("rec 1\n");
    wait_line(1);
    type("h\n");
    type("rec 2\n");
    wait_line(2);
    EXPECT_NE(screen().find("History:\n 1. rec 1\n 2. h\n"), std::string::npos) << screen();
}

// On the phone's debug terminal "system" runs the line from its seventh character on (what follows the
// command word) through /bin/sh and waits for it, typed at the terminal as from another thread (the unit-test
// link, the web page's command); the output of the whole line goes to the program's standard output, not to
// the terminal. Any other shell (a test's, a fuzzer's) runs nothing.
TEST_F(Shell_Fixture, SystemRunsTheRestOfTheLineThroughTheShellOnTheDebugTerminal)
{
    const std::string mark = folder_->path() + "/typed";
    EXPECT_EQ(run(("system touch " + mark).c_str()), "system: only on the phone's debug terminal\n");
    EXPECT_NE(::access(mark.c_str(), F_OK), 0);
    term_->shell()->set_runs_commands(true);
    type("system touch " + mark + "\n");
    type("rec one\n");
    EXPECT_EQ(wait_line(1), "rec one");
    EXPECT_EQ(::access(mark.c_str(), F_OK), 0);

    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[1]);
    const std::string shown = run("system echo first; echo second");
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string printed;
    char buffer[64];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, size_t(n));
    ::close(output[0]);
    EXPECT_EQ(printed, "first\nsecond\n");
    EXPECT_EQ(shown.find("first"), std::string::npos) << shown;  // (the prompt after "rec one" may be there)
}

TEST_F(Shell_Fixture, HandlerExceptionsAreCaught)
{
    static const Shell_Cmnd table[] = {
        {"boom", [](int, char*[], KX::Command_Output&) -> int { throw HXL_Exception("bad %d", 1); }, "", nullptr},
        {"rec", [](int, char*[], KX::Command_Output&) -> int { return 0; }, "shadowed", nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    term_->shell()->add_commands(table);
    output();
    run("boom now");
    EXPECT_NE(output().find("Exception <bad 1> in command [boom]\n"), std::string::npos);
    // The first table with a name wins.
    run("rec first");
    EXPECT_EQ(wait_line(1), "rec first");
}

}  // namespace

namespace {

// The shell's keyboard log goes to a folder of the test's own. The shell's streams are the two ends
// of one socket of a connected pair; the test types and reads at the other socket.
class Shell_Socket : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        ::setenv("TALON_LOG_PATH", folder_.path().c_str(), 1);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        in_ = ::fdopen(fds_[1], "r");
        out_ = ::fdopen(::dup(fds_[1]), "w");
        const timeval limit = {20, 0};
        ::setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void TearDown() override
    {
        std::fclose(in_);
        std::fclose(out_);
        ::close(fds_[0]);
        ::unsetenv("TALON_LOG_PATH");
        Runtime_Test::TearDown();
    }
    void type(const std::string& bytes)
    {
        ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the shell wrote until one of the texts came (or its end, or 20 s without a byte).
    std::string read_until(std::initializer_list<const char*> texts)
    {
        std::string answer;
        char buffer[4096];
        const auto found = [&] {
            return std::any_of(
                texts.begin(), texts.end(), [&](const char* t) { return answer.find(t) != answer.npos; });
        };
        while (!found()) {
            const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }
    // Ends the typing: the shell sees the end of its input, while what it still writes (its next
    // prompt) lands in the test's end, which stays open until the terminal has stopped.
    void end_input() { ::shutdown(fds_[0], SHUT_WR); }

    Test_Folder folder_ {"diag_shell"};
    int fds_[2] = {-1, -1};
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// A remote terminal hands the shell the streams of a connected socket: no terminal attributes, the
// same line editing and the same answers.
TEST_F(Shell_Socket, RunsOverAConnectedSocket)
{
    TTerminal term(in_, out_);
    EXPECT_FALSE(term.erase_is_backspace());
    type("hlp\x1b[D\x1b[De\x1b[C\x1b[C\x1b[C dg\n");
    const std::string answer = read_until({"KX7 > "});
    EXPECT_NE(answer.find("\r\ndg [enable|disable|level|format|save]"), std::string::npos) << answer;
    EXPECT_NE(answer.find("re-read INI file\nKX7 > "), std::string::npos);
    end_input();
}

// A line already waiting when the terminal starts (typed at the program's start) finds the tables given
// to the terminal: the shell's thread reads it only once they are in place.
int waiting_line_command(int, char*[], KX::Command_Output& out)
{
    out.printf("waiting line ran\n");
    return 0;
}
const Shell_Cmnd waiting_line_table[] = {
    {"wlc", waiting_line_command, "Test command", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

TEST_F(Shell_Socket, LineTypedBeforeTheStartFindsTheGivenTables)
{
    type("wlc\n");
    TTerminal term(in_, out_, {waiting_line_table});
    const std::string answer = read_until({"ran", "identified"});
    EXPECT_NE(answer.find("waiting line ran"), std::string::npos) << answer;
    end_input();
}

}  // namespace
