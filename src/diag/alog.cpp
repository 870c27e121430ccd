// Audio log rings with gap markers, and the TCP server that dumps them.
#include "diag/alog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/ring_buffer.h"
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_diag.h"
#include "runtime/kx_time.h"

namespace {

std::mutex address_mutex;
std::string listen_address = "127.0.0.1";

constexpr uint32_t kNoBlockYet = 0xFFFFFF;
constexpr int kMarkerSize = 13;
constexpr int kPiece = 1024;

void send_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

ALog& ALog::instance()
{
    bool real = config_ports::unit_test_mode();
    if (!real) {
        general_info_RA guard;
        const general_info& info = KXConfigManager::instance()->general_info();
        real = info.debug_sockets || info.utm;
    }
    if (real)
        return *HXL_Singleton<ALogImpl>::instance();
    return *HXL_Singleton<ALogNull>::instance();
}

void ALogImpl::set_listen_address(const char* address)
{
    std::lock_guard<std::mutex> lock(address_mutex);
    listen_address = address ? address : "127.0.0.1";
}

ALogImpl::ALogImpl()
    : ALogImpl(
          [] {
              std::lock_guard<std::mutex> lock(address_mutex);
              return listen_address;
          }()
              .c_str(),
          kBasePort + config_ports::instance_number(), now_ms)
{
}

ALogImpl::ALogImpl(const char* address, int port, unsigned (*clock)())
    : clock_(clock)
{
    for (auto& b : buffers_)
        b = std::make_unique<KX::RingBuffer<unsigned char>>(kRingSize);
    Clear();
    listen_socket_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_socket_ < 0)
        throw HXL_Exception("Socket create error code %d", errno);
    const int on = 1;
    setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
        bind(listen_socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(listen_socket_, 1) != 0) {
        const int error = errno;
        close(listen_socket_);
        listen_socket_ = -1;
        throw HXL_Exception("Socket bind error code %d", error);
    }
    socklen_t size = sizeof local;
    getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
}

ALogImpl::~ALogImpl()
{
    close(listen_socket_);
    listen_socket_ = -1;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        stopping_ = true;
        if (connection_fd_ >= 0)
            shutdown(connection_fd_, SHUT_RDWR);
    }
    connection_handed_.notify_one();
    if (connection_thread_.joinable())
        connection_thread_.join();
}

void ALogImpl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    set_rtp_audio_log_listening(enabled);
}

void ALogImpl::LogRtp(const unsigned char* data, int length)
{
    if (length > 0)
        buffers_[2]->write(data, length);
}

void ALogImpl::LogPlayout(const unsigned char* data, int length) { LogAudio(0, data, length); }

void ALogImpl::LogCapture(const unsigned char* data, int length) { LogAudio(1, data, length); }

void ALogImpl::LogAudio(int channel, const unsigned char* data, int length)
{
    const uint32_t now = clock_();
    const int32_t due = next_block_time_[channel].load();
    const uint32_t gap = due == 0 ? kNoBlockYet : now - static_cast<uint32_t>(due);
    if (static_cast<int32_t>(gap) > 10) {
        const uint32_t field = (gap & 0xFFFFFF) | 1;
        const unsigned char marker[kMarkerSize] = {0x00, 0x12, 0x43, 0x56, static_cast<unsigned char>(field >> 24),
            static_cast<unsigned char>(field >> 16), static_cast<unsigned char>(field >> 8),
            static_cast<unsigned char>(field), static_cast<unsigned char>(now >> 24),
            static_cast<unsigned char>(now >> 16), static_cast<unsigned char>(now >> 8),
            static_cast<unsigned char>(now), 0};
        buffers_[channel]->write(marker, kMarkerSize);
    }
    next_block_time_[channel] = static_cast<int32_t>(now + static_cast<uint32_t>(length / 8));
    if (length > 0)
        buffers_[channel]->write(data, length);
}

void ALogImpl::Clear()
{
    for (int c = 0; c < 3; ++c) {
        next_block_time_[c] = 0;
        buffers_[c]->clear();
    }
}

void ALogImpl::Serve()
{
    if (connection_busy_.load())
        return;  // the pending client waits in the backlog
    const int fd = accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    connection_busy_ = true;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        connection_fd_ = fd;
        connection_taken_ = false;
        // One thread serves every client in turn: a client costs no thread of its own.
        if (!connection_thread_.joinable())
            connection_thread_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "ALogClient");
                ServeClients();
            });
    }
    connection_handed_.notify_one();
}

void ALogImpl::ServeClients()
{
    std::unique_lock<std::mutex> lock(connection_mutex_);
    for (;;) {
        connection_handed_.wait(lock, [this] { return stopping_ || (connection_fd_ >= 0 && !connection_taken_); });
        if (stopping_)
            break;
        const int fd = connection_fd_;
        connection_taken_ = true;
        lock.unlock();
        ServeConnection(fd);
        lock.lock();
        connection_fd_ = -1;
        close(fd);
        connection_busy_ = false;
        if (connection_end_)
            connection_end_();
    }
    if (connection_fd_ >= 0) {
        close(connection_fd_);
        connection_fd_ = -1;
    }
}

void ALogImpl::set_connection_end(std::function<void()> ended)
{
    std::lock_guard<std::mutex> lock(connection_mutex_);
    connection_end_ = std::move(ended);
}

void ALogImpl::ServeConnection(int fd)
{
    const char hello[10] = {};
    send_all(fd, hello, sizeof hello);
    for (;;) {
        unsigned char request = 0;
        const ssize_t got = recv(fd, &request, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;
        if (request < 1 || request > 3)
            continue;
        KX::RingBuffer<unsigned char>& ring = *buffers_[request - 1];
        char length[10] = {};
        char digits[16];
        const int n = snprintf(digits, sizeof digits, "%d", ring.content());
        memcpy(length, digits, static_cast<size_t>(n < 10 ? n : 10));
        send_all(fd, length, sizeof length);
        unsigned char piece[kPiece];
        for (int taken; (taken = ring.Read(piece, kPiece)) > 0;)
            send_all(fd, piece, static_cast<size_t>(taken));
    }
}
