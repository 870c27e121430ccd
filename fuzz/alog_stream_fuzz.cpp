// Fuzz target: what a tool sends to the audio log over TCP (one request byte per ring), after some
// audio has been logged; the log's answers are read to the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "diag/alog.h"
#include "fuzz_support.h"

namespace {

unsigned clock_ms = 1000;
unsigned input_clock() { return clock_ms; }

// The log, and the end of each client's service (the next client is taken only after it).
struct Log {
    ALogImpl log {"127.0.0.1", 0, input_clock};
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    Log()
    {
        log.set_connection_end([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            ended_cv.notify_all();
        });
    }
};

Log* the_log = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    the_log = new Log;
    return 0;
}

// First byte: how many of the following bytes are logged as audio (to each of the three rings, the
// playout and capture ones with a clock step of that many ms first); the rest, at most 2048 bytes,
// is the tool's stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ALogImpl& log = the_log->log;
    log.Clear();
    size_t audio = data[0];
    if (audio > size - 1)
        audio = size - 1;
    clock_ms += static_cast<unsigned>(audio);
    log.LogRtp(data + 1, static_cast<int>(audio));
    log.LogPlayout(data + 1, static_cast<int>(audio));
    log.LogCapture(data + 1, static_cast<int>(audio));
    const uint8_t* stream = data + 1 + audio;
    size_t length = size - 1 - audio;
    if (length > 2048)
        length = 2048;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        std::abort();
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(log.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fuzz::connect_to(fd, &to, sizeof to))
        std::abort();
    {
        std::lock_guard<std::mutex> lock(the_log->mutex);
        the_log->ended = false;
    }
    log.Serve();  // the connection is waiting: taken at once
    // The stream fits the socket's buffer whole; then everything the log answers is read.
    if (!fuzz::write_all(fd, stream, length))
        std::abort();
    ::shutdown(fd, SHUT_WR);
    uint8_t answer[4096];
    size_t answered = 0;
    for (ssize_t n; (n = fuzz::retry_interrupted([&] { return ::recv(fd, answer, sizeof answer, 0); })) > 0;)
        answered += static_cast<size_t>(n);
    ::close(fd);
    // The greeting of ten bytes comes first, whatever follows.
    if (answered < 10)
        std::abort();
    std::unique_lock<std::mutex> lock(the_log->mutex);
    the_log->ended_cv.wait(lock, [] { return the_log->ended; });
    return 0;
}
