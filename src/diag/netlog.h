// The network log: a debug output device that streams trace lines to one tool over TCP.
#pragma once

#include <deque>
#include <string>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"

// Accepts the tool's connection and reads what it sends.
class LogServer : public HXL_Thread {
public:
    LogServer()
        : HXL_Thread("NetLogServer")
    {
    }
    ~LogServer() override = default;

protected:
    void execute() override;
};

// Sends the queued lines to the connected tool.
class LogSender : public HXL_Thread {
public:
    LogSender()
        : HXL_Thread("NetLogSender")
    {
    }
    ~LogSender() override = default;
    void wake() override;

protected:
    void execute() override;
};

// Debug output turned into "\r\n"-ended lines and sent to one tool on TCP port 5555; up to 500 lines
// wait while no tool is connected. It listens on loopback unless given another address.
class NetLog_Debug_Device : public HXL_Debug_Device {
public:
    static const int default_port = 5555;
    static const unsigned queue_limit = 500;

    NetLog_Debug_Device();
    ~NetLog_Debug_Device() override;

    void lock(int level) override;
    void unlock() override;
    void vprintf(const char* format, va_list args) override;
    bool enabled() override { return enabled_; }
    void enable(bool on) override { enabled_ = on; }
    void shutdown() override { stop(); }

    // The listening address (dotted IPv4, "127.0.0.1" by default) and port, set before start.
    void set_listen_address(const char* address, int port = default_port);
    void start();
    void stop();
    void set_client(int fd);
    int client();
    // Forgets the tool and closes its socket once no send runs on it.
    void drop_client(int fd);

private:
    friend class LogServer;
    friend class LogSender;

    volatile bool enabled_ = false;
    HXL_Mutex mutex_;
    std::deque<std::string> queue_;
    std::string current_;
    HXL_Condition queue_cond_;
    bool started_ = false;
    int client_ = 0;
    int sending_fd_ = 0;  // the socket a send is running on, outside the lock
    std::string address_ = "127.0.0.1";
    int port_ = default_port;
    LogServer server_;
    LogSender sender_;
};

// Makes the process's network log for the name "netlog"; null (and no network log) for any other.
NetLog_Debug_Device* netlog_create_device(const char* name);
NetLog_Debug_Device* netlog_device();
int netlog_close_socket(int fd);
