// Benchmarks of the RTP media path on loopback, per packet: receive -> jitter buffer -> take, and
// build -> protect -> send, plain and with SRTP, beside a bare UDP send and receive of the same bytes.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/net_ports.h"
#include "rtp/rtp_exception.h"
#include "rtp/rtp_session.h"
#include "rtp/rtp_socket_pool.h"
#include "rtp/srtp_context.h"

namespace {

// The pool's pairs from a base the system finds free: plain ones from it, encrypted ones 1000 higher,
// paging 200 higher.
constexpr uint16_t kEncryptedOffset = 1000;
constexpr uint16_t kPagingOffset = 200;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kSalt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
constexpr uint32_t kPeerSsrc = 0x01020304;
constexpr int kBatch = 4096;

struct Loopback : NetLocalAddressPort {
    uint32_t GetLocalAddress() override { return 0x7F000001; }
};

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(0x7F000001);
    return a;
}

// How long a receive waits for a datagram sent just before: on loopback it is there at once, so
// running out of it means the datagram went elsewhere and the run cannot measure.
constexpr timeval kReceiveLimit {5, 0};

// A UDP socket on a loopback port the system chooses, its receives bounded by kReceiveLimit; -1 when
// it cannot be made.
int udp_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    if (fd >= 0 &&
        (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveLimit, sizeof kReceiveLimit) != 0)) {
        std::perror("UDP socket");
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_of(int fd)
{
    sockaddr_in a {};
    socklen_t n = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// The media pool at a base where every pair is free: the base is taken from a port the system offers,
// and another is tried when a pair of the pool is held by someone else. Null when none was found.
std::unique_ptr<KX::KoRTPSocketPool> open_pool()
{
    for (int tries = 0; tries < 64; ++tries) {
        const int probe = udp_socket();
        const uint16_t base = static_cast<uint16_t>(port_of(probe) & ~1u);
        ::close(probe);
        if (base == 0 || base > 65535 - kEncryptedOffset - 2 * KX::KoRTPSocketPool::kPairs)
            continue;
        try {
            return std::make_unique<KX::KoRTPSocketPool>(base, static_cast<uint16_t>(base + kEncryptedOffset),
                static_cast<uint16_t>(base + kPagingOffset), 0x7F000001);
        } catch (const RTP_Exception&) {
        }
    }
    std::fprintf(stderr, "no free ports for the media pool\n");
    return nullptr;
}

struct Null : RTP_Notify {
    void OnDtmf(uint32_t) override { }
    void OnRtpStream(bool) override { }
};

// A session on the pool's first pair (plain or encrypted) facing a bare UDP peer. `ready` is false
// when a socket could not be made; a packet that did not arrive makes `lost` true.
struct Rig {
    explicit Rig(bool keyed)
        : pool(open_pool())
        , peer(udp_socket())
    {
        ready = pool && peer >= 0;
        if (!ready)
            return;
        RTP_SessionParams p;
        p.remote = RTP_Endpoint {0x7F000001, port_of(peer)};
        p.payload_type = 0;
        p.notify = &notify;
        p.local_ssrc = 0xBEEF;
        p.peer_ssrc = kPeerSsrc;
        p.key = keyed ? kKey : nullptr;
        p.salt = keyed ? kSalt : nullptr;
        p.pool = pool.get();
        p.max_jitter = 4;
        p.jb_mode = 0;
        p.dtmf_payload_type = 101;
        session = std::make_unique<RTP_Session>(p);
        if (keyed)
            protect = std::make_unique<KX::SRTP_Encryptor>(kKey, kSalt);
        to_session = loopback(static_cast<uint16_t>(session->LocalRtpPort()));
        const int session_socket = session->RtpDescriptor();
        ready = ::setsockopt(session_socket, SOL_SOCKET, SO_RCVTIMEO, &kReceiveLimit, sizeof kReceiveLimit) == 0;
    }
    ~Rig()
    {
        session.reset();
        pool.reset();
        ::close(peer);
    }
    // The next batch of the peer's packets, protected when keyed (outside the timed part).
    void prepare()
    {
        wire.clear();
        std::vector<uint8_t> p(172, 0xFF);
        p[0] = 0x80;
        p[8] = 1, p[9] = 2, p[10] = 3, p[11] = 4;
        for (int i = 0; i < kBatch; ++i, ++seq) {
            p[2] = static_cast<uint8_t>(seq >> 8), p[3] = static_cast<uint8_t>(seq);
            const uint32_t ts = seq * 160u;
            p[4] = static_cast<uint8_t>(ts >> 24), p[5] = static_cast<uint8_t>(ts >> 16),
            p[6] = static_cast<uint8_t>(ts >> 8), p[7] = static_cast<uint8_t>(ts);
            if (protect) {
                uint8_t* out = nullptr;
                size_t n = 0;
                protect->encrypt(p.data(), p.size(), &out, &n);
                wire.emplace_back(out, out + n);
            } else {
                wire.push_back(p);
            }
        }
    }
    // One received packet: the peer sends it, the session takes it from its socket into its jitter
    // buffer and the audio side takes one frame.
    bool receive_one(size_t i, uint8_t* frame)
    {
        ::sendto(
            peer, wire[i].data(), wire[i].size(), 0, reinterpret_cast<const sockaddr*>(&to_session), sizeof to_session);
        sockaddr_in from {};
        socklen_t n = sizeof from;
        const ssize_t got =
            ::recvfrom(session->RtpDescriptor(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got <= 0) {
            lost = true;
            return false;
        }
        session->RecvRtp(buffer, static_cast<int32_t>(got), &from);
        return session->Read(frame, 160, nullptr) >= 0;
    }
    // One sent packet: the session builds, protects and sends it; the peer takes it off its socket.
    void send_one(const uint8_t* payload, const uint8_t* header)
    {
        session->Write(payload, 160, header);
        lost = lost || ::recv(peer, buffer, sizeof buffer, 0) <= 0;
    }

    Null notify;
    std::unique_ptr<KX::KoRTPSocketPool> pool;
    std::unique_ptr<RTP_Session> session;
    std::unique_ptr<KX::SRTP_Encryptor> protect;
    int peer;
    bool ready = false;
    bool lost = false;
    sockaddr_in to_session {};
    std::vector<std::vector<uint8_t>> wire;
    uint32_t seq = 0;
    uint8_t buffer[2048];
};

// The baseline: the same bytes sent and received over a bare UDP socket pair.
struct Bare {
    Bare()
        : a(udp_socket())
        , b(udp_socket())
        , to_b(loopback(port_of(b)))
        , bytes(172, 0xFF)
    {
    }
    ~Bare()
    {
        ::close(a);
        ::close(b);
    }
    void one()
    {
        ::sendto(a, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_b), sizeof to_b);
        lost = lost || ::recv(b, buffer, sizeof buffer, 0) <= 0;
    }
    bool ready() const { return a >= 0 && b >= 0; }
    int a, b;
    bool lost = false;
    sockaddr_in to_b;
    std::vector<uint8_t> bytes;
    uint8_t buffer[2048];
};

// Stops a run whose sockets could not be made or whose datagram did not arrive: it measured nothing.
bool stopped(benchmark::State& state, bool ready, bool lost)
{
    if (ready && !lost)
        return false;
    state.SkipWithError(ready ? "a datagram did not arrive" : "no free loopback ports");
    return true;
}

void BM_BareUdp(benchmark::State& state)
{
    Bare bare;
    if (stopped(state, bare.ready(), false))
        return;
    for (auto _ : state) {
        bare.one();
        if (stopped(state, true, bare.lost))
            break;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareUdp);

void BM_ReceiveBufferTake(benchmark::State& state)
{
    Rig rig(state.range(0) != 0);
    if (stopped(state, rig.ready, false))
        return;
    uint8_t frame[160];
    size_t i = kBatch;
    for (auto _ : state) {
        if (i == kBatch) {
            state.PauseTiming();
            rig.prepare();
            i = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(rig.receive_one(i++, frame));
        if (stopped(state, true, rig.lost))
            break;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveBufferTake)->ArgName("srtp")->Arg(0)->Arg(1);

void BM_BuildProtectSend(benchmark::State& state)
{
    Rig rig(state.range(0) != 0);
    const std::vector<uint8_t> payload(160, 0xFF);
    const uint8_t header[12] = {0x80, 0};
    if (stopped(state, rig.ready, false))
        return;
    for (auto _ : state) {
        rig.send_one(payload.data(), header);
        if (stopped(state, true, rig.lost))
            break;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildProtectSend)->ArgName("srtp")->Arg(0)->Arg(1);

double thread_cpu_ns()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Mean CPU nanoseconds (user and kernel) per call of f over n calls: steadier than wall time on a loaded machine.
template <class F> double per_call(int n, F f)
{
    const double t0 = thread_cpu_ns();
    for (int i = 0; i < n; ++i)
        f(i);
    return (thread_cpu_ns() - t0) / n;
}

void print_ratios()
{
    Bare bare;
    if (!bare.ready())
        return kx_bench::fail("ratios: no free loopback ports for the bare UDP baseline");
    // After a datagram that did not arrive the rest of a span is skipped: the figure is not given.
    const double base = per_call(100000, [&](int) {
        if (!bare.lost)
            bare.one();
    });
    if (bare.lost)
        return kx_bench::fail("ratios: a datagram of the bare UDP baseline did not arrive");
    for (bool keyed : {false, true}) {
        Rig rig(keyed);
        if (!rig.ready)
            return kx_bench::fail("ratios: no free loopback ports for the media session");
        uint8_t frame[160];
        rig.prepare();
        const double receive = per_call(kBatch, [&](int i) {
            if (!rig.lost)
                rig.receive_one(static_cast<size_t>(i), frame);
        });
        const std::vector<uint8_t> payload(160, 0xFF);
        const uint8_t header[12] = {0x80, 0};
        const double send = per_call(100000, [&](int) {
            if (!rig.lost)
                rig.send_one(payload.data(), header);
        });
        if (rig.lost)
            return kx_bench::fail("ratios: a datagram of the media session did not arrive");
        std::printf(
            "%s CPU per packet: receive->buffer->take %.0f ns (%.2f x bare UDP, %+.0f ns), build->protect->send "
            "%.0f ns (%.2f x bare UDP, %+.0f ns); bare UDP send+receive %.0f ns\n",
            keyed ? "SRTP " : "plain", receive, receive / base, receive - base, send, send / base, send - base, base);
    }
}

}  // namespace

// The support library runs around all benchmarks; the ratios to the bare UDP baseline come last.
int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    Loopback address;
    net_ports::install(&address);
    const int status = kx_bench::run(argc, argv, nullptr, print_ratios);
    net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
    HXL_Object_Manager::stop();
    return status;
}
