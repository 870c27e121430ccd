// Tests of the debug manager and debug groups: prefixes, dumps, devices and the settings file.
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_private_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hxl/hxl_format.h"
#include "hxl/hxl_object_manager.h"

namespace {

// Device that keeps what it is given, so tests can read the lines.
class Capture_Device : public HXL_Debug_Device {
public:
    static Capture_Device* last;
    std::string text;
    bool on = true;
    int shutdowns = 0;

    Capture_Device() { last = this; }
    ~Capture_Device() override
    {
        if (last == this)
            last = nullptr;
    }
    void lock(int) override { }
    void unlock() override { }
    void vprintf(const char* format, va_list args) override
    {
        char buffer[1024];
        unsigned n = hxl_vsnprintf(buffer, sizeof(buffer), format, args);
        text.append(buffer, n < sizeof(buffer) ? n : sizeof(buffer) - 1);
    }
    bool enabled() override { return on; }
    void enable(bool e) override { on = e; }
    void shutdown() override { ++shutdowns; }
};
Capture_Device* Capture_Device::last = nullptr;

HXL_Debug_Device* capture_factory(const char* name)
{
    return std::string(name) == "capture" ? new Capture_Device : nullptr;
}

struct SIP_Group : HXL_Debug_Group {
    SIP_Group()
        : HXL_Debug_Group("SIP", true, HXL_DL_WARNING, 0x23)
    {
    }
};

class Debug_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/hxl_debug_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        setenv("TALON_LOG_PATH", dir_.c_str(), 1);
        HXL_Debug_Manager::set_device_factory(capture_factory);
        HXL_Object_Manager::start();
    }
    void TearDown() override
    {
        HXL_Object_Manager::stop();
        HXL_Debug_Manager::set_device_factory(nullptr);
        unsetenv("TALON_LOG_PATH");
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string write_file(const char* name, const std::string& text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // Reloads with the capture device and the given group sections.
    std::string reload_with_capture(const std::string& sections = "")
    {
        std::string path = write_file("settings.ini",
            "[Debug_Manager]\nenabled = 1\nlog_device = capture\n"
            "global_time = 0\n\n" +
                sections);
        HXL_Debug_Manager::instance()->reload(path.c_str());
        return path;
    }

    std::string printed() { return Capture_Device::last ? Capture_Device::last->text : ""; }

    std::string dir_;
};

TEST_F(Debug_Test, PrefixFollowsTheGroupFlags)
{
    reload_with_capture();
    SIP_Group group;
    struct {
        unsigned flags;
        const char* pattern;
    } cases[] = {
        {0x23, R"(\{0x[0-9a-f]{3,8}\} \[[0-9]+\.[0-9]{3}\] \[SIP\] hello 5\n)"},
        {0x11, R"(\{, 0x[0-9a-f]{3,8}\} hello 5\n)"},
        {0x10, R"(\{\} hello 5\n)"},
        {0x42, R"(\[[0-9]+\.[0-9]{3}\] hello 5\n)"},
        {0x40,
            R"(\[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] hello 5\n)"},
        {0x08 | 0x04, R"(2 hello 5\n)"},
        {0x00, R"(hello 5\n)"},
    };
    for (const auto& c : cases) {
        Capture_Device::last->text.clear();
        group.settings().flags = c.flags;
        group.print(HXL_DL_INFO, "hello %d\n", 5);  // print leaves the level test to the caller
        EXPECT_TRUE(std::regex_match(printed(), std::regex(c.pattern))) << c.flags << ": " << printed();
    }
}

TEST_F(Debug_Test, LevelTestsOfTheCheckingForms)
{
    reload_with_capture();
    SIP_Group group;
    group.settings().flags = 0;
    EXPECT_TRUE(group.enabled(HXL_DL_WARNING));
    EXPECT_FALSE(group.enabled(HXL_DL_INFO));
    group.print_if_enabled(HXL_DL_INFO, "no\n");
    group.print_if_enabled(HXL_DL_ERROR, "yes\n");
    group.dump_if_enabled(HXL_DL_DUMP, "x", 1, "no\n");
    group.settings().enabled = false;
    group.print_if_enabled(HXL_DL_ERROR, "no\n");
    EXPECT_EQ(printed(), "yes\n");
    HXL_Debug_Manager::instance()->enable(false);
    group.print(HXL_DL_ERROR, "device off\n");
    EXPECT_EQ(printed(), "yes\n");
    EXPECT_FALSE(HXL_Debug_Manager::instance()->enabled());
}

TEST_F(Debug_Test, HexDumpRows)
{
    reload_with_capture();
    SIP_Group group;
    group.settings().flags = 0;
    unsigned char data[33];
    for (unsigned i = 0; i < sizeof(data); ++i)
        data[i] = static_cast<unsigned char>(i < 16 ? i : 0x41 + (i - 16));
    group.dump(HXL_DL_DUMP, data, 0, "empty %s\n", "block");
    EXPECT_EQ(printed(), "empty block\n");

    Capture_Device::last->text.clear();
    group.dump(HXL_DL_DUMP, data, 33, "block\n");
    std::istringstream lines(printed());
    std::string header, row0, row1, row2;
    std::getline(lines, header);
    std::getline(lines, row0);
    std::getline(lines, row1);
    std::getline(lines, row2);
    EXPECT_EQ(header, "block");
    EXPECT_EQ(row0, "   0000: 00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F   ................");
    EXPECT_EQ(row1, "   0010: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP");
    EXPECT_EQ(row2, "   0020: 51 " + std::string(47, ' ') + "Q");
    EXPECT_TRUE(lines.eof() || lines.peek() == EOF);
}

TEST_F(Debug_Test, SettingsReadBeforeTheGroupExistsApplyWhenItIsCreated)
{
    reload_with_capture("[SIP]\nmax_level=3\n");
    HXL_Debug_Group_Settings s;
    ASSERT_TRUE(HXL_Debug_Manager::instance()->get_settings("SIP", s));
    EXPECT_EQ(s.max_level, 3);
    EXPECT_FALSE(s.enabled);  // a missing key counts as 0
    EXPECT_EQ(s.flags, 0u);
    {
        SIP_Group* group = HXL_Singleton<SIP_Group>::instance();
        EXPECT_EQ(group->settings().max_level, 3);
        HXL_String_List names;
        HXL_Debug_Manager::instance()->get_group_names(names);
        ASSERT_EQ(names.size(), 1u);  // the saved entry was taken over by the group
        EXPECT_STREQ(names[0].c_str(), "SIP");
    }
}

TEST_F(Debug_Test, GroupSectionValuesAreTrimmedAndExact)
{
    reload_with_capture("[a]\nENABLED = yes\nmax_level = 2\n\n[b]\nenabled = 1   \nPrint_Level=1\nprint_tid=01\n\n"
                        "[c]\nno key lines\n\n");
    HXL_Debug_Group_Settings a, b, c;
    ASSERT_TRUE(HXL_Debug_Manager::instance()->get_settings("a", a));
    ASSERT_TRUE(HXL_Debug_Manager::instance()->get_settings("b", b));
    EXPECT_FALSE(HXL_Debug_Manager::instance()->get_settings("c", c));
    EXPECT_FALSE(HXL_Debug_Manager::instance()->get_settings("A", a));  // names are exact
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.max_level, 2);
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.flags, unsigned(HXL_DF_LEVEL));
}

