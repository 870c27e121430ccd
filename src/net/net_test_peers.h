// Test helpers of the HTTP and STUN tests: a helper program run as a peer, and a clock whose waits pass fast.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "net/net_wait_clock.h"
#include "sipkit/e2e/process_group.h"

// The path of a file of the source tree (ctest passes KX_SOURCE_DIR).
inline std::string source_path(const std::string& relative)
{
    const char* root = std::getenv("KX_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

// The local port of a bound socket.
inline std::uint16_t socket_port(int fd)
{
    sockaddr_in sin {};
    socklen_t len = sizeof(sin);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

// A loopback port of the socket type (SOCK_STREAM, SOCK_DGRAM) that nobody uses at the moment.
inline std::uint16_t unused_port(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    const std::uint16_t port = socket_port(fd);
    ::close(fd);
    return port;
}

// A program started for one test; its first line of output (a port, say) is read at start, and the
// program, with its process group, is ended when the object goes. A program that cannot start fails the test.
class Test_Peer {
public:
    explicit Test_Peer(const std::vector<std::string>& argv)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::vector<char*> args = test_peers::exec_argv(argv);
        pid_ = test_peers::fork_in_own_group();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        // The first line, within 20 seconds.
        for (int waited = 0; waited < 20000 && first_line_.find('\n') == std::string::npos; waited += 100) {
            pollfd p {out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (::read(out_, &c, 1) != 1)
                break;
            first_line_ += c;
        }
        if (first_line_.find('\n') == std::string::npos)
            ADD_FAILURE() << "peer " << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " did not start";
        else
            first_line_.pop_back();
    }
    ~Test_Peer()
    {
        if (pid_ > 0)
            test_peers::end_group(pid_);
        if (out_ >= 0)
            ::close(out_);
    }
    Test_Peer(const Test_Peer&) = delete;
    Test_Peer& operator=(const Test_Peer&) = delete;

    const std::string& first_line() const { return first_line_; }
    bool started() const { return !first_line_.empty(); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string first_line_;
};

// Runs virtual time: a wait polls for real at most slice ms and, when nothing came, lets the whole wait
// pass on its clock; a pause passes at once. It records every wait it was asked for.
class Fast_Clock : public NetWaitClock {
public:
    explicit Fast_Clock(int slice_ms = 20)
        : slice_(slice_ms)
    {
    }

    long long now_ms() override { return now_; }
    int wait_fd(int fd, short events, int ms) override
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            waits_.push_back(ms);
        }
        pollfd p {fd, events, 0};
        const int r = ::poll(&p, 1, std::min(ms, slice_));
        if (r == 0)
            now_ += ms;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    void pause(int ms) override
    {
        now_ += ms;
        ::usleep(200);
    }
    std::vector<int> waits()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return waits_;
    }

private:
    int slice_;
    std::atomic<long long> now_ {1000000};
    std::mutex mutex_;
    std::vector<int> waits_;
};

// Installs a clock for the lifetime of the object.
class Clock_Scope {
public:
    explicit Clock_Scope(NetWaitClock* clock) { NetWaitClock::install(clock); }
    ~Clock_Scope() { NetWaitClock::install(nullptr); }
};
