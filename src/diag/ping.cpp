// Ping self test and the incoming call block.
#include "diag/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "board/board_ports.h"
#include "hxl/kx_string.h"
#include "runtime/kx_locale.h"
#include "sip/session_manager.h"

namespace {

std::mutex block_mutex;
int block_count = 0;

// The process-wide request counter: never reset between tests.
std::atomic<uint16_t> ping_sequence {0};

constexpr int kMaxRequests = 99;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
        p[3];
}

bool is_stop_key(int key) { return key == 274 || key == 27 || key == 13; }

}  // namespace

block_incoming_calls::block_incoming_calls()
{
    std::lock_guard<std::mutex> lock(block_mutex);
    if (block_count++ == 0)
        if (KXSessionManager* manager = KXSessionManager::current())
            manager->BlockCalls();
}

void block_incoming_calls::unblock_incoming_calls()
{
    std::lock_guard<std::mutex> lock(block_mutex);
    if (--block_count == 0)
        if (KXSessionManager* manager = KXSessionManager::current())
            manager->UnblockCalls();
}

int block_incoming_calls::active()
{
    std::lock_guard<std::mutex> lock(block_mutex);
    return block_count;
}

uint16_t ping_checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += get16(data + i);
    return static_cast<uint16_t>(~(sum % 65535));
}

uint32_t ping_us_to_ms(uint32_t us) { return static_cast<uint32_t>((static_cast<uint64_t>(us) + 999) / 1000); }

uint32_t ping_now_us()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void ping_build_request(uint8_t* out, uint16_t id, uint16_t sequence, uint32_t send_us)
{
    memset(out, 0, kPingRequestSize);
    out[0] = kEchoRequest;
    out[1] = 0;
    put16(out + 4, id);
    put16(out + 6, sequence);
    out[8] = static_cast<uint8_t>(send_us >> 24);
    out[9] = static_cast<uint8_t>(send_us >> 16);
    out[10] = static_cast<uint8_t>(send_us >> 8);
    out[11] = static_cast<uint8_t>(send_us);
    for (int i = 16; i < 32; ++i)
        out[i] = static_cast<uint8_t>(i - 8);
    put16(out + 2, ping_checksum(out, kPingRequestSize));
}

bool ping_parse_reply(const uint8_t* datagram, size_t size, uint32_t source, uint32_t target, uint16_t id,
    uint16_t sequence, uint32_t* send_us)
{
    if (source != target || size < 20)
        return false;
    const size_t header = static_cast<size_t>(datagram[0] & 0x0F) * 4;
    if (header < 20 || size < header + 12)
        return false;
    const uint8_t* icmp = datagram + header;
    if (icmp[0] != kEchoReply || get16(icmp + 4) != id || get16(icmp + 6) != sequence)
        return false;
    *send_us = get32(icmp + 8);
    return true;
}

namespace {

// The conversions of a format ("%d", "%02d", ...), in order.
std::string conversions(const char* format)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        const char* q = p + 1;
        while (*q && !strchr("diouxXcsfgeEp%", *q))
            ++q;
        out.append(p, static_cast<size_t>(q - p + (*q ? 1 : 0)));
        if (!*q)
            break;
        p = q;
    }
    return out;
}

// The translated format when it takes the same arguments as the original, else the original.
KX::String translated_format(const char* format)
{
    KX::String text = KX::i18n(format);
    return conversions(text.c_str()) == conversions(format) ? text : KX::String(format);
}

}  // namespace

void ping_show_error(int code, const char* host, KX::SelfTestUI* ui)
{
    ui->clear(0);
    ui->print(0, 0, "%s", KX::i18n("Ping").c_str());
    if (code == 0)
        ui->print(0, 1, "%s", KX::i18n("Unknown host").c_str());
    else
        ui->print(0, 1, translated_format("Error %d").c_str(), code);
    ui->print(0, 2, "%s", host);
}

