// The RPC endpoint: socket set-up, connections, registration, calls, receive and test threads.
#include "diag/srpc.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>

namespace VF_SrpcInternal {

using namespace VF_Srpc;

// Serves the endpoint's sockets until asked to stop.
class RecvThread : public Thread {
public:
    explicit RecvThread(Srpc* s)
        : Thread("SrpcRecvThread", false)
        , srpc_(s)
    {
    }

protected:
    void Run() override
    {
        try {
            SetPriority(srpc_->priority_);
        } catch (const Exception& e) {
            srpc_->Logf(2, "SRPC Receive Thread exception: %s", e.Text());
        }
        while (!IsStopRequested())
            srpc_->ReceiveStep();
    }

private:
    Srpc* srpc_;
};

// Probes idle connections every half second.
class TestThread : public Thread {
public:
    explicit TestThread(Srpc* s)
        : Thread("SrpcTestThread", false)
        , srpc_(s)
    {
    }
    Event wake {0};

protected:
    void Run() override
    {
        try {
            SetPriority(6);
        } catch (const Exception& e) {
            // A real-time priority the process may not take: the probes run at normal priority.
            srpc_->Logf(1, "SrpcTestThread: %s", e.Text());
        }
        while (!IsStopRequested()) {
            try {
                srpc_->TestConnection();
            } catch (const Exception& e) {
                srpc_->Logf(2, "TestConnection exception: %s", e.Text());
            }
        }
    }

private:
    Srpc* srpc_;
};

}  // namespace VF_SrpcInternal

