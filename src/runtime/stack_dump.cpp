// Stack dump of the calling thread: to the program-wide log, or straight to a descriptor.
#include "runtime/stack_dump.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "runtime/log.h"

namespace {

// Keeps a dump that faults inside itself from starting another.
volatile sig_atomic_t dump_running = 0;

// Uses the bare system call, as it also runs inside signal handlers. A short write continues with
// the rest: 10 of 34 bytes written leaves 24.
void write_text(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        // An error or a write of nothing drops the remaining text, so the loop cannot spin.
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

class Log_Sink : public Stack_Dump_Sink {
public:
    void line(const char* text) override { global_log_error(text); }
    void frame(void* address) override
    {
        char** symbols = ::backtrace_symbols(&address, 1);
        if (!symbols)
            return;
        global_log_error(symbols[0]);
        // The array and its strings are one allocated block, so a single free after the logging is
        // enough.
        std::free(symbols);
    }
};

class Fd_Sink : public Stack_Dump_Sink {
public:
    explicit Fd_Sink(int fd)
        : fd_(fd)
    {
    }
    void line(const char* text) override
    {
        write_text(fd_, text);
        write_text(fd_, "\n");
    }
    // This variant does not allocate and ends each frame with its own newline.
    void frame(void* address) override { ::backtrace_symbols_fd(&address, 1, fd_); }

private:
    int fd_;
};

}  // namespace

void stack_dump_to(Stack_Dump_Sink& sink)
{
    // The notice bypasses the sink, whose own code may be what started the second dump.
    if (dump_running) {
        write_text(STDOUT_FILENO, "Recurcive stack dump call\n");
        return;
    }
    dump_running = 1;
    void* frames[20];
    const int count = ::backtrace(frames, 20);
    sink.line("========= stackdump start ========");
    // Entry 0 lies in this function, so 20 captured addresses give at most 19 frames.
    for (int i = 1; i < count; ++i)
        sink.frame(frames[i]);
    sink.line("========= stackdump end   ========");
    dump_running = 0;
}

void stack_dump()
{
    Log_Sink sink;
    stack_dump_to(sink);
}

void stack_dump_to_fd(int fd)
{
    Fd_Sink sink(fd);
    stack_dump_to(sink);
}
