// The console terminal: curses on the process's standard input and output, keys posted to the UI.
#include "ui/std_terminal.h"

#include <ncurses.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <term.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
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

namespace KX {

// What the key thread and the UI thread's key reads share; it outlives either side.
struct StdTerminal::KeyState : Monitor {
    KeyState()
        : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~KeyState()
    {
        if (wake_fd >= 0)
            close(wake_fd);
    }
    KeyState(const KeyState&) = delete;
    KeyState& operator=(const KeyState&) = delete;
    // Readable once the terminal ends: the key thread's wait for input needs no time-out.
    const int wake_fd;
    bool running = true;
    bool pending = false;  // a read is queued for the UI thread
    bool posted = false;  // that read posted a key
    bool more = false;  // curses holds further input already read from the descriptor
};

namespace {

constexpr int kReadTimeoutMs = 200;
constexpr unsigned kKeyPauseMs = 60;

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
            wtimeout(stdscr, 0);
            const int key = wgetch(stdscr);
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

const char* StdTerminal::TypeFromEnvironment(const char* term)
{
    if (term == nullptr || *term == '\0')
        return "xterm";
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
    return usable ? term : "xterm";
}

StdTerminal::StdTerminal(const char* name, Keyboard* keypad)
    : name_(name != nullptr ? strdup(name) : nullptr)
    , keypad_(keypad)
    , keys_(std::make_shared<KeyState>())
{
    setbuf(stdout, nullptr);
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (out >= 0 && (output_ = fdopen(out, "w")) == nullptr) {
        close(out);
        output_ = stdout;
    }
    setbuf(output_, nullptr);
    have_modes_ = tcgetattr(fileno(output_), &modes_) == 0;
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
            pollfd fds[2] = {{fileno(stdin), POLLIN, 0}, {keys_->wake_fd, POLLIN, 0}};
            const int ready = poll(fds, keys_->wake_fd >= 0 ? 2 : 1, keys_->wake_fd >= 0 ? -1 : kReadTimeoutMs);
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
