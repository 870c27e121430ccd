// TFTPClient: request, data and acknowledgement exchange with per-packet retries, restarted downloads and
// checks that answers come from the server. Logs go to the "tftp" group.
#include "net/tftp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_exception.h"
#include "net/net_debug.h"
#include "net/net_setup.h"
#include "net/socket_error.h"
#include "runtime/power_mgr.h"

namespace {

enum Opcode { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5 };

constexpr unsigned block_size = 512;
constexpr unsigned packet_size = block_size + 4;
constexpr unsigned max_name = 506;
constexpr unsigned memory_step = 8196;

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

unsigned get16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

// Writes everything, again after an interrupted call; false with errno set on failure.
bool fd_write(int fd, const unsigned char* p, unsigned n)
{
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<unsigned>(w);
    }
    return true;
}

// Reads up to n bytes, again after an interrupted call, until n or the end of the file; -1 on failure.
int fd_read(int fd, unsigned char* p, unsigned n)
{
    unsigned got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<unsigned>(r);
    }
    return static_cast<int>(got);
}

}  // namespace

// Where a download's data goes and an upload's data comes from.
class TFTPClient::Data {
public:
    virtual ~Data() = default;
    // Stores a block; false with errno set on failure.
    virtual bool store(const unsigned char*, unsigned) { return false; }
    // The next bytes of an upload (at most max); -1 with errno set on failure.
    virtual int load(unsigned char*, unsigned) { return -1; }
};

namespace {

class Memory_Sink : public TFTPClient::Data {
public:
    Memory_Sink(char** buffer, unsigned capacity)
        : buffer_(buffer)
        , capacity_(capacity)
    {
    }
    bool store(const unsigned char* p, unsigned n) override
    {
        if (size_ + n + 4 + 256 >= capacity_) {
            char* grown = static_cast<char*>(std::realloc(*buffer_, capacity_ + memory_step));
            if (!grown)
                return false;
            *buffer_ = grown;
            capacity_ += memory_step;
        }
        std::memcpy(*buffer_ + size_, p, n);
        size_ += n;
        return true;
    }

private:
    char** buffer_;
    unsigned capacity_;
    unsigned size_ = 0;
};

class Fd_Sink : public TFTPClient::Data {
public:
    Fd_Sink(int fd, KX::KLog* log)
        : fd_(fd)
        , log_(log)
    {
    }
    bool store(const unsigned char* p, unsigned n) override
    {
        const bool ok = fd_write(fd_, p, n);
        log_->Debg("fd_write: %d", ok ? int(n) : -1);
        return ok;
    }

private:
    int fd_;
    KX::KLog* log_;
};

class Memory_Source : public TFTPClient::Data {
public:
    Memory_Source(const void* data, unsigned length)
        : data_(static_cast<const unsigned char*>(data))
        , left_(length)
    {
    }
    int load(unsigned char* p, unsigned max) override
    {
        const unsigned n = left_ < max ? left_ : max;
        std::memcpy(p, data_, n);
        data_ += n;
        left_ -= n;
        return static_cast<int>(n);
    }

private:
    const unsigned char* data_;
    unsigned left_;
};

class Fd_Source : public TFTPClient::Data {
public:
    explicit Fd_Source(int fd)
        : fd_(fd)
    {
    }
    int load(unsigned char* p, unsigned max) override { return fd_read(fd_, p, max); }

private:
    int fd_;
};

}  // namespace

TFTPClient::TFTPClient(
    const char* server, const char* local_ip, const char* if_name, int port_base, std::uint16_t server_port)
    : KX::KLog(HXL_Singleton<TftpDebugGroup>::instance())
    , server_ {}
    , last_error_(0)
    , local_ {}
    , port_base_(port_base)
    , toggle_(0)
    , server_port_(server_port)
    , wait_ms_(5000)
    , transfer_limit_ms_(300000)
    , size_limit_(DEFAULT_SIZE_LIMIT)
{
    Diag(
        "remote='%s' local_ip='%s' iface='%s'", server ? server : "", local_ip ? local_ip : "", if_name ? if_name : "");
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (!server || ::getaddrinfo(server, nullptr, &hints, &found) != 0 || !found) {
        Err("Can not construct tftp client. Wrong remote ip address.");
        throw HXL_Exception("Can not construct tftp client. Wrong remote ip address.");
    }
    server_ = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);

    local_.sin_family = AF_INET;
    local_.sin_port = 0;
    if (local_ip && *local_ip)
        local_.sin_addr.s_addr = ::inet_addr(local_ip);
    else if (if_name && *if_name)
        local_.sin_addr.s_addr = htonl(get_if_addr(if_name));
    else
        local_.sin_addr.s_addr = htonl(INADDR_ANY);
}

