// Tests of the named logs: line format, masks from the settings, the process-wide stream.
#include "runtime/named_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/reg_ex.h"
#include "runtime/runtime_test_library.h"

namespace {

// Writes the named log lines to a temporary file and reads them back.
class NamedLogTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        // Settings left over from an earlier case or from the shell would change the masks that
        // the tests expect.
        for (const char* v : {"KX_Log_DefaultLevel", "KX_Log_DebugGroups", "KX_Log_SIP"})
            unsetenv(v);
        file_ = tmpfile();
        // set_log_output() keeps a stream that is already set, so the old one has to be cleared
        // before the temporary file can take its place.
        clear_log_output();
        ASSERT_EQ(file_, set_log_output(file_));
    }
    void TearDown() override
    {
        // Cleared before the file is closed, so that no writer is left with a closed stream.
        clear_log_output();
        fclose(file_);
        Runtime_Test::TearDown();
    }
    // Returns everything written so far. It rewinds and reads to the end each time, so repeated
    // calls give the whole text and later lines are still appended.
    std::string written()
    {
        fflush(file_);
        std::string s;
        rewind(file_);
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
            s.append(buf, n);
        return s;
    }
    // The writers take a va_list, so this turns plain arguments into one. Levels run from 0 for
    // Err to 4 for Debg.
    static void write(KX::Log* log, int level, const char* fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        switch (level) {
        case 0:
            log->Err(fmt, args);
            break;
        case 1:
            log->Warn(fmt, args);
            break;
        case 2:
            log->Info(fmt, args);
            break;
        case 3:
            log->Diag(fmt, args);
            break;
        default:
            log->Debg(fmt, args);
            break;
        }
        va_end(args);
    }

    FILE* file_ = nullptr;
};

}  // namespace

TEST_F(NamedLogTest, LineFormat)
{
    // A factory of the test's own takes its masks from the environment as it is now, independent
    // of the process-wide one.
    KX::DefLogFactory factory;
    write(factory.get_log("SIP"), 1, "hello %d", 5);
    write(factory.get_log("ab"), 0, "x");
    write(factory.get_log("ABCDEFGHIJ"), 2, "y");
    const std::string text = written();
    // The three names cover the padding: "SIP" gains one space, "ab" two, and the ten-character
    // name is kept whole. The looser classes match by length: five characters for MM.DD, twelve
    // for hh:mm:ss.mmm.
    KX::RegEx line("^WARN\\|[0-9]{2}\\.[0-9]{2}\\|[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\|SIP \\|hello 5\n"
                   "ERR \\|[0-9.]{5}\\|[0-9:.]{12}\\|ab  \\|x\n"
                   "INFO\\|[0-9.]{5}\\|[0-9:.]{12}\\|ABCDEFGHIJ\\|y\n$",
        REG_EXTENDED);
    EXPECT_TRUE(line.match_at(text.c_str(), 0)) << text;
}

TEST_F(NamedLogTest, DefaultMaskAdmitsUpToInformation)
{
    KX::DefLogFactory factory;
    KX::Log* log = factory.get_log("any");
    // 7 is LOG_ERR | LOG_WARN | LOG_INFO, so levels 0 to 2 are written and 3 and 4 are dropped.
    EXPECT_EQ(7u, log->mask());
    for (int level = 0; level <= 4; ++level)
        write(log, level, "l%d", level);
    EXPECT_NE(std::string::npos, written().find("|any |l2\n"));
    EXPECT_EQ(std::string::npos, written().find("l3"));
    EXPECT_EQ(std::string::npos, written().find("l4"));
}

TEST_F(NamedLogTest, MasksFromTheSettings)
{
    // A null setting means the variable is unset. The rows cover words in any case, an unknown
    // word falling back to 7, a group with and without its own level, a group name with a leading
    // space that matches nothing, and "aLL" overriding even an explicit ERROR.
    const struct {
        const char* default_level;
        const char* groups;
        const char* sip_level;
        uint32_t sip_mask;
        uint32_t other_mask;
    } cases[] = {
        {"debug", nullptr, nullptr, 31, 31},
        {"ERROR", nullptr, nullptr, 1, 1},
        {"nonsense", nullptr, nullptr, 7, 7},
        {nullptr, "SIP", nullptr, 31, 7},
        {nullptr, "SIP", "WARNING", 3, 7},
        {nullptr, "UI,SIP", "diag", 15, 7},
        {nullptr, " SIP", nullptr, 7, 7},
        {"ERROR", "SIP,aLL", "ERROR", 31, 31},
    };
    for (const auto& c : cases) {
        const std::pair<const char*, const char*> vars[] = {
            {"KX_Log_DefaultLevel", c.default_level}, {"KX_Log_DebugGroups", c.groups}, {"KX_Log_SIP", c.sip_level}};
        for (const auto& v : vars) {
            if (v.second)
                setenv(v.first, v.second, 1);
            else
                unsetenv(v.first);
        }
        // Built only after the variables are in place, because the masks are read during
        // construction.
        KX::DefLogFactory factory;
        EXPECT_EQ(c.sip_mask, factory.get_log("SIP")->mask()) << c.groups << " " << c.sip_level;
        EXPECT_EQ(c.other_mask, factory.get_log("other")->mask()) << c.groups;
    }
}

TEST_F(NamedLogTest, SettingSourceCanBeReplaced)
{
    // The source answers "WARNING" for the default level and an empty string for other keys, so no
    // group applies and "x" gets 1 | 2 = 3.
    auto previous = KX::set_log_setting_source(
        [](const char* key) { return KX::String(std::string(key) == "DefaultLevel" ? "WARNING" : ""); });
    KX::DefLogFactory factory;
    EXPECT_EQ(3u, factory.get_log("x")->mask());
    // The source is process-wide, so it is put back for the tests that follow.
    KX::set_log_setting_source(previous);
}

TEST_F(NamedLogTest, OneWriterPerNameAndChannels)
{
    // These calls go to the process-wide factory, which is created on first use and stays in place
    // after this test.
    EXPECT_EQ(get_log("chan"), get_log("chan"));
    EXPECT_NE(get_log("chan"), get_log("other"));
    KX::IDLog channel("chan");
    channel.Err("e%d", 1);
    // Debg needs bit 16, which the default mask 7 lacks.
    channel.Debg("hidden");
    const std::string text = written();
    EXPECT_NE(std::string::npos, text.find("|chan|e1\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("hidden")) << text;
}

TEST_F(NamedLogTest, OutputStreamIsSetOnce)
{
    FILE* other = tmpfile();
    EXPECT_EQ(file_, set_log_output(other)) << "a second stream does not replace the first";
    EXPECT_EQ(file_, clear_log_output());
    EXPECT_EQ(nullptr, clear_log_output());
    KX::DefLogFactory factory;
    // An Err message passes the default mask, so only the cleared stream can account for the empty
    // file.
    write(factory.get_log("quiet"), 0, "dropped");
    EXPECT_EQ("", written());
    // With no stream in force, the second file is now accepted.
    EXPECT_EQ(other, set_log_output(other));
    EXPECT_EQ(other, clear_log_output());
    fclose(other);
    set_log_output(file_);
}
