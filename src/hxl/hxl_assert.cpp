// Assertion report, stack trace printer and the library's error print.
#include "hxl/hxl_assert.h"

#include <unistd.h>
#include <unwind.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "hxl/hxl_format.h"

namespace {

// Carries the descriptor to write_frame through the single void pointer that the unwinder hands to
// its callback.
struct Trace_State {
    int fd;
};

_Unwind_Reason_Code write_frame(_Unwind_Context* context, void* arg)
{
    const auto* state = static_cast<Trace_State*>(arg);
    char line[32];
    unsigned n = hxl_snprintf(line, sizeof line, "0x%08lx\n", static_cast<unsigned long>(_Unwind_GetIP(context)));
    // Keeps the write inside the buffer if the returned length exceeds it. A 64-bit address needs
    // 19 characters: "0x", 16 digits and the newline.
    if (n >= sizeof line)
        n = sizeof line - 1;
    ssize_t written = ::write(state->fd, line, n);
    (void)written;
    // This code tells the unwinder to go on to the next frame.
    return _URC_NO_REASON;
}

// The unwinder loads its tables on first use; doing that at start keeps a later trace from
// a signal handler free of that work.
const bool unwinder_ready = [] {
    _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_NO_REASON; }, nullptr);
    return true;
}();

}  // namespace

void hxl_break() { }

void hxl_write_stack_trace(int fd)
{
    (void)unwinder_ready;
    // The state can live on the stack because the walk calls write_frame for the frames before it
    // returns.
    Trace_State state {fd};
    _Unwind_Backtrace(write_frame, &state);
}

void hxl_print_stack_trace()
{
    ::flockfile(stderr);
    std::fputs("Stack trace:\n", stderr);
    // The frames bypass stdio, so the heading must leave the stream buffer first or it could
    // appear after them.
    std::fflush(stderr);
    hxl_write_stack_trace(::fileno(stderr));
    std::fputs("--------------------------------------------------------------------------------\n", stderr);
    std::fflush(stderr);
    ::funlockfile(stderr);
}

int assertion_failed(const char* file, int line, const char* condition)
{
    // Colour codes are used only on a terminal. Elsewhere the strings are empty, so one format
    // serves both cases.
    const bool tty = ::isatty(::fileno(stderr));
    const char* label = tty ? "\033[01;31m" : "";
    const char* value = tty ? "\033[01;33m" : "";
    const char* reset = tty ? "\033[0m" : "";

    ::flockfile(stderr);
    // The condition is passed as an argument, never as the format, so percent signs in it print
    // unchanged.
    hxl_fprintf(stderr, "%sAssertion failed:\nline %s%d%s, file %s'%s'%s\nCondition: %s'%s'%s\n", label, value, line,
        label, value, file, label, value, condition, reset);
    hxl_fprintf(stderr, "%s", reset);
    std::fflush(stderr);
    hxl_write_stack_trace(::fileno(stderr));
    ::funlockfile(stderr);
    std::abort();
}

void hxl_eprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    hxl_vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
