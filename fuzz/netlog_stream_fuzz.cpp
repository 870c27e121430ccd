// Fuzz target: what a tool sends to the network log over TCP (read in pieces of up to 512 bytes; a
// piece starting with Ctrl-C ends the session), while the log sends it a queued line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "diag/netlog.h"
#include "fuzz_support.h"

namespace {

int port = 0;

// A free loopback port, for the log to listen on.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        std::abort();
    ::close(fd);
    return ntohs(local.sin_port);
}

// A tool connected to the log; the server may not listen yet when the program starts.
int connect_tool()
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            std::abort();
        if (fuzz::connect_to(fd, &to, sizeof to))
            return fd;
        ::close(fd);
        ::usleep(10000);
    }
    std::abort();  // no network log server
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    NetLog_Debug_Device* device = netlog_create_device("netlog");
    port = free_port();
    device->set_listen_address("127.0.0.1", port);
    device->enable(true);
    device->start();
    return 0;
}

// The input, at most 4096 bytes, is the tool's stream; then it stops sending and reads to the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        size = 4096;
    netlog_device()->printf("a line for the tool\n");
    const int fd = connect_tool();
    // The log may end the session early (Ctrl-C) or turn a second tool away: a refused send is fine.
    if (size > 0)
        (void)fuzz::write_all(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    uint8_t answer[4096];
    while (fuzz::retry_interrupted([&] { return ::recv(fd, answer, sizeof answer, 0); }) > 0) { }
    ::close(fd);
    return 0;
}
