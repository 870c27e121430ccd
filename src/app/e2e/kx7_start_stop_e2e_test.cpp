// The built program kx7 started and stopped: the log kept across a start, and the quit signals at every
// moment of a unit-test mode start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/kx7_e2e_support.h"
#include "runtime/runtime_test_library.h"

namespace {

using kx7_e2e::file_text;
using kx7_e2e::wait_ms;

class Kx7StartStop : public Runtime_Test {
protected:
    // kx7 with the arguments in the data folder, in a network namespace of its own with loopback up.
    pid_t start(const std::string& data, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!kx7_e2e::enter_private_network() || chdir(data.c_str()) != 0)
                _exit(120);
            // The console's output is kept beside the log.
            const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
                _exit(122);
            std::vector<char*> argv {const_cast<char*>(KX7_PROGRAM)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            setenv("KX7_BOARD_MODEL", "QelWren", 1);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            execv(KX7_PROGRAM, argv.data());
            _exit(121);
        }
        return pid;
    }
    std::string make_data(const std::string& name)
    {
        const std::string dir = folder_.path() + "/" + name;
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        // A phone on loopback: no DHCP to wait for in the namespace.
        std::ofstream(dir + "/QelWren.cfg") << kx7_e2e::phone_configuration(kx7_e2e::loopback_network());
        return dir;
    }
    static long lines_of(const std::string& path)
    {
        const std::string text = file_text(path);
        return std::count(text.begin(), text.end(), '\n');
    }
    Test_Folder folder_ {"kx7_start_stop"};
};

