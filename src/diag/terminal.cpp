// The debug terminal: raw mode, locked and flushed output, waiting reads, the active terminal.
#include "diag/terminal.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "diag/shell.h"
#include "diag/utm_link.h"
#include "hxl/hxl_assert.h"

TTerminal* TTerminal::active_term_ = nullptr;

namespace {

// Lines of the unit-test manager run through the active terminal's shell.
void run_on_active_shell(const char* line)
{
    if (TTerminal* term = TTerminal::active_or_null())
        term->shell()->execute(line);
}

}  // namespace

TTerminal::TTerminal(FILE* in, FILE* out, std::initializer_list<const Shell_Cmnd*> tables)
    : in_(in)
    , out_(out)
{
    const int fd = ::fileno(in_);
    if (::tcgetattr(fd, &saved_attrs_) == 0) {
        saved_ = true;
        erase_is_bs_ = saved_attrs_.c_cc[VERASE] == 8;
    }
    struct termios raw = saved_attrs_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!saved_ || ::tcsetattr(fd, TCSANOW, &raw) != 0)
        std::printf("Could not set attributes for terminal\n");
    set_active(this);
    shell_ = std::make_unique<Shell>(this, tables);
    utm_set_command_runner(run_on_active_shell);
}

TTerminal::~TTerminal()
{
    shell_.reset();
    if (active_term_ == this) {
        active_term_ = nullptr;
        utm_set_command_runner(nullptr);
    }
    if (saved_)
        ::tcsetattr(::fileno(in_), TCSANOW, &saved_attrs_);
}

TTerminal* TTerminal::active()
{
    HXL_ASSERT(active_term_);
    return active_term_;
}

TTerminal* TTerminal::active_or_null() { return active_term_; }

void TTerminal::set_active(TTerminal* term)
{
    HXL_ASSERT(term);
    active_term_ = term;
}

void TTerminal::printf(const char* format, ...)
{
    HXL_Guard<HXL_Mutex> guard(out_lock_);
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
    std::fflush(out_);
}

int TTerminal::putc(int c)
{
    HXL_Guard<HXL_Mutex> guard(out_lock_);
    const int result = std::fputc(c, out_);
    std::fflush(out_);
    return result;
}

int TTerminal::puts(const char* text)
{
    HXL_Guard<HXL_Mutex> guard(out_lock_);
    const int result = std::fputs(text, out_);
    std::fflush(out_);
    return result;
}

int TTerminal::tgetc()
{
    HXL_Guard<HXL_Mutex> guard(in_lock_);
    const int fd = ::fileno(in_);
    // Characters already buffered by the stream would never wake the descriptor.
    if (fd >= 0 && in_->_IO_read_ptr < in_->_IO_read_end)
        return std::fgetc(in_);
    if (fd < 0 || fd >= FD_SETSIZE) {
        std::printf("TTerminal::tgetc - invalid input file descriptor\n");
        return -1;
    }
    const int wake = wake_fd_ >= 0 && wake_fd_ < FD_SETSIZE ? wake_fd_ : -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    if (wake >= 0)
        FD_SET(wake, &set);
    const int ready = ::select((fd > wake ? fd : wake) + 1, &set, nullptr, nullptr, nullptr);
    if (ready > 0 && FD_ISSET(fd, &set))
        return std::fgetc(in_);
    if (ready > 0 || errno == EINTR) {
        std::printf("TTerminal::tgetc interrupted\n");
        return 0;
    }
    if (errno == EBADF) {
        std::printf("TTerminal::tgetc - invalid input file descriptor\n");
        return -1;
    }
    return 0;
}

int TTerminal::getc() { return std::fgetc(in_); }

bool TTerminal::input_ready()
{
    const int fd = ::fileno(in_);
    if (fd >= 0 && in_->_IO_read_ptr < in_->_IO_read_end)
        return true;
    if (fd < 0 || fd >= FD_SETSIZE)
        return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval zero { };
    return ::select(fd + 1, &set, nullptr, nullptr, &zero) > 0;
}

char* TTerminal::gets(char* buffer, int size)
{
    HXL_Guard<HXL_Mutex> guard(in_lock_);
    return std::fgets(buffer, size, in_);
}