namespace VF_Srpc {

using VF_SrpcInternal::RecvThread;
using VF_SrpcInternal::TestThread;

namespace {

int builtin_test(SrpcConn*, SrpcTestResult* result)
{
    result->value.set(0);
    return 0;
}

int builtin_testp(SrpcConn*, SrpcTestArg* arg, SrpcTestResult* result)
{
    result->value.set(0);
    return arg->value.get() == 1 ? 1 : 0;
}

const char* const kErrorNames[] = {"no_error", "socket_error", "bind_error", "connection_exists", "connection_refused",
    "connection_rejected", "test_connection_error", "not_connected", "multiple_connections", "send_error", "time_out",
    "disconnected"};

}  // namespace

std::string SrpcCaddr::Text() const { return FormatString("%s:%d", IpText(address).c_str(), port); }

SrpcCmap::~SrpcCmap() { RemoveAll(); }

void SrpcCmap::OnRemove(Entry* entry)
{
    if (entry->value)
        entry->value->Disconnect();
}

void SrpcCmap::OnFree(Entry* entry)
{
    if (entry->value)
        entry->value->Free();
}

void RegisterDescriptor(Srpc* endpoint, const SrpcDesc& prototype, SrpcDesc* copy)
{
    endpoint->Register_(prototype, copy);
}

Srpc::Srpc(int max_remote, uint32_t options, uint16_t port, uint32_t address, int priority)
    : tcp_(!(options & kUdp))
    , options_(options)
    , max_remote_(max_remote)
    , address_(address)
    , port_(port)
    , priority_(priority)
{
    if ((options & kBroadcast) && tcp_)
        throw Exception("Srpc initialization: broadcast could only be specified for UDP");
    if ((options & kBroadcast) && address != 0 && max_remote > 0)
        throw Exception("Srpc initialization: in broadcast server mode UDP IP address must be 0");
    if (max_remote > 0 || !tcp_) {
        socket_ = std::make_unique<SrpcSocket>(AF_INET, tcp_ ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (socket_->Result() != 0 || socket_->Bind(address, port) != 0)
            throw Exception("Srpc initialization: Bind error %s", socket_->ErrorText().c_str());
        port_ = socket_->LocalPort();
        if ((options & kBroadcast) && socket_->SetBroadcast(true) != 0)
            throw Exception("Srpc initialization: SetBroadcast error %s", socket_->ErrorText().c_str());
        address_ = socket_->LocalAddress();
    }
    recv_buffer_.resize(kPacketMax);
    send_buffer_.resize(kPacketMax);
    arg_buffer_.resize(kBlockMax);
    result_buffer_.resize(kBlockMax);
    auto* test = static_cast<D_SrpcTest_*>(D_SrpcTest_::Prototype().Clone());
    test->SetFunction(builtin_test);
    test_desc_.reset(test);
    auto* testp = static_cast<D_SrpcTestp_*>(D_SrpcTestp_::Prototype().Clone());
    testp->SetFunction(builtin_testp);
    testp_desc_.reset(testp);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Srpc::~Srpc()
{
    try {
        if (test_thread_) {
            test_thread_->Stop(false);
            test_thread_->wake.Set(1);
            test_thread_->Wait();
        }
        if (recv_thread_) {
            recv_thread_->Stop(false);
            Wake();
            recv_thread_->Wait();
        }
        delete test_thread_;
        delete recv_thread_;
        test_thread_ = nullptr;
        recv_thread_ = nullptr;
        map_.RemoveAll();
    } catch (const Exception& e) {
        Logf(2, "Srpc destructor: %s", e.Text());
    }
    socket_.reset();
    for (SrpcDesc* d : table_)
        delete d;
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

int Srpc::AcceptConnection(SrpcConn*) { return 0; }

void Srpc::OnDisconnect(SrpcConn*) { }

void Srpc::Log(int level, const char* text)
{
    if (log_)
        log_(level, text);
}

void Srpc::Logf(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    Log(level, text.c_str());
}

void Srpc::Wake()
{
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        ssize_t r = write(wake_fd_, &one, sizeof one);
        (void)r;
    }
    connection_event_.Set(1);
}

int Srpc::Start(bool receive_thread, uint32_t test_interval)
{
    if (started_)
        throw Exception("Srpc::Start: already started");
    if (tcp_ && max_remote_ > 0 && socket_->Listen(max_remote_) != 0)
        throw Exception("Srpc Start: Listen error %s", socket_->ErrorText().c_str());
    test_interval_ = test_interval;
    if (test_interval != 0) {
        test_thread_ = new TestThread(this);
        test_thread_->Start(false);
    }
    if (receive_thread) {
        recv_thread_ = new RecvThread(this);
        recv_thread_->Start(false);
    }
    started_ = true;
    return 0;
}

SrpcConn* Srpc::FindConnection(const SrpcCaddr& address)
{
    SrpcCmap::Entry* e = map_.Find(address, false);
    if (!e)
        return nullptr;
    SrpcConn* c = map_.Value(e);
    if (!c)
        map_.Release(e);
    return c;
}

SrpcConn* Srpc::Connect(uint32_t address, uint16_t port, int mode)
{
    last_error_ = kNoError;
    if (address == 0)
        address = InterfaceAddress(-1);
    SrpcCaddr peer {address, port};
    SrpcConn* conn;
    {
        MutexGuard guard(&connect_lock_);
        if (SrpcConn* existing = FindConnection(peer))
            return existing;
        SrpcSocket* socket = socket_.get();
        std::unique_ptr<SrpcSocket> owned;
        if (tcp_) {
            owned = std::make_unique<SrpcSocket>(AF_INET, SOCK_STREAM, 0);
            uint16_t local_port = (max_remote_ == 0 && map_.Size() == 0) ? port_ : 0;
            if (owned->Result() != 0 || owned->Bind(address_, local_port) != 0) {
                last_system_error_ = owned->SystemError();
                SetError("Srpc::Connect", kBindError, 2, nullptr);
                return nullptr;
            }
            if (address == 0xFFFFFFFFu && owned->SetBroadcast(true) != 0)
                return nullptr;
            if (owned->Connect(address, port) != 0) {
                last_system_error_ = owned->SystemError();
                if (last_system_error_ == ECONNREFUSED)
                    SetError("Srpc::Connect", kConnectionRefused, 1, nullptr);
                else
                    SetError("Srpc::Connect", kSocketError, 2, nullptr);
                return nullptr;
            }
            socket = owned.release();
        }
        conn = NewConnection(peer, socket, false, false);
        if (!conn) {
            if (tcp_)
                delete socket;
            return nullptr;
        }
    }
    if ((!tcp_ || mode == 1) && address != 0xFFFFFFFFu && mode != -1) {
        bool parametrised = mode == 2 && !tcp_;
        if (conn->TestCall(1000, parametrised) != 0) {
            SetError("Srpc::Connect", kTestConnectionError, 2, nullptr);
            DeleteConnection(conn);
            conn->Release();
            return nullptr;
        }
        if (parametrised)
            conn->Delete(true);
    }
    return conn;
}

SrpcConn* Srpc::ConnectByName(const char* host, uint16_t port, int mode)
{
    uint32_t address = ResolveHost(host);
    if (address == 0)
        return nullptr;
    return Connect(address, port, mode);
}

SrpcConn* Srpc::NewConnection(const SrpcCaddr& address, SrpcSocket* socket, bool remote, bool accept_existing)
{
    SrpcCmap::Entry* e = map_.Find(address, true);
    SrpcConn* c = map_.Value(e);
    if (c) {
        std::string detail = std::string(remote ? "remote: " : "local: ") + address.Text();
        SetError("Srpc::NewConnection", kConnectionExists, accept_existing ? 0 : 1, detail.c_str());
        if (accept_existing)
            return c;
        map_.Release(e);
        return nullptr;
    }
    c = new SrpcConn(address, socket, this, remote);
    c->node_ = e;
    map_.SetValue(e, c);
    if (tcp_ && !(options_ & kSharedBuffer))
        c->buffer_ = new uint8_t[kPacketMax];
    if (!remote) {
        ++local_count_;
    } else {
        ++remote_count_;
        if (AcceptConnection(c) == 1) {
            SetError("Srpc::NewConnection", kConnectionRejected, 1, address.Text().c_str());
            DeleteConnection(c);
            c->Release();
            return nullptr;
        }
    }
    c->connected_ = 1;
    Logf(0, "Created %s connection with %s", remote ? "remote" : "local", address.Text().c_str());
    Wake();
    return c;
}

void Srpc::DeleteConnection(SrpcConn* conn)
{
    SrpcCmap::Entry* e = conn->node_;
    if (!e || map_.IsRemoved(e))
        return;
    if (conn->remote_)
        --remote_count_;
    else
        --local_count_;
    Logf(0, "Deleted %s connection with %s [ref count: %d]", conn->remote_ ? "remote" : "local",
        conn->address_.Text().c_str(), map_.RefCount(e));
    map_.Remove(e);
}

void Srpc::Register_(const SrpcDesc& prototype, SrpcDesc* copy)
{
    std::unique_ptr<SrpcDesc> owned(copy);
    Logf(0, "Srpc::Register_: %s(#%d: %p) %d %d", prototype.Name(), prototype.Number(), copy->FunctionAddress(),
        prototype.ArgSize(), prototype.ResultSize());
    if (table_.size() <= prototype.Number())
        table_.resize(static_cast<size_t>(prototype.Number()) + 1, nullptr);
    if (SrpcDesc* old = table_[prototype.Number()])
        throw Exception("Srpc server registration error: registering %s(#%d) when it is already registered %s(#%d)\n",
            prototype.Name(), prototype.Number(), old->Name(), old->Number());
    table_[prototype.Number()] = owned.release();
}

SrpcDesc* Srpc::Descriptor(uint16_t number)
{
    if (number < table_.size() && table_[number])
        return table_[number];
    if (number == 0)
        return test_desc_.get();
    if (number == kTestpNumber)
        return testp_desc_.get();
    return nullptr;
}

int Srpc::Call(uint16_t number, const void* args, int arg_size, void* result, int result_size, int timeout)
{
    last_error_ = kNoError;
    SrpcCmap::Entry* e = map_.First(false);
    SrpcConn* c = e ? map_.Value(e) : nullptr;
    if (!c) {
        if (e)
            map_.Release(e);
        SetError("Srpc::Call", kNotConnected, 2, nullptr);
        return -1;
    }
    if (map_.Size() > 1) {
        map_.Release(e);
        SetError("Srpc::Call", kMultipleConnections, 2, nullptr);
        return -1;
    }
    int r = c->Call(number, args, arg_size, result, static_cast<uint16_t>(result_size), timeout);
    if (r == -1) {
        last_error_ = c->last_error_;
        last_system_error_ = c->last_system_error_;
        DeleteConnection(c);
    }
    map_.Release(e);
    return r;
}

std::string Srpc::ErrorText() const { return ErrorCodeText(last_error_, last_system_error_); }

std::string Srpc::ErrorCodeText(int code, int system_error)
{
    if (code < 0 || code > 11)
        return FormatString("invalid_error_code(%d)", code);
    std::string text = kErrorNames[code];
    if (code == kSocketError)
        text += " (" + ErrnoText(system_error) + ")";
    return text;
}

void Srpc::SetError(const char* where, int code, int level, const char* detail)
{
    last_error_ = code;
    Logf(level, "%s: %s %s", where, ErrorCodeText(code, last_system_error_).c_str(), detail ? detail : "");
}

void Srpc::TestConnection()
{
    test_thread_->wake.Wait(500);
    if (test_thread_->IsStopRequested())
        return;
    SrpcCmap::Entry* start = nullptr;
    for (SrpcCmap::Entry* e = map_.First(false); e; e = map_.Next(e, false)) {
        if (map_.Value(e) == last_tested_) {
            start = map_.Next(e, false);
            break;
        }
    }
    if (!start) {
        SrpcCmap::Entry* first = map_.First(false);
        if (!first)
            return;
        start = first;
        if (last_tested_ != nullptr) {
            // The last tested connection is gone: begin after the first entry when there is one.
            SrpcCmap::Entry* second = map_.Next(first, false);
            start = second ? second : map_.First(false);
            if (!start)
                return;
        }
    }
    uint32_t now = MonotonicMs();
    // Walk from start to the end, then from the first entry up to start.
    std::vector<SrpcCmap::Entry*> order;
    for (SrpcCmap::Entry* e = start; e; e = map_.Next(e, false)) {
        map_.AddRef(e);
        order.push_back(e);
    }
    SrpcCmap::Entry* e = map_.First(false);
    while (e && e != start) {
        map_.AddRef(e);
        order.push_back(e);
        e = map_.Next(e, false);
    }
    if (e)
        map_.Release(e);
    bool stop = false;
    for (SrpcCmap::Entry* entry : order) {
        e = entry;
        SrpcConn* c = map_.Value(e);
        if (!stop && c && !map_.IsRemoved(e)) {
            uint32_t stamp = c->stamp_;
            if (stamp != 0 && now - stamp > test_interval_) {
                if (c->TestCall(5000, false) == 0) {
                    last_tested_ = c;
                } else {
                    Logf(2, "TestConnection error: %s", c->ErrorText().c_str());
                    c->Delete(false);
                    stop = true;
                }
            }
        }
        map_.Release(e);
    }
}

void Srpc::ReceiveStep()
{
    try {
        connection_event_.Reset();
        if (SrpcSelect(this, -1) == 1) {
            // Nothing to wait on yet: sleep until a connection is created or a stop is asked for.
            pollfd p {wake_fd_, POLLIN, 0};
            if (poll(&p, 1, -1) > 0) {
                uint64_t count;
                ssize_t r = read(wake_fd_, &count, sizeof count);
                (void)r;
            }
        }
    } catch (const Exception& e) {
        Logf(2, "SRPC Receive Thread exception: %s", e.Text());
    } catch (...) {
        Logf(2, "SRPC Receive Thread unknown exception");
    }
}

}  // namespace VF_Srpc