const char* TFTPClient::error_text(int code)
{
    static const char* const texts[] = {"Undefined error", "File not found", "Access violation",
        "Disk full or allocation error", "Illegal TFTP operation", "Unknown transfer ID", "File already exists",
        "No such user", "Server not found"};
    return code >= 0 && code < 9 ? texts[code] : "";
}

int TFTPClient::get(const char* remote_file, char** buffer, bool fast)
{
    last_error_ = 0;
    char* b = static_cast<char*>(std::realloc(*buffer, memory_step));
    if (!b) {
        const int err = errno;
        Err("malloc error: %s(%d)", std::strerror(err), err);
        return -1;
    }
    *buffer = b;
    Memory_Sink sink(buffer, memory_step);
    return transfer(remote_file, false, sink, fast);
}

int TFTPClient::get(const char* remote_file, int fd, bool fast)
{
    last_error_ = 0;
    Fd_Sink sink(fd, this);
    return transfer(remote_file, false, sink, fast);
}

int TFTPClient::put(const char* remote_file, int fd)
{
    last_error_ = 0;
    Fd_Source source(fd);
    return transfer(remote_file, true, source, false);
}

int TFTPClient::put(const char* remote_file, const void* data, unsigned length)
{
    last_error_ = 0;
    Memory_Source source(data, length);
    return transfer(remote_file, true, source, false);
}

void TFTPClient::send_error_packet(int fd, const sockaddr_in& destination)
{
    KX::PowerMgr::instance()->OnNetworkActivity();
    unsigned char packet[4 + 20] = {};
    put16(packet, ERROR);
    put16(packet + 2, 0);
    std::memcpy(packet + 4, "Communication error", 20);
    (void)::sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
}

namespace {

// What a wait for the answer to the packet in flight brought.
enum Wait_Result { GOT_DATAGRAM, RESEND, GIVE_UP, FATAL };

}  // namespace

