// One endpoint of the numbered remote-procedure-call framework, and its connections to peers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diag/srpc_desc.h"
#include "diag/srpc_map.h"
#include "diag/srpc_os.h"
#include "diag/srpc_pack.h"
#include "diag/srpc_util.h"

namespace VF_SrpcInternal {
class RecvThread;
class TestThread;
}  // namespace VF_SrpcInternal

namespace VF_Srpc {

// Error codes of endpoints and connections.
enum SrpcError {
    kNoError = 0,
    kSocketError,
    kBindError,
    kConnectionExists,
    kConnectionRefused,
    kConnectionRejected,
    kTestConnectionError,
    kNotConnected,
    kMultipleConnections,
    kSendError,
    kTimeOut,
    kDisconnected,
};

// One peer: a stream connection, or the pseudo-connection of one address over a datagram socket.
class SrpcConn {
public:
    SrpcConn(const SrpcCaddr& address, SrpcSocket* socket, Srpc* framework, bool remote);
    ~SrpcConn() noexcept(false);
    SrpcConn(const SrpcConn&) = delete;
    SrpcConn& operator=(const SrpcConn&) = delete;

    int Call(uint16_t function, const void* args, int length, void* result, uint16_t result_length, int timeout);
    bool Rprocess(const uint8_t* packet, bool release);
    int Send(uint16_t function, const void* block, int length);
    void SetError(const char* where, int code, int level, const char* detail);
    void Delete(bool quiet);
    void Disconnect();
    void Free();
    void AddRef();
    void Release();
    int TestCall(int timeout, bool parametrised);

    uint32_t LocalAddress();
    uint16_t LocalPort();
    uint32_t RemoteAddress() const { return address_.address; }
    const SrpcCaddr& Address() const { return address_; }
    std::string ErrorText() const;
    int LastError() const { return last_error_; }
    int LastSystemError() const { return last_system_error_; }
    bool Connected() const { return connected_; }
    bool Remote() const { return remote_; }
    uint32_t ActivityStamp() const { return stamp_; }

private:
    friend class Srpc;
    friend int SrpcSelect(Srpc* framework, int timeout);
    friend int SrpcReadPacket(Srpc* framework, SrpcConn* conn);

    Mutex call_lock_;
    Mutex state_lock_;
    SrpcSocket* socket_;
    SrpcCaddr address_;
    volatile uint8_t connected_ = 0;
    uint8_t remote_;
    struct PendingCall {
        Event event {2};
        Mutex lock {false, true};
        void* result = reinterpret_cast<void*>(~uintptr_t {0});
        uint16_t length = 0;
    } rca_;
    uint16_t fill_ = 0;
    uint8_t* buffer_ = nullptr;
    Srpc* framework_;
    volatile uint32_t stamp_;
    int last_error_ = 0;
    int last_system_error_ = 0;
    SrpcCmap::Entry* node_ = nullptr;
};

// Holds one reference on a connection for its lifetime.
class SrpcConnRef {
public:
    explicit SrpcConnRef(SrpcConn* c)
        : conn_(c)
    {
        conn_->AddRef();
    }
    ~SrpcConnRef() { conn_->Release(); }
    SrpcConnRef(const SrpcConnRef&) = delete;
    SrpcConnRef& operator=(const SrpcConnRef&) = delete;

private:
    SrpcConn* conn_;
};

// One pass of the receive machinery: 1 when there was nothing to wait on, else 0.
int SrpcSelect(Srpc* framework, int timeout);
// Assembles one packet and processes it: 1 when a connection was closed.
int SrpcReadPacket(Srpc* framework, SrpcConn* conn);
// Wrap-safe comparison of millisecond stamps: a after b.
inline bool SrpcTimeAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// An endpoint: its socket, its connections, its server functions, its receive and test threads.
class Srpc {
public:
    enum Options : uint32_t { kUdp = 0x01, kSharedBuffer = 0x02, kBroadcast = 0x10 };
    using LogFunction = void (*)(int level, const char* text);

    Srpc(int max_remote, uint32_t options, uint16_t port, uint32_t address, int priority);
    virtual ~Srpc();
    Srpc(const Srpc&) = delete;
    Srpc& operator=(const Srpc&) = delete;

    virtual int AcceptConnection(SrpcConn* conn);
    virtual void OnDisconnect(SrpcConn* conn);
    virtual void Log(int level, const char* text);

    void SetLogFunction(LogFunction f) { log_ = f; }
    int Start(bool receive_thread, uint32_t test_interval);
    SrpcConn* Connect(uint32_t address, uint16_t port, int mode);
    SrpcConn* ConnectByName(const char* host, uint16_t port, int mode);
    SrpcConn* NewConnection(const SrpcCaddr& address, SrpcSocket* socket, bool remote, bool accept_existing);
    SrpcConn* FindConnection(const SrpcCaddr& address);
    void DeleteConnection(SrpcConn* conn);
    void Register_(const SrpcDesc& prototype, SrpcDesc* copy);
    int Call(uint16_t number, const void* args, int arg_size, void* result, int result_size, int timeout);
    std::string ErrorText() const;
    static std::string ErrorCodeText(int code, int system_error);
    void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void SetError(const char* where, int code, int level, const char* detail);
    void TestConnection();
    void ReceiveStep();

    // The log function of the unit-test link (defined there).
    static void Lout(int level, const char* text);

    uint16_t LocalPort() const { return port_; }
    uint32_t LocalAddress() const { return address_; }
    int LastError() const { return last_error_; }
    int LocalConnections() const { return local_count_; }
    int RemoteConnections() const { return remote_count_; }
    size_t ServerTableSize() const { return table_.size(); }
    SrpcCmap& Map() { return map_; }
    void Wake();

private:
    friend class SrpcConn;
    friend int SrpcSelect(Srpc* framework, int timeout);
    friend int SrpcReadPacket(Srpc* framework, SrpcConn* conn);
    friend class VF_SrpcInternal::RecvThread;
    friend class VF_SrpcInternal::TestThread;

    SrpcDesc* Descriptor(uint16_t number);

    bool started_ = false;
    bool tcp_;
    uint32_t options_;
    int max_remote_;
    int local_count_ = 0;
    int remote_count_ = 0;
    std::unique_ptr<SrpcSocket> socket_;
    uint32_t address_;
    uint16_t port_;
    std::vector<SrpcDesc*> table_;
    std::unique_ptr<SrpcDesc> test_desc_;
    std::unique_ptr<SrpcDesc> testp_desc_;
    SrpcCmap map_;
    std::vector<uint8_t> recv_buffer_;
    std::vector<uint8_t> arg_buffer_;
    std::vector<uint8_t> result_buffer_;
    Mutex send_lock_ {false, true};
    Mutex connect_lock_ {false, true};
    std::vector<uint8_t> send_buffer_;
    LogFunction log_ = nullptr;
    int last_error_ = 0;
    int last_system_error_ = 0;
    Event connection_event_ {0};
    const SrpcConn* last_tested_ = nullptr;
    VF_SrpcInternal::TestThread* test_thread_ = nullptr;
    VF_SrpcInternal::RecvThread* recv_thread_ = nullptr;
    uint32_t test_interval_ = 0;
    int priority_;
    int wake_fd_ = -1;
};

}  // namespace VF_Srpc