namespace {

// Resolves the host text to an IPv4 address (network order); the error code otherwise.
int ping_resolve(KX::SelfTestUI* ui, const char* host, in_addr* address)
{
    if (inet_pton(AF_INET, host, address) == 1)
        return -1;
    ui->print(0, 0, "%s", KX::i18n("Ping").c_str());
    ui->print(0, 1, "%s", KX::i18n("Resolving").c_str());
    ui->print(0, 2, "%s", host);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return 0;
    int result = 3;
    if (found->ai_family == AF_INET) {
        *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        result = -1;
    }
    freeaddrinfo(found);
    return result;
}

// Waits until the reply to the request arrives or its deadline passes; the reply time in µs or -1.
int64_t ping_wait_reply(
    int fd, in_addr target, uint16_t id, uint16_t sequence, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd p {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        uint8_t buffer[160];
        sockaddr_in from {};
        socklen_t from_size = sizeof from;
        const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got <= 0)
            continue;
        uint32_t send_us = 0;
        if (ping_parse_reply(
                buffer, static_cast<size_t>(got), from.sin_addr.s_addr, target.s_addr, id, sequence, &send_us))
            return static_cast<int64_t>(static_cast<uint32_t>(ping_now_us() - send_us));
    }
}

// The series of requests; an error code, or -1 when it ran to its end.
int ping_series(KX::SelfTestUI* ui, int fd, in_addr target)
{
    const uint16_t id = static_cast<uint16_t>(getpid() & 0xFFFF);
    char shown[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &target, shown, sizeof shown);
    ui->print(0, 0, "%s%s", "\x8A", shown);
    const auto start = std::chrono::steady_clock::now();
    int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    int64_t sum = 0;
    int received = 0, sent = 0;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    for (int i = 0; i < kMaxRequests; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        ui->print(0, 1, translated_format("%02d:             ").c_str(), i + 1);
        const uint16_t sequence = ping_sequence.fetch_add(1);
        const auto sent_at = std::chrono::steady_clock::now();
        uint8_t request[kPingRequestSize];
        ping_build_request(request, id, sequence, ping_now_us());
        const ssize_t put = sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (put != static_cast<ssize_t>(sizeof request))
            return 4;
        ++sent;
        const int64_t us = ping_wait_reply(fd, target, id, sequence, sent_at + std::chrono::seconds(1));
        if (us >= 0) {
            const int32_t t = static_cast<int32_t>(us);
            minimum = std::min(minimum, t);
            maximum = std::max(maximum, t);
            sum += t;
            ++received;
            ui->print(4, 1, translated_format("reply = %3d ms").c_str(),
                static_cast<int>(ping_us_to_ms(static_cast<uint32_t>(t))));
            ui->print(0, 2, translated_format("%03d / %03d / %03d").c_str(),
                static_cast<int>(ping_us_to_ms(static_cast<uint32_t>(minimum))),
                static_cast<int>(ping_us_to_ms(static_cast<uint32_t>(sum / received))),
                static_cast<int>(ping_us_to_ms(static_cast<uint32_t>(maximum))));
        } else {
            ui->print(4, 1, "%s", KX::i18n(" time-out      ").c_str());
        }
        if (is_stop_key(ui->getKey(200)))
            break;
    }
    ui->print(0, 1, translated_format("Sent %2d. Rcvd %2d").c_str(), sent, received);
    return -1;
}

}  // namespace

void ping_run(KX::SelfTestUI* ui, const char* host)
{
    block_incoming_calls block;
    ui->clear(0);
    in_addr target {};
    int error = ping_resolve(ui, host, &target);
    int fd = -1;
    if (error < 0) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0)
            error = 2;
        else
            error = ping_series(ui, fd, target);
    }
    if (error >= 0)
        ping_show_error(error, host, ui);
    ui->getKey(-1);
    if (fd >= 0)
        close(fd);
}
