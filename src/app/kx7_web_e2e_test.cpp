// The program kx7's web pages on a network address of their own: where they answer, over-long and
// half-sent requests against the web thread, and a firmware package through the whole update.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "runtime/runtime_test_library.h"
#include "sim/sim_fwu.h"

namespace {

using kx7_e2e::output_of;
using kx7_e2e::wait_for;
using kx7_e2e::wait_ms;

constexpr auto& read_file = kx7_e2e::file_text;

// CPU ticks of kx7's web server thread ("WebS"), -1 when it is not found.
long web_thread_ticks(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d)
        return -1;
    long ticks = -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || read_file(tasks + "/" + e->d_name + "/comm") != "WebS\n")
            continue;
        const std::string stat = read_file(tasks + "/" + e->d_name + "/stat");
        unsigned long utime = 0, stime = 0;
        const size_t p = stat.rfind(')');
        if (p != std::string::npos &&
            std::sscanf(stat.c_str() + p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) ==
                2)
            ticks = long(utime + stime);
    }
    closedir(d);
    return ticks;
}

int connect_to(const char* address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A UDP socket on a free loopback port that waits at most the time for an answer, with its address as
// a Via sent-by ("127.0.0.1:port"); -1 when none could be had.
int sip_socket(std::string& via, long wait_us)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    via = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    timeval limit {wait_us / 1000000, wait_us % 1000000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Sends the text to the phone's SIP port (10.78.0.2:5060).
void send_to_phone(int fd, const std::string& text)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, "10.78.0.2", &a.sin_addr);
    (void)!sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// True when the phone answers an OPTIONS at its SIP port within a second: its SIP side, the last part
// that it starts, is up.
bool sip_answers()
{
    std::string via;
    const int fd = sip_socket(via, 1000000);
    if (fd < 0)
        return false;
    send_to_phone(fd,
        "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bKready\r\nFrom: <sip:t@" +
            via +
            ">;tag=r\r\nTo: <sip:phone@127.0.0.1>\r\n"
            "Call-ID: ready@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    char answer[2048];
    const bool answered = recv(fd, answer, sizeof answer, 0) > 0;
    close(fd);
    return answered;
}

// True when an INVITE sent straight to the phone's SIP port is answered "180 Ringing" within five
// seconds; the INVITE is sent again every half second, as a caller's stack does.
bool invite_rings(const std::string& call_id)
{
    std::string via;
    const int fd = sip_socket(via, 500000);
    if (fd < 0)
        return false;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string text = "INVITE sip:phone@10.78.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK" +
        call_id + "\r\nFrom: <sip:caller@" + via + ">;tag=c1\r\nTo: <sip:phone@10.78.0.2>\r\nCall-ID: " + call_id +
        "@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@" + via +
        ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
        "\r\n\r\n" + sdp;
    bool ringing = false;
    for (int i = 0; i < 10 && !ringing; ++i) {
        send_to_phone(fd, text);
        char answer[4096];
        ssize_t n;
        while (!ringing && (n = recv(fd, answer, sizeof answer - 1, 0)) > 0)
            ringing = std::string(answer, size_t(n)).rfind("SIP/2.0 180", 0) == 0;
    }
    close(fd);
    return ringing;
}

class Kx7Web : public Runtime_Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("command -v curl >/dev/null"), 0) << "curl is needed";
        // This test process moves into a network namespace of its own: the phone's interface holds
        // 10.78.0.2 with a default route, as on a LAN; the stored configuration (of this phone's MAC
        // address) says so.
        ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWUTS), 0);
        ASSERT_EQ(
            std::system("ip link set lo up && ip link add eth0 type veth peer name eth0p && ip link set eth0p up && "
                        "ip link set eth0 address 00:1a:2b:3c:4d:5f && ip addr add 10.78.0.2/24 dev eth0 && "
                        "ip link set eth0 up && ip route add default via 10.78.0.1"),
            0);
        dir_ = folder_.path() + "/data";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        std::ofstream(dir_ + "/QelWren.cfg") << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=10.78.0.2\n"
                                                "SUBNET_MASK=255.255.255.0\nDEFAULT_GATEWAY=10.78.0.1\n"
                                                "[KX7_CONFIG]\nSERIAL_NO=001A2B3C4D5F\n";
        start();
    }
    // Starts the program in the data folder and waits for its login page.
    void start()
    {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_RDWR);
            if (chdir(dir_.c_str()) != 0 || dup2(quiet, STDIN_FILENO) < 0 || dup2(quiet, STDOUT_FILENO) < 0)
                _exit(120);
            setenv("KX7_BOARD_MODEL", "QelWren", 1);
            // Freed memory goes back to the allocator at once and its free pages to the system within
            // half a second, so that the resident size shows what the program holds.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                (std::string(asan ? asan : "") + ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=500")
                    .c_str(),
                1);
            execl(KX7_PROGRAM, KX7_PROGRAM, "-nfs", static_cast<char*>(nullptr));
            _exit(121);
        }
        ASSERT_TRUE(wait_for([&] { return page("10.78.0.2").find("Login") != std::string::npos; }, 90))
            << read_file(dir_ + "/kx7.log");
    }
    void TearDown() override
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
        }
        EXPECT_EQ(read_file(dir_ + "/kx7.log").find("ERROR: AddressSanitizer"), std::string::npos);
    }
    static std::string page(const std::string& address)
    {
        return output_of("curl -s -L --max-time 5 http://" + address + ":8080/ 2>/dev/null");
    }
    std::string curl(const std::string& args)
    {
        return output_of(
            "curl -s -i --max-time 30 -b " + dir_ + "/../jar -c " + dir_ + "/../jar " + args + " 2>/dev/null");
    }

    // Logs in and opens the firmware page: the form's token ("" when the page has none).
    std::string firmware_page_token()
    {
        curl("-d 'form=Login&Save=Login&password=573920' http://127.0.0.1:8080/kx7config");
        const std::string form = curl("http://127.0.0.1:8080/kx7config?action=Maint_FWupd");
        const std::string key = "kx7upload?form=Maint_FWupd&amp;token=";
        const size_t at = form.find(key);
        return at == std::string::npos ? std::string() : form.substr(at + key.size(), 32);
    }

    Test_Folder folder_ {"kx7_web"};
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = 0;
};

