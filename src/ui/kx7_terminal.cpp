// The terminal of the embedded run: curses output through a pseudo-terminal onto the text display,
// keys from the keypad.
#include "ui/kx7_terminal.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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

// Runs curses over a pseudo-terminal: the constructor opens the pair, offers the slave side as one
// stdio stream and starts two threads. Bytes written to that stream come out at the master side,
// where output_loop reads them and put feeds them to the ANSI driver. The other way, input_loop
// waits in the driver's GetKey and writes its replies to the master, where curses finds them as
// input. Shutdown ends both loops through running_, the stop event and the driver, and joins them
// before the destructor frees what they use.
void useOwnTerminfo(const char* folder)
{
    setenv("TERMINFO", folder != nullptr ? folder : KX_TERMINFO_DIR, 1);
    // ncurses also searches the folders in TERMINFO_DIRS, so a value inherited from the
    // environment would bring other descriptions in.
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
        // A constructor that throws gets no destructor call, so the driver made above has to be
        // freed here.
        delete ansi_;
        throw;
    }
    // Each step runs only if the one before succeeded. stream_, stop_fd_ and wait_fd_ keep their
    // starting values until their own step, which tells the cleanup below what was opened.
    const char* failure = nullptr;
    if (setRawMode(slave) != 0) {
        failure = "Cannot set slave terminal device to raw mode";
    } else if (setRawMode(master_) != 0) {
        failure = "Cannot set master terminal device to raw mode";
    } else if (fcntl(slave, F_SETFL, O_NONBLOCK) != 0 || (stream_ = fdopen(slave, "r+")) == nullptr) {
        failure = "Cannot open slave terminal stream";
    } else if ((stop_fd_ = eventfd(0, EFD_CLOEXEC)) < 0) {
        failure = "Cannot create the terminal's stop event";
    } else if (!openOutputWait()) {
        failure = "Cannot create the terminal's output wait";
    }
    if (failure != nullptr) {
        // fclose also closes the slave descriptor, so it is closed directly only when no stream
        // took it over.
        if (stream_ != nullptr) {
            fclose(stream_);
            stream_ = nullptr;
        } else {
            ::close(slave);
        }
        ::close(master_);
        for (int fd : {stop_fd_, wait_fd_})
            if (fd >= 0)
                ::close(fd);
        stop_fd_ = wait_fd_ = -1;
        delete ansi_;
        throw KXException(failure);
    }
    setbuf(stream_, nullptr);
    input_thread_ = new Thread_Adaptor<KX7Terminal>(this, &KX7Terminal::input_loop, "KX7TermKeys");
    output_thread_ = new Thread_Adaptor<KX7Terminal>(this, &KX7Terminal::output_loop, "KX7TermScreen");
    // Set before the threads start: both loops test it first and would end at once on false.
    running_ = true;
    input_thread_->start();
    output_thread_->start();
}

KX7Terminal::~KX7Terminal()
{
    // After an explicit Shutdown running_ is false, so the threads are not joined a second time.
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
    if (wait_fd_ >= 0)
        ::close(wait_fd_);
}

bool KX7Terminal::openOutputWait()
{
    // Edge-triggered: the output thread sleeps without asking the pseudo-terminal again. Asking an
    // emptied one makes the kernel wait for the hand-over of the write that woke the thread, a second
    // sleep and wake-up per write.
    wait_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (wait_fd_ < 0)
        return false;
    epoll_event output {};
    output.events = EPOLLIN | EPOLLET;
    output.data.fd = master_;
    epoll_event stop {};
    // Level-triggered, unlike the output: the event's counter is never read back, so it stays
    // readable once Shutdown has written it.
    stop.events = EPOLLIN;
    stop.data.fd = stop_fd_;
    return epoll_ctl(wait_fd_, EPOLL_CTL_ADD, master_, &output) == 0 &&
        epoll_ctl(wait_fd_, EPOLL_CTL_ADD, stop_fd_, &stop) == 0;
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
    // The input thread does not watch stop_fd_; it waits inside GetKey, so the driver has to be
    // stopped before the join.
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
        epoll_event ready[2];
        const int n = epoll_wait(wait_fd_, ready, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Err("Error reading from master terminal device");
            return;
        }
        for (int i = 0; i < n; ++i)
            if (ready[i].data.fd == stop_fd_)
                return;
        // Output that comes after the wake wakes the thread again; what is there now is read up to a
        // short read, which leaves the terminal's input empty.
        for (;;) {
            unsigned char buffer[256];
            const ssize_t got = readRetry(master_, buffer, sizeof buffer);
            put(buffer, got);
            // With 512 bytes waiting, both reads fill the buffer, and the count of 0 after the
            // second prevents a third read with nothing to fetch. A negative count makes put do
            // nothing and ends the loop.
            int left = 0;
            if (got < ssize_t(sizeof buffer) || ioctl(master_, FIONREAD, &left) != 0 || left <= 0)
                break;
        }
    }
}

void KX7Terminal::put(const unsigned char* bytes, ssize_t n)
{
    const bool traced = LogOn(log_level_Diag);
    for (ssize_t i = 0; i < n; ++i) {
        if (traced && std::isprint(bytes[i]))
            Diag("'%c'  %d", bytes[i], bytes[i]);
        else if (traced)
            Diag("'?'  %d", bytes[i]);
        ansi_->Put(bytes[i]);
    }
}

}  // namespace KX
