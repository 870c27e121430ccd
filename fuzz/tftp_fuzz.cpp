// Fuzz target: a TFTP server's datagrams as the client's transfers take them. The first byte chooses
// the transfer: bits 0-1 a download into memory or into a file, an upload from memory or from a file;
// bit 2 the fast mode; bit 3 a size limit of 1,000 bytes. The rest is a list of datagrams, each a
// 2-byte length and its bytes; a loopback peer sends one after each packet of the client, from a
// transfer id of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "net/tftp_client.h"

namespace {

int loopback_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    return fd;
}

bool receive(int fd, sockaddr_in& from, int timeout_ms)
{
    if (fuzz::poll_until(fd, POLLIN, timeout_ms) != 1)
        return false;
    unsigned char buffer[1024];
    socklen_t length = sizeof(from);
    return fuzz::retry_interrupted([&] {
        return ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    }) >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size == 0)
        return 0;
    const unsigned mode = data[0];
    ++data;
    --size;
    std::vector<std::vector<uint8_t>> datagrams;
    for (size_t at = 0; at + 2 <= size && datagrams.size() < 64;) {
        const size_t n = std::min<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        datagrams.emplace_back(data + at + 2, data + at + 2 + n);
        at += 2 + n;
    }
    const int listen = loopback_socket();
    sockaddr_in server {};
    socklen_t length = sizeof(server);
    ::getsockname(listen, reinterpret_cast<sockaddr*>(&server), &length);
    std::thread peer([&] {
        sockaddr_in client {};
        if (!receive(listen, client, 2000))
            return;
        const int tid = loopback_socket();
        for (const auto& d : datagrams) {
            ::sendto(tid, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof(client));
            if (!receive(tid, client, 50))
                break;
        }
        ::close(tid);
    });
    {
        TFTPClient client("127.0.0.1", nullptr, nullptr, 0, ntohs(server.sin_port));
        client.set_receive_timeout(5);
        client.set_transfer_time_limit(500);
        if (mode & 8)
            client.set_size_limit(1000);
        const bool fast = mode & 4;
        // An upload's file: three blocks, the last one short.
        static const std::vector<uint8_t> upload(1100, 'u');
        const int file = (mode & 3) == 1 || (mode & 3) == 3 ? ::memfd_create("tftp", MFD_CLOEXEC) : -1;
        switch (mode & 3) {
        case 0: {
            char* buffer = nullptr;
            client.get("fuzz.cfg", &buffer, fast);
            std::free(buffer);
            break;
        }
        case 1:
            client.get("fuzz.cfg", file, fast);
            break;
        case 2:
            client.put("fuzz.log", upload.data(), static_cast<unsigned>(upload.size()));
            break;
        default:
            if (fuzz::write_all(file, upload.data(), upload.size(), false) && ::lseek(file, 0, SEEK_SET) == 0)
                client.put("fuzz.log", file);
            break;
        }
        // The server's error code, as the callers log it.
        (void)std::strlen(client.error_text());
        if (file >= 0)
            ::close(file);
    }
    peer.join();
    ::close(listen);
    return 0;
}