TEST_F(Kx7Web, AnswersOnItsAddressAndOnLoopback)
{
    EXPECT_NE(page("127.0.0.1").find("Login"), std::string::npos);
    EXPECT_NE(output_of("ss -Hltn").find("10.78.0.2:8080"), std::string::npos) << output_of("ss -Hltn");
}

TEST_F(Kx7Web, HostileRequestsLeaveTheWebThreadAsleep)
{
    const std::string long_target = "/kx7config?" + std::string(30000, 'a');
    const std::string a = output_of("curl -s -i --max-time 20 'http://10.78.0.2:8080" + long_target + "' 2>/dev/null");
    EXPECT_TRUE(a.rfind("HTTP/1.1 414", 0) == 0 || a.rfind("HTTP/1.1 400", 0) == 0) << a.substr(0, 200);
    // 40 more of them and 40 requests left half-sent.
    std::vector<int> open;
    for (int i = 0; i < 80; ++i) {
        const int fd = connect_to("10.78.0.2", 8080);
        if (fd < 0)
            continue;
        const std::string text = i < 40 ? "GET " + long_target + " HTTP/1.1\r\nHost: p\r\n\r\n"
                                        : std::string("GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\n");
        (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        open.push_back(fd);
    }
    // The browser on the phone's own machine is served at once.
    EXPECT_NE(page("127.0.0.1").find("Login"), std::string::npos);
    // The flooding address is served again within the idle time-out of 30 s.
    EXPECT_TRUE(wait_for([&] { return page("10.78.0.2").find("Login") != std::string::npos; }, 40));
    const long before = web_thread_ticks(pid_);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(web_thread_ticks(pid_) - before, 5);
    for (int fd : open)
        close(fd);
}

TEST_F(Kx7Web, AFirmwarePackageGoesThroughTheWholeUpdate)
{
    std::string payload(1024 * 1024, 0);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 13 + i / 509);
    const std::vector<uint8_t> package = sim::firmware_package(payload);
    const std::string file = folder_.path() + "/fw.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    const std::string base = "http://127.0.0.1:8080/";
    const std::string token = firmware_page_token();
    ASSERT_EQ(token.size(), 32u);
    // Without the token nothing reaches the device.
    const std::string refused =
        curl("-F 'fname=@" + file + ";filename=fw.bin' '" + base + "kx7upload?form=Maint_FWupd'");
    EXPECT_NE(refused.find("HTTP/1.1 403"), std::string::npos) << refused.substr(0, 300);
    EXPECT_NE(access((dir_ + "/board/firmware.img").c_str(), F_OK), 0);
    const std::string answer =
        curl("-F 'fname=@" + file + ";filename=fw.bin' '" + base + "kx7upload?form=Maint_FWupd&token=" + token + "'");
    EXPECT_NE(answer.find("window.location = 'kx7config?action=Reboot'"), std::string::npos) << answer.substr(0, 400);
    EXPECT_TRUE(read_file(dir_ + "/board/firmware.img") == payload);
    // The browser follows to the restart page; the phone restarts.
    EXPECT_NE(curl(base + "kx7config?action=Reboot").find("Restarting"), std::string::npos);
    ASSERT_EQ(waitpid(pid_, &status_, 0), pid_);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status_));
    EXPECT_EQ(WEXITSTATUS(status_), 75) << read_file(dir_ + "/kx7.log");
}

