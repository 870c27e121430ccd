// Starting and stopping the peer programs of the end-to-end tests.
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "process_group.h"

namespace e2e {

namespace {

// The phone's media ports when its configuration names none: four RTP/RTCP pairs from 33000 and four
// more from 34000 for encrypted calls. They lie within the range the system hands out for port 0.
bool phoneMediaPort(unsigned short port) { return (port >= 33000 && port < 33008) || (port >= 34000 && port < 34008); }

// A socket of the type bound to the address (host order) and port; with port 0 the system's choice, never
// one of the phone's default media ports: a phone given one of those as its SIP port, or started while a
// peer holds one, would find it taken by its own media or refuse to start. -1 when the bind fails.
int boundSocket(int type, uint32_t address, unsigned short port, unsigned short* bound)
{
    for (;;) {
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            *bound = 0;
            return -1;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        *bound = ntohs(a.sin_port);
        if (port != 0 || !phoneMediaPort(*bound))
            return fd;
        ::close(fd);
    }
}

// A free port of the socket type on 127.0.0.1 (bound once and released).
unsigned short freePort(int type)
{
    unsigned short port = 0;
    const int fd = boundSocket(type, INADDR_LOOPBACK, 0, &port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

}  // namespace

unsigned short freeUdpPort() { return freePort(SOCK_DGRAM); }

int boundUdpSocket(uint32_t address, unsigned short port, unsigned short* bound)
{
    return boundSocket(SOCK_DGRAM, address, port, bound);
}

unsigned short freeTcpPort() { return freePort(SOCK_STREAM); }

Peer::Peer(const std::vector<std::string>& argv, const std::string& logFile)
{
    std::vector<char*> args = test_peers::exec_argv(argv);
    pid_ = test_peers::fork_in_own_group();
    group_ = pid_;
    if (pid_ == 0) {
        int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

Peer::~Peer() { stop(); }

int Peer::wait(int ms)
{
    if (pid_ <= 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void Peer::stop()
{
    // The whole group, also when the main process has ended by itself: its workers may not have.
    if (group_ > 0)
        test_peers::end_group(group_);
    group_ = -1;
    pid_ = -1;
}

bool programExists(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

namespace {
// The folders made by tempDir(); their logs and captures stay only when a test failed.
struct TempDirs : ::testing::Environment {
    std::mutex m;
    std::vector<std::string> dirs;
    void TearDown() override
    {
        if (!::testing::UnitTest::GetInstance()->Failed())
            removeTempDirs();
    }
};
TempDirs* const g_tempDirs = static_cast<TempDirs*>(::testing::AddGlobalTestEnvironment(new TempDirs));
}  // namespace

void removeTempDirs()
{
    std::lock_guard<std::mutex> g(g_tempDirs->m);
    std::error_code ec;
    for (const auto& d : g_tempDirs->dirs)
        std::filesystem::remove_all(d, ec);
    g_tempDirs->dirs.clear();
}

std::string tempDir()
{
    char tmpl[] = "/tmp/kx-sipkit-e2e-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr)
        return "/tmp";
    std::lock_guard<std::mutex> g(g_tempDirs->m);
    g_tempDirs->dirs.push_back(d);
    return d;
}

bool udpRefused(const std::string& address, unsigned short port, int ms)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr(address.c_str());
    const char datagram[8] = {5, 0, 0, 0};
    bool refused = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, datagram, sizeof datagram, 0) == ssize_t(sizeof datagram)) {
        pollfd p {fd, POLLIN, 0};
        char buffer[64];
        refused = ::poll(&p, 1, ms) == 1 && ::recv(fd, buffer, sizeof buffer, 0) < 0 && errno == ECONNREFUSED;
    }
    ::close(fd);
    return refused;
}

bool waitUdpBound(unsigned short port, int ms)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        // The local address column of /proc/net/udp reads "  12: 0100007F:13C4 ".
        std::string table = readFile("/proc/net/udp");
        for (size_t p = table.find(hex); p != std::string::npos; p = table.find(hex, p + 1))
            if (p >= 10 && table[p - 9] == ' ' && table[p - 10] == ':')
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool waitSipAnswers(unsigned short port, int ms)
{
    RawPeer probe;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        // Answered statelessly (403 or 404) by the test configurations: no user of theirs sends it.
        const std::string id = "probe" + std::to_string(n);
        probe.Send("OPTIONS sip:probe@" + host +
                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(probe.port) + ";branch=z9hG4bK" + id +
                "\r\nMax-Forwards: 70\r\n" + "From: <sip:probe@127.0.0.1>;tag=" + id + "\r\nTo: <sip:probe@" + host +
                ">\r\nCall-ID: " + id + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
            port);
        if (probe.Receive(200).rfind("SIP/2.0 ", 0) == 0)
            return true;
    }
    return false;
}

std::string source(const std::string& relative)
{
    const char* root = std::getenv("KX_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

const std::string& Kamailio::Template(const char* config)
{
    static std::mutex m;
    static std::map<std::string, std::string> texts;
    std::lock_guard<std::mutex> g(m);
    auto it = texts.find(config);
    if (it == texts.end())
        it = texts.emplace(config, readFile(source(std::string("platform/sipkit/e2e/") + config))).first;
    return it->second;
}

Kamailio::Kamailio(const std::string& user, const std::string& password, const char* config)
{
    // The free port is released before kamailio binds it: should another process take it meanwhile, a
    // new one is tried.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            if (Log().find("Address already in use") == std::string::npos)
                break;
            peer->stop();
            port = freeUdpPort();
        }
        std::string cfg = Template(config);
        for (auto [k, v] : {std::pair<std::string, std::string> {"@PORT@", std::to_string(port)}, {"@USERS@", user},
                 {"@USER@", user}, {"@PASSWORD@", password}})
            for (size_t p; (p = cfg.find(k)) != std::string::npos;)
                cfg.replace(p, k.size(), v);
        writeFile(dir + "/kamailio.cfg", cfg);
        started = Start();
    }
    EXPECT_TRUE(started) << "kamailio did not start\n" << Log();
}

bool Kamailio::Start()
{
    peer = std::make_unique<Peer>(std::vector<std::string> {"kamailio", "-f", dir + "/kamailio.cfg", "-DD", "-E", "-Y",
                                      dir, "-m", "16", "-M", "4"},
        dir + "/kamailio.log");
    // Bound at once by the main process, answered once a worker runs: a request sent in between waits
    // in the socket, and a loaded machine can keep it there for seconds, beyond a short transaction.
    return waitSipAnswers(port, 30000);
}

Sipp::Sipp(const std::string& scenario, const std::vector<std::string>& args)
{
    std::vector<std::string> argv {"sipp"};
    if (scenario.rfind("sipp-", 0) == 0)
        argv.insert(argv.end(), {"-sf", source("platform/sipkit/e2e/" + scenario + ".xml")});
    else
        argv.insert(argv.end(), {"-sn", scenario});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(),
        {"-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1", "-timeout", "10", "-timeout_error", "-nostdin",
            "-trace_msg", "-message_file", dir + "/messages.log"});
    peer = std::make_unique<Peer>(argv, dir + "/sipp.log");
    EXPECT_TRUE(waitUdpBound(port, 5000)) << "sipp did not start\n" << Log();
}

Capture::Capture(unsigned short port, const std::string& filter)
{
    file = tempDir() + "/sip.pcap";
    // dumpcap, the capture engine of tshark, starts in a fraction of tshark's time (no dissectors).
    peer = std::make_unique<Peer>(std::vector<std::string> {"dumpcap", "-q", "-i", "lo", "-P", "-f",
                                      filter.empty() ? "udp port " + std::to_string(port) : filter, "-w", file},
        file + ".log");
    // Ready once a probe datagram to the port shows up in the file (a bare pcap header is 24 bytes).
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200 && readFile(file).size() <= 24; ++i) {
        ::sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    EXPECT_GT(readFile(file).size(), 24u) << "the capture did not start";
}

void Capture::Check(unsigned short phonePort, size_t minFrames)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer->stop();
    // One pass: per frame of the phone, whether it is SIP, malformed, and its expert severities.
    std::string port = std::to_string(phonePort);
    std::string rows = runCapture({"tshark", "-r", file, "-Y",
        "udp.srcport == " + port + " && (sip || _ws.malformed || _ws.expert)", "-T", "fields", "-e", "frame.number",
        "-e", "sip", "-e", "_ws.malformed", "-e", "_ws.expert.severity", "-E", "separator=|", "-E", "occurrence=a"});
    size_t frames = 0;
    std::string bad;
    std::stringstream in(rows);
    for (std::string row; std::getline(in, row);) {
        std::vector<std::string> f;
        std::stringstream cols(row);
        for (std::string c; std::getline(cols, c, '|');)
            f.push_back(c);
        f.resize(4);
        if (!f[1].empty())
            ++frames;
        // Severities are numbers (error: 8388608 and above); any malformed marker is bad.
        bool error = !f[2].empty();
        std::stringstream sev(f[3]);
        for (std::string v; std::getline(sev, v, ',');)
            if (!v.empty() && std::strtoul(v.c_str(), nullptr, 0) >= 8388608ul)
                error = true;
        if (error)
            bad += f[0] + " ";
    }
    EXPECT_GE(frames, minFrames) << "tshark saw too few SIP frames from the phone";
    EXPECT_TRUE(bad.empty()) << "malformed frames: " << bad;
}

RawPeer::RawPeer()
    : fd(boundUdpSocket(INADDR_LOOPBACK, 0, &port))
{
    EXPECT_GE(fd, 0);
}

RawPeer::~RawPeer() { ::close(fd); }

void RawPeer::Send(const std::string& text, unsigned short to)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(to);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::string RawPeer::Receive(int ms)
{
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return {};
    char buf[4000];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string {};
}

std::string runCapture(const std::vector<std::string>& argv)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return {};
    std::vector<char*> args = test_peers::exec_argv(argv);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            ::dup2(devnull, 2);
        ::close(pipefd[0]);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace e2e

namespace e2e {

namespace {
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// Whether a TCP socket can bind 127.0.0.1:port now.
bool tcpBindable(unsigned short port)
{
    unsigned short bound = 0;
    const int fd = port == 0 ? -1 : boundSocket(SOCK_STREAM, INADDR_LOOPBACK, port, &bound);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// A port for baresip's SIP on UDP and TCP whose control port, two above, is free as well.
unsigned short baresipPort()
{
    unsigned short port = 0;
    for (int tries = 0; tries < 100; ++tries) {
        port = freeUdpPort();
        if (port < 65534 && tcpBindable(port) && tcpBindable((unsigned short)(port + 2)))
            break;
    }
    return port;
}
}  // namespace

Baresip::Baresip(const std::string& user, unsigned short registrar, const std::string& password, unsigned tone,
    bool record, const std::string& wav)
    : port(baresipPort())
{
    if (registrar == 0)
        writeFile(dir + "/accounts", "<sip:" + user + "@127.0.0.1>;regint=0;answermode=auto\n");
    else
        writeFile(dir + "/accounts",
            "<sip:" + user + "@127.0.0.1:" + std::to_string(registrar) + ";transport=udp>;auth_user=" + user +
                ";auth_pass=" + password + ";regint=600;answermode=auto\n");
    // The ports are released before baresip binds them: should another process take one meanwhile,
    // baresip ends at once and new ones are tried.
    for (int attempt = 0; attempt < 3 && ctrl < 0; ++attempt) {
        if (attempt > 0) {
            if (Log().find("Address already in use") == std::string::npos)
                break;
            peer.reset();
            port = baresipPort();
        }
        // SIP on UDP and TCP port, TLS on port+1; the control socket takes port+2.
        const unsigned short ctrlPort = (unsigned short)(port + 2);
        writeFile(dir + "/config",
            "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" + std::to_string(port) +
                "\naudio_player aubridge,nil\n" +
                (wav.empty() ? "audio_source ausine," + std::to_string(tone) + "\nausrc_srate 48000\nausrc_channels 2\n"
                             : "audio_source aufile," + wav +
                            "\nausrc_srate 8000\nausrc_channels 1\nauplay_srate 8000\nauplay_channels 1\n") +
                "audio_alert aubridge,nil\n"
                "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aubridge.so\n" +
                (wav.empty() ? "module ausine.so\n" : "module aufile.so\n") +
                (record ? "snd_path " + dir + "\nmodule sndfile.so\n" : std::string()) +
                "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                std::to_string(ctrlPort) + "\n");
        peer = std::make_unique<Peer>(std::vector<std::string> {"baresip", "-4", "-f", dir}, dir + "/baresip.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(ctrlPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                ctrl = fd;
                break;
            }
            ::close(fd);
            // Not listening yet: wait a little for it, or for its end when it could not start.
            if (peer->wait(20) != -1)
                break;
        }
    }
}

Baresip::~Baresip()
{
    if (ctrl >= 0)
        ::close(ctrl);
}

bool Baresip::ReadUntil(const std::function<bool()>& done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ctrl < 0)
            return false;
        pollfd p {ctrl, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(ctrl, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        events.append(buf, (size_t)n);
    }
    return true;
}

bool Baresip::Command(const std::string& command, const std::string& params)
{
    if (ctrl < 0)
        return false;
    std::string token = "kx" + std::to_string(++tokens_);
    std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"" + token + "\"}";
    std::string frame = std::to_string(json.size()) + ":" + json + ",";
    if (::send(ctrl, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size())
        return false;
    std::string mark = "\"token\":\"" + token + "\"";
    if (!ReadUntil([&] { return events.find(mark) != std::string::npos; }, 3000))
        return false;
    size_t at = events.find(mark);
    size_t start = events.rfind("{\"response\"", at);
    const std::string ok = "{\"response\":true,\"ok\":true,";
    return start != std::string::npos && events.compare(start, ok.size(), ok) == 0;
}

std::vector<std::string> Baresip::Recordings() const
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0)
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Baresip::WaitEvent(const std::string& type, int ms, size_t times)
{
    std::string mark = "\"type\":\"" + type + "\"";
    return ReadUntil([&] { return occurrences(events, mark) >= times; }, ms);
}

}  // namespace e2e
