// Audio log: the latest playout, capture and RTP-header bytes of one voice channel, served over TCP.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <functional>
#include <thread>

namespace KX {
template <class T> class RingBuffer;
}

// The audio log as its producers see it; the real one or a log that does nothing.
class ALog {
public:
    virtual ~ALog() = default;
    virtual void LogRtp(const unsigned char* data, int length) = 0;
    virtual void LogPlayout(const unsigned char* data, int length) = 0;
    virtual void LogCapture(const unsigned char* data, int length) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    virtual void Clear() = 0;
    // Takes a waiting client, if any, and hands it to the connection thread; never blocks.
    virtual void Serve() = 0;

    // The real log in unit-test mode or with DEBUG_SOCKETS or UTM set, else the null log.
    static ALog& instance();
};

// The real log: three rings of 0xAAAAA bytes and a listening socket on 9900 plus the instance number.
class ALogImpl : public ALog {
public:
    static constexpr int kRingSize = 0xAAAAA;
    static constexpr int kBasePort = 9900;
    // Listens on loopback, port 9900 + the instance number; throws HXL_Exception.
    ALogImpl();
    // Listens on the address and port (0 picks a free one); the clock gives milliseconds (wrapping).
    ALogImpl(const char* address, int port, unsigned (*clock)());
    ~ALogImpl() override;
    ALogImpl(const ALogImpl&) = delete;
    ALogImpl& operator=(const ALogImpl&) = delete;

    void LogRtp(const unsigned char* data, int length) override;
    void LogPlayout(const unsigned char* data, int length) override;
    void LogCapture(const unsigned char* data, int length) override;
    // The RTP streams are told too: they make their records only while a log takes them.
    void SetEnabled(bool enabled) override;
    bool IsEnabled() override { return enabled_; }
    void Clear() override;
    void Serve() override;

    // The port the log listens on.
    int port() const { return port_; }
    // The listening socket while no client is being served (readable when one waits), else -1.
    int client_fd() const { return connection_busy_.load() ? -1 : listen_socket_; }
    // The address the next real log listens on ("127.0.0.1" unless set), before ALog::instance makes it.
    static void set_listen_address(const char* address);
    // Called on the connection's thread when a client has been served and the next one may be taken
    // (the server's caller waits on client_fd(), which holds no socket while a client is served).
    void set_connection_end(std::function<void()> ended);

private:
    void LogAudio(int channel, const unsigned char* data, int length);
    void ServeConnection(int fd);
    // The connection thread: serves each client handed over by Serve, one after another, until the end.
    void ServeClients();

    std::unique_ptr<KX::RingBuffer<unsigned char>> buffers_[3];
    int listen_socket_ = -1;
    std::atomic<bool> enabled_ {true};
    std::atomic<int32_t> next_block_time_[3];
    unsigned (*clock_)();
    int port_ = 0;
    std::thread connection_thread_;  // started with the first client
    std::atomic<bool> connection_busy_ {false};
    std::mutex connection_mutex_;
    std::condition_variable connection_handed_;
    int connection_fd_ = -1;  // under connection_mutex_
    bool connection_taken_ = false;  // the thread serves connection_fd_; under connection_mutex_
    bool stopping_ = false;  // under connection_mutex_
    std::function<void()> connection_end_;  // under connection_mutex_
};

// The log that does nothing and is never enabled.
class ALogNull : public ALog {
public:
    void LogRtp(const unsigned char*, int) override { }
    void LogPlayout(const unsigned char*, int) override { }
    void LogCapture(const unsigned char*, int) override { }
    void SetEnabled(bool) override { }
    bool IsEnabled() override { return false; }
    void Clear() override { }
    void Serve() override { }
};
