// The console terminal: curses on the process's standard input and output, keys posted to the UI.
#include "ui/std_terminal.h"

#include <ncurses.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <term.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_time.h"
#include "ui/console_charset.h"
#include "ui/key_map.h"
#include "ui/ui_event.h"
#include "ui/ui_manager_impl.h"
#include "ui/window.h"

namespace KX {

// What the key thread and the UI thread's key reads share; it outlives either side.
struct StdTerminal::KeyState : Monitor {
    KeyState()
        : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , resize_fd(resize_signal())
        , size_fd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0))
    {
    }
    ~KeyState()
    {
        for (int fd : {wake_fd, resize_fd, size_fd})
            if (fd >= 0)
                close(fd);
    }
    // The terminal's size changes as SIGWINCH, which every thread blocks: read here, never handled.
    static int resize_signal()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGWINCH);
        return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    KeyState(const KeyState&) = delete;
    KeyState& operator=(const KeyState&) = delete;
    // Readable once the terminal ends: the key thread's wait for input needs no time-out.
    const int wake_fd;
    // Readable when the terminal's size changed.
    const int resize_fd;
    // The terminal itself, where its size is asked (curses may write into a pipe).
    const int size_fd;
    bool running = true;
    bool pending = false;  // a read is queued for the UI thread
    bool posted = false;  // that read posted a key
    bool more = false;  // curses holds further input already read from the descriptor
};

