// Sockets with time-outs and kept results, interface table, clocks and texts of the RPC framework.
#include "diag/srpc_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "diag/srpc_os.h"
#include "hxl/hxl_time_zone.h"

namespace VF_Srpc {

namespace {

struct InterfaceTable {
    char host_name[256] = "Unknown";
    std::vector<uint32_t> addresses;
    uint32_t default_address = 0;
};

InterfaceTable& table()
{
    static InterfaceTable t;
    return t;
}
std::once_flag table_once;

void ensure_table() { std::call_once(table_once, ReadInterfaces); }

// The table is read before main, as the program's static objects are constructed.
struct TableReader {
    TableReader() { ensure_table(); }
} table_reader;

sockaddr_in make_address(uint32_t address, uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

}  // namespace

void ReadInterfaces()
{
    InterfaceTable& t = table();
    if (gethostname(t.host_name, sizeof t.host_name - 1) != 0)
        std::strcpy(t.host_name, "Unknown");
    t.host_name[sizeof t.host_name - 1] = 0;
    t.addresses.clear();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        std::vector<char> buffer(4096);
        ifconf conf {};
        conf.ifc_len = static_cast<int>(buffer.size());
        conf.ifc_buf = buffer.data();
        if (ioctl(s, SIOCGIFCONF, &conf) == 0) {
            int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
            for (int i = 0; i < count; ++i) {
                ifreq req;
                std::memcpy(&req, buffer.data() + i * sizeof(ifreq), sizeof req);
                ifreq flags = req;
                if (ioctl(s, SIOCGIFFLAGS, &flags) != 0 || (flags.ifr_flags & IFF_LOOPBACK))
                    continue;
                if (ioctl(s, SIOCGIFADDR, &req) != 0)
                    continue;
                sockaddr_in a;
                std::memcpy(&a, &req.ifr_addr, sizeof a);
                t.addresses.push_back(ntohl(a.sin_addr.s_addr));
            }
        }
        close(s);
    }
    t.default_address = t.addresses.empty() ? 0 : t.addresses.front();
}

SrpcSocket::SrpcSocket(int domain, int type, int protocol)
    : domain_(domain)
    , type_(type)
    , protocol_(protocol)
{
    ensure_table();
    Create();
}

SrpcSocket::SrpcSocket(int descriptor, int domain, int type, int protocol)
    : fd_(descriptor)
    , domain_(domain)
    , type_(type)
    , protocol_(protocol)
{
    if (fd_ >= 0)
        fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

SrpcSocket::~SrpcSocket() { Close(); }

int SrpcSocket::set_result(int r)
{
    result_ = r;
    if (r == -1)
        errno_ = errno;
    return r;
}

int SrpcSocket::Create()
{
    if (fd_ != -1)
        return set_result(0);
    fd_ = socket(domain_, type_ | SOCK_CLOEXEC, protocol_);
    return set_result(fd_ < 0 ? -1 : 0);
}

int SrpcSocket::Close()
{
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        fd_ = -1;
    }
    return 0;
}

int SrpcSocket::SetNonBlocking(bool on)
{
    non_blocking_ = on;
    int flags;
    do
        flags = fcntl(fd_, F_GETFL);
    while (flags < 0 && errno == EINTR);
    if (flags < 0)
        return set_result(-1);
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    int r;
    do
        r = fcntl(fd_, F_SETFL, flags);
    while (r < 0 && errno == EINTR);
    return set_result(r < 0 ? -1 : 0);
}

int SrpcSocket::Bind(uint32_t address, uint16_t port)
{
    sockaddr_in a = make_address(address, port);
    if (type_ == SOCK_STREAM && port != 0) {
        // A fixed client port is bound again by each reconnect: a closed link's TIME_WAIT must not block it.
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    return set_result(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ? -1 : 0);
}

int SrpcSocket::Listen(int backlog) { return set_result(listen(fd_, backlog) < 0 ? -1 : 0); }

int SrpcSocket::Connect(uint32_t address, uint16_t port)
{
    if (type_ != SOCK_STREAM)
        return set_result(-3);
    address_ = make_address(address, port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) < 0)
        return set_result(-1);
    peer_ = address_;
    return set_result(0);
}

SrpcSocket* SrpcSocket::Accept()
{
    sockaddr_in from {};
    socklen_t len = sizeof from;
    int fd;
    do
        fd = accept4(fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        set_result(-1);
        return nullptr;
    }
    SrpcSocket* s = new SrpcSocket(fd, domain_, type_, protocol_);
    s->address_ = from;
    s->peer_ = from;
    set_result(0);
    return s;
}

int SrpcSocket::Send(const void* buffer, int length, int flags, uint32_t address, uint16_t port)
{
    peer_ = address_;
    ssize_t r;
    if (type_ == SOCK_STREAM) {
        do
            r = send(fd_, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
        while (r < 0 && errno == EINTR);
    } else if (type_ == SOCK_DGRAM) {
        if (address != 0)
            peer_ = make_address(address, port);
        do
            r = sendto(fd_, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
        while (r < 0 && errno == EINTR);
    } else {
        return set_result(-3);
    }
    set_result(r < 0 ? -1 : 0);
    return static_cast<int>(r);
}

int SrpcSocket::Receive(void* buffer, int length, int flags, int first_timeout, int next_timeout)
{
    char* p = static_cast<char*>(buffer);
    if (type_ == SOCK_STREAM) {
        int done = 0;
        int timeout = first_timeout;
        for (;;) {
            if (done >= length)
                break;
            if (timeout >= 0 && !WaitReadable(timeout))
                return set_result(-2);
            ssize_t r;
            do
                r = recv(fd_, p + done, static_cast<size_t>(length - done), flags);
            while (r < 0 && errno == EINTR);
            if (r < 0)
                return set_result(-1);
            if (r == 0) {
                set_result(0);
                return 0;
            }
            done += static_cast<int>(r);
            timeout = next_timeout;
            if (next_timeout == 0)
                break;
        }
        peer_ = address_;
        set_result(0);
        return done;
    }
    if (type_ == SOCK_DGRAM) {
        if (first_timeout >= 0 && !WaitReadable(first_timeout))
            return set_result(-2);
        socklen_t len = sizeof peer_;
        ssize_t r;
        do
            r = recvfrom(fd_, p, static_cast<size_t>(length), flags, reinterpret_cast<sockaddr*>(&peer_), &len);
        while (r < 0 && errno == EINTR);
        set_result(r < 0 ? -1 : 0);
        return static_cast<int>(r);
    }
    return set_result(-3);
}

int SrpcSocket::SendBlock(const char* text, int length)
{
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    unsigned char head[2] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    int r = Send(head, 2, 0, 0, 0);
    if (r < 0)
        return -1;
    if (r != 2)
        return set_result(-4);
    if (length == 0)
        return set_result(0);
    r = Send(text, length, 0, 0, 0);
    if (r < 0)
        return -1;
    return set_result(r == length ? 0 : -4);
}

int SrpcSocket::ReceiveBlock(char* buffer, int capacity, int first_timeout, int next_timeout)
{
    unsigned char head[2];
    int r = Receive(head, 2, 0, first_timeout, next_timeout);
    if (r < 0)
        return r;
    if (r != 2)
        return set_result(-4);
    int length = (head[0] << 8) | head[1];
    if (length > capacity)
        return set_result(-4);
    if (length == 0)
        return 0;
    r = Receive(buffer, length, 0, next_timeout, next_timeout);
    if (r < 0)
        return r;
    if (r != length)
        return set_result(-4);
    return length;
}

bool SrpcSocket::WaitReadable(int milliseconds)
{
    pollfd p {fd_, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
    while (r < 0 && errno == EINTR);
    return r != 0;
}

int SrpcSocket::SetBroadcast(bool on)
{
    int value = on ? 1 : 0;
    return set_result(setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0 ? -1 : 0);
}

uint32_t SrpcSocket::LocalAddress()
{
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohl(a.sin_addr.s_addr);
}

uint16_t SrpcSocket::LocalPort()
{
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

uint32_t SrpcSocket::PeerAddress() const { return ntohl(peer_.sin_addr.s_addr); }

uint16_t SrpcSocket::PeerPort() const { return ntohs(peer_.sin_port); }

std::string SrpcSocket::ErrorText() const
{
    switch (result_) {
    case 0:
        return "no errors";
    case -1:
        return "socket: " + ErrnoText(errno_);
    case -2:
        return "timeout";
    case -3:
        return "invalid operation or parameters";
    case -4:
        return "logical error";
    default:
        return "unknown error";
    }
}

std::string IpText(uint32_t a)
{
    return FormatString("%d.%d.%d.%d", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

uint32_t ResolveHost(const char* name)
{
    if (!name || !*name)
        return 0;
    if (std::strcmp(name, "*") == 0)
        return InterfaceAddress(-1);
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
        return 0;
    uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return a;
}

uint32_t ParseAddress(const char* text)
{
    if (text[0] == '*')
        return text[1] ? InterfaceAddress(std::atoi(text + 1)) : InterfaceAddress(-1);
    in_addr_t a = inet_addr(text);
    return a == INADDR_NONE ? 0 : ntohl(a);
}

uint32_t InterfaceAddress(int index)
{
    ensure_table();
    if (index < 0)
        return table().default_address;
    if (static_cast<size_t>(index) < table().addresses.size())
        return table().addresses[static_cast<size_t>(index)];
    return 0;
}

void SetDefaultAddress(uint32_t address)
{
    ensure_table();
    table().default_address = address;
}

int InterfaceCount()
{
    ensure_table();
    return static_cast<int>(table().addresses.size());
}

const char* HostName()
{
    ensure_table();
    return table().host_name;
}

std::string ErrnoText(int number)
{
    char buffer[128];
    return strerror_r(number, buffer, sizeof buffer);
}

int LastErrno() { return errno; }

int64_t MonotonicUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    static const int64_t base = now - now % 1000000;
    return now - base;
}

uint32_t MonotonicMs() { return static_cast<uint32_t>(MonotonicUs() / 1000); }

int64_t EpochMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

namespace {
std::string time_text(int64_t ms, bool utc, const char* layout, const char* join)
{
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm tm;
    if (!(utc ? gmtime_r(&seconds, &tm) != nullptr : hxl_localtime(seconds, &tm)))
        return "INVALID_TIME";
    char buffer[32];
    if (strftime(buffer, sizeof buffer, layout, &tm) == 0)
        return "INVALID_TIME";
    return FormatString(join, buffer, static_cast<int>(ms % 1000));
}
}  // namespace

std::string TimeText(int64_t ms, bool utc) { return time_text(ms, utc, "%m/%d/%Y %H:%M:%S", "%s.%03d"); }

std::string FileTimeText(int64_t ms, bool utc) { return time_text(ms, utc, "%Y_%m_%d__%H_%M_%S", "%s_%03d"); }

std::string DateText()
{
    time_t now = time(nullptr);
    struct tm tm;
    hxl_localtime(now, &tm);
    return FormatString("%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
}

std::string Int64Text(int64_t value) { return FormatString("%lld", static_cast<long long>(value)); }

std::string UInt64Text(uint64_t value) { return FormatString("%llu", static_cast<unsigned long long>(value)); }

std::string HexText(uint32_t value) { return FormatString("%x", value); }

int32_t ToInt(const char* text)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end != 0)
        return static_cast<int32_t>(0x80000000u);
    if (v == 0 && !std::strpbrk(text, "0123456789"))
        return static_cast<int32_t>(0x80000000u);
    return static_cast<int32_t>(v);
}

int64_t ToInt64(const char* text)
{
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != 0)
        return static_cast<int64_t>(0x8000000000000000ull);
    return v;
}

uint32_t HexToUInt(const char* text)
{
    if (!*text)
        return 0xFFFFFFFFu;
    char* end = nullptr;
    long v = std::strtol(text, &end, 16);
    if (*end != 0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

std::string ToUpper(const std::string& text)
{
    std::string r = text;
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string ToLower(const std::string& text)
{
    std::string r = text;
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string TrimLeft(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return text.substr(i);
}

std::string TrimRight(const std::string& text)
{
    size_t n = text.size();
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
        --n;
    return text.substr(0, n);
}

std::string Trim(const std::string& text) { return TrimLeft(TrimRight(text)); }

uint32_t StringHash(const char* text)
{
    uint32_t h = 0;
    for (; *text; ++text)
        h = ((h << 5) | (h >> 27)) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
    return h;
}

}  // namespace VF_Srpc
