// RPC endpoints on loopback, TCP and UDP: calls, results, time-outs, closes, malformed peers.
#include "diag/srpc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VF_Srpc {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::mutex log_mutex;
std::condition_variable log_cv;
std::vector<std::string> log_lines;

void capture(int level, const char* text)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.push_back(std::to_string(level) + " " + text);
    log_cv.notify_all();
}

// Waits until a captured line contains the text.
bool wait_log(const std::string& text)
{
    std::unique_lock<std::mutex> lock(log_mutex);
    return log_cv.wait_for(lock, std::chrono::seconds(20), [&] {
        for (const auto& l : log_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    });
}

bool logged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    for (const auto& l : log_lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

struct D_Value_ : SrpcDescT<D_Value_, UtmInstanceRec, UtmResult16> {
    D_Value_()
        : SrpcDescT("Value", 10, 1000)
    {
    }
};
struct D_Note_ : SrpcDescT<D_Note_, UtmInstanceRec, void> {
    D_Note_()
        : SrpcDescT("Note", 11, 0)
    {
    }
};
struct D_Conn_ : SrpcDescT<D_Conn_, void, void> {
    D_Conn_()
        : SrpcDescT("Conn", 6, 0)
    {
    }
};

// Server function: the answer is argument + 1, the function's result is argument / 100.
std::atomic<int> notes {0};
Event* release_gate = nullptr;
int serve_value(SrpcConn*, UtmInstanceRec* args, UtmResult16* result)
{
    int v = args->instance.get();
    if (v == 999 && release_gate)
        release_gate->Wait(Event::kInfinite);
    result->value.set(static_cast<uint16_t>(v + 1));
    return v / 100;
}
int serve_note(SrpcConn*, UtmInstanceRec* args)
{
    notes += args->instance.get();
    return 0;
}
std::atomic<int> conn_calls {0};
int serve_conn(SrpcConn*)
{
    ++conn_calls;
    return 0;
}

class SrpcTcp : public testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            log_lines.clear();
        }
        server_ = std::make_unique<Srpc>(2, 0, 0, kLoopback, 3);
        server_->SetLogFunction(capture);
        D_Value_::Register(server_.get(), serve_value);
        D_Note_::Register(server_.get(), serve_note);
        server_->Start(true, 0);
        client_ = std::make_unique<Srpc>(0, 0, 0, kLoopback, 3);
        client_->SetLogFunction(capture);
        client_->Start(true, 0);
    }

    int call_value(SrpcConn* c, int v, int timeout = 5000)
    {
        UtmInstanceRec arg;
        arg.instance.set(static_cast<uint16_t>(v));
        UtmResult16 result;
        int r = c->Call(10, &arg, sizeof arg, &result, sizeof result, timeout);
        last_value_ = result.value.get();
        return r;
    }

    // The receive thread drops its reference after the pass that closed a connection.
    void wait_until_freed()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client_->Map().Size() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(client_->Map().Size(), 0);
    }

    std::unique_ptr<Srpc> server_;
    std::unique_ptr<Srpc> client_;
    int last_value_ = 0;
};

