// Fuzz target: an HTTP server's reply as the client's download reads it from its socket (status line,
// headers, body, a reply cut short or longer than the limit), then what the debug terminal's two
// commands do with the body: "list files" reads it as a directory listing, the ring tone command
// checks it as a sound. The first byte chooses the command and the listing's extension; the rest is
// what a loopback server sends once it has read the request, before it closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "net/http_client.h"
#include "net/net_wait_clock.h"

namespace {

// The clients' clock: a wait cut short by a signal goes on, and the one-second pause between two looks
// at a running download is a millisecond, so that an input takes about as long as its reply.
class Fuzz_Clock : public NetWaitClock {
public:
    int wait_fd(int fd, short events, int ms) override
    {
        const int ready = fuzz::poll_until(fd, events, ms < 0 ? 0 : ms);
        return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
    }
    void pause(int ms) override { NetWaitClock::pause(ms > 1 ? 1 : ms); }
};

struct Discard : HttpCommandOutput {
    void write(const char*) override { }
};

struct Any_Sound : HttpRingToneSink {
    bool CheckFormat(const unsigned char* data, int size) override { return size > 0 && data[0] != 0; }
    bool SetRingType(int, int, const unsigned char*, int) override { return true; }
};

struct Server {
    int fd = -1;
    unsigned short port = 0;

    Server()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        ::listen(fd, 4);
        socklen_t n = sizeof sin;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &n);
        port = ntohs(sin.sin_port);
    }

    // Takes one connection, reads the request up to its empty line, sends the reply and closes.
    void serve(const std::string& reply)
    {
        if (fuzz::poll_until(fd, POLLIN, 5000) != 1)
            return;
        const int c = fuzz::retry_interrupted([this] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
        if (c < 0)
            return;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && fuzz::poll_until(c, POLLIN, 5000) == 1) {
            const ssize_t n = fuzz::retry_interrupted([&] { return ::read(c, buffer, sizeof buffer); });
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        // The client may close before it has read everything.
        (void)fuzz::write_all(c, reply.data(), reply.size());
        ::close(c);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    static Fuzz_Clock clock;
    static Server server;
    NetWaitClock::install(&clock);
    if (size == 0)
        return 0;
    static const char* const extensions[] = {"wav", "cfg", "", "x"};
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/tones/";
    std::thread peer([&] { server.serve(reply); });
    Discard out;
    if (data[0] & 4) {
        Any_Sound sound;
        http_set_ring_tone(out, sound, url.c_str());
    } else {
        http_list_files(out, url.c_str(), extensions[data[0] % 4]);
    }
    peer.join();
    return 0;
}