// True when the folder holds a crash report ("stack_trace.<signal>.<pid>.<program>").
bool holds_crash_report(const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = readdir(d))
        found = found || std::string(e->d_name).rfind("stack_trace.", 0) == 0;
    closedir(d);
    return found;
}

// A refused login leaves the login page a message to show; the phone still ends cleanly when told to.
TEST_F(Kx7Web, EndsCleanlyAfterAWrongPassword)
{
    curl("-d 'form=Login&Save=Login&password=000000' http://127.0.0.1:8080/kx7config");
    const std::string refused = curl("http://127.0.0.1:8080/kx7config?action=Login");
    EXPECT_NE(refused.find("Login incorrect"), std::string::npos) << refused.substr(0, 600);
    curl("-d 'form=Login&Save=Login&password=000001' http://127.0.0.1:8080/kx7config");
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid_, &status_, 0), pid_);
    pid_ = -1;
    const std::string log = read_file(dir_ + "/kx7.log");
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << std::hex << status_ << "\n" << log;
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;
    EXPECT_FALSE(holds_crash_report(dir_));
}

// A package cut off mid-upload: the phone shows the download and holds calls back while the upload
// arrives, a visit to the firmware page meanwhile leaves it alone, and the connection's end ends it as a
// failure; the next INVITE rings.
TEST_F(Kx7Web, ACutUploadLeavesCallsRinging)
{
    ASSERT_TRUE(wait_for(sip_answers, 60)) << read_file(dir_ + "/kx7.log");
    const std::vector<uint8_t> package = sim::firmware_package(std::string(400 * 1024, 'p'));
    const std::string base = "http://127.0.0.1:8080/";
    const std::string token = firmware_page_token();
    ASSERT_EQ(token.size(), 32u);
    const std::string jar = read_file(dir_ + "/../jar");
    const size_t cookie_at = jar.rfind('\t');
    ASSERT_NE(cookie_at, std::string::npos) << jar;
    const size_t name_at = jar.rfind('\t', cookie_at - 1);
    const std::string cookie = jar.substr(name_at + 1, cookie_at - name_at - 1) + "=" +
        jar.substr(cookie_at + 1, jar.find_first_of("\r\n", cookie_at) - cookie_at - 1);
    const std::string head = "--b\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"fw.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    const std::string body = head + std::string(package.begin(), package.end()) + "\r\n--b--\r\n";
    const int fd = connect_to("127.0.0.1", 8080);
    ASSERT_GE(fd, 0);
    const std::string request = "POST /kx7upload?form=Maint_FWupd&token=" + token +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
        "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body.substr(0, 200 * 1024);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // Every byte is with the phone, and a request on another connection answered after them.
    ASSERT_TRUE(wait_ms(
        [&] {
            int queued = -1;
            return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
        },
        20000));
    EXPECT_EQ(curl(base).rfind("HTTP/1.1 ", 0), 0u);
    EXPECT_NE(curl(base + "kx7config?action=Maint_FWupd").find("Maint_FWupd"), std::string::npos);
    EXPECT_FALSE(invite_rings("held")) << "calls are taken during the download";
    close(fd);
    EXPECT_TRUE(wait_for([] { return invite_rings("after"); }, 30)) << read_file(dir_ + "/kx7.log");
}

// The whole answer to a raw request sent to the phone's pages on loopback, read until the phone closes.
std::string raw_exchange(const std::string& request, const char* source = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(8080);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, size_t(n));
    }
    close(fd);
    return answer;
}

