// Tests of the log mixin and the program-wide log.
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime_test_library.h"

namespace {

class TestGroup : public HXL_Debug_Group {
public:
    explicit TestGroup(int max_level)
        : HXL_Debug_Group("logtest", true, max_level, 0)
    {
    }
};

}  // namespace

using LogTest = Runtime_Test;

TEST_F(LogTest, LevelsFollowTheGroup)
{
    TestGroup group(0);
    KX::KLog log(&group);
    log.Err("code %d", 5);
    log.Warn("not shown");
    EXPECT_EQ("[ERR] code 5\n", output());

    group.settings().max_level = 4;
    log.Warn("w");
    log.Info("i");
    log.Diag("d");
    log.Debg("%s%%", "x");
    const unsigned char block[] = {'A', 'B'};
    log.Dump(block, 2, "block");
    EXPECT_EQ("[WARN] w\n[INFO] i\n[DIAG] d\n[DEBG] x%\n", output()) << "dump needs level 5";

    group.settings().max_level = 5;
    log.Dump(block, 2, "block %d", 2);
    const std::string dump = output();
    EXPECT_EQ(0u, dump.find("[DUMP] block 2\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("41 42")) << dump;

    group.settings().enabled = false;
    log.Err("off");
    EXPECT_EQ("", output());
}

namespace {

// A log whose own-log macros run inside a member, as the modules use them.
class Counted : public KX::KLog {
public:
    using KX::KLog::KLog;
    // Every level once; each argument counts its evaluation.
    void all_levels(int& evaluated)
    {
        const unsigned char block[] = {'A'};
        KX_INFO("i%d", ++evaluated);
        KX_DIAG("d%d", ++evaluated);
        KX_DEBG("g%d", ++evaluated);
        KX_DUMP(block, 1, "u%d", ++evaluated);
    }
};

}  // namespace

// A line whose level the group does not take is neither made nor are its arguments evaluated; at the
// group's level (the last one it takes) it is, through the own-log and the pointer forms alike.
TEST_F(LogTest, ArgumentsOfAnOffLevelAreNotEvaluated)
{
    const struct {
        int max_level;
        bool enabled;
        int evaluated;  // of Info, Diag, Debg, Dump in turn
    } rows[] = {
        {1, true, 0},
        {2, true, 1},
        {3, true, 2},
        {4, true, 3},
        {5, true, 4},
        {5, false, 0},
    };
    for (const auto& row : rows) {
        TestGroup group(row.max_level);
        group.settings().enabled = row.enabled;
        Counted log(&group);
        int evaluated = 0;
        log.all_levels(evaluated);
        EXPECT_EQ(evaluated, row.evaluated) << row.max_level << row.enabled;
        KX::KLog* through = &log;
        int by_pointer = 0;
        KX_LOG_AT(through, Err, "e%d", ++by_pointer);
        KX_LOG_AT(through, Warn, "w%d", ++by_pointer);
        KX_LOG_AT(through, Debg, "g%d", ++by_pointer);
        EXPECT_EQ(by_pointer, !row.enabled ? 0 : row.max_level >= 4 ? 3 : 2) << row.max_level << row.enabled;
        const std::string text = output();
        EXPECT_EQ(text.find("[DEBG] g") != std::string::npos, row.enabled && row.max_level >= 4) << text;
        EXPECT_EQ(text.find("[INFO] i1") != std::string::npos, row.enabled && row.max_level >= 2) << text;
    }
    Counted without(nullptr);
    int evaluated = 0;
    without.all_levels(evaluated);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ("", output());
}

TEST_F(LogTest, WithoutGroupNothingIsPrinted)
{
    KX::KLog log(nullptr);
    log.Err("x");
    log.Dump("x", 1, "x");
    EXPECT_EQ("", output());
}

TEST_F(LogTest, GlobalLogPrintsUpToInformation)
{
    KX::GlobalLog* log = HXL_Singleton<KX::GlobalLog>::instance();
    log->Err("e");
    log->Warn("w");
    log->Info("i");
    log->Diag("d");
    log->Debg("g");
    log->Dump("x", 1, "x");
    const std::string text = output();
    EXPECT_NE(std::string::npos, text.find("[KX7] [ERR] e\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[KX7] [WARN] w\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[KX7] [INFO] i\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("[DIAG]")) << text;
    EXPECT_EQ(std::string::npos, text.find("[DEBG]")) << text;
    EXPECT_EQ(std::string::npos, text.find("[DUMP]")) << text;
}

TEST_F(LogTest, GlobalLogErrorPrintsTheTextAsItStands)
{
    global_log_error("frame 0x%08x at 100%s");
    const std::string text = output();
    EXPECT_NE(std::string::npos, text.find("[ERR] frame 0x%08x at 100%s\n")) << text;
}

// Texts from peers: every byte that could end or forge a log line, and the escape sign itself,
// is shown as \xNN; everything else stands as it is.
TEST(LogEscape, ControlCharactersBecomeEscapes)
{
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain text 100%", "plain text 100%"}, {"a\nb", "a\\x0ab"}, {"\r[ERR] x", "\\x0d[ERR] x"},
        {std::string("n\0ul", 4), "n\\x00ul"}, {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"}, {"back\\slash", "back\\x5cslash"},
        {"caf\xe9", "caf\xe9"},  // Latin-1 letters stay
    };
    for (const Case& c : cases)
        EXPECT_EQ(KX::log_escape(c.in.data(), c.in.size()), c.out) << c.in;
    EXPECT_EQ(KX::log_escape("a\tb"), "a\\x09b");
    EXPECT_EQ(KX::log_escape(nullptr), "");
}
