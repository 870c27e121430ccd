// The syslog relay device: debug lines to syslog messages on its own local socket, the relay thread
// that keeps and forwards every received message, and the device factory.
#include "runtime/qel_log_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hxl/hxl_string.h"
#include "runtime/reg_ex.h"
#include "hxl/hxl_time_zone.h"

namespace KX {

std::atomic<Qel_Log_Device*> Qel_Log_Device::device_ {nullptr};

namespace {

constexpr std::size_t kDatagram = 1024;

Syslog_Config* active_config = nullptr;

// The log file standard error writes to, and its bound (0: none); set once at the start.
std::string bounded_file;
long file_limit = 0;

// Made on first use: its monitor needs the support library's lock attributes.
Syslog_Config& default_config()
{
    static auto* config = new Syslog_Memory_Config;
    return *config;
}

Syslog_Relay_Settings& relay_settings()
{
    static Syslog_Relay_Settings settings;
    return settings;
}

void report_error(const char* what, const char* where, const char* path, int error)
{
    std::fprintf(stderr, what, where, path, std::strerror(error), error);
}

// Whether the file's text matches the extended expression from its start.
bool file_matches(const String& file, const char* pattern, bool trim)
{
    String text;
    if (!text.load_file(file.c_str()))
        return false;
    if (trim)
        text = String::trim(text.c_str(), " \r\n\t");
    return RegEx(pattern, REG_EXTENDED).match_at(text.c_str());
}

// The root file system over NFS, or a console named on the kernel's command line.
bool console_wanted(const String& proc)
{
    if (file_matches(proc + "/mounts", "/dev/root[[:space:]]/[[:space:]]nfs", false))
        return true;
    if (file_matches(proc + "/boot_cmdline", "([[:space:]]|^)console([[:space:]]|$)", true))
        return true;
    String cmdline;
    return cmdline.load_file((proc + "/cmdline").c_str()) && std::strstr(cmdline.c_str(), "console=ttyS");
}

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

String Syslog_Memory_Config::server()
{
    MonitorLock lock(monitor_);
    return String(server_.c_str());
}

int Syslog_Memory_Config::port()
{
    MonitorLock lock(monitor_);
    return port_;
}

void Syslog_Memory_Config::store(const char* server, int port)
{
    MonitorLock lock(monitor_);
    server_ = server ? server : "";
    port_ = port;
}

Qel_Log_Device::Qel_Log_Device()
    : console_device_(new HXL_File_Debug_Device(stderr))
{
    Qel_Log_Device* none = nullptr;
    device_.compare_exchange_strong(none, this);
}

Qel_Log_Device::~Qel_Log_Device()
{
    Qel_Log_Device* self = this;
    device_.compare_exchange_strong(self, nullptr);
    stop_relay();
    if (sender_socket_ >= 0)
        ::close(sender_socket_);
}

void Qel_Log_Device::stop_relay()
{
    if (relay_thread_) {
        running_ = false;
        const char stop = 1;
        ssize_t n = ::write(stop_pipe_[1], &stop, 1);
        (void)n;
        relay_thread_->join();
        relay_thread_.reset();
    }
    for (int& fd : stop_pipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (relay_socket_ >= 0)
        ::close(relay_socket_);
    relay_socket_ = -1;
}

HXL_Debug_Device* Qel_Log_Device::create_device(const char* name)
{
    static std::atomic<bool> made {false};
    if (!made.exchange(true)) {
        return new Qel_Log_Device();
    }
    if (!name)
        return nullptr;
    if (std::strcmp(name, "os_debug") == 0)
        return new HXL_OS_Debug_Device();
    if (std::strcmp(name, "stdout") == 0)
        return new HXL_File_Debug_Device(stdout);
    if (std::strcmp(name, "stderr") == 0)
        return new HXL_File_Debug_Device(stderr);
    return new HXL_File_Debug_Device(name);
}

void Qel_Log_Device::set_config(Syslog_Config* config) { active_config = config; }
Syslog_Config& Qel_Log_Device::config() { return active_config ? *active_config : default_config(); }
Syslog_Relay_Settings& Qel_Log_Device::settings() { return relay_settings(); }

int Qel_Log_Device::initialize()
{
    Qel_Log_Device* device = device_.load();
    return device ? device->initialize_() : -1;
}

int Qel_Log_Device::initialize_()
{
    stop_relay();
    current_level_ = 1;
    enabled_flag_ = true;
    console_enabled_ = console_wanted(String(settings().proc_root.c_str()));

    server_address_ = sockaddr_in {};
    int port = config().port();
    if (port < 1 || port > 65535)
        port = 514;
    server_address_.sin_family = AF_INET;
    server_address_.sin_port = htons(static_cast<std::uint16_t>(port));
    const String server = config().server();
    remote_enabled_ = !server.empty() && ::inet_pton(AF_INET, server.c_str(), &server_address_.sin_addr) == 1;

    if (remote_enabled_) {
        relay_socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (relay_socket_ < 0) {
            const int error = errno;
            std::fprintf(stderr, "Qel_Log_Device::%s(): failed to create socket. %s(%d)\n\n", "initialize_",
                std::strerror(error), error);
            return -1;
        }
    }
    if (sender_socket_ < 0)
        sender_socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (open_local_socket() && ::pipe2(stop_pipe_, O_CLOEXEC) == 0) {
        relay_thread_ = std::make_unique<Thread_Adaptor<Qel_Log_Device>>(this, &Qel_Log_Device::syslog_loop, "Syslog");
        running_ = true;
        relay_thread_->start();
    }
    std::fprintf(stderr, "Qel_Log_Device::%s(): console=%s  syslog=%s:%d\n", "initialize_",
        console_enabled_ ? "on" : "off", server.c_str(), port);
    return 0;
}

bool Qel_Log_Device::open_local_socket()
{
    String path(settings().socket_path.c_str());
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            path = String::format("%s/%s", cwd, path.c_str());
    }
    local_address_ = sockaddr_un {};
    local_address_.sun_family = AF_UNIX;
    if (path.empty() || path.length() >= sizeof local_address_.sun_path) {
        report_error("Qel_Log_Device::%s(): could not connect to socket %s. %s(%d)\n", "syslog_loop", path.c_str(),
            ENAMETOOLONG);
        return false;
    }
    std::memcpy(local_address_.sun_path, path.c_str(), path.length() + 1);

    // A socket left by an earlier run is replaced; any other file of that name is left alone.
    struct stat st { };
    if (::lstat(local_address_.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(local_address_.sun_path);

    local_socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (local_socket_ < 0) {
        report_error("Qel_Log_Device::%s(): couldn't get file descriptor for socket %s. %s(%d)\n", "syslog_loop",
            local_address_.sun_path, errno);
        return false;
    }
    if (::bind(local_socket_, reinterpret_cast<const sockaddr*>(&local_address_), sizeof local_address_) != 0) {
        report_error("Qel_Log_Device::%s(): could not connect to socket %s. %s(%d)\n", "syslog_loop",
            local_address_.sun_path, errno);
        ::close(local_socket_);
        local_socket_ = -1;
        return false;
    }
    return true;
}

void Qel_Log_Device::syslog_loop()
{
    while (running_) {
        pollfd fds[2] = {{local_socket_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // No time-out: the relay wakes for a datagram or for the stop pipe, never while idle.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            std::fprintf(
                stderr, "Qel_Log_Device::%s(): select failed. %s(%d)\n", "syslog_loop", std::strerror(error), error);
            break;
        }
        if (fds[1].revents)
            continue;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            std::fprintf(stderr, "Qel_Log_Device::%s(): socket failed, revents 0x%x\n", "syslog_loop",
                static_cast<unsigned>(fds[0].revents));
            break;
        }
        if (fds[0].revents & POLLIN)
            receive_one();
    }
    running_ = false;
    ::close(local_socket_);
    local_socket_ = -1;
    struct stat st { };
    if (::lstat(local_address_.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(local_address_.sun_path);
}

void Qel_Log_Device::receive_one()
{
    char buffer[kDatagram + 1];
    const ssize_t n = ::recv(local_socket_, buffer, kDatagram, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        const int error = errno;
        std::fprintf(stderr, "Qel_Log_Device::%s(): recv failed. %s(%d)\n", "syslog_loop", std::strerror(error), error);
        running_ = false;
        return;
    }
    if (n == 0)
        return;  // an empty datagram carries no message
    buffer[n] = '\0';
    if (char* newline = static_cast<char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n))))
        *newline = ' ';
    if (relay_socket_ >= 0) {
        if (settings().network_activity)
            settings().network_activity();
        while (::sendto(relay_socket_, buffer, static_cast<std::size_t>(n), 0,
                   reinterpret_cast<const sockaddr*>(&server_address_), sizeof server_address_) < 0 &&
            errno == EINTR) { }
    }
    MonitorLock lock(monitor_);
    recent_lines_.emplace_back(buffer);
    if (recent_lines_.size() > kKeptMessages)
        recent_lines_.pop_front();
}

void Qel_Log_Device::lock(int level)
{
    console_device_->lock(level);
    current_level_ = level;
}

void Qel_Log_Device::unlock() { console_device_->unlock(); }

void Qel_Log_Device::bound_file(const std::string& path, long limit)
{
    bounded_file = path;
    file_limit = limit;
}

bool Qel_Log_Device::rotate_if_full()
{
    struct stat st { };
    if (file_limit <= 0 || ::fstat(STDERR_FILENO, &st) != 0 || st.st_size < file_limit)
        return false;
    std::fflush(stderr);
    const std::string old = bounded_file + ".1";
    if (::rename(bounded_file.c_str(), old.c_str()) != 0)
        return false;
    const int fd = ::open(bounded_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return moved;
}

void Qel_Log_Device::vprintf(const char* format, va_list args)
{
    String text;
    text.vformat(format, args);
    if (console_enabled_) {
        console_device_->printf("%s", text.c_str());
        // Under the device's lock: no other line is being written while the file changes.
        rotate_if_full();
    }
    if (text.empty())
        return;
    const bool line_end = text[text.length() - 1] == '\n';
    std::size_t used = std::strlen(pending_line_);
    std::size_t add = text.length() - (line_end ? 1 : 0);
    if (add > sizeof pending_line_ - 1 - used)
        add = sizeof pending_line_ - 1 - used;
    std::memcpy(pending_line_ + used, text.c_str(), add);
    pending_line_[used + add] = '\0';
    if (line_end) {
        send_message(pending_line_);
        pending_line_[0] = '\0';
    }
}

void Qel_Log_Device::send_message(const char* text)
{
    if (sender_socket_ < 0 || local_address_.sun_path[0] == '\0')
        return;
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    hxl_localtime(now, &tm);
    // The header a system logger writes: priority, time stamp, identity and process id.
    const String message = String::format("<%d>%s %2d %02d:%02d:%02d qel4[%d]: %s",
        LOG_USER | syslog_priority(current_level_), month_names[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
        tm.tm_sec, static_cast<int>(::getpid()), text);
    ssize_t n = ::sendto(sender_socket_, message.c_str(), message.length(), MSG_DONTWAIT | MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&local_address_), sizeof local_address_);
    (void)n;
}

int Qel_Log_Device::syslog_priority(int level)
{
    switch (level) {
    case 0:
        return LOG_ERR;
    case 1:
        return LOG_WARNING;
    case 2:
        return LOG_NOTICE;
    case 3:
        return LOG_INFO;
    default:
        return LOG_DEBUG;
    }
}

String Qel_Log_Device::copy_last(int n)
{
    static const RegEx header(
        "^(<[0-9]+>[[:alpha:]]+[[:blank:]]+[0-9]+)[[:blank:]]+", REG_EXTENDED | REG_ICASE | REG_NEWLINE);
    MonitorLock lock(monitor_);
    const std::size_t count = recent_lines_.size();
    const std::size_t take = (n < 1 || static_cast<std::size_t>(n) > count) ? count : static_cast<std::size_t>(n);
    String out;
    for (std::size_t i = count - take; i < count; ++i) {
        const char* line = recent_lines_[i].c_str();
        int length = 0;
        if (header.find(line, &length) == 0)
            line += length;
        out += line;
        out += "\n";
    }
    return out;
}

String Qel_Log_Device::last_messages(int n)
{
    Qel_Log_Device* device = device_.load();
    return device ? device->copy_last(n) : String();
}

int Qel_Log_Device::clear_messages()
{
    Qel_Log_Device* device = device_.load();
    if (!device)
        return 0;
    MonitorLock lock(device->monitor_);
    device->recent_lines_.clear();
    return 1;
}

bool Qel_Log_Device::is_running()
{
    Qel_Log_Device* device = device_.load();
    return device && device->running_;
}

bool Qel_Log_Device::console()
{
    Qel_Log_Device* device = device_.load();
    return device && device->console_enabled_;
}

void Qel_Log_Device::set_console(bool on)
{
    if (Qel_Log_Device* device = device_.load())
        device->console_enabled_ = on;
}

}  // namespace KX
