// The network log: line assembly, the queue limit, the tool's connection and its Ctrl-C.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "diag/netlog.h"
#include "runtime/runtime_test_library.h"

namespace {

class NetLog : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        port_ = 20000 + ::getpid() % 10000;
        device_ = netlog_create_device("netlog");
        ASSERT_EQ(device_, netlog_device());
        device_->set_listen_address("127.0.0.1", port_);
        device_->enable(true);
        device_->start();
    }
    void TearDown() override
    {
        delete device_;
        EXPECT_EQ(netlog_device(), nullptr);
        Runtime_Test::TearDown();
    }

    // A tool connected to the log, with a receive time-out so a missing line fails the test.
    int connect_tool()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval limit = {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The server may not listen yet: try until it does.
        for (int i = 0; i < 1000; ++i) {
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                return fd;
            ::usleep(10000);
        }
        ADD_FAILURE() << "no network log server";
        return fd;
    }
    static std::string receive(int fd, size_t size)
    {
        std::string text;
        char buffer[4096];
        while (text.size() < size) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    int port_ = 0;
    NetLog_Debug_Device* device_ = nullptr;
};

TEST(NetLogName, OnlyNetlogMakesADevice)
{
    EXPECT_EQ(netlog_create_device("netlogs"), nullptr);
    EXPECT_EQ(netlog_device(), nullptr);
}

TEST_F(NetLog, LinesEndWithCrLfAndTheRestWaits)
{
    device_->printf("a\nb");
    device_->enable(false);
    device_->printf("dropped\n");
    device_->enable(true);
    const int tool = connect_tool();
    EXPECT_EQ(receive(tool, 3), "a\r\n");
    device_->printf("c\n");
    EXPECT_EQ(receive(tool, 4), "bc\r\n");
    ::close(tool);
}

TEST_F(NetLog, KeepsTheLastFiveHundredLinesForTheTool)
{
    for (int i = 1; i <= 600; ++i)
        device_->printf("line %d\n", i);
    std::string expected;
    for (int i = 101; i <= 600; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    const int tool = connect_tool();
    EXPECT_EQ(receive(tool, expected.size()), expected);
    ::close(tool);
}

TEST_F(NetLog, CtrlCEndsTheConnectionAndTheNextToolIsServed)
{
    const int first = connect_tool();
    device_->printf("one\n");
    EXPECT_EQ(receive(first, 5), "one\r\n");
    ASSERT_EQ(::send(first, "\x03stop", 5, 0), 5);
    EXPECT_EQ(receive(first, 1), "");  // closed by the log
    ::close(first);
    const int second = connect_tool();
    device_->printf("two\n");
    EXPECT_EQ(receive(second, 5), "two\r\n");
    ::close(second);
}

}  // namespace
