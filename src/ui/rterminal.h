// The remote debug terminal: the debug shell's pseudo-terminal carried over TCP (after the
// administrator password) or the console, standard error with its history, and the "sh" command.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "hxl/hxl_retry_backoff.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/log_budget.h"
#include "hxl/kx_string.h"
#include "runtime/debug_command.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_thread.h"
#include "runtime/log.h"
#include "ui/terminal.h"

namespace KX {

// The password line a client types before it reaches the shell: bytes in, one line at a time.
// A line ends at CR or LF (an LF right after a CR belongs to the same end); NULs are dropped; a line
// longer than kMax characters never matches. The typed text is wiped once checked.
class LoginLine {
public:
    static constexpr size_t kMax = 128;
    ~LoginLine() { Reset(); }
    // Takes bytes up to the end of the first line; the count taken. ended: whether a line ended.
    size_t Feed(const char* data, size_t length, bool& ended);
    // After a line ended: whether it is the password (the time taken depends on the typed length
    // only; an empty password matches nothing). The line is forgotten.
    bool Check(const char* password);
    // The count of bytes at the start of data that still belong to the last line end (0 or 1).
    size_t SkipLineFeed(const char* data, size_t length);
    void Reset();

private:
    std::string typed_;
    bool cr_ = false;
};

// Wrong passwords per source address and over all of them. Each one makes the next try from that
// address wait (a pause that doubles with every wrong password in a row), and after kLockTries in a row
// the address is locked for kLockMs; a wrong password after that locks it again at once, until
// kForgetMs passed without one. The right password clears the address. On top, all addresses together
// have a budget of kBudget wrong passwords, which grows back by one every kBudgetRefillMs: while it is
// spent no password is checked, so many addresses guess no faster than the budget lets one. At most
// kMaxAddresses are kept: entries whose pause and lock are over and whose last wrong password was
// kForgetMs ago are dropped; when the table is full, a new address takes the place of the oldest one
// that is neither waiting nor locked, and while every one is, the new one's wrong password counts as a
// lock. An address that never guessed wrong is never held back by the table. Times are monotonic
// milliseconds.
class LoginGuard {
public:
    static constexpr size_t kMaxAddresses = 1024;
    static constexpr int kLockTries = 5;
    static constexpr int64_t kFirstPauseMs = 250;
    static constexpr int64_t kLockMs = 300000;
    static constexpr int64_t kForgetMs = 900000;
    static constexpr int kBudget = 5;
    static constexpr int64_t kBudgetRefillMs = 5000;
    enum class Verdict { Allowed, Wait, Locked };

    // May the address try a password now? Wait and Locked set until to the end of the pause or lock.
    Verdict Check(in_addr_t address, int64_t now, int64_t& until);
    // Records a wrong password and takes it from the budget: the moment of the next allowed try from
    // the address; locked tells a lock began.
    int64_t Failed(in_addr_t address, int64_t now, bool& locked, int& in_a_row);
    void Succeeded(in_addr_t address);
    // Whether a password may be checked now: the budget is not spent.
    bool BudgetLeft(int64_t now) const { return BudgetAt() <= now; }
    // When the budget has room for one more wrong password.
    int64_t BudgetAt() const { return budgetFullAt_ - (kBudget - 1) * kBudgetRefillMs; }
    // Whether the address has a wrong password on record.
    bool Known(in_addr_t address) const;
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        in_addr_t address;
        int failures;
        int64_t last;
        int64_t until;
    };
    void forget(int64_t now);
    std::vector<Entry> entries_;
    // The moment the budget is whole again (its theoretical arrival time): each wrong password moves it
    // kBudgetRefillMs on from now or from where it was, whichever is later.
    int64_t budgetFullAt_ = INT64_MIN / 2;
};