int TFTPClient::transfer(const char* remote_file, bool write, Data& data, bool fast)
{
    unsigned char* packet = static_cast<unsigned char*>(std::malloc(packet_size));
    if (!packet) {
        Err("can't allocate buffer");
        return -1;
    }
    long done = 0;
    std::uint32_t highest = 0;
    bool received_any = false;
    const int tries_per_packet = fast ? 2 : 5;
    int attempts_left = write ? 1 : (fast ? 1 : 3);
    bool complete = false;
    bool fatal = false;
    const long long transfer_deadline = monotonic_ms() + transfer_limit_ms_;

    while (!complete && !fatal && attempts_left > 0) {
        --attempts_left;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            const int err = errno;
            Err("open socket error: %s(%d)", std::strerror(err), err);
            fatal = true;
            break;
        }
        Warn("%s remote file: '%s'", highest == 0 ? "requesting" : "retrying", remote_file);
        sockaddr_in local = local_;
        if (port_base_) {
            local.sin_port = htons(static_cast<std::uint16_t>(port_base_ + toggle_));
            toggle_ ^= 1;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            const int err = errno;
            Err("bind error: %s(%d)", std::strerror(err), err);
            ::close(fd);
            std::free(packet);
            return -1;
        }
        sockaddr_in destination {};
        destination.sin_family = AF_INET;
        destination.sin_addr = server_;
        destination.sin_port = htons(server_port_);
        bool port_known = false;

        bool last_block = false;  // the last DATA was received (read) or sent (write)
        std::uint32_t block = 1;
        unsigned in_flight = 0;  // data bytes of the DATA packet sent last (write)
        unsigned length = 0;
        std::memset(packet, 0, packet_size);
        const size_t name_length = std::strlen(remote_file);
        if (name_length > max_name) {
            Err("remote-filename too long");
        } else {
            put16(packet, write ? WRQ : RRQ);
            std::memcpy(packet + 2, remote_file, name_length + 1);
            std::memcpy(packet + 3 + name_length, "octet", 6);
            length = static_cast<unsigned>(2 + name_length + 1 + 6);
        }

        int tries_left = tries_per_packet;
        while (length) {
            if (monotonic_ms() >= transfer_deadline) {
                Err("transfer not done within %d ms, given up", transfer_limit_ms_);
                fatal = true;
                break;
            }
            KX::PowerMgr::instance()->OnNetworkActivity();
            if (::sendto(fd, packet, length, 0, reinterpret_cast<sockaddr*>(&destination), sizeof(destination)) !=
                static_cast<ssize_t>(length)) {
                const int err = errno;
                Err("send error: %s(%d)", std::strerror(err), err);
                break;
            }
            if (!write && last_block) {
                complete = true;
                break;
            }

            // Wait for an answer from the server.
            unsigned char in[packet_size];
            ssize_t n = -1;
            Wait_Result wait = GOT_DATAGRAM;
            const long long deadline = std::min(monotonic_ms() + wait_ms_, transfer_deadline);
            for (;;) {
                const int ready = wait_fd(fd, POLLIN, deadline);
                if (ready < 0) {
                    const int err = errno;
                    Err("select error: %s(%d)", std::strerror(err), err);
                    wait = FATAL;
                    break;
                }
                if (ready == 0) {
                    Err("receive packet timeout");
                    wait = RESEND;
                    break;
                }
                sockaddr_in from {};
                socklen_t from_length = sizeof(from);
                n = ::recvfrom(fd, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
                if (n < 0) {
                    received_any = true;
                    const int err = errno;
                    Err("recvfrom error: %s(%d)", std::strerror(err), err);
                    wait = GIVE_UP;
                    break;
                }
                // Only the server's address may answer; anything else is dropped unanswered.
                if (from.sin_family != AF_INET || from.sin_addr.s_addr != server_.s_addr) {
                    char sender[INET_ADDRSTRLEN] = "?";
                    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
                    Warn("datagram from %s:%u ignored", sender, unsigned(ntohs(from.sin_port)));
                    continue;
                }
                received_any = true;
                if (!port_known) {
                    destination.sin_port = from.sin_port;
                    port_known = true;
                }
                if (from.sin_port != destination.sin_port) {
                    // Another port of the server counts as a lost packet, with the full tries again.
                    Err("receive packet timeout");
                    tries_left = tries_per_packet;
                    wait = RESEND;
                    break;
                }
                break;
            }
            if (wait == FATAL) {
                fatal = true;
                break;
            }
            if (wait == GIVE_UP)
                break;
            if (wait == RESEND) {
                if (--tries_left == 0) {
                    Err("last retry");
                    break;
                }
                continue;
            }

            tries_left = tries_per_packet;
            const unsigned opcode = n >= 2 ? get16(in) : 0;
            const unsigned number = n >= 4 ? get16(in + 2) : 0;
            if (n >= 4 && opcode == ERROR) {
                const char* message = nullptr;
                if (n > 4 && in[4] != 0) {
                    in[n < ssize_t(packet_size) ? n : packet_size - 1] = 0;
                    message = reinterpret_cast<const char*>(in + 4);
                } else if (number < 9) {
                    message = error_text(static_cast<int>(number));
                }
                if (message)
                    Err("server error: %s", KX::log_escape(message).c_str());
                last_error_ = static_cast<int>(number);
                fatal = true;
                break;
            }
            if (!write && n >= 4 && opcode == DATA && number == (block & 0xFFFF)) {
                const unsigned size = static_cast<unsigned>(n - 4);
                if (block > highest) {
                    highest = block;
                    if (size_limit_ && static_cast<unsigned long>(done) + size > size_limit_) {
                        Err("file larger than %u bytes refused", size_limit_);
                        last_error_ = 3;
                        fatal = true;
                        break;
                    }
                    if (!data.store(in + 4, size)) {
                        const int err = errno;
                        Err("write error: %s(%d)", std::strerror(err), err);
                        fatal = true;
                        break;
                    }
                    done += size;
                }
                if (size < block_size)
                    last_block = true;
                put16(packet, ACK);
                put16(packet + 2, block & 0xFFFF);
                length = 4;
                ++block;
                continue;
            }
            if (!write && n >= 4 && opcode == DATA && block > 1 && number == ((block - 1) & 0xFFFF)) {
                Err("ACK missing");
                put16(packet, ACK);
                put16(packet + 2, (block - 1) & 0xFFFF);
                length = 4;
                continue;
            }
            if (write && n >= 4 && opcode == ACK && number == ((block - 1) & 0xFFFF)) {
                done += in_flight;
                if (last_block) {
                    complete = true;
                    break;
                }
                const int got = data.load(packet + 4, block_size);
                if (got < 0) {
                    const int err = errno;
                    Err("read error: %s(%d)", std::strerror(err), err);
                    break;
                }
                put16(packet, DATA);
                put16(packet + 2, block & 0xFFFF);
                ++block;
                in_flight = static_cast<unsigned>(got);
                length = 4 + in_flight;
                if (in_flight < block_size)
                    last_block = true;
                continue;
            }
            // Anything else is answered with the packet in flight, and the wait starts again.
            Debg("unexpected packet (opcode %u, number %u, %d bytes)", opcode, number, int(n));
        }
        if (!complete)
            send_error_packet(fd, destination);
        ::close(fd);
    }
    std::free(packet);
    const int result = complete ? static_cast<int>(done) : -1;
    if (result > 0)
        Warn("received %u bytes", unsigned(result));
    Diag("done: %d", result);
    if (!received_any) {
        last_error_ = 8;
        Info("Absolutely nothing was received from TFTP server");
    }
    return result;
}
