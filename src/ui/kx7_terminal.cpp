// The terminal of the embedded run: curses output through a pseudo-terminal onto the text display,
// keys from the keypad.
#include "ui/kx7_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>

#include "hxl/hxl_assert.h"
#include "runtime/kx_exception.h"
#include "runtime/process_utils.h"
#include "ui/ansi_driver.h"
#include "ui/terminal_log.h"
#include "ui/terminal_utils.h"

namespace KX {

void useOwnTerminfo(const char* folder)
{
    setenv("TERMINFO", folder != nullptr ? folder : KX_TERMINFO_DIR, 1);
    unsetenv("TERMINFO_DIRS");
}

Display* GetDisplay()
{
    if (lcd_display == nullptr)
        lcd_display = create_display(false);
    return lcd_display;
}

KX7Terminal::KX7Terminal(const char* name)
    : KX7Terminal(name, nullptr, nullptr)
{
}

KX7Terminal::KX7Terminal(const char* name, Keyboard* keyboard, Display* display)
    : KLog(termDebugGroup())
    , name_(name)
{
    HXL_ASSERT(name != NULL);
    useOwnTerminfo();
    display_ = display != nullptr ? display : GetDisplay();
    ansi_ = new AnsiDriver(name, keyboard != nullptr ? keyboard : GetKeyboard(), display_);
    int slave = -1;
    try {
        openPty(master_, slave);
    } catch (...) {
        delete ansi_;
        throw;
    }
    const char* failure = nullptr;
    if (setRawMode(slave) != 0) {
        failure = "Cannot set slave terminal device to raw mode";
    } else if (setRawMode(master_) != 0) {
        failure = "Cannot set master terminal device to raw mode";
    } else if (fcntl(slave, F_SETFL, O_NONBLOCK) != 0 || (stream_ = fdopen(slave, "r+")) == nullptr) {
        failure = "Cannot open slave terminal stream";
    } else if ((stop_fd_ = eventfd(0, EFD_CLOEXEC)) < 0) {
        failure = "Cannot create the terminal's stop event";
    }
    if (failure != nullptr) {
        if (stream_ != nullptr) {
            fclose(stream_);
            stream_ = nullptr;
        } else {
            ::close(slave);
        }
        ::close(master_);
        delete ansi_;
        throw KXException(failure);
    }
    setbuf(stream_, nullptr);
    input_thread_ = new Thread_Adaptor<KX7Terminal>(this, &KX7Terminal::input_loop, "KX7TermKeys");
    output_thread_ = new Thread_Adaptor<KX7Terminal>(this, &KX7Terminal::output_loop, "KX7TermScreen");
    running_ = true;
    input_thread_->start();
    output_thread_->start();
}

KX7Terminal::~KX7Terminal()
{
    if (running_)
        Shutdown();
    delete input_thread_;
    delete output_thread_;
    delete ansi_;
    if (stream_ != nullptr)
        fclose(stream_);
    if (master_ >= 0)
        ::close(master_);
    if (stop_fd_ >= 0)
        ::close(stop_fd_);
}

int KX7Terminal::SetCursorVisibility(int visibility) { return display_->SetCursorMode(visibility != 0 ? 1 : 0); }

void KX7Terminal::Shutdown()
{
    Diag("shutdown begin");
    display_->Clear();
    running_ = false;
    const uint64_t one = 1;
    const ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
    (void)ignored;
    ansi_->Stop();
    input_thread_->join();
    output_thread_->join();
    Diag("shutdown end");
}

void KX7Terminal::input_loop()
{
    while (running_) {
        String reply;
        if (ansi_->GetKey(reply, -1) > 0)
            (void)writeAll(master_, reply.c_str(), reply.length());
    }
}

void KX7Terminal::output_loop()
{
    while (running_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            Err("Error reading from master terminal device");
            return;
        }
        if (fds[1].revents != 0)
            return;
        unsigned char buffer[256];
        const ssize_t n = readRetry(master_, buffer, sizeof buffer);
        const bool traced = LogOn(log_level_Diag);
        for (ssize_t i = 0; i < n; ++i) {
            if (traced && std::isprint(buffer[i]))
                Diag("'%c'  %d", buffer[i], buffer[i]);
            else if (traced)
                Diag("'?'  %d", buffer[i]);
            ansi_->Put(buffer[i]);
        }
    }
}

}  // namespace KX
