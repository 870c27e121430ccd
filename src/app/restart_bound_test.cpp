// Tests of the bound on provisioning's restarts: the window, its end, the file across objects, and what
// a file from elsewhere holds.
#include "app/restart_bound.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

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

// Times after now (the host started again, its boot clock with it) and lines that are not times count for
// nothing.
TEST_F(RestartBoundTest, TimesOfAnEarlierBootAndJunkAreDropped)
{
    write("90000\n99999\n12x\n\n-5\n100\n");
    RestartBound bound(path_);
    int recent = -1;
    EXPECT_TRUE(bound.Take(200, &recent));
    EXPECT_EQ(recent, 1);  // only 100
    EXPECT_TRUE(bound.Take(201, &recent));
    EXPECT_EQ(recent, 2);
    EXPECT_FALSE(bound.Take(202, &recent));
    EXPECT_EQ(recent, 3);
}

}  // namespace