TEST_F(SrpcTcp, CallResultsDecideTheConnection)
{
    SrpcConn* c = client_->Connect(kLoopback, server_->LocalPort(), 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(client_->Connect(kLoopback, server_->LocalPort(), 1), c);  // the existing one
    c->Release();
    EXPECT_EQ(call_value(c, 41), 0);
    EXPECT_EQ(last_value_, 42);

    // A call without a result returns once sent.
    UtmInstanceRec arg;
    arg.instance.set(7);
    EXPECT_EQ(c->Call(11, &arg, sizeof arg, nullptr, 0, 1000), 0);

    // Result 1: no answer, the server closes with a close request.
    EXPECT_EQ(call_value(c, 150), -1);
    EXPECT_EQ(c->LastError(), kDisconnected);
    EXPECT_TRUE(wait_log("Deleted local connection"));
    c->Release();
    EXPECT_EQ(notes, 7);
    wait_until_freed();

    // Result 2: the answer comes, then the connection ends without a close request.
    SrpcConn* d = client_->Connect(kLoopback, server_->LocalPort(), -1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(call_value(d, 250), 0) << d->ErrorText();
    EXPECT_EQ(last_value_, 251);
    EXPECT_TRUE(wait_log("Deleted local connection with 127.0.0.1"));
    d->Release();
    wait_until_freed();
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.clear();
    }

    // Any other result: the answer comes, then a close request.
    SrpcConn* e = client_->Connect(kLoopback, server_->LocalPort(), -1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(call_value(e, 350), 0);
    EXPECT_EQ(last_value_, 351);
    EXPECT_TRUE(wait_log("Connection closed by remote request"));
    e->Release();
}

TEST_F(SrpcTcp, UnregisteredNumberClosesTheConnection)
{
    SrpcConn* c = client_->Connect(kLoopback, server_->LocalPort(), 0);
    ASSERT_NE(c, nullptr);
    UtmResult16 result;
    EXPECT_EQ(c->Call(42, nullptr, 0, &result, sizeof result, 5000), -1);
    EXPECT_TRUE(wait_log("RpcSrv: Invalid call ID 127.0.0.1:"));
    EXPECT_EQ(c->LastError(), kDisconnected);
    c->Release();
}

TEST_F(SrpcTcp, TimeOutThenLateResultClosesTheConnection)
{
    Event gate(0);
    release_gate = &gate;
    SrpcConn* c = client_->Connect(kLoopback, server_->LocalPort(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(call_value(c, 999, 100), -1);
    EXPECT_EQ(c->LastError(), kTimeOut);
    EXPECT_TRUE(logged("SrpcConn::Call: time_out (on receiving result (separate thread) 127.0.0.1:"));
    gate.Set(1);
    EXPECT_TRUE(wait_log("RpcSrv: Unexpected (or too late) result received"));
    release_gate = nullptr;
    c->Release();
}

TEST_F(SrpcTcp, EndpointCallNeedsExactlyOneConnection)
{
    UtmResult16 result;
    EXPECT_EQ(client_->Call(0, nullptr, 0, &result, sizeof result, 1000), -1);
    EXPECT_EQ(client_->LastError(), kNotConnected);
    SrpcConn* a = client_->Connect(kLoopback, server_->LocalPort(), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(client_->Call(0, nullptr, 0, &result, sizeof result, 5000), 0);
    auto second = std::make_unique<Srpc>(1, 0, 0, kLoopback, 3);
    second->Start(true, 0);
    SrpcConn* b = client_->Connect(kLoopback, second->LocalPort(), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(client_->Call(0, nullptr, 0, &result, sizeof result, 1000), -1);
    EXPECT_EQ(client_->LastError(), kMultipleConnections);
    a->Release();
    b->Release();
}

TEST_F(SrpcTcp, RefusedConnectIsLoggedAtLevelOne)
{
    Srpc probe(1, 0, 0, kLoopback, 3);  // bound, never listening
    EXPECT_EQ(client_->Connect(kLoopback, probe.LocalPort(), 0), nullptr);
    EXPECT_EQ(client_->LastError(), kConnectionRefused);
    EXPECT_TRUE(logged("1 Srpc::Connect: connection_refused "));
}

TEST_F(SrpcTcp, PacketSplitAcrossPassesIsCompleted)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_->LocalPort());
    to.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Call 10 with argument 41: packed block 00 02 29 00.
    const uint8_t packet[] = {0x0A, 0x00, 0x04, 0x00, 0x00, 0x02, 0x29, 0x00};
    ASSERT_EQ(write(fd, packet, 3), 3);
    EXPECT_TRUE(wait_log("Created remote connection"));
    ASSERT_EQ(write(fd, packet + 3, 5), 5);
    uint8_t answer[8] = {};
    size_t got = 0;
    while (got < sizeof answer) {
        ssize_t n = read(fd, answer + got, sizeof answer - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    const uint8_t expected[] = {0xFF, 0xFF, 0x04, 0x00, 0x00, 0x02, 0x2A, 0x00};
    EXPECT_EQ(0, memcmp(answer, expected, sizeof expected));
    // A header announcing more than a packet can hold closes the connection.
    const uint8_t oversized[] = {0x0A, 0x00, 0xFF, 0x0F};
    ASSERT_EQ(write(fd, oversized, sizeof oversized), 4);
    uint8_t close_request[4];
    ASSERT_EQ(read(fd, close_request, 4), 4);
    EXPECT_EQ(close_request[0], 0xFE);
    EXPECT_EQ(close_request[1], 0xFF);
    close(fd);
}

TEST_F(SrpcTcp, FullServerLeavesNewConnectionsWaiting)
{
    Srpc small(1, 0, 0, kLoopback, 3);
    small.SetLogFunction(capture);
    small.Start(true, 0);
    Srpc first(0, 0, 0, kLoopback, 3);
    first.Start(true, 0);
    SrpcConn* a = first.Connect(kLoopback, small.LocalPort(), 1);
    ASSERT_NE(a, nullptr);
    Srpc second(0, 0, 0, kLoopback, 3);
    second.Start(true, 0);
    // The TCP connect completes in the backlog, but nothing serves the test call.
    EXPECT_EQ(second.Connect(kLoopback, small.LocalPort(), 1), nullptr);
    EXPECT_EQ(second.LastError(), kTestConnectionError);
    a->Release();
}

TEST(SrpcEndpoint, ConstructionRules)
{
    auto text = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const Exception& e) {
            return e.Text();
        }
        return "";
    };
    EXPECT_EQ(text([] { Srpc s(0, Srpc::kBroadcast, 0, 0, 3); }),
        "Srpc initialization: broadcast could only be specified for UDP");
    EXPECT_EQ(text([] { Srpc s(1, Srpc::kUdp | Srpc::kBroadcast, 0, kLoopback, 3); }),
        "Srpc initialization: in broadcast server mode UDP IP address must be 0");
    EXPECT_EQ(text([] { Srpc s(1, Srpc::kUdp | Srpc::kBroadcast, 0, 0, 3); }), "");
    Srpc s(0, Srpc::kUdp, 0, kLoopback, 3);
    EXPECT_NE(s.LocalPort(), 0);
    s.Start(false, 0);
    EXPECT_EQ(text([&] { s.Start(false, 0); }), "Srpc::Start: already started");
    struct D_Eight_ : SrpcDescT<D_Eight_, void, void> {
        D_Eight_()
            : SrpcDescT("Eight", 8, 0)
        {
        }
    };
    D_Eight_::Register(&s, serve_conn);
    EXPECT_EQ(s.ServerTableSize(), 9u);
    EXPECT_EQ(text([&] { D_Eight_::Register(&s, serve_conn); }),
        "Srpc server registration error: registering Eight(#8) when it is already registered Eight(#8)\n");
    EXPECT_EQ(Srpc::ErrorCodeText(12, 0), "invalid_error_code(12)");
    EXPECT_EQ(Srpc::ErrorCodeText(-1, 0), "invalid_error_code(-1)");
    EXPECT_EQ(Srpc::ErrorCodeText(1, 111), "socket_error (Connection refused)");
    EXPECT_EQ(Srpc::ErrorCodeText(11, 0), "disconnected");
}

TEST(SrpcUdp, DatagramCallsAndShortDatagrams)
{
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.clear();
    }
    Srpc server(1, Srpc::kUdp, 0, kLoopback, 3);
    server.SetLogFunction(capture);
    D_Conn_::Register(&server, serve_conn);
    server.Start(true, 0);
    Srpc client(0, Srpc::kUdp, 0, kLoopback, 3);
    client.SetLogFunction(capture);
    // Mode 0 probes a datagram peer with the test call.
    SrpcConn* c = client.Connect(kLoopback, server.LocalPort(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(client.Call(6, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_TRUE(wait_log("Function ID=6, result=0"));
    EXPECT_EQ(conn_calls, 1);
    c->Release();

    // A datagram shorter than its header announces closes the sender's connection.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.LocalPort());
    to.sin_addr.s_addr = htonl(kLoopback);
    const uint8_t short_one[] = {0x06, 0x00, 0x10, 0x00, 0x00};
    ASSERT_EQ(sendto(fd, short_one, sizeof short_one, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    EXPECT_TRUE(wait_log("Deleted remote connection"));
    // The parametrised test with argument 1 is answered by a close request, no result.
    const uint8_t testp[] = {0xFD, 0xFF, 0x03, 0x00, 0x00, 0x01, 0x01};
    ASSERT_EQ(sendto(fd, testp, sizeof testp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 7);
    uint8_t answer[16];
    ssize_t n = recv(fd, answer, sizeof answer, 0);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(answer[0], 0xFE);
    close(fd);
}

}  // namespace
}  // namespace VF_Srpc
