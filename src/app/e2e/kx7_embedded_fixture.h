// A fixture of the end-to-end tests that run kx7 in embedded mode (its debug terminal on a pipe) at a
// fixed loopback address with its own SIP port, in the test's own network namespace, with SIPp's own
// caller scenario sending straight to the phone.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace kx7_embedded {

// kx7 in embedded mode (its debug terminal on a pipe), with a fixed loopback address and its own SIP
// port, in the test's own network namespace; SIPp on demand.
class Kx7Embedded : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool own_network =
            unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 && std::system("ip link set lo up") == 0;
        ASSERT_TRUE(own_network) << "a private network namespace is needed";
        ASSERT_TRUE(e2e::programExists("sipp")) << "sipp is needed";
        ASSERT_EQ(mkdir((dir + "/data").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (in_ >= 0)
            close(in_);
        EXPECT_EQ(log().find("ERROR: AddressSanitizer"), std::string::npos) << log();
    }

    // Starts kx7 (with keypad index 23, key code 24, held from power-on when asked), with the
    // environment settings given (NAME=value).
    void start(bool held_key, const std::vector<std::string>& environment = {})
    {
        e2e::writeFile(dir + "/data/QelWren.cfg",
            "[KX7_CONFIG]\nSERIAL_NO=000000000000\n" + extra_config +
                "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\n"
                "SUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n" +
                (!sip_section.empty() ? sip_section
                                      : "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" +
                            std::to_string(e2e::freeUdpPort()) +
                            "\nREGISTER_W_PROXY=No\nPHONE_SIP_PORT=" + std::to_string(phone_port) + "\n"));
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const std::string data = dir + "/data", out = output_file;
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (held_key)
                setenv("KX7_HELD_KEY", "23", 1);
            for (const std::string& setting : environment)
                putenv(const_cast<char*>(setting.c_str()));
            if (chdir(data.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0)
                _exit(120);
            execl(program.c_str(), program.c_str(), "-e", "-nfs", static_cast<char*>(nullptr));
            _exit(121);
        }
        close(in[0]);
        in_ = in[1];
        ASSERT_GT(pid_, 0);
    }
    // A line for the debug terminal.
    void command(const std::string& line)
    {
        const std::string text = line + "\r";
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Asks for the screen until the text shows in the terminal's output after `from`.
    bool screen_shows(
        const std::string& text, size_t from, int seconds, const std::function<void()>& each = [] {})
    {
        return until(
            [&] {
                each();
                command("screen");
                return output().find(text, from) != std::string::npos;
            },
            seconds * 1000);
    }
    static bool until(const std::function<bool()>& done, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            poll(nullptr, 0, 50);
        }
        return true;
    }
    // SIPp's own caller scenario for user 2001, straight to the phone, given up after seven seconds
    // (the phone never answers: it is left ringing at most).
    void invite(const std::string& name) { caller(name)->wait(7000); }
    // The same caller left running; extra arguments go before the common ones.
    std::unique_ptr<e2e::Peer> caller(const std::string& name, std::vector<std::string> args = {})
    {
        std::vector<std::string> argv {"sipp", "-sn", "uac", "-s", "2001", "127.0.0.1:" + std::to_string(phone_port)};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(),
            {"-p", std::to_string(e2e::freeUdpPort()), "-i", "127.0.0.1", "-m", "1", "-nostdin", "-trace_msg",
                "-message_file", dir + "/" + name + ".messages"});
        return std::make_unique<e2e::Peer>(argv, dir + "/" + name + ".log");
    }
    std::string messages(const std::string& name) const
    {
        return e2e::readFile(dir + "/" + name + ".log") + e2e::readFile(dir + "/" + name + ".messages");
    }
    std::string output() const { return e2e::readFile(output_file); }
    std::string log() const { return e2e::readFile(dir + "/data/kx7.log"); }
    // For the account of a phone that did not get somewhere: whether it still runs (else its status),
    // the end of its terminal's output and, while it runs, every thread's call stack (gdb attached for
    // a moment), then the log.
    std::string account()
    {
        std::string text;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            text = "kx7 ended: " +
                (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                   : "signal " + std::to_string(WTERMSIG(status))) +
                "\n";
        } else if (pid_ > 0) {
            text = "kx7 runs; its threads:\n" + kx7_e2e::thread_stacks(pid_);
        }
        const std::string terminal = output();
        return text + "terminal output (its end):\n" +
            terminal.substr(terminal.size() > 4000 ? terminal.size() - 4000 : 0) + "\nlog:\n" + log();
    }
    int wait_exit(int seconds)
    {
        int status = -1;
        if (!until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds * 1000))
            return -1;
        pid_ = -1;
        close(in_);
        in_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string extra_config;  // sections of the configuration file, set before start
    std::string sip_section;  // the SIP section in place of the default one, set before start
    std::string dir = e2e::tempDir();
    std::string output_file = dir + "/out.txt";
    unsigned short phone_port = e2e::freeUdpPort();
    pid_t pid_ = -1;
    // The program started: the test build's by default.
    std::string program = KX7_PROGRAM;
    int in_ = -1;
};

}  // namespace kx7_embedded