namespace {

constexpr int kReadTimeoutMs = 200;
constexpr unsigned kKeyPauseMs = 60;
// The phone's display, in characters.
constexpr int kDisplayColumns = 16;
constexpr int kDisplayRows = 3;

// Lets curses take the terminal's new size and draws the display again, on the UI thread.
class ConsoleResize : public NonDispatchEvent {
public:
    explicit ConsoleResize(std::shared_ptr<StdTerminal::KeyState> keys)
        : keys_(std::move(keys))
    {
    }
    void handle() override
    {
        {
            MonitorLock lock(*keys_);
            if (!keys_->running)
                return;
        }
        winsize size {};
        if (stdscr == nullptr || ioctl(keys_->size_fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
            return;
        resizeterm(size.ws_row, size.ws_col);
        const std::string warning = StdTerminal::SizeWarning(keys_->size_fd);
        if (!warning.empty())
            std::fprintf(stderr, "%s\n", warning.c_str());
        if (Screen* screen = UIManagerImpl::instance()->GetScreen()) {
            if (Window* active = screen->getActiveWindow())
                active->refresh(true);
            screen->update();
        }
    }

private:
    std::shared_ptr<StdTerminal::KeyState> keys_;
};

// Reads one key on the UI thread, which alone uses curses, and posts it as a key event.
class ConsoleKeyRead : public NonDispatchEvent {
public:
    explicit ConsoleKeyRead(std::shared_ptr<StdTerminal::KeyState> keys)
        : keys_(std::move(keys))
    {
    }
    ~ConsoleKeyRead() override
    {
        MonitorLock lock(*keys_);
        keys_->pending = false;
        lock.notify_all();
    }
    void handle() override
    {
        bool posted = false, more = false;
        {
            MonitorLock lock(*keys_);
            if (!keys_->running)
                return;  // the terminal has shut down: no key after that
        }
        if (stdscr != nullptr) {
            const int key = StdTerminal::ReadKey();
            if (key != ERR) {
                UIManager::instance()->Post(new KeyEvent(key, BN_NONE), false);
                posted = true;
                const int next = wgetch(stdscr);
                if (next != ERR) {
                    ungetch(next);
                    more = true;
                }
            }
        }
        MonitorLock lock(*keys_);
        keys_->posted = posted;
        keys_->more = more;
    }

private:
    std::shared_ptr<StdTerminal::KeyState> keys_;
};

// Waits on the state's monitor until the deadline or the end of the terminal; false when it ended.
bool pause(StdTerminal::KeyState& keys, unsigned ms)
{
    MonitorLock lock(keys);
    const unsigned until = now_ms() + ms;
    for (int left; keys.running && (left = static_cast<int>(until - now_ms())) > 0;)
        lock.wait(static_cast<unsigned>(left));
    return keys.running;
}

}  // namespace

std::string StdTerminal::SizeWarning(int fd)
{
    winsize size {};
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return "";
    if (size.ws_col >= kDisplayColumns && size.ws_row >= kDisplayRows)
        return "";
    char text[256];
    std::snprintf(text, sizeof text,
        "kx7: the terminal is %u x %u, smaller than the phone's display of %d x %d: the display is cut. Make "
        "the window at least %d columns wide and %d rows high; it is drawn again when it changes.",
        size.ws_col, size.ws_row, kDisplayColumns, kDisplayRows, kDisplayColumns, kDisplayRows);
    return text;
}

int StdTerminal::ReadKey()
{
    wtimeout(stdscr, 0);
    int key = wgetch(stdscr);
    // curses' own notes of a new size (one for each resize it took): the resize event has dealt with them.
    while (key == KEY_RESIZE)
        key = wgetch(stdscr);
    return key;
}

const char* StdTerminal::TypeFromEnvironment(const char* term, std::string* warning)
{
    const char* const advice = ": the console uses xterm's keys and screen, so a key such as Home may arrive as "
                               "digits. Start the phone with your terminal's type, e.g. TERM=xterm-256color ./run";
    if (term == nullptr || *term == '\0') {
        if (warning != nullptr)
            *warning = std::string("kx7: TERM is not set") + advice;
        return "xterm";
    }
    // Looked up without touching the console's settings: the description is read and let go again.
    TERMINAL* previous = cur_term;
    int error = 0;
    bool usable = false;
    if (setupterm(term, STDOUT_FILENO, &error) == OK) {
        const char* address = tigetstr(const_cast<char*>("cup"));
        usable = address != nullptr && address != reinterpret_cast<char*>(-1);
        del_curterm(cur_term);
    }
    set_curterm(previous);
    if (!usable && warning != nullptr)
        *warning = std::string("kx7: TERM=") + term +
            (error == 1 ? " cannot place the cursor" : " is not known to the terminal database") + advice;
    return usable ? term : "xterm";
}

StdTerminal::StdTerminal(const char* name, Keyboard* keypad, const std::string& warning)
    : name_(name != nullptr ? strdup(name) : nullptr)
    , keypad_(keypad)
    , keys_(std::make_shared<KeyState>())
{
    for (const std::string& text : {warning, SizeWarning(keys_->size_fd)})
        if (!text.empty())
            warnings_ += text + "\n";
    setbuf(stdout, nullptr);
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (out >= 0 && (output_ = fdopen(out, "w")) == nullptr) {
        close(out);
        output_ = stdout;
    }
    setbuf(output_, nullptr);
    have_modes_ = tcgetattr(fileno(output_), &modes_) == 0;
    // Said before curses takes the terminal, and again when it gives it back (a terminal with an
    // alternate screen shows the first only after the end); the log keeps them too.
    if (!warnings_.empty()) {
        std::fputs(warnings_.c_str(), output_);
        std::fputs(warnings_.c_str(), stderr);
    }
    thread_ = new Thread_Adaptor<StdTerminal>(this, &StdTerminal::run, "StdTermKeys");
    running_ = true;
    thread_->start();
    if (keypad_ != nullptr) {
        keypad_thread_ = new Thread_Adaptor<StdTerminal>(this, &StdTerminal::run_keypad, "StdTermKeypad");
        keypad_thread_->start();
    }
}

StdTerminal::~StdTerminal()
{
    if (running_)
        Shutdown();
    delete thread_;
    delete keypad_thread_;
    delete output_thread_;
    if (output_ != stdout)
        fclose(output_);
    free(name_);
}

void StdTerminal::Opened()
{
    if (output_ == stdout || output_thread_ != nullptr)
        return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    // curses keeps writing to its descriptor, which becomes the pipe; the terminal is reached from here
    // through a descriptor of its own.
    terminal_fd_ = fcntl(fileno(output_), F_DUPFD_CLOEXEC, 0);
    if (terminal_fd_ < 0 || dup3(ends[1], fileno(output_), O_CLOEXEC) < 0) {
        if (terminal_fd_ >= 0)
            close(terminal_fd_);
        terminal_fd_ = -1;
        close(ends[0]);
        close(ends[1]);
        return;
    }
    close(ends[1]);
    pipe_fd_ = ends[0];
    output_thread_ = new Thread_Adaptor<StdTerminal>(this, &StdTerminal::run_output, "StdTermOutput");
    output_thread_->start();
}

void StdTerminal::run_output()
{
    ConsoleCharset charset(TerminalCodeset());
    char buffer[4096];
    std::string converted;
    for (;;) {
        const ssize_t n = read(pipe_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        converted.clear();
        charset.convert(shown_charset(), buffer, static_cast<size_t>(n), converted);
        for (size_t done = 0; done < converted.size();) {
            const ssize_t w = write(terminal_fd_, converted.data() + done, converted.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;  // the terminal is gone: the rest is read and dropped, curses never blocks
            done += static_cast<size_t>(w);
        }
    }
}

int StdTerminal::SetCursorVisibility(int visibility) { return curs_set(visibility); }

void StdTerminal::Shutdown()
{
    {
        MonitorLock lock(*keys_);
        keys_->running = false;
        running_ = false;
        lock.notify_all();
    }
    const uint64_t one = 1;
    if (keys_->wake_fd >= 0 && write(keys_->wake_fd, &one, sizeof one) < 0) {
        // The counter can't overflow from one write; the key thread also sees the flag.
    }
    thread_->join();
    if (keypad_thread_ != nullptr) {
        keypad_->Wake();
        keypad_thread_->join();
    }
    if (pipe_fd_ >= 0) {
        // The pipe's last writing end goes (curses' descriptor leads to the terminal again): the output
        // thread writes what is left and ends; the terminal gets back the modes it had before curses.
        dup3(terminal_fd_, fileno(output_), O_CLOEXEC);
        output_thread_->join();
        close(pipe_fd_);
        pipe_fd_ = -1;
        if (have_modes_)
            tcsetattr(terminal_fd_, TCSADRAIN, &modes_);
        close(terminal_fd_);
        terminal_fd_ = -1;
    }
    if (!warnings_.empty())
        std::fputs(warnings_.c_str(), output_);
}

void StdTerminal::run_keypad()
{
    KeyMap keymap;
    const std::shared_ptr<KeyState> keys = keys_;
    auto ended = [&keys] {
        MonitorLock lock(*keys);
        return !keys->running;
    };
    while (!ended()) {
        const int key = keypad_->GetKeyUnless(-1, ended);
        if (key < 0)
            continue;
        if (const KeyMapEntry* row = keymap.Find(key)) {
            UIManager::instance()->Post(new KeyEvent(row->code, BN_NONE), false);
            if (!pause(*keys, kKeyPauseMs))
                break;
        }
    }
}

void StdTerminal::run()
{
    bool more = false;
    while (pause(*keys_, 0)) {
        if (!more) {
            // Input or the end of the terminal, whichever comes first: an idle console does not wake.
            pollfd fds[3] = {{fileno(stdin), POLLIN, 0}, {keys_->wake_fd, POLLIN, 0}, {keys_->resize_fd, POLLIN, 0}};
            const int ready = poll(fds, 3, keys_->wake_fd >= 0 ? -1 : kReadTimeoutMs);
            if (ready > 0 && (fds[2].revents & POLLIN) != 0) {
                signalfd_siginfo info;
                while (read(keys_->resize_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) { }
                if (UIManagerImpl::instance()->GetScreen() != nullptr)
                    UIManager::instance()->Post(new ConsoleResize(keys_), false);
            }
            if (ready <= 0 || fds[0].revents == 0)
                continue;
            const pollfd& input = fds[0];
            if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Nothing more will come from this console; only the end of the terminal is waited for.
                if (!(input.revents & POLLIN)) {
                    MonitorLock lock(*keys_);
                    while (keys_->running)
                        lock.wait(0);
                    break;
                }
            }
        }
        // Until the UI thread has opened the screen the input stays where it is.
        if (UIManagerImpl::instance()->GetScreen() == nullptr) {
            pause(*keys_, kReadTimeoutMs);
            continue;
        }
        {
            MonitorLock lock(*keys_);
            keys_->pending = true;
            keys_->posted = false;
        }
        UIManager::instance()->Post(new ConsoleKeyRead(keys_), false);
        bool posted;
        {
            MonitorLock lock(*keys_);
            while (keys_->pending && keys_->running)
                lock.wait(kReadTimeoutMs);
            if (!keys_->running)
                break;
            posted = keys_->posted;
            more = keys_->more;
        }
        // Readable input that gave no key (its end, or half a sequence) is looked at again after a
        // read time-out, not at once.
        if (!pause(*keys_, posted ? kKeyPauseMs : kReadTimeoutMs))
            break;
    }
}

}  // namespace KX
