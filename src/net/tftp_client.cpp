// TFTPClient: request, data and acknowledgement exchange with per-packet retries, restarted downloads and
// checks that answers come from the server. Logs go to the "tftp" group.
#include "net/tftp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_exception.h"
#include "net/net_debug.h"
#include "net/net_setup.h"
#include "net/socket_error.h"
#include "runtime/host_lookup.h"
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
    // A server given by name whose name server is silent never holds up the shutdown.
    const std::vector<in_addr_t> found = server ? KX::LookupHost(server) : std::vector<in_addr_t>();
    if (found.empty()) {
        Err("Can not construct tftp client. Wrong remote ip address.");
        throw HXL_Exception("Can not construct tftp client. Wrong remote ip address.");
    }
    server_.s_addr = found.front();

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

// What an answer leaves to do with the packet in the buffer: send it, or end the attempt.
enum Next { SEND, STOP };

// The socket of one attempt and the server's address and port as far as they are known.
struct Peer {
    int fd;
    sockaddr_in destination;
    bool port_known;
};

}  // namespace

// One transfer over its attempts: the packet buffer, the progress, and the two state machines over
// the answers (a download answers DATA with ACK, an upload answers ACK with the next DATA).
class TFTPClient::Exchange {
public:
    Exchange(TFTPClient& client, const char* remote_file, bool write, Data& data, bool fast)
        : client_(client)
        , remote_file_(remote_file)
        , write_(write)
        , data_(data)
        , tries_per_packet_(fast ? 2 : 5)
        , attempts_left_(write ? 1 : (fast ? 1 : 3))
        , transfer_deadline_(monotonic_ms() + client.transfer_limit_ms_)
    {
    }

    // Runs the attempts until one completes, fails for good or none is left; false when a socket
    // could not be bound (the transfer ends at once then).
    bool run()
    {
        while (!complete_ && !fatal_ && attempts_left_ > 0) {
            --attempts_left_;
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                const int err = errno;
                client_.Err("open socket error: %s(%d)", std::strerror(err), err);
                fatal_ = true;
                break;
            }
            const bool bound = attempt(fd);
            ::close(fd);
            if (!bound)
                return false;
        }
        return true;
    }

    // The bytes moved, or -1 when the transfer did not complete.
    int result() const { return complete_ ? static_cast<int>(done_) : -1; }
    bool received_any() const { return received_any_; }

