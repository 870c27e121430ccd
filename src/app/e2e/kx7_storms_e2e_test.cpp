// kx7 at its real SIP port against answers and datagrams meant to make it flood or stall: a scripted
// registrar that challenges every REGISTER with a fresh stale nonce or asks for impossible expiries
// (the phone still answers), and a flood of junk datagrams (a call still rings at once).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/e2e/kx7_datagrams.h"
#include "app/e2e/kx7_embedded_fixture.h"
#include "app/kx7_e2e_support.h"

namespace {

// The value of the first header of that name (with its ": "), "" when none.
std::string header_of(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 4;
    return message.substr(start, message.find("\r\n", start) - start);
}

// A registrar on a loopback port that answers each REGISTER with what the scenario makes of it.
class ScriptedRegistrar {
public:
    ScriptedRegistrar()
        : fd_(e2e::boundUdpSocket(INADDR_LOOPBACK, 0, &port_))
    {
    }
    ~ScriptedRegistrar()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ScriptedRegistrar(const ScriptedRegistrar&) = delete;
    ScriptedRegistrar& operator=(const ScriptedRegistrar&) = delete;
    unsigned short port() const { return port_; }
    // Answers REGISTERs for ms with the status line and extra headers answer gives for the n-th
    // (from 1); each round calls tick. The number answered.
    int serve(int ms, const std::function<std::string(int)>& answer, const std::function<void()>& tick)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int answered = 0;
        for (;;) {
            tick();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                return answered;
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 50))) != 1)
                continue;
            char buffer[8192];
            sockaddr_in from {};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            const std::string r(buffer, n > 0 ? static_cast<size_t>(n) : 0);
            if (r.rfind("REGISTER ", 0) != 0)
                continue;
            ++answered;
            const std::string reply = answer(answered) + "Via: " + header_of(r, "Via") +
                "\r\nFrom: " + header_of(r, "From") + "\r\nTo: " + header_of(r, "To") + ";tag=reg" +
                "\r\nCall-ID: " + header_of(r, "Call-ID") + "\r\nCSeq: " + header_of(r, "CSeq") +
                "\r\nContent-Length: 0\r\n\r\n";
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }
    // Waits up to ms for a REGISTER (left unanswered); true when one came.
    bool first(int ms) const
    {
        pollfd p {fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

private:
    unsigned short port_ = 0;  // set by the socket's bind, before fd_
    int fd_;
};

class Kx7Storms : public kx7_embedded::Kx7Embedded {
protected:
    void flood_leaves_memory_flat(long bound_kb);
    // kx7 registering at the scripted registrar, with a password for its challenges. (The registrar
    // is made here, in the test's own network, which SetUp entered.)
    void start_registering()
    {
        // The phone's port was chosen outside this network, where the registrar's may be the same number.
        do
            registrar_socket = std::make_unique<ScriptedRegistrar>();
        while (registrar_socket->port() == phone_port);
        sip_section = "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" +
            std::to_string(registrar_socket->port()) +
            "\nREGISTER_W_PROXY=Yes\nREGISTRATION_EXPIRES=3600\nAUTH_PASSWORD=secret\nPHONE_SIP_PORT=" +
            std::to_string(phone_port) + "\n";
        start(false);
    }
    std::unique_ptr<ScriptedRegistrar> registrar_socket;
};

// The resident size of the process (kB), 0 when it is gone.
long resident_kb(pid_t pid)
{
    const std::string status = e2e::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// A caller on a loopback port that sends its own INVITEs to the phone and cancels them.
class Caller {
public:
    explicit Caller(unsigned short phone)
        : phone_(phone)
    {
    }
    void send(const std::string& text) const { socket_.send(text, phone_); }
    // The next datagram whose first line starts with start, "" after ms.
    std::string next(const std::string& start, int ms) const { return socket_.next(start, ms); }
    // The INVITE (or CANCEL, or ACK with the phone's To tag) of call n.
    std::string request(const std::string& method, int n, const std::string& to_tag = "") const
    {
        const std::string body = method != "INVITE"
            ? std::string()
            : "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP "
              "0\r\na=rtpmap:0 PCMU/8000\r\n";
        return method + " sip:2001@127.0.0.1:" + std::to_string(phone_) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(socket_.port()) + ";branch=z9hG4bKflood" +
            std::to_string(n) + "\r\nFrom: <sip:3001@127.0.0.1>;tag=c" + std::to_string(n) +
            "\r\nTo: <sip:2001@127.0.0.1:" + std::to_string(phone_) + ">" + (to_tag.empty() ? "" : ";tag=" + to_tag) +
            "\r\nCall-ID: flood-" + std::to_string(n) + "@127.0.0.1\r\nCSeq: 1 " + method +
            "\r\nContact: <sip:3001@127.0.0.1:" + std::to_string(socket_.port()) + ">\r\nMax-Forwards: 70\r\n" +
            (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Calls (n), sending the INVITE again after 500 ms, 1 s, 2 s... as a caller does until an answer
    // (RFC 3261 timers A and B: 32 s in all), waits for the ringing and cancels; the milliseconds the
    // ringing took, -1 without it. What it sent and got is kept for story().
    long ring_and_cancel(int n) const
    {
        const auto sent = std::chrono::steady_clock::now();
        const auto ms = [&] {
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
        };
        const auto at = [&] { return std::to_string(ms()) + " ms: "; };
        std::string ringing;
        for (int wait = 500; ringing.empty() && wait <= 16000; wait *= 2) {
            send(request("INVITE", n));
            story_ += at() + "INVITE " + std::to_string(n) + " sent\n";
            ringing = next("SIP/2.0 180", wait);
        }
        const long took = ms();
        story_ += at() + (ringing.empty() ? "no ringing" : "ringing") + ", CANCEL sent\n";
        send(request("CANCEL", n));
        const std::string ended = next("SIP/2.0 487", 10000);
        story_ += at() + (ended.empty() ? "no 487" : "487") + "\n";
        const size_t tag = ended.find(";tag=", ended.find("\r\nTo:"));
        if (tag != std::string::npos)
            send(request("ACK", n, ended.substr(tag + 5, ended.find_first_of(";\r", tag + 5) - tag - 5)));
        return ringing.empty() || ended.empty() ? -1 : took;
    }
    // The calls' steps and the first lines of the other datagrams the phone sent meanwhile.
    std::string story() const { return story_ + "other datagrams:\n" + socket_.skipped(); }
    // Sends count datagrams of junk, as fast as the socket takes them.
    void flood(int count) const
    {
        const std::string filler = " " + std::string(80, 'x') + "\r\n\r\n";
        for (int i = 0; i < count; ++i)
            send("JUNK " + std::to_string(i) + filler);
    }

private:
    unsigned short phone_;
    kx7_e2e::Datagrams socket_;
    mutable std::string story_;
};

struct RegistrarRow {
    const char* name;
    std::function<std::string(int)> answer;  // the status line and headers for the n-th REGISTER
};

const RegistrarRow kRegistrars[] = {
    {"Stale401",
        [](int n) {
            return "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"kx\", nonce=\"n" + std::to_string(n) +
                "\", stale=true\r\n";
        }},
    {"Stale407",
        [](int n) {
            return "SIP/2.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"kx\", nonce=\"p" +
                std::to_string(n) + "\", stale=TRUE, algorithm=MD5, qop=\"auth\"\r\n";
        }},
    {"MinExpiresAtMost",
        [](int) { return std::string("SIP/2.0 423 Interval Too Brief\r\nMin-Expires: 4294967295\r\n"); }},
    {"MinExpiresNone", [](int) { return std::string("SIP/2.0 423 Interval Too Brief\r\nMin-Expires: 0\r\n"); }},
};

class Kx7Registrars : public Kx7Storms, public ::testing::WithParamInterface<int> { };

// Whatever the registrar answers, the phone sends a few REGISTERs at most (a challenge answered, a
// few stale nonces, one retry after a 423, then its failure delay), and it answers meanwhile: each
// OPTIONS sent during the storm gets its 200 within a second.
TEST_P(Kx7Registrars, NoAnswerDrivesARegisterStorm)
{
    const RegistrarRow& row = kRegistrars[GetParam()];
    start_registering();
    ScriptedRegistrar& registrar = *registrar_socket;
    ASSERT_TRUE(registrar.first(90000)) << "no REGISTER came\n" << account();
    Caller peer(phone_port);
    int asked = 0, answered = 0;
    auto last = std::chrono::steady_clock::now();
    auto take_answers = [&] {
        while (!peer.next("SIP/2.0 200", 0).empty())
            ++answered;
    };
    const int sent = registrar.serve(8000, row.answer, [&] {
        take_answers();
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(500))
            return;
        peer.send(peer.request("OPTIONS", ++asked));
        last = std::chrono::steady_clock::now();
    });
    until(
        [&] {
            take_answers();
            return answered >= asked;
        },
        1000);
    // The first REGISTER, an answer to its challenge and three authorised sends in all at most, or
    // the 423 retried once; the failure delay keeps the next one past the eight seconds.
    EXPECT_GE(sent, 2);
    EXPECT_LE(sent, 5) << log();
    EXPECT_GE(asked, 5);
    EXPECT_EQ(answered, asked) << log();
}

INSTANTIATE_TEST_SUITE_P(Answers, Kx7Registrars, ::testing::Range(0, 4),
    [](const ::testing::TestParamInfo<int>& info) { return std::string(kRegistrars[info.param].name); });

// 300,000 junk datagrams as fast as loopback carries them: the receive queue stays bounded, so memory
// stays flat, the log holds a bounded count of lines about them, and a call rings within a second of
// the flood's end. The resident memory may stay up to bound_kb above its level before, once the
// threads have handed back what they cached (they do after ten quiet seconds).
void Kx7Storms::flood_leaves_memory_flat(long bound_kb)
{
    kx7_e2e::small_quarantine();
    start(false);
    ASSERT_TRUE(e2e::waitUdpBound(phone_port, 90000)) << log();
    Caller caller(phone_port);
    // Two calls first, so that what a call allocates once is in place before the measure.
    ASSERT_GE(caller.ring_and_cancel(1), 0) << caller.story() << log();
    ASSERT_GE(caller.ring_and_cancel(2), 0) << caller.story() << log();
    const long before = resident_kb(pid_);
    caller.flood(300000);
    const long took = caller.ring_and_cancel(3);
    EXPECT_GE(took, 0) << caller.story() << log().substr(0, 20000);
    EXPECT_LT(took, 1000);
    long after = 0;
    std::string trace;
    EXPECT_TRUE(until(
        [&] {
            after = resident_kb(pid_);
            trace += " " + std::to_string(after);
            return after - before <= bound_kb;
        },
        20000))
        << before << " kB before, " << after << " kB after:" << trace;
    RecordProperty("resident_kb", std::to_string(before) + " before, " + std::to_string(after) + " after");
    const std::string text = log();
    EXPECT_LT(text.size(), 4000000u);
    EXPECT_EQ(kx7_e2e::sanitizer_report(text), "");
}

// The sanitizer build's allocator keeps about 2.5 MB of what the flood's messages took in caches of
// its own that a running thread does not hand back; hence its wider bound.
// The flood outruns its dispatch thread, so its receive queue fills and refuses.
TEST_F(Kx7Storms, AFloodOfJunkLeavesMemoryFlatAndACallRingsAtOnce)
{
    flood_leaves_memory_flat(4096);
    EXPECT_NE(log().find("SIP receive queue full: datagram refused"), std::string::npos);
}

// The optimised program, as ./run starts it, is back within 2 MB (it may keep up with the flood).
TEST_F(Kx7Storms, AFloodOfJunkLeavesTheOptimisedProgramWithin2MB)
{
    program = KX7_RELEASE_PROGRAM;
    ASSERT_EQ(::access(program.c_str(), X_OK), 0)
        << program << " is missing: ./test builds it first (scripts/build-release.sh)";
    flood_leaves_memory_flat(2048);
}

// RTCP of a kind the phone does not know, at a line's RTCP port and at the paging one with no call:
// a few lines a period reach the log and the rest are counted, and the phone still answers at once.
TEST_F(Kx7Storms, JunkAtTheMediaPortsWithNoCallWritesABoundedLog)
{
    sip_section = "[SIP_CONFIG]\nDEVICE_ID=2001\nREGISTER_W_PROXY=No\nPHONE_SIP_PORT=" + std::to_string(phone_port) +
        "\nRTP_START_PORT=41000\n";
    start(false);
    ASSERT_TRUE(e2e::waitUdpBound(phone_port, 90000)) << log();
    Caller caller(phone_port);
    ASSERT_GE(caller.ring_and_cancel(1), 0) << caller.story() << log();
    kx7_e2e::Datagrams junk;
    const std::string unknown("\x80\x96\0\0", 4);  // version 2, packet type 150, no words
    for (int i = 0; i < 15000; ++i) {
        junk.send(unknown, 41001);
        junk.send(unknown, 3772);
    }
    EXPECT_GE(caller.ring_and_cancel(2), 0) << caller.story() << log().substr(0, 20000);
    const std::string text = log();
    size_t lines = 0;
    for (size_t at = text.find("--- UNKNOWN"); at != std::string::npos; at = text.find("--- UNKNOWN", at + 1))
        ++lines;
    // Twenty a period; the flood may reach into a second period.
    EXPECT_GE(lines, 1u) << text.substr(0, 20000);
    EXPECT_LE(lines, 40u);
    EXPECT_EQ(kx7_e2e::sanitizer_report(text), "");
}

}  // namespace
