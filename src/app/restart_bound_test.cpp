// Tests of the bound on provisioning's restarts: the window, its end, the file across objects, and the
// records it refuses.
#include "app/restart_bound.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "runtime/runtime_test_library.h"

namespace {

// The file's whole text; empty when it is no plain file or cannot be read.
std::string file_text(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RestartBoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/kx_restart_bound_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/provisioning_restarts";
    }
    void TearDown() override
    {
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    void write(const std::string& text) const { std::ofstream(path_) << text; }
    std::string read() const { return file_text(path_); }

    std::string folder_, path_;
};

// Three restarts within the hour, the fourth refused until the first is an hour old; each answer from a
// new object, as after a restart of the program.
TEST_F(RestartBoundTest, ThreeAnHourAcrossRestarts)
{
    const struct {
        int64_t at;
        bool allowed;
        int recent;
    } rows[] = {
        {1000, true, 0},
        {1010, true, 1},
        {1020, true, 2},
        {1030, false, 3},
        {4599, false, 3},  // the first is 3599 s old
        {4600, true, 2},  // the first is an hour old
        {4601, false, 3},
        {4610, true, 2},
    };
    for (const auto& row : rows) {
        RestartBound bound(path_);
        int recent = -1;
        EXPECT_EQ(bound.Take(row.at, &recent), row.allowed) << row.at;
        EXPECT_EQ(recent, row.recent) << row.at;
    }
}

// Times after now (the host started again, its boot clock with it) count for nothing.
TEST_F(RestartBoundTest, TimesOfAnEarlierBootAreDropped)
{
    write("90000\n99999\n100\n");
    RestartBound bound(path_);
    int recent = -1;
    std::string fault = "unset";
    EXPECT_TRUE(bound.Take(200, &recent, &fault));
    EXPECT_EQ(recent, 1);  // only 100
    EXPECT_EQ(fault, "");
    EXPECT_TRUE(bound.Take(201, &recent));
    EXPECT_EQ(recent, 2);
    EXPECT_FALSE(bound.Take(202, &recent, &fault));
    EXPECT_EQ(recent, 3);
    EXPECT_EQ(fault, "");  // the bound refused, not the record
    EXPECT_EQ(read(), "100\n200\n201\n");
}

// A record of the most lines it may hold is read; one line more is not a record this program wrote.
TEST_F(RestartBoundTest, ARecordOfSixtyFourLinesIsTheLongestRead)
{
    std::string lines;
    for (int i = 0; i < 64; ++i)
        lines += std::to_string(i) + "\n";  // all older than the window
    write(lines);
    std::string fault;
    EXPECT_TRUE(RestartBound(path_).Take(100000, nullptr, &fault)) << fault;
    write(lines + "64\n");
    EXPECT_FALSE(RestartBound(path_).Take(100000, nullptr, &fault));
    EXPECT_NE(fault.find("damaged"), std::string::npos) << fault;
}

// The bound fails closed: a record that is in the way, cannot be read or is not what this program writes
// allows no restart, and the fault names the record and what is wrong with it. The record is left as it was.
TEST_F(RestartBoundTest, ARecordThatCannotBeReadBackAllowsNoRestart)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* cause;
    } rows[] = {
        {"a folder at the record", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, "cannot be read"},
        {"a folder at its temporary file", [](const std::string& p) { ::mkdir((p + ".tmp").c_str(), 0700); },
            "cannot be written (open: Is a directory)"},
        {"a symbolic link at the record", [](const std::string& p) { ::symlink("/dev/null", p.c_str()); },
            "cannot be read"},
        {"a pipe at the record", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "cannot be read"},
        {"a record of another user",
            [](const std::string& p) {
                std::ofstream(p) << "100\n";
                if (::geteuid() == 0)
                    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                else
                    ::chmod(p.c_str(), 0);
            },
            "cannot be read"},
        {"junk", [](const std::string& p) { std::ofstream(p) << "100\n12x\n"; }, "damaged"},
        {"a negative time", [](const std::string& p) { std::ofstream(p) << "-5\n"; }, "damaged"},
        {"a signed time", [](const std::string& p) { std::ofstream(p) << "+5\n"; }, "damaged"},
        {"an empty line", [](const std::string& p) { std::ofstream(p) << "100\n\n"; }, "damaged"},
        {"a last line cut short", [](const std::string& p) { std::ofstream(p) << "100\n10"; }, "damaged"},
        {"an empty record", [](const std::string& p) { std::ofstream(p) << ""; }, "damaged"},
        {"a time past the integers", [](const std::string& p) { std::ofstream(p) << "99999999999999999999\n"; },
            "damaged"},
        {"a record too long", [](const std::string& p) { std::ofstream(p) << std::string(5000, '0') << "\n"; },
            "too long"},
    };
    for (const auto& row : rows) {
        Test_Folder folder("kx_restart_record");
        const std::string path = folder.path() + "/provisioning_restarts";
        row.make(path);
        struct stat before { };
        ::lstat(path.c_str(), &before);
        const std::string held = file_text(path);
        RestartBound bound(path);
        int recent = -1;
        std::string fault;
        EXPECT_FALSE(bound.Take(200, &recent, &fault)) << row.name;
        EXPECT_EQ(fault.rfind(path + " ", 0), 0u) << row.name << ": " << fault;
        EXPECT_NE(fault.find(row.cause), std::string::npos) << row.name << ": " << fault;
        EXPECT_EQ(recent, 0) << row.name;
        struct stat after { };
        ::lstat(path.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << row.name;
        EXPECT_EQ(file_text(path), held) << row.name;
        // The second ask is refused the same way: nothing was counted meanwhile.
        EXPECT_FALSE(bound.Take(201, &recent, &fault)) << row.name;
    }
}

}  // namespace