// The debug shell's terminal. A work thread copies between the pseudo-terminal's master side and
// the peer: an authenticated TCP client, or else the process's standard input and output. Standard
// error goes through a pipe to the peer (or to the standard error the process started with), and
// its last 500 lines are kept for "tail". The TCP server is off unless enabled; it listens on
// loopback unless the setting names another address, and a client reaches the shell only after it
// typed the administrator password (three wrong tries close the connection; wrong ones slow and lock
// their address, see LoginGuard). Up to kMaxLogins clients, one per address, may be at the password
// prompt at once, each for kPromptMs; a newcomer never closes one of another address (it replaces its
// own address's): while every place is taken it waits in the listening queue, and a prompt at which
// nothing was typed closes kCrowdedPromptMs after it opened, so that addresses that hold prompts without
// typing keep no one else out for long. While the budget of wrong passwords is spent, an address that
// guessed wrong is refused, unchecked, and a password from any other waits its turn. While a client is
// logged in, another connection is refused. The notices of refusals go to the log file only, never to a
// client. Writes to a client never block: what a stalled client cannot take is dropped and counted.
class RTerminal : public Monitor, public Terminal, public KLog {
public:
    static constexpr size_t kHistoryLines = 500;
    static constexpr int kLoginTries = 3;
    static constexpr int kDefaultPort = 8023;
    static constexpr size_t kMaxLogins = 64;
    static constexpr int64_t kPromptMs = 60000;
    static constexpr int64_t kCrowdedPromptMs = 10000;
    static constexpr int64_t kAcceptPauseMs = 10;
    static constexpr int64_t kAcceptPauseMaxMs = 1000;

    RTerminal();
    ~RTerminal() override;

    // Opens the pseudo-terminal, redirects standard error, opens the server when enable is set and
    // starts the work thread "RTerminal". address 0 is the listen-address setting. 0, or -1.
    int Init(int port, in_addr_t address, bool enable);

    FILE* GetInput() override { return stream_; }
    FILE* GetOutput() override { return stream_; }
    const char* GetType() override { return "ansi"; }
    // Stops the work thread, gives standard error back and closes every descriptor.
    void Shutdown() override;
    bool IsCBreak() override { return false; }
    int SetCursorVisibility(int visibility) override { return visibility; }
    // Opens or closes the TCP server at run time; false when opening fails.
    virtual bool EnableSocketConnection(bool enable, int port, in_addr_t address);

    // The last n lines of standard error, each with its newline.
    String tail(size_t n);
    // Sends text to the descriptor with CR LF line ends and keeps its lines in the history; -1 when a
    // write fails.
    int write_terminal(int fd, const char* text);

    // Bytes a stalled client could not take.
    uint64_t dropped() const { return dropped_.load(); }
    // The port the server listens on (0 when off).
    int port();
    // Where the administrator password comes from (default: the general settings).
    static void SetPasswordSource(std::function<String()> source);
    // Where the monotonic milliseconds of pauses and locks come from (default: the steady clock).
    static void SetClockSource(std::function<int64_t()> source);
    // Init leaves standard error as it is (a test program that keeps its own): only the history and
    // the client see what write_terminal is given.
    void LeaveStandardError() { take_stderr_ = false; }
    // The listen-address setting: KX7_RT_ADDRESS names an IPv4 address; loopback without it.
    static in_addr_t listenAddress();
    // Told when a client's password is accepted (true) and when that client
    // leaves (false). Set before Init.
    void SetLoginListener(std::function<void(bool)> listener) { login_listener_ = std::move(listener); }

