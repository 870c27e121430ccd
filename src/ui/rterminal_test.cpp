// Remote debug terminal: password before the shell, three tries, a stalled client, the error history,
// the server's switch and address, and the "sh" command's result codes.
#include "ui/rterminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_time.h"
#include "runtime/runtime_test_library.h"

namespace {

constexpr char kPassword[] = "s3cret!";

// A TCP client of the terminal.
class Client {
public:
    // wait false: the connection is only begun (see established).
    explicit Client(int port, in_addr_t source = 0, bool wait = true)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
        if (source != 0) {
            sockaddr_in from {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(source);
            (void)!bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || (!wait && errno == EINPROGRESS);
    }
    // True when the connection is made (the terminal's listening queue took it) before the deadline.
    bool established(unsigned deadline)
    {
        pollfd p {fd_, POLLOUT, 0};
        int error = -1;
        socklen_t size = sizeof error;
        return connected_ && static_cast<int>(deadline - now_ms()) > 0 &&
            poll(&p, 1, static_cast<int>(deadline - now_ms())) == 1 &&
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // Ends the connection with a reset, as a peer that goes away at once does.
    void reset()
    {
        const linger hard {1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd_);
        fd_ = -1;
    }
    ~Client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& text)
    {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    // Reads until the text has arrived (true), the connection ended or 10 s passed.
    bool read_until(const std::string& text)
    {
        const unsigned until = now_ms() + 10000;
        while (received.find(text) == std::string::npos) {
            if (!read_some(static_cast<int>(until - now_ms())))
                return false;
        }
        return true;
    }
    // True when the server ends the connection within 10 s.
    bool closed()
    {
        const unsigned until = now_ms() + 10000;
        while (static_cast<int>(until - now_ms()) > 0)
            if (!read_some(static_cast<int>(until - now_ms())) && ended_)
                return true;
        return false;
    }
    std::string received;

private:
    bool read_some(int ms)
    {
        if (ms <= 0)
            return false;
        pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        received.append(buffer, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    bool connected_ = false;
    bool ended_ = false;
};

// Standard error turned into a file of the test while the object lives: the log file a terminal
// started then keeps.
class LogFile {
public:
    LogFile()
        : path_(folder_.path() + "/kx7.log")
        , saved_(dup(STDERR_FILENO))
    {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~LogFile()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    std::string text() const
    {
        std::ifstream file(path_);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    Test_Folder folder_ {"rterminal_log"};
    std::string path_;
    int saved_;
};

// Stands in for the debug shell on the terminal's slave side: runs each line with the terminal's
// command table and keeps every byte it was given.
class TestShell {
public:
    explicit TestShell(KX::RTerminal* terminal)
        : fd_(fileno(terminal->GetInput()))
        , stop_(eventfd(0, 0))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~TestShell()
    {
        const uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        close(stop_);
    }
    std::string input()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return input_;
    }
    // Waits up to 10 s until the shell has been given exactly this text.
    bool has(const std::string& text)
    {
        for (int i = 0; i < 500 && input() != text; ++i)
            poll(nullptr, 0, 20);
        return input() == text;
    }

private:
    struct Output : KX::Command_Output {
        int fd;
        void write(const char* text) override { (void)!::write(fd, text, strlen(text)); }
    };
    void run()
    {
        std::string line;
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
                return;
            char c;
            if (read(fd_, &c, 1) != 1)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                input_ += c;
            }
            if (c != '\r' && c != '\n') {
                line += c;
                continue;
            }
            std::vector<std::string> words;
            for (size_t i = 0; i < line.size();) {
                const size_t end = std::min(line.find(' ', i), line.size());
                if (end > i)
                    words.push_back(line.substr(i, end - i));
                i = end + 1;
            }
            line.clear();
            if (words.empty())
                continue;
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            for (const KX::Debug_Command* row = KX::rterminal_commands; row->name; ++row) {
                if (words[0] != row->name)
                    continue;
                Output out;
                out.fd = fd_;
                row->handler(static_cast<int>(argv.size()), argv.data(), out);
            }
        }
    }
    int fd_;
    int stop_;
    std::mutex mutex_;
    std::string input_;
    std::thread thread_;
};

class RemoteTerminal : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        unsetenv("KX7_RT_ADDRESS");
        KX::RTerminal::SetPasswordSource([] { return KX::String(kPassword); });
        rt = HXL_Singleton<KX::RTerminal>::instance();
        rt->SetLoginListener([this](bool in) {
            std::lock_guard<std::mutex> lock(logins_mutex_);
            logins_ += in ? '+' : '-';
        });
        log_ = std::make_unique<LogFile>();
        ASSERT_EQ(rt->Init(0, 0, true), 0);
        port = rt->port();
        ASSERT_GT(port, 0);
        shell = std::make_unique<TestShell>(rt);
    }
    void TearDown() override
    {
        shell.reset();
        rt->Shutdown();
        log_.reset();
        rt->SetLoginListener(nullptr);
        KX::RTerminal::SetPasswordSource(nullptr);
        Runtime_Test::TearDown();
    }
    std::unique_ptr<Client> login()
    {
        auto c = std::make_unique<Client>(port);
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->read_until("Password: "));
        c->send(std::string(kPassword) + "\r\n");
        return c;
    }
    // The login listener's calls so far: '+' accepted, '-' that client left.
    std::string logins()
    {
        std::lock_guard<std::mutex> lock(logins_mutex_);
        return logins_;
    }
    KX::RTerminal* rt = nullptr;
    int port = 0;
    std::unique_ptr<TestShell> shell;
    std::unique_ptr<LogFile> log_;

private:
    std::mutex logins_mutex_;
    std::string logins_;
};

TEST_F(RemoteTerminal, PasswordFirstThenTheShellAndTheErrorHistory)
{
    auto c = login();
    c->send("tail 0\r");
    EXPECT_TRUE(shell->has("tail 0\n"));
    // Two lines written to standard error in one write reach the client with CR LF each.
    const char lines[] = "first line\nsecond line\n";
    ASSERT_EQ(write(STDERR_FILENO, lines, sizeof lines - 1), ssize_t(sizeof lines - 1));
    EXPECT_TRUE(c->read_until("first line\r\nsecond line\r\n"));
    c->received.clear();
    c->send("tail 2\r\n");
    EXPECT_TRUE(c->read_until("first line\r\nsecond line\r\n"));
    EXPECT_STREQ(rt->tail(2).c_str(), "first line\nsecond line\n");
}

// Lines written just before the shutdown still reach the logged-in client before the connection ends.
TEST_F(RemoteTerminal, ShutdownHandsTheLastLinesToTheClient)
{
    auto c = login();
    for (int i = 0; i < 500 && logins().empty(); ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(logins(), "+");
    for (int i = 0; i < 200; ++i) {
        const std::string line = "last line " + std::to_string(i) + "\n";
        ASSERT_EQ(write(STDERR_FILENO, line.data(), line.size()), ssize_t(line.size()));
    }
    rt->Shutdown();
    EXPECT_TRUE(c->closed());
    size_t at = 0;
    for (int i = 0; i < 200 && at != std::string::npos; ++i) {
        at = c->received.find("last line " + std::to_string(i) + "\r\n", at);
        EXPECT_NE(at, std::string::npos) << i << "\n" << c->received;
    }
}

TEST_F(RemoteTerminal, ThreeWrongPasswordsCloseAndNothingReachesTheShell)
{
    Client c(port);
    ASSERT_TRUE(c.read_until("Password: "));
    c.send("wrong\r\n");
    EXPECT_TRUE(c.read_until("Login incorrect\r\nPassword: "));
    c.send(std::string(kPassword) + "x\n");  // a longer text is wrong too
    EXPECT_TRUE(c.read_until("Password: \r\nLogin incorrect\r\nPassword: \r\nLogin incorrect\r\nPassword: "));
    c.send(std::string(kPassword).substr(0, 6) + "\r");
    EXPECT_TRUE(c.closed());
    EXPECT_EQ(c.received,
        "Password: \r\nLogin incorrect\r\nPassword: \r\nLogin incorrect\r\nPassword: \r\nLogin incorrect\r\n");
    EXPECT_EQ(shell->input(), "");
    EXPECT_EQ(logins(), "");
    // The password is never shown to the client.
    EXPECT_EQ(c.received.find("s3cret"), std::string::npos);
    const std::string log = log_->text();
    EXPECT_NE(
        log.find("[RTERM] [WARN] remote terminal: wrong password from 127.0.0.1 (3 in a row)\n"), std::string::npos)
        << log;
}

// Each wrong password makes the next try from that address wait (250 ms, doubled each time): what
// is typed before the prompt comes back is not checked, on this connection or the next one.
TEST_F(RemoteTerminal, WrongPasswordsMakeTheAddressWait)
{
    const unsigned start = now_ms();
    Client c(port);
    ASSERT_TRUE(c.read_until("Password: "));
    // One wrong line and the right password behind it in the same packet: the password is dropped.
    c.send("a\r\n" + std::string(kPassword) + "\r\nhello\r");
    ASSERT_TRUE(c.read_until("Login incorrect\r\nPassword: "));
    EXPECT_GE(now_ms() - start, 250u);
    EXPECT_EQ(shell->input(), "");
    c.send("b\r");
    ASSERT_TRUE(c.read_until("Password: \r\nLogin incorrect\r\nPassword: \r\nLogin incorrect\r\n"));
    // A new connection from the address, which replaces the one still waiting, gets its prompt only
    // once the pause of 500 ms is over.
    Client d(port);
    ASSERT_TRUE(c.closed());
    EXPECT_EQ(c.received, "Password: \r\nLogin incorrect\r\nPassword: \r\nLogin incorrect\r\n");
    ASSERT_TRUE(d.read_until("Password: "));
    EXPECT_GE(now_ms() - start, 750u);
    d.send(std::string(kPassword) + "\r\nhello\r");
    EXPECT_TRUE(shell->has("hello\n"));
    EXPECT_EQ(logins(), "+");
    const std::string log = log_->text();
    EXPECT_NE(log.find("remote terminal: wrong password from 127.0.0.1 (1 in a row)"), std::string::npos) << log;
}

// While a client is logged in, a new connection is refused and the session goes on; a client that
// has not logged in yet is replaced by the next one.
TEST_F(RemoteTerminal, ALoggedInSessionIsNeverEndedByANewConnection)
{
    Client waiting(port);
    ASSERT_TRUE(waiting.read_until("Password: "));
    auto first = login();
    EXPECT_TRUE(waiting.closed());
    for (int i = 0; i < 500 && logins().empty(); ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(logins(), "+");
    Client second(port);
    EXPECT_TRUE(second.closed());
    EXPECT_EQ(second.received, "Remote terminal in use\r\n");
    first->send("x\r");
    EXPECT_TRUE(first->read_until("x"));
    EXPECT_TRUE(shell->has("x\n"));
    EXPECT_EQ(logins(), "+");
    EXPECT_NE(
        log_->text().find("remote terminal: connection from 127.0.0.1 refused: a session is open"), std::string::npos);
}

// Strangers whose connections reset as soon as they are answered: each answer that finds its peer gone
// fails quietly, never with SIGPIPE (which would end this program), and the session goes on. Each
// stranger holds a prompt from before the login, then types the right password and resets: the
// terminal writes twice to it ("a session is open").
TEST_F(RemoteTerminal, ConnectionsThatResetNeverRaiseSigpipe)
{
    std::vector<std::unique_ptr<Client>> strangers;
    for (in_addr_t a = 0x7F000102; a < 0x7F000102 + 40; ++a) {
        strangers.push_back(std::make_unique<Client>(port, a));
        ASSERT_TRUE(strangers.back()->read_until("Password: ")) << a;
    }
    auto admin = login();
    for (int i = 0; i < 500 && logins().empty(); ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(logins(), "+");
    for (auto& s : strangers) {
        s->send(std::string(kPassword) + "\r");
        s->reset();
    }
    // Strangers that reset right after connecting, while the session is open.
    for (int i = 0; i < 40; ++i)
        Client(port, 0x7F000200 + static_cast<in_addr_t>(i)).reset();
    admin->send("x\r");
    EXPECT_TRUE(shell->has("x\n"));
    EXPECT_EQ(logins(), "+");
}

// The terminal's notices of refusals go to the log file, within the budget of 20 lines per 10 s with the
// count of those left out, and never to the logged-in client, who still gets the rest of standard
// error (as in the program, the log writes on standard error).
TEST(RemoteTerminalNotices, GoToTheLogFileNeverIntoTheSession)
{
    LogFile log;
    HXL_Debug_Manager::set_device_factory(
        [](const char*) -> HXL_Debug_Device* { return new HXL_File_Debug_Device(stderr); });
    HXL_Object_Manager::start();
    static std::atomic<int64_t> now {1000000};
    KX::RTerminal::SetPasswordSource([] { return KX::String(kPassword); });
    KX::RTerminal::SetClockSource([] { return now.load(); });
    {
        KX::RTerminal terminal;
        std::promise<void> logged_in;
        terminal.SetLoginListener([&](bool in) {
            if (in)
                logged_in.set_value();
        });
        ASSERT_EQ(terminal.Init(0, INADDR_LOOPBACK, true), 0);
        Client admin(terminal.port());
        ASSERT_TRUE(admin.read_until("Password: "));
        admin.send(std::string(kPassword) + "\r");
        ASSERT_EQ(logged_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto refused = [&](in_addr_t from) {
            Client stranger(terminal.port(), from);
            EXPECT_TRUE(stranger.closed());
            EXPECT_EQ(stranger.received, "Remote terminal in use\r\n") << from;
        };
        for (in_addr_t a = 0x7F000102; a < 0x7F000102 + 25; ++a)
            refused(a);
        now += 10000;
        refused(0x7F000180);
        HXL_Singleton<KX::GlobalLog>::instance()->Warn("an ordinary warning");
        EXPECT_TRUE(admin.read_until("an ordinary warning\r\n"));
        terminal.Shutdown();
        EXPECT_EQ(admin.received.find("refus"), std::string::npos) << admin.received;
    }
    KX::RTerminal::SetClockSource(nullptr);
    KX::RTerminal::SetPasswordSource(nullptr);
    HXL_Object_Manager::stop();
    HXL_Debug_Manager::set_device_factory(nullptr);
    const std::string text = log.text();
    // The first 20 of the period, then the count of the five left out before the next period's first.
    const std::string line = "[RTERM] [WARN] remote terminal: connection from 127.0.1.";
    size_t lines = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 21u) << text;
    EXPECT_NE(text.find(line + "21 refused: a session is open\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(line + "22 refused"), std::string::npos) << text;
    const size_t summary = text.find("[RTERM] [WARN] remote terminal: 5 more refusals not logged\n");
    ASSERT_NE(summary, std::string::npos) << text;
    EXPECT_GT(summary, text.find(line + "21 refused"));
    EXPECT_EQ(text.find(line, summary), text.find(line + "128 refused: a session is open\n")) << text;
}

TEST_F(RemoteTerminal, StalledClientNeitherBlocksLoggingNorKeepsIt)
{
    auto c = login();
    c->send("x\r");
    ASSERT_TRUE(c->read_until("x"));
    const int small = 4096;
    setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // 8 MB of log lines while the client reads nothing: the writer is never held up for long.
    auto writer = std::async(std::launch::async, [] {
        const std::string line(99, 'e');
        const std::string block = [&] {
            std::string b;
            for (int i = 0; i < 80; ++i)
                b += line + "\n";
            return b;
        }();
        for (int i = 0; i < 1000; ++i)
            if (write(STDERR_FILENO, block.data(), block.size()) != ssize_t(block.size()))
                return false;
        return true;
    });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    const unsigned until = now_ms() + 10000;
    while (rt->dropped() == 0 && static_cast<int>(until - now_ms()) > 0) {
        pollfd none {-1, 0, 0};
        poll(&none, 1, 20);
    }
    EXPECT_GT(rt->dropped(), 0u);
}

TEST_F(RemoteTerminal, ServerSwitchAndAddress)
{
    // Listening on loopback without the address setting.
    Client probe(port);
    EXPECT_TRUE(probe.connected());
    sockaddr_in local {};
    socklen_t size = sizeof local;
    ASSERT_EQ(getpeername(probe.fd(), reinterpret_cast<sockaddr*>(&local), &size), 0);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_TRUE(rt->EnableSocketConnection(true, 1, 0));  // already on: nothing changes
    EXPECT_EQ(rt->port(), port);
    EXPECT_TRUE(rt->EnableSocketConnection(false, 0, 0));
    EXPECT_EQ(rt->port(), 0);
    EXPECT_TRUE(probe.closed());
    Client refused(port);
    // Another program of a parallel run may have taken the freed port meanwhile: only the terminal's
    // own prompt counts as the terminal still listening.
    EXPECT_FALSE(refused.connected() && refused.read_until("Password: "));
    // Enabling on a port in use fails and leaves the server off.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
    size = sizeof a;
    getsockname(other, reinterpret_cast<sockaddr*>(&a), &size);
    output();
    EXPECT_FALSE(rt->EnableSocketConnection(true, ntohs(a.sin_port), 0));
    const std::string log = output();
    EXPECT_NE(log.find("Init: bind failed on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("RTerminal::EnableSocketConnection failed!"), std::string::npos);
    EXPECT_EQ(rt->port(), 0);
    close(other);
    EXPECT_TRUE(rt->EnableSocketConnection(true, 0, 0));
    EXPECT_GT(rt->port(), 0);
}

TEST(LoginGuard, PausesGrowThenTheAddressIsLocked)
{
    KX::LoginGuard guard;
    const in_addr_t a = 0x0A000001, b = 0x0A000002;
    int64_t until = 0;
    bool locked = false;
    int in_a_row = 0;
    EXPECT_EQ(guard.Check(a, 1000, until), KX::LoginGuard::Verdict::Allowed);
    // The pause after the nth wrong password in a row, then the lock at the fifth.
    const struct {
        int64_t pause;
        bool locks;
    } rows[] = {{250, false}, {500, false}, {1000, false}, {2000, false}, {300000, true}};
    int64_t now = 1000;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(guard.Failed(a, now, locked, in_a_row), now + rows[i].pause) << i;
        EXPECT_EQ(locked, rows[i].locks) << i;
        EXPECT_EQ(in_a_row, int(i) + 1);
        const auto waiting = rows[i].locks ? KX::LoginGuard::Verdict::Locked : KX::LoginGuard::Verdict::Wait;
        EXPECT_EQ(guard.Check(a, now + rows[i].pause - 1, until), waiting) << i;
        EXPECT_EQ(until, now + rows[i].pause);
        EXPECT_EQ(guard.Check(a, now + rows[i].pause, until), KX::LoginGuard::Verdict::Allowed) << i;
        // Another address is never held up by them.
        EXPECT_EQ(guard.Check(b, now, until), KX::LoginGuard::Verdict::Allowed);
        now += rows[i].pause;
    }
    // After the lock one more wrong password locks again at once, for the same bounded time.
    EXPECT_EQ(guard.Failed(a, now, locked, in_a_row), now + 300000);
    EXPECT_TRUE(locked);
    now += 300000;
    // Forgotten a quarter of an hour after the last wrong password: the pauses start again.
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_EQ(guard.Check(a, now + 900000 - 300000 - 1, until), KX::LoginGuard::Verdict::Allowed);
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_EQ(guard.Check(a, now + 600000, until), KX::LoginGuard::Verdict::Allowed);
    EXPECT_EQ(guard.size(), 0u);
    EXPECT_EQ(guard.Failed(a, now + 600000, locked, in_a_row), now + 600000 + 250);
    EXPECT_FALSE(locked);
    // The right password clears the address.
    guard.Succeeded(a);
    EXPECT_EQ(guard.size(), 0u);
}

TEST(LoginGuard, AFullTableNeverHoldsBackAnAddressThatNeverGuessedWrong)
{
    KX::LoginGuard guard;
    int64_t until = 0;
    bool locked = false;
    int in_a_row = 0;
    // Address 1 fails twice (waits 500 ms from 10), the others once at 0 (250 ms).
    for (in_addr_t a = 1; a <= KX::LoginGuard::kMaxAddresses; ++a)
        guard.Failed(a, 0, locked, in_a_row);
    guard.Failed(1, 10, locked, in_a_row);
    EXPECT_EQ(guard.size(), KX::LoginGuard::kMaxAddresses);
    const in_addr_t late = 100000;
    // An address with no wrong password tries at once; its own wrong one, with every entry waiting,
    // counts as a lock.
    EXPECT_EQ(guard.Check(late, 249, until), KX::LoginGuard::Verdict::Allowed);
    EXPECT_FALSE(guard.Known(late));
    EXPECT_EQ(guard.Failed(late, 249, locked, in_a_row), 249 + KX::LoginGuard::kLockMs);
    EXPECT_TRUE(locked);
    EXPECT_EQ(guard.size(), KX::LoginGuard::kMaxAddresses);
    // Once pauses are over there is room: the oldest one not waiting goes (address 2, not 1).
    EXPECT_EQ(guard.Check(late, 250, until), KX::LoginGuard::Verdict::Allowed);
    EXPECT_EQ(guard.Failed(late, 250, locked, in_a_row), 250 + 250);
    EXPECT_FALSE(locked);
    EXPECT_TRUE(guard.Known(late));
    EXPECT_EQ(guard.size(), KX::LoginGuard::kMaxAddresses);
    EXPECT_EQ(guard.Check(1, 250, until), KX::LoginGuard::Verdict::Wait);
    EXPECT_FALSE(guard.Known(2));
    EXPECT_EQ(guard.Failed(2, 250, locked, in_a_row), 250 + 250);
    EXPECT_EQ(in_a_row, 1) << "address 2 was forgotten to make room";
    // Everything is forgotten a quarter of an hour after the last wrong password.
    EXPECT_EQ(guard.Check(late, 250 + 900000, until), KX::LoginGuard::Verdict::Allowed);
    EXPECT_EQ(guard.size(), 0u);
}

// All addresses together have five wrong passwords, and one more every five seconds.
TEST(LoginGuard, TheBudgetOfWrongPasswordsIsSharedByAllAddresses)
{
    KX::LoginGuard guard;
    bool locked = false;
    int in_a_row = 0;
    const int64_t start = 1000000;
    EXPECT_TRUE(guard.BudgetLeft(0));
    for (in_addr_t a = 1; a <= 5; ++a) {
        EXPECT_TRUE(guard.BudgetLeft(start)) << a;
        guard.Failed(a, start, locked, in_a_row);
    }
    EXPECT_FALSE(guard.BudgetLeft(start));
    EXPECT_EQ(guard.BudgetAt(), start + 5000);
    EXPECT_FALSE(guard.BudgetLeft(start + 4999));
    EXPECT_TRUE(guard.BudgetLeft(start + 5000));
    guard.Failed(6, start + 5000, locked, in_a_row);
    EXPECT_FALSE(guard.BudgetLeft(start + 9999));
    EXPECT_TRUE(guard.BudgetLeft(start + 10000));
    // A minute of one wrong password whenever the budget allows: 12 of them, as from one address.
    int failures = 0;
    for (int64_t now = start + 10000; now < start + 70000; ++now)
        if (guard.BudgetLeft(now)) {
            guard.Failed(in_addr_t(100 + failures), now, locked, in_a_row);
            ++failures;
        }
    EXPECT_EQ(failures, 12);
    // A quiet half minute refills it whole, and no more than whole.
    EXPECT_TRUE(guard.BudgetLeft(start + 70000 + 25000));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(guard.BudgetLeft(start + 200000)) << i;
        guard.Failed(in_addr_t(500 + i), start + 200000, locked, in_a_row);
    }
    EXPECT_FALSE(guard.BudgetLeft(start + 200000));
}

TEST(LoginLine, LinesEndAtCrOrLfAndOnlyThePasswordMatches)
{
    const struct {
        std::string typed;
        bool right;
    } cases[] = {
        {"s3cret!\r", true},
        {"s3cret!\n", true},
        {"s3cret!\r\n", true},
        {std::string("s3c\0ret!\r", 9), true},
        {"s3cret\r", false},
        {"s3cret!!\r", false},
        {"S3cret!\r", false},
        {"\r", false},
        {"s3cret!x\r", false},
        {std::string(200, 's') + "\r", false},
    };
    for (const auto& c : cases) {
        KX::LoginLine line;
        bool ended = false;
        const size_t used = line.Feed(c.typed.data(), c.typed.size(), ended);
        EXPECT_TRUE(ended) << c.typed;
        EXPECT_EQ(used,
            c.typed.back() == '\n' && c.typed.size() > 1 && c.typed[c.typed.size() - 2] == '\r' ? c.typed.size() - 1
                                                                                                : c.typed.size())
            << c.typed;
        EXPECT_EQ(line.Check(kPassword), c.right) << c.typed;
        EXPECT_FALSE(line.Check(kPassword)) << "checked lines are forgotten";
    }
    // An LF after the ending CR belongs to it, also when it comes in the next read.
    KX::LoginLine line;
    bool ended = false;
    EXPECT_EQ(line.Feed("a\r", 2, ended), 2u);
    EXPECT_EQ(line.SkipLineFeed("\nls", 3), 1u);
    EXPECT_EQ(line.SkipLineFeed("\nls", 3), 0u);
    EXPECT_FALSE(line.Check(kPassword));  // "a", which is forgotten
    // An empty password matches nothing, an empty line neither.
    EXPECT_EQ(line.Feed("\n", 1, ended), 1u);
    EXPECT_FALSE(line.Check(""));
    // A line split over reads.
    EXPECT_EQ(line.Feed("s3c", 3, ended), 3u);
    EXPECT_FALSE(ended);
    EXPECT_EQ(line.Feed("ret!\rrest", 9, ended), 5u);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(line.Check(kPassword));
}

class History : public Runtime_Test { };

TEST_F(History, ServerStaysOffUnlessEnabledAndTheAddressIsASetting)
{
    KX::RTerminal off;
    ASSERT_EQ(off.Init(0, 0, false), 0);
    EXPECT_EQ(off.port(), 0);
    EXPECT_STREQ(off.GetType(), "ansi");
    EXPECT_FALSE(off.IsCBreak());
    EXPECT_EQ(off.SetCursorVisibility(2), 2);
    EXPECT_NE(off.GetInput(), nullptr);
    EXPECT_EQ(off.GetInput(), off.GetOutput());
    off.Shutdown();
    unsetenv("KX7_RT_ADDRESS");
    EXPECT_EQ(KX::RTerminal::listenAddress(), INADDR_LOOPBACK);
    setenv("KX7_RT_ADDRESS", "192.0.2.7", 1);
    EXPECT_EQ(KX::RTerminal::listenAddress(), 0xC0000207u);
    setenv("KX7_RT_ADDRESS", "192.0.2.300", 1);
    EXPECT_EQ(KX::RTerminal::listenAddress(), INADDR_LOOPBACK);
    unsetenv("KX7_RT_ADDRESS");
}

TEST_F(History, LinesGetCrLfAndTheLast500AreKept)
{
    KX::RTerminal terminal;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(terminal.write_terminal(p[1], "a\nb\npartial"), 0);
    char buffer[64] = {};
    ASSERT_EQ(read(p[0], buffer, sizeof buffer), 13);
    EXPECT_STREQ(buffer, "a\r\nb\r\npartial");
    EXPECT_STREQ(terminal.tail(0).c_str(), "");
    EXPECT_STREQ(terminal.tail(2).c_str(), "b\npartial");
    EXPECT_STREQ(terminal.tail(9).c_str(), "a\nb\npartial");
    close(p[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += std::to_string(i) + "\n";
    EXPECT_EQ(terminal.write_terminal(devnull, many.c_str()), 0);
    const std::string kept = terminal.tail(1000).c_str();
    EXPECT_EQ(kept.substr(0, 4), "100\n");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 500);
    // A write that fails is reported; the history keeps the line.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(terminal.write_terminal(p[1], "lost\n"), -1);
    signal(SIGPIPE, previous);
    EXPECT_STREQ(terminal.tail(1).c_str(), "lost\n");
    close(p[1]);
    close(devnull);
}

// A terminal serving on a free loopback port with the test's password and clock, which leaves
// standard error alone (a file of the test's, its log file) and tells when a client logs in.
struct ServedTerminal {
    explicit ServedTerminal(std::function<int64_t()> clock)
    {
        KX::RTerminal::SetPasswordSource([] { return KX::String(kPassword); });
        KX::RTerminal::SetClockSource(std::move(clock));
        terminal.LeaveStandardError();
        terminal.SetLoginListener([this](bool in) {
            if (in)
                logged_in.set_value();
        });
        started = terminal.Init(0, INADDR_LOOPBACK, true) == 0;
    }
    LogFile log;
    KX::RTerminal terminal;
    std::promise<void> logged_in;
    bool started = false;
};

// The terminal's pauses and locks follow the clock source: with a clock that moves on two seconds at
// every look, each pause is over at the next turn; five wrong passwords lock the address until the
// clock is five minutes further. A terminal told to leave standard error keeps none of it.
TEST_F(History, PausesAndLocksFollowTheClockSourceAndStandardErrorCanBeLeftAlone)
{
    static std::atomic<int64_t> now {0};
    ServedTerminal served([] { return now += 2000; });
    KX::RTerminal& terminal = served.terminal;
    std::promise<void>& logged_in = served.logged_in;
    ASSERT_TRUE(served.started);
    {
        Client c(terminal.port());
        ASSERT_TRUE(c.read_until("Password: "));
        // Typed only once the prompt is back: what comes during a pause is dropped.
        for (const char* wrong : {"a\r", "b\r"}) {
            c.send(wrong);
            ASSERT_TRUE(c.read_until("Login incorrect\r\nPassword: ")) << wrong;
            c.received.clear();
        }
        c.send("c\r");
        EXPECT_TRUE(c.closed());
    }
    {
        Client c(terminal.port());
        ASSERT_TRUE(c.read_until("Password: "));
        c.send("d\r");
        ASSERT_TRUE(c.read_until("Login incorrect\r\nPassword: "));
        c.send("e\r");
        EXPECT_TRUE(c.closed());
        EXPECT_NE(c.received.find("Too many wrong passwords: try again later\r\n"), std::string::npos) << c.received;
    }
    {
        Client c(terminal.port());
        EXPECT_TRUE(c.closed());
        EXPECT_EQ(c.received, "Too many wrong passwords: try again later\r\n");
    }
    now += KX::LoginGuard::kLockMs;
    {
        Client c(terminal.port());
        ASSERT_TRUE(c.read_until("Password: "));
        c.send(std::string(kPassword) + "\r");
        ASSERT_TRUE(c.read_until("Password: \r\n"));
        EXPECT_EQ(logged_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    const char line[] = "left on standard error\n";
    ASSERT_EQ(write(STDERR_FILENO, line, sizeof line - 1), ssize_t(sizeof line - 1));
    terminal.Shutdown();
    KX::RTerminal::SetClockSource(nullptr);
    KX::RTerminal::SetPasswordSource(nullptr);
    EXPECT_EQ(std::string(terminal.tail(10).c_str()).find("left on standard error"), std::string::npos);
    const std::string log = served.log.text();
    EXPECT_NE(log.find("remote terminal: wrong password from 127.0.0.1 (5 in a row)"), std::string::npos) << log;
}

// While the shared budget of wrong passwords is spent, an address that guessed wrong is refused and a
// new one's password waits for the budget, in the order the passwords came; the right one then gets
// in.
TEST_F(History, TheBudgetHoldsBackPasswordsOfAllAddresses)
{
    static std::atomic<int64_t> now {1000000};
    ServedTerminal served([] { return now.load(); });
    KX::RTerminal& terminal = served.terminal;
    std::promise<void>& logged_in = served.logged_in;
    ASSERT_TRUE(served.started);
    TestShell shell(&terminal);
    for (in_addr_t a = 0x7F000002; a < 0x7F000002 + KX::LoginGuard::kBudget; ++a) {
        Client c(terminal.port(), a);
        ASSERT_TRUE(c.read_until("Password: "));
        c.send("wrong\r");
        ASSERT_TRUE(c.read_until("Login incorrect")) << a;
    }
    {
        Client known(terminal.port(), 0x7F000002);
        EXPECT_TRUE(known.closed());
        EXPECT_EQ(known.received, "Too many wrong passwords: try again later\r\n");
    }
    Client admin(terminal.port(), 0x7F000010);
    ASSERT_TRUE(admin.read_until("Password: "));
    admin.send(std::string(kPassword) + "\r");
    admin.send("tail 1\r");
    Client stranger(terminal.port(), 0x7F000011);
    ASSERT_TRUE(stranger.read_until("Password: "));
    stranger.send("guess\r");
    EXPECT_EQ(logged_in.get_future().wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The budget grows back by one: the administrator's password is checked first (it takes nothing
    // from the budget), then the stranger's.
    now += KX::LoginGuard::kBudgetRefillMs;
    Client wake(terminal.port(), 0x7F000012);
    ASSERT_TRUE(admin.read_until("Password: \r\n"));
    ASSERT_TRUE(stranger.read_until("Login incorrect"));
    // What the administrator typed while waiting goes to the shell.
    for (int i = 0; i < 500 && shell.input().find("tail 1") == std::string::npos; ++i)
        poll(nullptr, 0, 20);
    EXPECT_NE(shell.input().find("tail 1"), std::string::npos) << shell.input();
    terminal.Shutdown();
    KX::RTerminal::SetClockSource(nullptr);
    KX::RTerminal::SetPasswordSource(nullptr);
}

// Forty addresses that open the prompt and never type leave the administrator room: the prompt
// comes at once and the password gets in.
TEST_F(History, SilentPromptsOfManyAddressesLeaveRoomForTheAdministrator)
{
    ServedTerminal served(nullptr);
    ASSERT_TRUE(served.started);
    std::vector<std::unique_ptr<Client>> holders;
    for (in_addr_t a = 0x7F000002; a < 0x7F000002 + 40; ++a) {
        holders.push_back(std::make_unique<Client>(served.terminal.port(), a));
        ASSERT_TRUE(holders.back()->read_until("Password: ")) << a;
    }
    const auto start = std::chrono::steady_clock::now();
    Client admin(served.terminal.port(), INADDR_LOOPBACK);
    ASSERT_TRUE(admin.read_until("Password: "));
    admin.send(std::string(kPassword) + "\r");
    EXPECT_EQ(served.logged_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    served.terminal.Shutdown();
    KX::RTerminal::SetPasswordSource(nullptr);
}

// Every place taken: the next address waits unprompted; once the prompts nothing was typed at are
// kCrowdedPromptMs old they close, the one typed at stays, and the waiting address gets its prompt.
TEST_F(History, WhileEveryPlaceIsTakenSilentPromptsCloseSooner)
{
    static std::atomic<int64_t> now {1000000};
    ServedTerminal served([] { return now.load(); });
    ASSERT_TRUE(served.started);
    const int port = served.terminal.port();
    std::vector<std::unique_ptr<Client>> holders;
    for (in_addr_t a = 0x7F000002; a < 0x7F000002 + KX::RTerminal::kMaxLogins; ++a) {
        holders.push_back(std::make_unique<Client>(port, a));
        ASSERT_TRUE(holders.back()->read_until("Password: ")) << a;
    }
    Client& typing = *holders.front();
    typing.send("s");
    // As many newcomers as places will come free wait in the listening queue, their connections made.
    std::vector<std::unique_ptr<Client>> waiting;
    const unsigned deadline = now_ms() + 10000;
    for (in_addr_t a = 0x7F010002; a < 0x7F010002 + KX::RTerminal::kMaxLogins - 1; ++a) {
        waiting.push_back(std::make_unique<Client>(port, a, false));
        ASSERT_TRUE(waiting.back()->established(deadline)) << "queued newcomer " << waiting.size();
    }
    Client& next = *waiting.front();
    pollfd p {next.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "prompted while every place was taken";
    now += KX::RTerminal::kCrowdedPromptMs - 1;
    typing.send("3");  // a turn of the terminal's loop: nothing is late yet
    EXPECT_EQ(poll(&p, 1, 300), 0);
    now += 1;
    typing.send("c");
    for (size_t i = 0; i < waiting.size(); ++i)
        ASSERT_TRUE(waiting[i]->read_until("Password: ")) << "queued newcomer " << i;
    for (size_t i = 1; i < holders.size(); ++i)
        EXPECT_TRUE(holders[i]->closed()) << i;
    // The one that typed is still at its prompt and gets in.
    typing.send("ret!\r");
    EXPECT_EQ(served.logged_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    served.terminal.Shutdown();
    KX::RTerminal::SetClockSource(nullptr);
    KX::RTerminal::SetPasswordSource(nullptr);
}

// Accepting that fails for want of descriptors leaves the listening queue alone for a pause: 10 ms
// after the first failure, doubled with each one in a row up to a second; after a connection was taken
// the next failure pauses 10 ms again.
TEST_F(History, AcceptFailuresPauseTheQueueWithABackOff)
{
    static std::atomic<int64_t> now {1000000};
    ServedTerminal served([] { return now.load(); });
    ASSERT_TRUE(served.started);
    const int port = served.terminal.port();
    std::string log;
    const auto failures = [&] {
        log += output();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("work_loop: accept failed. ", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    const auto failures_reach = [&](size_t n) {
        for (int i = 0; i < 500 && failures() < n; ++i)
            poll(nullptr, 0, 20);
        return failures() == n;
    };
    rlimit open_files {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &open_files), 0);
    // The limit comes back however the test ends.
    const std::shared_ptr<void> restore(nullptr, [&](void*) { setrlimit(RLIMIT_NOFILE, &open_files); });
    // A connection made with a descriptor from before the process ran out of them: the terminal
    // cannot take it until the limit is back.
    const auto connect_out_of_descriptors = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int lowest_free = dup(0);
        close(lowest_free);
        rlimit none = open_files;
        none.rlim_cur = static_cast<rlim_t>(lowest_free);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    const auto prompted = [&](int fd) {
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &open_files), 0);
        now += KX::RTerminal::kAcceptPauseMaxMs;
        char prompt[16] = {};
        pollfd p {fd, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 && recv(fd, prompt, sizeof prompt - 1, 0) == 10 &&
            std::string(prompt) == "Password: ";
    };
    // Each pause: the clock one short of its end and turns of the loop, then at its end. What is seen
    // while descriptors are out is checked once they are back (a failed check's message needs some).
    struct Seen {
        int64_t pause;
        size_t before_its_end, at_its_end;
    };
    std::vector<Seen> seen;
    const auto pauses = [&](std::initializer_list<int64_t> lengths) {
        for (int64_t pause : lengths) {
            const size_t count = failures();
            now += pause - 1;
            poll(nullptr, 0, 50);
            const size_t before = failures();
            now += 1;
            failures_reach(count + 1);
            seen.push_back({pause, before - count, failures() - count});
        }
    };
    const auto check = [&](const char* when) {
        for (const Seen& s : seen) {
            EXPECT_EQ(s.before_its_end, 0u) << when << ": a retry before the end of the pause of " << s.pause;
            EXPECT_EQ(s.at_its_end, 1u) << when << ": no retry at the end of the pause of " << s.pause;
        }
        seen.clear();
    };
    // A prompt and a line through the terminal's own log first: its thread runs, and the sanitizers'
    // checks of the calls it makes then need no descriptor. Every connection stays open to the end: the
    // terminal's descriptors stay as they are while the test counts the free ones.
    Client first(port);
    ASSERT_TRUE(first.read_until("Password: "));
    served.terminal.Err("descriptors run out");
    const int fd = connect_out_of_descriptors();
    const bool failed = failures_reach(1);
    pauses({10, 20, 40, 80, 160, 320, 640, 1000, 1000});
    EXPECT_TRUE(prompted(fd));
    EXPECT_TRUE(failed) << log;
    check("in a row");
    const int again = connect_out_of_descriptors();
    const bool failed_again = failures_reach(11);
    pauses({10, 20});
    EXPECT_TRUE(prompted(again));
    EXPECT_TRUE(failed_again) << log;
    check("after a connection was taken");
    close(fd);
    close(again);
    served.terminal.Shutdown();
    KX::RTerminal::SetClockSource(nullptr);
    KX::RTerminal::SetPasswordSource(nullptr);
}

// The right password clears the address's wrong ones: after four wrong, the right one and one more
// wrong, the address waits the first pause, and is not locked.
TEST_F(History, TheRightPasswordClearsTheAddress)
{
    static std::atomic<int64_t> now {0};
    ServedTerminal served([] { return now += 2000; });
    ASSERT_TRUE(served.started);
    const int port = served.terminal.port();
    for (int wrong : {3, 1}) {
        Client c(port);
        for (int i = 0; i < wrong; ++i) {
            ASSERT_TRUE(c.read_until("Password: "));
            c.received.clear();
            c.send("wrong\r");
            ASSERT_TRUE(c.read_until("Login incorrect\r\n"));
        }
    }
    {
        Client c(port);
        ASSERT_TRUE(c.read_until("Password: "));
        c.send(std::string(kPassword) + "\r");
        EXPECT_EQ(served.logged_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // The session's end is seen by the terminal before the next connection comes.
    std::unique_ptr<Client> c;
    for (int i = 0; i < 100; ++i) {
        c = std::make_unique<Client>(port);
        if (c->read_until("Password: "))
            break;
    }
    ASSERT_NE(c->received.find("Password: "), std::string::npos) << c->received;
    c->received.clear();
    c->send("wrong\r");
    EXPECT_TRUE(c->read_until("Login incorrect\r\nPassword: ")) << c->received;
    EXPECT_EQ(c->received.find("Too many wrong passwords"), std::string::npos) << c->received;
    served.terminal.Shutdown();
    KX::RTerminal::SetClockSource(nullptr);
    KX::RTerminal::SetPasswordSource(nullptr);
}

class ShellCommand : public Runtime_Test { };

TEST_F(ShellCommand, ResultCodes)
{
    EXPECT_EQ(KX::shellResultCode(KX::runShellCommand("exit 0")), 0);
    EXPECT_EQ(KX::shellResultCode(KX::runShellCommand("exit 3")), 3);
    EXPECT_EQ(KX::shellResultCode(KX::runShellCommand("exit 255")), 255);
    EXPECT_EQ(KX::shellResultCode(KX::runShellCommand("kill -9 $$")), 9);
    EXPECT_EQ(KX::shellResultCode(KX::runShellCommand("kill -15 $$")), 15);
    EXPECT_EQ(KX::runShellCommand(nullptr), -1);
    EXPECT_EQ(KX::shellResultCode(-1), 255);
    EXPECT_EQ(KX::shellResultCode(0x8b), 139);  // signal 11 with a core dump
    // The standard output of every command of the line goes to standard error, none to standard output.
    int error_pipe[2], output_pipe[2];
    ASSERT_EQ(pipe(error_pipe), 0);
    ASSERT_EQ(pipe(output_pipe), 0);
    std::fflush(stdout);
    const int saved_error = dup(STDERR_FILENO), saved_output = dup(STDOUT_FILENO);
    dup2(error_pipe[1], STDERR_FILENO);
    dup2(output_pipe[1], STDOUT_FILENO);
    const int status = KX::runShellCommand("echo first; echo second && echo third >&2; echo fourth");
    dup2(saved_error, STDERR_FILENO);
    dup2(saved_output, STDOUT_FILENO);
    close(saved_error);
    close(saved_output);
    close(error_pipe[1]);
    close(output_pipe[1]);
    const auto drain = [](int fd) {
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(n));
        close(fd);
        return text;
    };
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drain(error_pipe[0]), "first\nsecond\nthird\nfourth\n");
    EXPECT_EQ(drain(output_pipe[0]), "");
    // The command row: help without arguments, the result line after a run.
    KX::String_Output out;
    char sh[] = "sh", exit7[] = "exit", seven[] = "7";
    char* none[] = {sh};
    KX::rterminal_commands[0].handler(1, none, out);
    EXPECT_NE(std::string(out.text().c_str()).find("Execute shell command. sh <cmd>"), std::string::npos);
    KX::String_Output result;
    char* args[] = {sh, exit7, seven};
    KX::rterminal_commands[0].handler(3, args, result);
    EXPECT_STREQ(result.text().c_str(), "\n\nResult code: 7\n");
}

}  // namespace
