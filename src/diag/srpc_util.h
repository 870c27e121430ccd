// Support of the RPC framework: sockets with time-outs, interface addresses, clocks, texts and numbers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace VF_Srpc {

// A BSD socket that keeps the result of its last operation (0, -1 system error, -2 time-out,
// -3 invalid operation, -4 logical error) and the errno behind -1. Addresses and ports in host order.
class SrpcSocket {
public:
    SrpcSocket(int domain, int type, int protocol);
    SrpcSocket(int descriptor, int domain, int type, int protocol);
    ~SrpcSocket();
    SrpcSocket(const SrpcSocket&) = delete;
    SrpcSocket& operator=(const SrpcSocket&) = delete;

    int Create();
    int Close();
    int SetNonBlocking(bool on);
    int Bind(uint32_t address, uint16_t port);
    int Listen(int backlog);
    int Connect(uint32_t address, uint16_t port);
    SrpcSocket* Accept();
    int Send(const void* buffer, int length, int flags, uint32_t address, uint16_t port);
    int Receive(void* buffer, int length, int flags, int first_timeout, int next_timeout);
    int SendBlock(const char* text, int length);
    int ReceiveBlock(char* buffer, int capacity, int first_timeout, int next_timeout);
    bool WaitReadable(int milliseconds);
    int SetBroadcast(bool on);
    uint32_t LocalAddress();
    uint16_t LocalPort();
    uint32_t PeerAddress() const;
    uint16_t PeerPort() const;
    std::string ErrorText() const;

    int Descriptor() const { return fd_; }
    int Type() const { return type_; }
    int Result() const { return result_; }
    int SystemError() const { return errno_; }

private:
    int set_result(int r);
    int fd_ = -1;
    int domain_;
    int type_;
    int protocol_;
    bool non_blocking_ = false;
    sockaddr_in address_ {};
    sockaddr_in peer_ {};
    int result_ = 0;
    int errno_ = 0;
};

// "%d.%d.%d.%d" of an address in host order.
std::string IpText(uint32_t address);
// "" -> 0; "*" -> the default interface address; else the first address of the host name.
uint32_t ResolveHost(const char* name);
// "*" -> default address; "*N" -> interface N; else a dotted address (0 when malformed).
uint32_t ParseAddress(const char* text);
// Negative -> default address; an index below the count -> that interface; else 0.
uint32_t InterfaceAddress(int index);
void SetDefaultAddress(uint32_t address);
int InterfaceCount();
const char* HostName();
// Reads the table of non-loopback IPv4 interface addresses again (once at start otherwise).
void ReadInterfaces();
std::string ErrnoText(int number);
int LastErrno();

// Microseconds of the monotonic clock since its first reading (which starts within the first second).
int64_t MonotonicUs();
uint32_t MonotonicMs();
int64_t EpochMs();
std::string TimeText(int64_t milliseconds, bool utc);
std::string FileTimeText(int64_t milliseconds, bool utc);
std::string DateText();

std::string Int64Text(int64_t value);
std::string UInt64Text(uint64_t value);
std::string HexText(uint32_t value);
// 0x80000000 for trailing characters or a text without digits.
int32_t ToInt(const char* text);
int64_t ToInt64(const char* text);
// 0xFFFFFFFF for an empty text or trailing characters.
uint32_t HexToUInt(const char* text);
std::string ToUpper(const std::string& text);
std::string ToLower(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);
uint32_t StringHash(const char* text);

}  // namespace VF_Srpc
