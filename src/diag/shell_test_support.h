// Test fixture of the debug shell: a terminal on a pseudo-terminal, its output in a file, and a
// command that records the lines it was run with.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "diag/shell.h"
#include "diag/terminal.h"
#include "runtime/runtime_test_library.h"

// Lines and word counts the recording commands were called with.
struct Recorded {
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cond()
    {
        static std::condition_variable c;
        return c;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static int& last_argc()
    {
        static int n = 0;
        return n;
    }
    static std::string& last_tail()
    {
        static std::string t;
        return t;
    }
    static int record(int argc, char* argv[], KX::Command_Output&)
    {
        std::string line;
        for (int i = 0; i < argc; ++i)
            line.append(i ? " " : "").append(argv[i]);
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(line);
        last_argc() = argc;
        last_tail() = argv[argc];
        cond().notify_all();
        return 0;
    }
};

class Shell_Fixture : public Runtime_Test {
protected:
    void SetUp() override { SetUp_with(false); }

    void SetUp_with(bool erase_is_bs)
    {
        Runtime_Test::SetUp();
        folder_ = std::make_unique<Test_Folder>("diag_shell");
        ::setenv("TALON_LOG_PATH", folder_->path().c_str(), 1);
        {
            std::lock_guard<std::mutex> lock(Recorded::mutex());
            Recorded::lines().clear();
        }
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        struct termios attrs { };
        ASSERT_EQ(::tcgetattr(slave, &attrs), 0);
        attrs.c_cc[VERASE] = erase_is_bs ? 8 : 127;
        attrs.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &attrs), 0);
        in_ = ::fdopen(slave, "r");
        out_path_ = folder_->path() + "/out.txt";
        out_ = std::fopen(out_path_.c_str(), "w");
        term_ = std::make_unique<TTerminal>(in_, out_);
        static const Shell_Cmnd table[] = {
            {"rec", Recorded::record, "records its words", nullptr},
            {"recx", Recorded::record, "records its words too", nullptr},
            {nullptr, nullptr, nullptr, nullptr},
        };
        term_->shell()->add_commands(table);
    }

    void TearDown() override
    {
        term_.reset();
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
        if (master_ >= 0)
            ::close(master_);
        folder_.reset();
        ::unsetenv("TALON_LOG_PATH");
        Runtime_Test::TearDown();
    }

    void type(const std::string& bytes)
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }

    // Waits for the n-th recorded line (counted from 1) and returns it.
    static std::string wait_line(size_t n)
    {
        std::unique_lock<std::mutex> lock(Recorded::mutex());
        Recorded::cond().wait_for(lock, std::chrono::seconds(3), [n] { return Recorded::lines().size() >= n; });
        return Recorded::lines().size() >= n ? Recorded::lines()[n - 1] : std::string("<none>");
    }

    // Everything the terminal printed so far; clears it when asked.
    std::string screen()
    {
        std::ifstream file(out_path_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string run(const char* line)
    {
        const size_t before = screen().size();
        term_->shell()->execute(line);
        return screen().substr(before);
    }

    std::unique_ptr<Test_Folder> folder_;
    int master_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    std::string out_path_;
    std::unique_ptr<TTerminal> term_;
};