TEST_F(Debug_Test, SaveAndReloadRoundTrip)
{
    reload_with_capture();
    HXL_Debug_Manager* m = HXL_Debug_Manager::instance();
    EXPECT_FALSE(m->set_settings("later", HXL_Debug_Group_Settings(true, 4, 0x7F), false));
    EXPECT_TRUE(m->set_settings("later", HXL_Debug_Group_Settings(true, 4, 0x7F), true));
    m->set_global_time(true);
    SIP_Group group;
    EXPECT_TRUE(m->set_settings("SIP", HXL_Debug_Group_Settings(false, 5, HXL_DF_GNAME | HXL_DF_TIME), false));
    HXL_String_List names;
    m->get_group_names(names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0].c_str(), "later");

    std::string path = dir_ + "/saved.ini";
    FILE* f = std::fopen(path.c_str(), "wt");
    ASSERT_NE(f, nullptr);
    m->save(f);
    std::fclose(f);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
        "[Debug_Manager]\nenabled = 1\nlog_device = capture\nglobal_time = 1\n\n"
        "[later]\nenabled = 1\nmax_level = 4\nprint_tid = 1\nprint_tname = 1\nprint_gname = 1\n"
        "print_ms_time = 1\nprint_time = 1\nprint_level = 1\n\n"
        "[SIP]\nenabled = 0\nmax_level = 5\nprint_tid = 0\nprint_tname = 0\nprint_gname = 1\n"
        "print_ms_time = 0\nprint_time = 1\nprint_level = 0\n\n");

    // Change everything, then reload the saved file: the registered group gets its settings back.
    m->set_settings("SIP", HXL_Debug_Group_Settings(true, 1, 0), false);
    m->set_global_time(false);
    m->reload(path.c_str());
    EXPECT_FALSE(group.settings().enabled);
    EXPECT_EQ(group.settings().max_level, 5);
    EXPECT_EQ(group.settings().flags, unsigned(HXL_DF_GNAME | HXL_DF_TIME));
    EXPECT_TRUE(m->global_time());
    HXL_Debug_Group_Settings later;
    ASSERT_TRUE(m->get_settings("later", later));
    EXPECT_EQ(later.flags, 0x7Bu);  // the CPU bit is not stored
    EXPECT_STREQ(m->device_name().c_str(), "capture");
}