private:
    // One attempt over a fresh socket; false when it could not be bound.
    bool attempt(int fd)
    {
        client_.Warn("%s remote file: '%s'", highest_ == 0 ? "requesting" : "retrying", remote_file_);
        sockaddr_in local = client_.local_;
        if (client_.port_base_) {
            local.sin_port = htons(static_cast<std::uint16_t>(client_.port_base_ + client_.toggle_));
            client_.toggle_ ^= 1;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            const int err = errno;
            client_.Err("bind error: %s(%d)", std::strerror(err), err);
            return false;
        }
        Peer peer {fd, {}, false};
        peer.destination.sin_family = AF_INET;
        peer.destination.sin_addr = client_.server_;
        peer.destination.sin_port = htons(client_.server_port_);
        last_block_ = false;
        block_ = 1;
        in_flight_ = 0;
        exchange_packets(peer, request());
        if (!complete_)
            client_.send_error_packet(fd, peer.destination);
        return true;
    }

    // The read or write request in the buffer; its length, 0 when the name is too long for it.
    unsigned request()
    {
        packet_.fill(0);
        const size_t name_length = std::strlen(remote_file_);
        if (name_length > max_name) {
            client_.Err("remote-filename too long");
            return 0;
        }
        put16(packet_.data(), write_ ? WRQ : RRQ);
        std::memcpy(packet_.data() + 2, remote_file_, name_length + 1);
        std::memcpy(packet_.data() + 3 + name_length, "octet", 6);
        return static_cast<unsigned>(2 + name_length + 1 + 6);
    }

    // Sends the packet in the buffer and handles the answers until the attempt ends.
    void exchange_packets(Peer& peer, unsigned length)
    {
        int tries_left = tries_per_packet_;
        while (length) {
            if (monotonic_ms() >= transfer_deadline_) {
                client_.Err("transfer not done within %d ms, given up", client_.transfer_limit_ms_);
                fatal_ = true;
                return;
            }
            KX::PowerMgr::instance()->OnNetworkActivity();
            if (::sendto(peer.fd, packet_.data(), length, 0, reinterpret_cast<sockaddr*>(&peer.destination),
                    sizeof(peer.destination)) != static_cast<ssize_t>(length)) {
                const int err = errno;
                client_.Err("send error: %s(%d)", std::strerror(err), err);
                return;
            }
            if (!write_ && last_block_) {
                complete_ = true;
                return;
            }
            unsigned char in[packet_size];
            ssize_t n = -1;
            switch (wait_for_answer(peer, in, n, tries_left)) {
            case FATAL:
                fatal_ = true;
                return;
            case GIVE_UP:
                return;
            case RESEND:
                if (--tries_left == 0) {
                    client_.Err("last retry");
                    return;
                }
                continue;
            case GOT_DATAGRAM:
                break;
            }
            tries_left = tries_per_packet_;
            if (answer(in, n, length) == STOP)
                return;
        }
    }

    // Waits for a datagram of the server for the packet in flight. Datagrams from other addresses are
    // dropped unanswered; the first answer fixes the server's port, another port counts as a loss.
    Wait_Result wait_for_answer(Peer& peer, unsigned char* in, ssize_t& n, int& tries_left)
    {
        const long long deadline = std::min(monotonic_ms() + client_.wait_ms_, transfer_deadline_);
        for (;;) {
            const int ready = wait_fd(peer.fd, POLLIN, deadline);
            if (ready < 0) {
                const int err = errno;
                client_.Err("select error: %s(%d)", std::strerror(err), err);
                return FATAL;
            }
            if (ready == 0) {
                client_.Err("receive packet timeout");
                return RESEND;
            }
            sockaddr_in from {};
            socklen_t from_length = sizeof(from);
            n = ::recvfrom(peer.fd, in, packet_size, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 0) {
                received_any_ = true;
                const int err = errno;
                client_.Err("recvfrom error: %s(%d)", std::strerror(err), err);
                return GIVE_UP;
            }
            if (from.sin_family != AF_INET || from.sin_addr.s_addr != client_.server_.s_addr) {
                char sender[INET_ADDRSTRLEN] = "?";
                ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
                client_.Warn("datagram from %s:%u ignored", sender, unsigned(ntohs(from.sin_port)));
                continue;
            }
            received_any_ = true;
            if (!peer.port_known) {
                peer.destination.sin_port = from.sin_port;
                peer.port_known = true;
            }
            if (from.sin_port != peer.destination.sin_port) {
                // Another port of the server counts as a lost packet, with the full tries again.
                client_.Err("receive packet timeout");
                tries_left = tries_per_packet_;
                return RESEND;
            }
            return GOT_DATAGRAM;
        }
    }

    // An answer of the server: an error ends the transfer; DATA and ACK go to their state machine;
    // anything else is answered with the packet in flight, and the wait starts again.
    Next answer(unsigned char* in, ssize_t n, unsigned& length)
    {
        const unsigned opcode = n >= 2 ? get16(in) : 0;
        const unsigned number = n >= 4 ? get16(in + 2) : 0;
        if (n >= 4 && opcode == ERROR) {
            server_error(in, n, number);
            return STOP;
        }
        if (!write_ && n >= 4 && opcode == DATA) {
            if (number == (block_ & 0xFFFF))
                return on_data(in + 4, static_cast<unsigned>(n - 4), length);
            if (block_ > 1 && number == ((block_ - 1) & 0xFFFF)) {
                client_.Err("ACK missing");
                put16(packet_.data(), ACK);
                put16(packet_.data() + 2, (block_ - 1) & 0xFFFF);
                length = 4;
                return SEND;
            }
        }
        if (write_ && n >= 4 && opcode == ACK && number == ((block_ - 1) & 0xFFFF))
            return on_ack(length);
        client_.Debg("unexpected packet (opcode %u, number %u, %d bytes)", opcode, number, int(n));
        return SEND;
    }

    void server_error(unsigned char* in, ssize_t n, unsigned number)
    {
        const char* message = nullptr;
        if (n > 4 && in[4] != 0) {
            in[n < ssize_t(packet_size) ? n : packet_size - 1] = 0;
            message = reinterpret_cast<const char*>(in + 4);
        } else if (number < 9) {
            message = error_text(static_cast<int>(number));
        }
        if (message)
            client_.Err("server error: %s", KX::log_escape(message).c_str());
        client_.last_error_ = static_cast<int>(number);
        fatal_ = true;
    }

    // Download: the expected block is stored once (a block seen in an earlier attempt is not stored
    // again) and acknowledged; a short block is the last one.
    Next on_data(const unsigned char* payload, unsigned size, unsigned& length)
    {
        if (block_ > highest_) {
            highest_ = block_;
            if (client_.size_limit_ && static_cast<unsigned long>(done_) + size > client_.size_limit_) {
                client_.Err("file larger than %u bytes refused", client_.size_limit_);
                client_.last_error_ = 3;
                fatal_ = true;
                return STOP;
            }
            if (!data_.store(payload, size)) {
                const int err = errno;
                client_.Err("write error: %s(%d)", std::strerror(err), err);
                fatal_ = true;
                return STOP;
            }
            done_ += size;
        }
        if (size < block_size)
            last_block_ = true;
        put16(packet_.data(), ACK);
        put16(packet_.data() + 2, block_ & 0xFFFF);
        length = 4;
        ++block_;
        return SEND;
    }

    // Upload: the acknowledged block counts as done; the next one is loaded and sent, a short one
    // being the last.
    Next on_ack(unsigned& length)
    {
        done_ += in_flight_;
        if (last_block_) {
            complete_ = true;
            return STOP;
        }
        const int got = data_.load(packet_.data() + 4, block_size);
        if (got < 0) {
            const int err = errno;
            client_.Err("read error: %s(%d)", std::strerror(err), err);
            return STOP;
        }
        put16(packet_.data(), DATA);
        put16(packet_.data() + 2, block_ & 0xFFFF);
        ++block_;
        in_flight_ = static_cast<unsigned>(got);
        length = 4 + in_flight_;
        if (in_flight_ < block_size)
            last_block_ = true;
        return SEND;
    }

    TFTPClient& client_;
    const char* remote_file_;
    const bool write_;
    Data& data_;
    const int tries_per_packet_;
    int attempts_left_;
    const long long transfer_deadline_;
    std::array<unsigned char, packet_size> packet_ {};
    long done_ = 0;
    std::uint32_t highest_ = 0;
    bool received_any_ = false;
    bool complete_ = false;
    bool fatal_ = false;
    // The attempt's state: the last DATA was received (download) or sent (upload); the block
    // expected or sent next; the data bytes of the DATA packet sent last (upload).
    bool last_block_ = false;
    std::uint32_t block_ = 1;
    unsigned in_flight_ = 0;
};

int TFTPClient::transfer(const char* remote_file, bool write, Data& data, bool fast)
{
    Exchange exchange(*this, remote_file, write, data, fast);
    if (!exchange.run())
        return -1;
    const int result = exchange.result();
    if (result > 0)
        Warn("received %u bytes", unsigned(result));
    Diag("done: %d", result);
    if (!exchange.received_any()) {
        last_error_ = 8;
        Info("Absolutely nothing was received from TFTP server");
    }
    return result;
}