// A log over its start bound (1.4 MB, the lines before a restart) is not emptied: it moves whole to
// kx7.log.1 and the new log is private to the user.
TEST_F(Kx7StartStop, ALargeLogSurvivesAStartAsTheFileBefore)
{
    const std::string data = make_data("data");
    std::string old;
    for (int i = 0; old.size() < 1400000; ++i)
        old += "an earlier line " + std::to_string(i) + " of the run before the restart\n";
    std::ofstream(data + "/kx7.log") << old;
    const pid_t pid = start(data, {"-nfs"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(
        wait_ms([&] { return file_text(data + "/kx7.log").find("Starting phone") != std::string::npos; }, 60000))
        << file_text(data + "/kx7.log");
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(file_text(data + "/kx7.log.1"), old);
    const std::string log = file_text(data + "/kx7.log");
    EXPECT_EQ(log.find("an earlier line"), std::string::npos);
    EXPECT_NE(log.find("============ Stop ================="), std::string::npos) << log;
    struct stat st { };
    ASSERT_EQ(stat((data + "/kx7.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A voice sink the phone cannot write is said on the user's terminal, not only in the log; the simulated
// board's lines are not, and a store never written is not found rather than corrupted.
TEST_F(Kx7StartStop, AnUnusableVoiceSinkIsReportedOnTheTerminal)
{
    const std::string data = make_data("sink");
    const pid_t pid = start(data, {"-nfs"}, {{"KX7_VOICE0_SINK", data + "/no-such-folder/v0.wav"}});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_ms(
        [&] { return file_text(data + "/out.txt").find("kx7: voice channel settings: ") != std::string::npos; }, 60000))
        << file_text(data + "/out.txt");
    EXPECT_NE(file_text(data + "/out.txt").find("no-such-folder/v0.wav"), std::string::npos)
        << file_text(data + "/out.txt");
    ASSERT_TRUE(wait_ms([&] { return kx7_e2e::quit_signal_blocked(pid); }, 30000));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string out = file_text(data + "/out.txt"), log = file_text(data + "/kx7.log");
    EXPECT_EQ(out.find("ledmatrix"), std::string::npos) << out;
    EXPECT_NE(log.find("Device /dev/ledmatrix opened."), std::string::npos) << log;
    EXPECT_NE(log.find("[WARN] Number lists not found, defaults used"), std::string::npos) << log;
    EXPECT_EQ(log.find("corrupted"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot load addr file"), std::string::npos) << log;
}

// SIGTERM at 20 moments of a start in unit-test mode whose manager never answers (the link retries with
// growing pauses): from the moment the quit signals are blocked to the link's second retry pause, the
// program ends with 0 within two seconds each time. The moments are points in the log of a first start.
TEST_F(Kx7StartStop, QuitSignalAtEveryMomentOfAUnitTestStartEndsWithinTwoSeconds)
{
    // A port nothing listens on: the link's connection is refused at once, every attempt.
    const std::vector<std::string> args {
        "-nfs", "-t", "-hif", "lo", "-hip", "127.0.0.1", "-tip", "127.0.0.1", "-tport", "9"};
    // What is timed is the phone's own stop: the sanitizer's leak scan at the exit (which the other tests
    // make) would add a walk of the heap whose length is the machine's load.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::pair<std::string, std::string>> env {
        {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}};
    const std::string first = make_data("first");
    const pid_t reference = start(first, args, env);
    ASSERT_GT(reference, 0);
    auto retried = [&](const std::string& data, int times) {
        const std::string log = file_text(data + "/kx7.log");
        int n = 0;
        for (size_t at = 0; (at = log.find("Trying again...", at)) != std::string::npos; ++at)
            ++n;
        return n >= times;
    };
    ASSERT_TRUE(wait_ms([&] { return retried(first, 2); }, 90000)) << file_text(first + "/kx7.log");
    const long total = lines_of(first + "/kx7.log");
    kill(reference, SIGKILL);
    waitpid(reference, nullptr, 0);

    constexpr int kPoints = 20;
    for (int point = 0; point < kPoints; ++point) {
        SCOPED_TRACE("point " + std::to_string(point));
        const std::string data = make_data("run" + std::to_string(point));
        const long after = total * point / (kPoints - 1);
        const pid_t pid = start(data, args, env);
        ASSERT_GT(pid, 0);
        // The first moment is the quit signals' mask itself; a signal before it ends the program too.
        ASSERT_TRUE(wait_ms(
            [&] {
                return kx7_e2e::process_gone(pid) ||
                    (!kx7_e2e::quit_signal_blocked(pid) ? false : lines_of(data + "/kx7.log") >= after);
            },
            90000))
            << file_text(data + "/kx7.log");
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, point % 3 == 1 ? SIGINT : point % 3 == 2 ? SIGHUP : SIGTERM), 0);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
            std::chrono::steady_clock::now() - sent < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        if (ended == 0) {
            kill(pid, SIGABRT);
            waitpid(pid, &status, 0);
        }
        const std::string log = file_text(data + "/kx7.log");
        EXPECT_EQ(ended, pid) << "still running 10 s after the signal\n" << log;
        EXPECT_LT(took.count(), 2000) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << kx7_e2e::sanitizer_report(log);
    }
}

// The console under tmux with a terminal type the database cannot use and a pane smaller than the display:
// each is reported on the terminal (seen once the phone has ended) and in the log, with what to do; when
// the pane grows, the display is drawn again whole.
TEST_F(Kx7StartStop, ConsoleReportsItsTerminalAndRedrawsOnAResize)
{
    ASSERT_TRUE(kx7_e2e::enter_private_network());
    const std::string data = make_data("console");
    kx7_e2e::Kx7Tmux pane(folder_.path());
    const std::string tmux = pane.tmux;
    std::ofstream(folder_.path() + "/kx7.sh")
        << "cd '" << data << "' || exit 1\nenv TERM=dumb KX7_BOARD_MODEL=QelWren " << kx7_e2e::own_paging_address(data)
        << " " << kx7_e2e::kx7_word() << " -nfs 2>>err.txt\necho $? > status\n";
    ASSERT_EQ(std::system((tmux + "new-session -d -x 12 -y 3 'sh " + folder_.path() +
                  "/kx7.sh' \\; set-option -g -w remain-on-exit on \\; set-option -g status off")
                              .c_str()),
        0);
    const std::string type = "kx7: TERM=dumb cannot place the cursor", size = "kx7: the terminal is 12 x 3";
    ASSERT_TRUE(wait_ms(
        [&] {
            const std::string log = file_text(data + "/kx7.log");
            return log.find(type) != std::string::npos && log.find(size) != std::string::npos;
        },
        60000))
        << file_text(data + "/kx7.log");
    EXPECT_NE(file_text(data + "/kx7.log").find("e.g. TERM=xterm-256color ./run"), std::string::npos);
    // The idle display, cut at the pane's 12 columns.
    ASSERT_TRUE(wait_ms([&] { return pane.display().rfind("QelWren SIP ", 0) == 0; }, 60000)) << pane.display();
    ASSERT_EQ(std::system((tmux + "resize-window -x 40 -y 10").c_str()), 0);
    EXPECT_TRUE(wait_ms([&] { return pane.display().rfind("QelWren SIP Phon", 0) == 0; }, 20000)) << pane.display();

    const pid_t root = static_cast<pid_t>(std::atoi(kx7_e2e::output_of(tmux + "display -p '#{pane_pid}'").c_str()));
    for (pid_t pid : kx7_e2e::kx7_processes(root))
        kill(pid, SIGTERM);
    ASSERT_TRUE(wait_ms([&] { return pane.ended(); }, 30000));
    const std::string shown = kx7_e2e::output_of(tmux + "capture-pane -p -J -S -");
    EXPECT_NE(shown.find(type), std::string::npos) << shown;
    EXPECT_NE(shown.find(size), std::string::npos) << shown;
    // The status the script noted once the phone ended.
    EXPECT_EQ(file_text(data + "/status"), "0\n") << pane.status();
    (void)!std::system((tmux + "kill-server").c_str());
}

}  // namespace