    void work_loop();

private:
    bool init_server(int port, in_addr_t address);
    void wake();
    void close_client();
    // Hands what waits in the terminal's output and the log pipe to the client (or the standard streams).
    void drain_output();
    // Ends a client's connection so that everything sent reaches it.
    static void close_orderly(int& fd);
    // Takes what waits in the listening queue.
    void accept_client();
    // A connection just accepted: refused, or a new login at the password prompt.
    void take_connection(int fd, in_addr_t address);
    // Whether the descriptor is the client's or a login's connection.
    bool is_connection(int fd) const;
    // A connection at the password prompt.
    struct Login {
        int fd = -1;
        in_addr_t address = 0;
        int tries = 0;
        int64_t retry_at = 0;  // while it waits after a wrong password: when it may try again
        int64_t deadline = 0;  // when it is closed unless logged in
        int64_t opened = 0;  // when it was taken
        bool typed = false;  // a byte came from it
        bool waiting = false;  // a password typed, waiting for the budget
        std::string ahead;  // what came after the waiting password in its read, for the shell
        LoginLine line;
    };
    // Peer descriptor for shell output: the client once logged in, else -1 (standard output).
    int peer() const { return client_ > 0 && authenticated_ ? client_ : -1; }
    // Makes room for a newcomer from the address: its own address's prompt goes.
    void replace_own_login(in_addr_t address);
    void close_login(size_t index);
    // A turn of the logins: pauses and prompt deadlines that passed, passwords whose turn came, input.
    void serve_logins(const std::vector<short>& revents, const std::vector<int>& watched);
    // The earliest moment a login waits for (pause, deadline, budget); 0 for none.
    int64_t next_login_deadline() const;
    // When the prompt closes unless a password gets it in.
    int64_t closes_at(const Login& client) const;
    // A warning that a flood of refusals writes within the log budget, straight into the log file (the
    // standard error the terminal started with), never to a client.
    void refusal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes to a connection without blocking (drop and count the rest) or to another descriptor in full.
    bool send(int fd, const char* data, size_t length);
    // Handles bytes of a client that has not logged in yet; false when the connection is to close.
    bool login(Login& client, const char* data, size_t length);
    // Checks the typed password of the client now; false when the connection is to close.
    bool check_password(Login& client, const char* rest, size_t length);
    bool from_input();
    bool to_shell(const char* data, size_t length);
    // The pause after a wrong password has passed: what was typed meanwhile is dropped, the prompt sent.
    void prompt_again(Login& client);

    FILE* stream_ = nullptr;
    int master_ = -1;
    Thread_Adaptor<RTerminal>* thread_ = nullptr;
    std::atomic<bool> running_ {false};
    bool socket_enabled_ = false;
    int server_ = -1;
    int client_ = -1;
    int saved_stderr_ = -1;
    int pipe_[2] = {-1, -1};
    int wake_ = -1;
    std::list<String> history_;
    HXL_Mutex socket_mutex_;

    bool authenticated_ = false;
    std::function<void(bool)> login_listener_;
    std::vector<std::unique_ptr<Login>> logins_;
    LoginGuard guard_;
    LoginLine line_;  // the logged-in client's last password line end
    LogBudget refusals_ {20, 10000, 1000};
    // While accepting fails for want of descriptors or memory: the pause and the moment the listening
    // queue is looked at again.
    RetryBackoff accept_pause_ {kAcceptPauseMs, kAcceptPauseMaxMs};
    int64_t accept_at_ = 0;
    bool input_ended_ = false;
    bool take_stderr_ = true;
    std::atomic<uint64_t> dropped_ {0};
};

// The child of a running "sh" command, which SIGINT kills instead of quitting the application.
class ShellRunner {
public:
    static ShellRunner* instance();
    std::atomic<pid_t> pid_ {0};
    struct sigaction old_handler_ { };
};

// Runs the command line through /bin/sh with its standard output sent to standard error. The wait
// status, or -1 (null command, no child).
int runShellCommand(const char* command);
// The result code printed after "sh": the exit status, or the signal number (plus 128 with a core
// dump), or 255 when the command could not be run.
int shellResultCode(int status);

// The debug commands of the remote terminal: "sh" and "tail" (a table ended by a row of zeros).
extern const Debug_Command rterminal_commands[];

}  // namespace KX
