// Tests of the command line: option lookup, instance numbers, usage text and the log file.
#include "app/program_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

class ProgramOptions : public Runtime_Test {
protected:
    void TearDown() override
    {
        save_arguments(0, nullptr);
        Runtime_Test::TearDown();
    }
    // Keeps the texts alive as main's arguments would be.
    void set(std::vector<std::string> args)
    {
        args_ = std::move(args);
        argv_.clear();
        for (std::string& a : args_)
            argv_.push_back(a.data());
        save_arguments(static_cast<int>(argv_.size()), argv_.data());
    }
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

TEST_F(ProgramOptions, InstanceNumbersAndLogNames)
{
    const struct {
        std::vector<std::string> args;
        int instance, second;
        const char* suffix;
    } cases[] = {
        {{"kx7"}, 0, 0, ""},
        {{"kx7", "2"}, 2, 2, "_2"},
        {{"kx7", "2", "5"}, 2, 5, "_2"},
        {{"kx7", "0"}, 0, 0, ""},
        {{"kx7", "-3"}, 0, 0, ""},
        {{"kx7", "-t", "2"}, 0, 0, ""},
        {{"kx7", "2", "-t"}, 2, 2, "_2"},
        {{"kx7", "x"}, 0, 0, ""},
        {{"kx7", "65538"}, 2, 2, "_2"},  // cut to 16 bits
        {{"kx7", "32768"}, -32768, -32768, ""},
        {{"kx7", "12abc", "7"}, 12, 7, "_12"},
    };
    for (const auto& c : cases) {
        set(c.args);
        int16_t a = -1, b = -1;
        instance_numbers(static_cast<int>(argv_.size()), argv_.data(), a, b);
        EXPECT_EQ(a, c.instance) << args_.back();
        EXPECT_EQ(b, c.second) << args_.back();
        EXPECT_EQ(instance_suffix(a), c.suffix) << args_.back();
    }
}

TEST_F(ProgramOptions, FindOption)
{
    set({"/path/kx7", "-e", "-rt", "9000", "-hif"});
    KX::String v;
    EXPECT_TRUE(find_option("/path/kx7"));  // the program path is searched too
    EXPECT_TRUE(find_option("-rt", &v));
    EXPECT_STREQ(v.c_str(), "9000");
    EXPECT_TRUE(find_option("9000"));  // a value is not consumed
    v = "unset";
    EXPECT_TRUE(find_option("-hif", &v));  // last argument: present, no value
    EXPECT_STREQ(v.c_str(), "unset");
    EXPECT_FALSE(find_option("-E"));
    EXPECT_FALSE(find_option("-embedded"));
    EXPECT_FALSE(find_option("rt"));
}

TEST_F(ProgramOptions, UsageText)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    print_usage();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    close(pipe_fds[0]);
    EXPECT_EQ(text,
              "Usage: kx7 [-option [-option ...]]\n"
              "Available options:\n"
              "-noredir       : keep terminal as stderr device\n"
              "-t             : UT test mode\n"
              "-tip IP_addr   : UT IP address\n"
              "-netcfg        : configure Linux network parameters\n"
              "-embedded | -e : use HW keyboard/LCD devices\n"
              "-sim           : hardware in simulation mode\n"
              "-newlcd        : use new LCD driver\n"
              "-oldlcd        : use old LCD driver\n"
              "-nfs           : load config from file, not from flash\n"
              "-rt [port]     : start remote terminal server. default port: 8023\n"
              "-novlan        : don't load switch config at start\n");
}

TEST_F(ProgramOptions, LogFileIsTruncatedAboveOneMillionBytes)
{
    Test_Folder folder("kx7_log");
    for (off_t size : {off_t(1000000), off_t(1000001)}) {
        const std::string path = folder.path() + "/kx7.log";
        {
            std::ofstream out(path, std::ios::trunc);
            out << std::string(static_cast<size_t>(size), 'x');
        }
        int fd = open_log_file(path.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "y", 1), 1);
        close(fd);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, size == 1000000 ? 1000001 : 1) << size;
    }
    // A symbolic link in its place is not followed.
    const std::string target = folder.path() + "/elsewhere";
    const std::string link = folder.path() + "/kx7_1.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_LT(open_log_file(link.c_str()), 0);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

}  // namespace