// Framing that a proxy and the phone could read differently is refused, and what follows it on the
// connection is not served as a request of its own; a request without Host gets 400 too.
TEST_F(Kx7Web, AmbiguousRequestsGetTheirStatus)
{
    const std::string behind = "GET /kx7config?action=Reboot HTTP/1.1\r\nHost: p\r\n\r\n";
    const struct {
        std::string request;
        const char* status;
    } rows[] = {
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                behind,
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\na=b" + behind,
            "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: identity\r\n\r\n" + behind, "HTTP/1.1 501"},
        // White space before a name's colon, a folded line (RFC 9112 5.1, 5.2), chunked in HTTP/1.0 (6.1).
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
                behind,
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nTransfer-Encoding\t: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
                behind,
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length : 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                behind,
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n" +
                behind,
            "HTTP/1.1 400"},
        {"POST /kx7config HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + behind, "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n", "HTTP/1.1 302"},
    };
    for (const auto& row : rows) {
        const std::string answer = raw_exchange(row.request);
        EXPECT_EQ(answer.rfind(row.status, 0), 0u) << row.request << "\n" << answer.substr(0, 300);
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    EXPECT_EQ(kill(pid_, 0), 0) << "no restart was asked";
}

// 64 connections from 4 addresses that send a header byte and then nothing: the rest of the world is
// served while they are held; the slow connections are closed by their header deadline.
TEST_F(Kx7Web, SlowConnectionsLeaveThePagesAnswering)
{
    std::vector<int> slow;
    for (int a = 2; a <= 5; ++a)
        for (int i = 0; i < 16; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from {}, to {};
            from.sin_family = to.sin_family = AF_INET;
            inet_pton(AF_INET, ("127.0.0." + std::to_string(a)).c_str(), &from.sin_addr);
            to.sin_port = htons(8080);
            inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
            (void)!send(fd, "G", 1, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
    // Answered well inside the 10 s the slow ones hold their places for their headers (a server that
    // waited for them would answer only after closing them), and while the 8 of each address are
    // still open.
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = raw_exchange("GET / HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int held = 0;
    for (const int fd : slow) {
        pollfd p {fd, POLLIN, 0};
        held += poll(&p, 1, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(held, 4 * 8);
    // Within the header deadline, well before the idle time-out, every slow one is closed (those refused
    // at once are reset: their byte was never read).
    for (const int fd : slow) {
        timeval limit {25, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char c;
        const ssize_t n = recv(fd, &c, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
        close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

// A size of the process's status in kB (-1 when unreadable): "VmRSS:" the resident size, "RssAnon:"
// its anonymous part (heap and stacks, what the program itself holds, without the pages of code and
// files it maps).
long status_kb(pid_t pid, const std::string& field)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size());
}

long rss_kb(pid_t pid) { return status_kb(pid, "VmRSS:"); }

// One hostile request: sent whole (or cut off), the answer read until the server closes.
void hostile_request(const std::string& text, bool cut)
{
    const int fd = connect_to("10.78.0.2", 8080);
    if (fd < 0)
        return;
    (void)!send(fd, text.data(), cut ? text.size() / 2 : text.size(), MSG_NOSIGNAL);
    if (!cut) {
        char buffer[4096];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) { }
    }
    close(fd);
}

// The store cannot be written (its temporary file's name is taken by a folder, which even root cannot
// open for writing): a phone-book entry posted from the page gets the error page with status 500, and
// the stored file is left as it was. Writable again, the next entry is saved together with the one kept.
TEST_F(Kx7Web, SaveThatFailsIsToldOnThePage)
{
    const std::string base = "http://127.0.0.1:8080/kx7config";
    curl("-d 'form=Login&Save=Login&password=573920' " + base);
    const std::string form = curl(base + "?action=PhoneBook_Add");
    const std::string key = "name=\"token\" value=\"";
    const size_t at = form.find(key);
    ASSERT_NE(at, std::string::npos) << form;
    const std::string token = form.substr(at + key.size(), 32);
    const std::string store = dir_ + "/QelWren.cfg";
    const std::string before = read_file(store);
    ASSERT_NE(before, "");
    ASSERT_EQ(mkdir((store + ".tmp").c_str(), 0700), 0);
    const auto add = [&](const std::string& name, const std::string& number, int loc) {
        return curl("-d 'form=PhoneBook_Add&token=" + token + "&Save=Update&nextAction=PhoneBook&name=" + name +
            "&addr=" + number + "&loc=" + std::to_string(loc) + "' " + base);
    };
    const std::string failed = add("Ann", "100", 1);
    EXPECT_EQ(failed.rfind("HTTP/1.1 500", 0), 0u) << failed.substr(0, 300);
    EXPECT_NE(failed.find("The configuration could not be saved"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("window.location"), std::string::npos) << failed;
    EXPECT_EQ(read_file(store), before);
    EXPECT_NE(read_file(dir_ + "/kx7.log").find("Is a directory"), std::string::npos);

    ASSERT_EQ(rmdir((store + ".tmp").c_str()), 0);
    const std::string saved = add("Bob", "200", 2);
    EXPECT_NE(saved.find("window.location = 'kx7config?action=PhoneBook'"), std::string::npos) << saved;
    const std::string after = read_file(store);
    EXPECT_NE(after.find("Ann"), std::string::npos) << after;
    EXPECT_NE(after.find("Bob"), std::string::npos) << after;
}

TEST_F(Kx7Web, TenThousandBadRequestsLeaveThePagesAnswering)
{
    const std::string upload_body =
        "--b\r\nContent-Disposition: form-data; name=\"fname\"\r\n\r\nQ9RTjunk\r\n--b--\r\n";
    const std::vector<std::string> requests = {
        "GET /kx7config?" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n",
        "NONSENSE\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nContent-Length: 35\r\nConnection: "
        "close\r\n\r\nform=Login&Save=Login&password=bad1",
        "POST /kx7upload?form=Maint_FWupd&token=00 HTTP/1.1\r\nHost: p\r\nConnection: close\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
            std::to_string(upload_body.size()) + "\r\n\r\n" + upload_body,
        "GET /template/Login.html HTTP/1.0\r\n\r\n",
        "GET /kx7config?action=%00%ff&form=%zz HTTP/1.0\r\n\r\n",
        "GET /kx7config?action=main HTTP/1.1\r\nHost: p\r\nConnection: close\r\n" + std::string(200, 'X') +
            ": y\r\n\r\n",
        "POST /kx7config HTTP/1.1\r\nHost: p\r\nConnection: close\r\nContent-Length: 999999999\r\n\r\n",
    };
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i)
            hostile_request(requests[size_t(i) % requests.size()], i % 7 == 3);
    };
    run(2000);
    // The phone starts its SIP side (and its threads) after the pages: the sizes before are taken once
    // it has.
    ASSERT_TRUE(wait_for(sip_answers, 60)) << read_file(dir_ + "/kx7.log");
    run(2000);
    const long before = rss_kb(pid_), anon_before = status_kb(pid_, "RssAnon:");
    ASSERT_GT(before, 0);
    ASSERT_GT(anon_before, 0);
    run(10000);
    EXPECT_NE(page("10.78.0.2").find("Login"), std::string::npos);
    EXPECT_NE(page("127.0.0.1").find("Login"), std::string::npos);
    // The phone goes on starting while the requests come: a later start-up step pages in about 500 kB
    // of code once (file pages, counted in the resident size), so the resident size is checked with
    // that margin and the program's own memory within 1 MB, once the phone has given its free pages
    // back.
    long after = -1, anon_after = -1;
    const bool within = wait_for(
        [&] {
            after = rss_kb(pid_);
            anon_after = status_kb(pid_, "RssAnon:");
            return anon_after - anon_before <= 1024 && after - before <= 1536;
        },
        30);
    RecordProperty("resident_kb",
        std::to_string(before) + " before, " + std::to_string(after) + " after; anonymous " +
            std::to_string(anon_before) + " before, " + std::to_string(anon_after) + " after");
    EXPECT_TRUE(within) << "resident " << before << " kB before, " << after << " kB after; anonymous " << anon_before
                        << " kB before, " << anon_after << " kB after";
}

}  // namespace

namespace {

// The token of the form on a page.
std::string form_token(const std::string& page, const std::string& before)
{
    const size_t at = page.find(before);
    return at == std::string::npos ? std::string() : page.substr(at + before.size(), 32);
}

}  // namespace

// A backup restored from the page is checked line by line as a form would check it: a file that a rule
// refuses is refused whole with the line and the rule on the page, and the stored configuration is kept.
// A valid file of every address-book entry at its longest is stored, and the restarted phone still saves.
TEST_F(Kx7Web, RestoresAreRefusedWholeOrStoredWhole)
{
    const std::string base = "http://127.0.0.1:8080/kx7config";
    const std::string upload_key = "kx7upload?form=Maint_RestCfg&amp;token=";
    curl("-d 'form=Login&Save=Login&password=573920' " + base);
    const std::string store = dir_ + "/QelWren.cfg";
    const std::string before = read_file(store);
    ASSERT_NE(before, "");
    const std::string file = folder_.path() + "/restore.cfg";
    const struct {
        std::string text;
        std::string message;
    } hostile[] = {
        {"[A]\nK=v\n", "line 1: [A] is not a configuration section"},
        {"[NET_CONFIG]\nK=v\n", "line 2: K is not a key of [NET_CONFIG]"},
        {"\n[NET_CONFIG]\nIP_ADDR=999.1.2.3\n", "line 3: IP_ADDR is not an IPv4 address"},
        {"[GENERAL_INFO]\nPASSWORD=\n", "line 2: PASSWORD must be at least 4 digits long"},
        {"[GENERAL_INFO]\nPASSWORD=ab1c\n", "line 2: PASSWORD must consist of digits only"},
        {"[SIP_CONFIG]\nDEVICE_ID=" + std::string(5000, 'd') + "\n", "line 2: DEVICE_ID is longer than 64 characters"},
        {"[SIP_CONFIG]\nPROXY_PORT=65536\n", "line 2: PROXY_PORT is not a number from 1 to 65535"},
    };
    for (const auto& c : hostile) {
        const std::string token = form_token(curl(base + "?action=Maint_RestCfg"), upload_key);
        ASSERT_EQ(token.size(), 32u);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        curl("-F 'fname=@" + file + ";filename=restore.cfg' 'http://127.0.0.1:8080/" +
            "kx7upload?form=Maint_RestCfg&token=" + token + "'");
        const std::string page = curl(base + "?action=Maint_RestCfg");
        EXPECT_NE(page.find("Selected file was refused, " + c.message), std::string::npos) << c.message << page;
        EXPECT_EQ(read_file(store), before) << c.message;
    }
    // The phone still answers on its address with the stored settings (the busy page: the login is
    // bound to the loopback address).
    EXPECT_NE(page("10.78.0.2"), "");

    // A valid backup with every address-book entry at its longest, this phone's network settings kept.
    std::string large = "\n[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=10.78.0.2\nSUBNET_MASK=255.255.255.0\n"
                        "DEFAULT_GATEWAY=10.78.0.1\n\n[ADDRESS_BOOK]\n";
    for (int i = 0; i < 100; ++i) {
        const std::string number = std::to_string(i);
        const std::string index = i < 10 ? "0" + number : number;
        large += "NAME" + index + "=" + std::string(60, 'n') + index + "\nNUMBER" + index + "=" + std::string(62, '5') +
            index + "\n";
    }
    const std::string token = form_token(curl(base + "?action=Maint_RestCfg"), upload_key);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << large;
    const std::string answer = curl("-F 'fname=@" + file +
        ";filename=restore.cfg' 'http://127.0.0.1:8080/kx7upload?form=Maint_RestCfg&token=" + token + "'");
    EXPECT_NE(answer.find("window.location = 'kx7config?action=Reboot'"), std::string::npos) << answer.substr(0, 400);
    EXPECT_NE(curl(base + "?action=Reboot").find("Restarting"), std::string::npos);
    ASSERT_EQ(waitpid(pid_, &status_, 0), pid_);
    pid_ = -1;
    // The restored settings are the phone's at once: the store holds every line of the file, as the
    // phone writes its whole configuration.
    const std::string stored = read_file(store);
    for (size_t at = 1, end; at < large.size(); at = end + 1) {
        end = large.find('\n', at);
        const std::string line = large.substr(at, end - at);
        EXPECT_TRUE(line.empty() || stored.find("\n" + line + "\n") != std::string::npos) << line;
    }
    EXPECT_NE(stored.find("\n[KX7_CONFIG]\nSERIAL_NO=001A2B3C4D5F\n"), std::string::npos);

    // Started again, the phone reads it whole and saves a change made on the page.
    start();
    const std::string log = read_file(dir_ + "/kx7.log");
    EXPECT_EQ(log.find("Main config corrupted"), std::string::npos) << log;
    curl("-d 'form=Login&Save=Login&password=573920' " + base);
    const std::string form = curl(base + "?action=Maint_ChangePwd");
    const std::string pwd_token = form_token(form, "name=\"token\" value=\"");
    ASSERT_EQ(pwd_token.size(), 32u) << form;
    curl("-d 'form=Maint_ChangePwd&token=" + pwd_token + "&Save=Update&password1=46802&password2=46802' " + base);
    EXPECT_TRUE(wait_for([&] { return read_file(store).find("PASSWORD=46802\n") != std::string::npos; }, 30))
        << read_file(store) << read_file(dir_ + "/kx7.log");
    EXPECT_NE(read_file(store).find("NAME99=" + std::string(60, 'n') + "99\n"), std::string::npos);
}

// The phone's own backup restored by a script that never opens the Reboot page is the configuration
// from then on: a VLAN page saved after it, the phone's own saves while it starts and a stop keep the
// restored greeting and the page's change; so again when restored once the phone has been up a while.
TEST_F(Kx7Web, ARestoreWithoutTheRebootPageOutlivesLaterSavesAndAStop)
{
    const std::string base = "http://127.0.0.1:8080/kx7config";
    const std::string store = dir_ + "/QelWren.cfg";
    const std::string file = folder_.path() + "/restore.cfg";
    const struct {
        const char* greeting;
        const char* cos;
        bool later;
    } rounds[] = {{"Restored early", "3", false}, {"Restored later", "6", true}};
    for (const auto& r : rounds) {
        // Later in the run: once the SIP side, the last part the phone starts, answers.
        if (r.later) {
            ASSERT_TRUE(wait_for(sip_answers, 90));
        }
        curl("-d 'form=Login&Save=Login&password=573920' " + base);
        std::string backup = curl("http://127.0.0.1:8080/kx7_flash.cfg");
        ASSERT_NE(backup.find("\r\n\r\n"), std::string::npos) << backup;
        backup = backup.substr(backup.find("\r\n\r\n") + 4);
        const size_t at = backup.find("\nGREETING_MESSAGE=");
        if (at != std::string::npos)
            backup.replace(at + 18, backup.find('\n', at + 1) - at - 18, r.greeting);
        else
            backup += std::string("\n[GENERAL_INFO]\nGREETING_MESSAGE=") + r.greeting + "\n";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << backup;
        const std::string token = form_token(curl(base + "?action=Maint_RestCfg"), "form=Maint_RestCfg&amp;token=");
        ASSERT_EQ(token.size(), 32u);
        const std::string answer = curl("-F 'fname=@" + file +
            ";filename=restore.cfg' 'http://127.0.0.1:8080/kx7upload?form=Maint_RestCfg&token=" + token + "'");
        ASSERT_NE(answer.find("action=Reboot"), std::string::npos) << answer.substr(0, 400);

        // The VLAN page, saved with a priority of its own.
        const std::string vlan = curl(base + "?action=PSettings_VLAN");
        const std::string vlan_token = form_token(vlan, "name=\"token\" value=\"");
        ASSERT_EQ(vlan_token.size(), 32u) << vlan;
        curl("-d 'form=PSettings_VLAN&token=" + vlan_token + "&Save=Update&mode=0&CoS_setting=" + r.cos + "' " + base);
        EXPECT_NE(curl(base + "?action=USettings_General").find(std::string("value='") + r.greeting + "'"),
            std::string::npos);
        const auto holds_both = [&] {
            const std::string text = read_file(store);
            return text.find(std::string("\nGREETING_MESSAGE=") + r.greeting + "\n") != std::string::npos &&
                text.find(std::string("\nCOS_SETTING=") + r.cos + "\n") != std::string::npos;
        };
        EXPECT_TRUE(wait_for(holds_both, 30)) << read_file(store);
        // The start-up's own saves come and go: the restored values stay.
        if (!r.later) {
            ASSERT_TRUE(wait_for(sip_answers, 90));
        }
        EXPECT_TRUE(holds_both()) << read_file(store);

        kill(pid_, SIGTERM);
        ASSERT_EQ(waitpid(pid_, &status_, 0), pid_);
        pid_ = -1;
        EXPECT_TRUE(holds_both()) << read_file(store);
        start();
        curl("-d 'form=Login&Save=Login&password=573920' " + base);
        EXPECT_NE(
            curl(base + "?action=USettings_General").find(std::string("value='") + r.greeting + "'"), std::string::npos)
            << r.greeting;
        EXPECT_NE(curl(base + "?action=PSettings_VLAN").find(std::string("<option value='") + r.cos + "' SELECTED>"),
            std::string::npos)
            << r.cos;
        EXPECT_TRUE(holds_both()) << read_file(store);
        curl(base + "?action=Logout");
    }
}

// A provisioning file that a rule refuses is refused whole (any host of the LAN may serve one): the log
// names the line and the rule, the settings in force stay, and the phone answers on its address. The
// common file, which is valid, is merged.
TEST_F(Kx7Web, AHostileProvisioningFileIsRefusedWhole)
{
    ASSERT_EQ(std::system("command -v dnsmasq >/dev/null"), 0) << "dnsmasq is needed";
    kill(pid_, SIGTERM);
    ASSERT_EQ(waitpid(pid_, &status_, 0), pid_);
    pid_ = -1;
    const std::string root = folder_.path() + "/tftp";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/QelWren").c_str(), 0755), 0);
    std::ofstream(root + "/QelWren_common.cfg") << "[GENERAL_INFO]\nGREETING_MESSAGE=common\n";
    std::ofstream(root + "/QelWren/001A2B3C4D5F.cfg")
        << "[GENERAL_INFO]\nGREETING_MESSAGE=hostile\n[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=999.1.1.1\n"
           "SUBNET_MASK=0.0.0.0\nDEFAULT_GATEWAY=garbage\n[SIP_CONFIG]\nRTP_START_PORT=70000\n";
    const std::string store = dir_ + "/QelWren.cfg";
    std::ofstream(store, std::ios::trunc)
        << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=10.78.0.2\nSUBNET_MASK=255.255.255.0\n"
           "DEFAULT_GATEWAY=10.78.0.1\nTFTP_ADDR_FIXED=Yes\nTFTP_SERVER_ADDR=10.78.0.1\n"
           "[KX7_CONFIG]\nSERIAL_NO=001A2B3C4D5F\n";
    ASSERT_EQ(std::system("ip addr add 10.78.0.1/24 dev eth0p"), 0);
    const std::string tftp_log = folder_.path() + "/dnsmasq.log";
    const pid_t dnsmasq = fork();
    ASSERT_GE(dnsmasq, 0);
    if (dnsmasq == 0) {
        execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0", "--user=root",
            "--pid-file=", "--listen-address=10.78.0.1", "--bind-interfaces", "--enable-tftp",
            ("--tftp-root=" + root).c_str(), ("--log-facility=" + tftp_log).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(wait_for([&] { return read_file(tftp_log).find("TFTP root is") != std::string::npos; }, 30))
        << read_file(tftp_log);
    start();
    const std::string refused = "TFTP: QelWren/001A2B3C4D5F.cfg refused, line 5: IP_ADDR is not an IPv4 address";
    EXPECT_TRUE(wait_for([&] { return read_file(dir_ + "/kx7.log").find(refused) != std::string::npos; }, 60))
        << read_file(dir_ + "/kx7.log") << read_file(tftp_log);
    EXPECT_TRUE(wait_for([&] { return read_file(store).find("GREETING_MESSAGE=common\n") != std::string::npos; }, 30))
        << read_file(store);
    const std::string stored = read_file(store);
    EXPECT_NE(stored.find("IP_ADDR=10.78.0.2\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("hostile"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("999.1.1.1"), std::string::npos) << stored;
    EXPECT_NE(stored.find("RTP_START_PORT=33000\n"), std::string::npos) << stored;
    EXPECT_NE(page("10.78.0.2").find("Login"), std::string::npos);
    kill(dnsmasq, SIGTERM);
    waitpid(dnsmasq, nullptr, 0);
}

// The remote syslog server of the network settings receives the phone's log lines.
TEST_F(Kx7Web, TheSyslogServerOfTheSettingsReceivesTheLog)
{
    kill(pid_, SIGTERM);
    ASSERT_EQ(waitpid(pid_, &status_, 0), pid_);
    pid_ = -1;
    const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.78.0.2", &a.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    std::ofstream(dir_ + "/QelWren.cfg", std::ios::trunc)
        << "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=10.78.0.2\nSUBNET_MASK=255.255.255.0\nDEFAULT_GATEWAY=10.78.0.1\n"
           "SYSLOG_SRV_IP=10.78.0.2\nSYSLOG_SRV_PORT="
        << ntohs(a.sin_port) << "\n[KX7_CONFIG]\nSERIAL_NO=001A2B3C4D5F\n";
    start();
    timeval limit {30, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char datagram[2048];
    const ssize_t n = recv(listener, datagram, sizeof datagram - 1, 0);
    close(listener);
    ASSERT_GT(n, 0) << read_file(dir_ + "/kx7.log");
    datagram[n] = 0;
    // A syslog message: its priority first.
    EXPECT_EQ(datagram[0], '<') << datagram;
    EXPECT_NE(
        read_file(dir_ + "/kx7.log").find("syslog=10.78.0.2:" + std::to_string(ntohs(a.sin_port))), std::string::npos);
}
