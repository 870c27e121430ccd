// RPC connections: calls and their results, serving requests, tear-down, and the receive machinery.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "diag/srpc.h"

namespace VF_Srpc {

namespace {
void* const kNoResult = reinterpret_cast<void*>(~uintptr_t {0});
}

SrpcConn::SrpcConn(const SrpcCaddr& address, SrpcSocket* socket, Srpc* framework, bool remote)
    : call_lock_(true, true)
    , state_lock_(false, true)
    , socket_(socket)
    , address_(address)
    , remote_(remote ? 1 : 0)
    , framework_(framework)
    , stamp_(MonotonicMs() | 1)
{
}

SrpcConn::~SrpcConn() noexcept(false)
{
    if (node_) {
        SrpcCmap::Entry* node = node_;
        node_ = nullptr;
        SrpcCmap& map = framework_->map_;
        map.SetValue(node, nullptr);
        map.Remove(node);
        if (!map.Release(node))
            framework_->Logf(2, "SrpcConn: destructor called when somebody uses the object");
    }
    delete[] buffer_;
}

void SrpcConn::AddRef()
{
    if (node_)
        framework_->map_.AddRef(node_);
}

void SrpcConn::Release()
{
    if (node_)
        framework_->map_.Release(node_);
}

uint32_t SrpcConn::LocalAddress()
{
    MutexGuard guard(&state_lock_);
    return socket_ ? socket_->LocalAddress() : 0;
}

uint16_t SrpcConn::LocalPort()
{
    MutexGuard guard(&state_lock_);
    return socket_ ? socket_->LocalPort() : 0;
}

std::string SrpcConn::ErrorText() const { return Srpc::ErrorCodeText(last_error_, last_system_error_); }

int SrpcConn::TestCall(int timeout, bool parametrised)
{
    SrpcTestResult result;
    if (!parametrised)
        return Call(0, nullptr, 0, &result, sizeof result, timeout);
    SrpcTestArg arg;
    arg.value.set(1);
    return Call(kTestpNumber, &arg, sizeof arg, &result, sizeof result, timeout);
}

int SrpcConn::Send(uint16_t function, const void* block, int length)
{
    Srpc* f = framework_;
    MutexGuard guard(&f->send_lock_);
    uint8_t* packet = f->send_buffer_.data();
    int packed = length > 0 ? SrpcPack(static_cast<const uint8_t*>(block), length, packet + 4, kPackedMax) : 0;
    if (packed < 0)
        return 1;
    PutHeader(packet, function, static_cast<uint16_t>(packed));
    if (!socket_)
        return -1;
    int sent = socket_->Send(packet, packed + 4, 0, address_.address, address_.port);
    return sent == packed + 4 ? 0 : -1;
}

void SrpcConn::SetError(const char* where, int code, int level, const char* detail)
{
    last_error_ = code;
    framework_->Logf(
        level, "%s: %s %s", where, Srpc::ErrorCodeText(code, last_system_error_).c_str(), detail ? detail : "");
    rca_.event.Set(2);
}

int SrpcConn::Call(uint16_t function, const void* args, int length, void* result, uint16_t result_length, int timeout)
{
    MutexGuard call_guard(&call_lock_);
    SrpcConnRef ref(this);
    {
        MutexGuard state_guard(&state_lock_);
        if (!connected_) {
            SetError("SrpcConn::Call", kNotConnected, 2, nullptr);
            return rca_.event.IsSet() == 1 ? 0 : -1;
        }
        stamp_ = MonotonicMs() | 1;
        if (result_length != 0) {
            if (rca_.event.IsSet() == 0)
                throw Exception("Assert failed: \"%s\"", "rca.event");
            MutexGuard rca_guard(&rca_.lock);
            rca_.result = result;
            rca_.length = result_length;
            rca_.event.Reset();
        }
        int sent = Send(function, args, length);
        if (sent != 0) {
            std::string detail = sent == -1
                ? FormatString("(%s; i/o error on header; %s)", address_.Text().c_str(),
                      socket_ ? socket_->ErrorText().c_str() : "no socket")
                : FormatString("(%s; logical error on header; %d)", address_.Text().c_str(), sent);
            SetError("SrpcConn::Call", kSendError, 2, detail.c_str());
            if (result_length != 0) {
                MutexGuard rca_guard(&rca_.lock);
                rca_.result = kNoResult;
                rca_.length = 0;
            }
            return -1;
        }
        if (result_length == 0)
            return 0;
    }
    bool timed_out = false;
    if (framework_->recv_thread_) {
        timed_out = rca_.event.Wait(static_cast<uint32_t>(timeout)) == 0;
    } else {
        uint32_t deadline = MonotonicMs() + static_cast<uint32_t>(timeout);
        for (;;) {
            if (rca_.event.IsSet() != 0)
                break;
            int left = timeout;
            if (timeout > 0) {
                uint32_t now = MonotonicMs();
                if (SrpcTimeAfter(now, deadline)) {
                    timed_out = true;
                    break;
                }
                left = static_cast<int>(deadline - now);
            }
            SrpcSelect(framework_, left);
            if (timeout == 0 && rca_.event.IsSet() == 0) {
                timed_out = true;
                break;
            }
        }
    }
    if (timed_out) {
        std::string detail = framework_->recv_thread_
            ? FormatString("(on receiving result (separate thread) %s: %d)", address_.Text().c_str(), function)
            : FormatString("(on receiving result %s: %d)", address_.Text().c_str(), function);
        SetError("SrpcConn::Call", kTimeOut, 2, detail.c_str());
        MutexGuard rca_guard(&rca_.lock);
        rca_.result = kNoResult;
        rca_.length = 0;
    }
    return rca_.event.IsSet() == 1 ? 0 : -1;
}

bool SrpcConn::Rprocess(const uint8_t* packet, bool release)
{
    Srpc* f = framework_;
    uint16_t number = HeaderNumber(packet);
    int packed = HeaderLength(packet);
    const uint8_t* block = packet + 4;
    SrpcDesc* desc = nullptr;
    if (number < f->table_.size() && f->table_[number]) {
        desc = f->table_[number];
    } else if (number == 0 || number == kTestpNumber) {
        desc = f->Descriptor(number);
    } else if (number == kCloseNumber) {
        f->Logf(0, "Connection closed by remote request: %s", address_.Text().c_str());
        connected_ = 0;
        f->OnDisconnect(this);
        if (rca_.event.IsSet() == 0)
            SetError("SrpcConn::Rprocess", kDisconnected, 2, "by remote part");
        return true;
    } else if (number == kResultNumber) {
        MutexGuard rca_guard(&rca_.lock);
        if (rca_.event.IsSet() != 0 || rca_.result == kNoResult) {
            f->Logf(1, "RpcSrv: Unexpected (or too late) result received %s", address_.Text().c_str());
            return true;
        }
        int n = packed > 0 ? SrpcUnpack(block, packed, static_cast<uint8_t*>(rca_.result), rca_.length) : 0;
        rca_.result = kNoResult;
        if (n != rca_.length) {
            f->Logf(2, "RpcSrv: Invalid result length %s %d", address_.Text().c_str(), n);
            return true;
        }
        rca_.event.Set(1);
        if (release)
            Release();
        return false;
    } else {
        f->Logf(2, "RpcSrv: Invalid call ID %s %d", address_.Text().c_str(), number);
        return true;
    }

    uint8_t* args = f->arg_buffer_.data();
    int n = packed > 0 ? SrpcUnpack(block, packed, args, kBlockMax) : 0;
    if (n != desc->ArgSize()) {
        f->Logf(2, "RpcSrv: invalid argument length %s %d", address_.Text().c_str(), n);
        return true;
    }
    uint8_t* result = f->result_buffer_.data();
    if (desc->ResultSize())
        std::memset(result, 0, desc->ResultSize());
    f->Logf(0, "Calling function ID=%d", number);
    int r = desc->Invoke(this, args, result);
    f->Logf(0, "Function ID=%d, result=%d", number, r);
    if (r != 1 && desc->ResultSize()) {
        MutexGuard state_guard(&state_lock_);
        if (!connected_)
            return true;
        int sent = Send(kResultNumber, result, desc->ResultSize());
        if (sent == -1) {
            f->Logf(2, "RpcSrv: header send error %s %s", address_.Text().c_str(),
                socket_ ? socket_->ErrorText().c_str() : "no socket");
            return true;
        }
        if (sent == 1) {
            f->Logf(2, "RpcSrv: header send logical error %s %d", address_.Text().c_str(), sent);
            return true;
        }
    }
    if (r == 2)
        connected_ = 0;
    if (r == 0 && release)
        Release();
    return r != 0;
}

void SrpcConn::Delete(bool quiet)
{
    if (!node_ || framework_->map_.IsRemoved(node_))
        return;
    MutexGuard call_guard(&call_lock_);
    if (quiet)
        connected_ = 0;
    framework_->DeleteConnection(this);
}

void SrpcConn::Disconnect()
{
    MutexGuard state_guard(&state_lock_);
    if (connected_) {
        connected_ = 0;
        framework_->Logf(
            0, "Disconnected %s connection with %s", remote_ ? "remote" : "local", address_.Text().c_str());
        Send(kCloseNumber, nullptr, 0);
        framework_->OnDisconnect(this);
    }
    if (socket_ && socket_ != framework_->socket_.get()) {
        delete socket_;
    }
    socket_ = nullptr;
    if (rca_.event.IsSet() == 0)
        SetError("SrpcConn::Rprocess", kDisconnected, 2, "destructing connection");
}

void SrpcConn::Free()
{
    node_ = nullptr;
    delete this;
}

int SrpcReadPacket(Srpc* f, SrpcConn* conn)
{
    const bool entered_with = conn != nullptr;
    const bool partial = conn && conn->buffer_;
    uint8_t* buffer = partial ? conn->buffer_ : f->recv_buffer_.data();
    int fill = partial ? conn->fill_ : 0;
    int first = -1;
    const int next = partial ? 0 : 200;
    // Closing drops the reference of a datagram's sender; the caller keeps its own on a stream.
    auto close = [&]() -> int {
        if (!conn)
            return 0;
        if (entered_with)
            conn->AddRef();
        conn->Delete(false);
        conn->Release();
        return 1;
    };
    for (;;) {
        int wanted;
        if (!f->tcp_)
            wanted = kPacketMax;
        else if (fill < 4)
            wanted = 4 - fill;
        else
            wanted = HeaderLength(buffer) + 4 - fill;
        if (fill + wanted > kPacketMax)
            return close();
        int got;
        if (entered_with) {
            MutexGuard guard(&conn->state_lock_);
            got = conn->socket_ ? conn->socket_->Receive(buffer + fill, wanted, 0, first, next) : -3;
        } else {
            got = f->socket_->Receive(buffer + fill, wanted, 0, first, next);
        }
        if (got == -2 && partial) {
            conn->fill_ = static_cast<uint16_t>(fill);
            return 0;
        }
        if (got < 0)
            return close();
        if (!f->tcp_ && !conn) {
            SrpcCaddr sender {f->socket_->PeerAddress(), f->socket_->PeerPort()};
            MutexGuard guard(&f->connect_lock_);
            conn = f->NewConnection(sender, f->socket_.get(), true, true);
            if (!conn)
                return 0;
        }
        if (got == 0)
            return close();
        fill += got;
        if (fill >= 4 && fill >= HeaderLength(buffer) + 4) {
            conn->stamp_ = 0;
            if (conn->Rprocess(buffer, !entered_with))
                return close();
            if (entered_with) {
                conn->stamp_ = MonotonicMs() | 1;
                conn->fill_ = 0;
            }
            return 0;
        }
        if (!f->tcp_)
            return close();
        first = partial ? 0 : 200;
    }
}

int SrpcSelect(Srpc* f, int timeout)
{
    std::vector<pollfd> fds;
    std::vector<SrpcConn*> conns;
    bool watch_shared = f->socket_ && (!f->tcp_ || (f->max_remote_ > 0 && f->remote_count_ < f->max_remote_));
    if (watch_shared && f->socket_->Descriptor() > 0)
        fds.push_back({f->socket_->Descriptor(), POLLIN, 0});
    else
        watch_shared = false;
    if (f->tcp_) {
        for (SrpcCmap::Entry* e = f->map_.First(false); e; e = f->map_.Next(e, false)) {
            SrpcConn* c = f->map_.Value(e);
            if (!c)
                continue;
            MutexGuard guard(&c->state_lock_);
            if (c->connected_ && c->socket_ && c->socket_->Descriptor() > 0) {
                c->AddRef();
                conns.push_back(c);
                fds.push_back({c->socket_->Descriptor(), POLLIN, 0});
            }
        }
    }
    auto release_all = [&]() {
        for (SrpcConn* c : conns)
            c->Release();
    };
    if (fds.empty())
        return 1;
    size_t wake_index = fds.size();
    if (f->wake_fd_ >= 0)
        fds.push_back({f->wake_fd_, POLLIN, 0});
    int r;
    do
        r = poll(fds.data(), fds.size(), timeout < 0 ? -1 : timeout);
    while (r < 0 && errno == EINTR);
    if (r == 0) {
        release_all();
        return 0;
    }
    if (r < 0) {
        release_all();
        if (errno == ENOBUFS || errno == ENOMEM) {
            f->Logf(2, "FrpcSrv: select error %s", ErrnoText(errno).c_str());
            return 1;
        }
        throw Exception("FrpcSrv: select error %s", ErrnoText(errno).c_str());
    }
    if (wake_index < fds.size() && fds[wake_index].revents) {
        uint64_t count;
        ssize_t n = read(f->wake_fd_, &count, sizeof count);
        (void)n;
    }
    size_t i = 0;
    if (watch_shared) {
        if (fds[0].revents) {
            if (!f->tcp_) {
                SrpcReadPacket(f, nullptr);
            } else {
                MutexGuard guard(&f->connect_lock_);
                SrpcSocket* s = f->socket_->Accept();
                if (s) {
                    SrpcCaddr peer {s->PeerAddress(), s->PeerPort()};
                    SrpcConn* c = f->NewConnection(peer, s, true, false);
                    if (!c)
                        delete s;
                    else
                        c->Release();
                }
            }
        }
        i = 1;
    }
    for (size_t k = 0; k < conns.size(); ++k, ++i) {
        SrpcConn* c = conns[k];
        if (!fds[i].revents || !c->connected_)
            continue;
        f->Logf(0, "Event on TCP connection %s (Rcnt = %d)", c->address_.Text().c_str(),
            c->node_ ? f->map_.RefCount(c->node_) : 0);
        SrpcReadPacket(f, c);
    }
    release_all();
    return 0;
}

}  // namespace VF_Srpc