TEST_F(Debug_Test, MissingOrEmptyFileFallsBackToStandardError)
{
    testing::internal::CaptureStderr();
    HXL_Debug_Manager::instance()->reload((dir_ + "/missing.ini").c_str());
    std::string empty = write_file("empty.ini", "just text\n");
    HXL_Debug_Manager::instance()->reload(empty.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("HXL_Debug_Manager, '" + dir_ + "/missing.ini' is not found\n"), std::string::npos) << err;
    EXPECT_NE(err.find("HXL_Debug_Manager, '" + empty + "' is empty\n"), std::string::npos) << err;
    // The factory is asked for "os_debug" first and gives nothing, so the standard device is made.
    EXPECT_NE(err.find("HXL_File_Debug_Device created for standard device\n"), std::string::npos);
    EXPECT_STREQ(HXL_Debug_Manager::instance()->device_name().c_str(), "os_debug");
    EXPECT_TRUE(HXL_Debug_Manager::is_standard_device("stderr"));
    EXPECT_FALSE(HXL_Debug_Manager::is_standard_device("capture"));
}

TEST_F(Debug_Test, FileDeviceWritesOnlyInsideTheLogFolder)
{
    std::string outside = dir_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::string victim = outside + "/victim.txt";
    std::ofstream(victim) << "keep me";
    // A link in the log folder to a file elsewhere must not be followed.
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/linked.log").c_str()), 0);

    std::string path = write_file("dev.ini",
        "[Debug_Manager]\nenabled = 1\nlog_device = " + outside +
            "/../../etc/trace.log\n\n[SIP]\nenabled=1\nmax_level=1\n"
            "print_gname=1\n");
    HXL_Debug_Manager::instance()->reload(path.c_str());
    {
        SIP_Group group;
        group.print(HXL_DL_ERROR, "to file\n");
    }
    std::ifstream log(dir_ + "/trace.log");
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "[SIP] to file");

    path = write_file("dev2.ini", "[Debug_Manager]\nenabled = 1\nlog_device = linked.log\n");
    HXL_Debug_Manager::instance()->reload(path.c_str());
    EXPECT_FALSE(HXL_Debug_Manager::instance()->enabled());
    std::ifstream kept(victim);
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");

    // A file of another user is not truncated.
    std::ofstream(dir_ + "/foreign.log") << "theirs";
    ASSERT_EQ(chown((dir_ + "/foreign.log").c_str(), 65534, 65534), 0) << "needs root";
    path = write_file("dev3.ini", "[Debug_Manager]\nenabled = 1\nlog_device = foreign.log\n");
    HXL_Debug_Manager::instance()->reload(path.c_str());
    EXPECT_FALSE(HXL_Debug_Manager::instance()->enabled());
    std::ifstream foreign(dir_ + "/foreign.log");
    std::getline(foreign, line);
    EXPECT_EQ(line, "theirs");
}

// Without a chosen log folder the files go to the data folder, made private (0700) for them.
TEST_F(Debug_Test, DefaultLogFolderIsThePrivateDataFolder)
{
    unsetenv("TALON_LOG_PATH");
    const std::string data = dir_ + "/data";
    hxl_set_data_folder(data.c_str());
    std::string path = write_file("dev.ini", "[Debug_Manager]\nenabled = 1\nlog_device = trace.log\n");
    HXL_Debug_Manager::instance()->reload(path.c_str());
    EXPECT_TRUE(HXL_Debug_Manager::instance()->enabled());
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(stat((data + "/trace.log").c_str(), &st), 0);

    // A data folder others may write to is refused.
    ASSERT_EQ(chmod(data.c_str(), 0777), 0);
    HXL_Debug_Manager::instance()->reload(path.c_str());
    EXPECT_FALSE(HXL_Debug_Manager::instance()->enabled());
    hxl_set_data_folder(nullptr);
}

TEST_F(Debug_Test, ShutdownReachesTheDevice)
{
    reload_with_capture();
    HXL_Debug_Manager::instance()->shutdown_device();
    EXPECT_EQ(Capture_Device::last->shutdowns, 1);
}

TEST(Debug_Groups, SystemGroupsAndTheirBuiltInSettings)
{
    EXPECT_EQ(hxl_system_debug_group_count, 57u);
    const char* info[] = {"KX7", "inca_cmd", "inca_codec", "inca_equ", "audio", "inca_mgr", "sw", "locale", "UTM"};
    const char* ms_only[] = {"aec", "kbd", "audio", "ttone"};
    for (unsigned i = 0; i < hxl_system_debug_group_count; ++i) {
        const HXL_System_Debug_Group& g = hxl_system_debug_groups[i];
        bool is_info = std::find_if(std::begin(info), std::end(info),
                           [&](const char* n) { return std::string(n) == g.name; }) != std::end(info);
        bool is_ms = std::find_if(std::begin(ms_only), std::end(ms_only),
                         [&](const char* n) { return std::string(n) == g.name; }) != std::end(ms_only);
        EXPECT_TRUE(g.settings.enabled) << g.name;
        EXPECT_EQ(g.settings.max_level, is_info ? 2 : 1) << g.name;
        EXPECT_EQ(g.settings.flags, is_ms ? 0x02u : 0x23u) << g.name;
        EXPECT_EQ(hxl_find_system_debug_group(g.name), &g);
    }
    EXPECT_EQ(hxl_find_system_debug_group("sip"), nullptr);
}

}  // namespace
