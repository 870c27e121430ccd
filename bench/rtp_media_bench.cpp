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
#include "rtp/rtp_session.h"
#include "rtp/rtp_socket_pool.h"
#include "rtp/srtp_context.h"

namespace {

constexpr uint16_t kBase = 46000;  // the pool's plain pairs; encrypted ones 1000 higher
constexpr uint16_t kPeerPort = 46100;
constexpr uint16_t kPagingPort = 46200;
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

int udp_socket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::perror("bind");
    return fd;
}

struct Null : RTP_Notify {
    void OnDtmf(uint32_t) override { }
    void OnRtpStream(bool) override { }
};

// A session on the pool's first pair (plain or encrypted) facing a bare UDP peer.
struct Rig {
    explicit Rig(bool keyed)
    {
        pool = std::make_unique<KX::KoRTPSocketPool>(kBase, kBase + 1000, kPagingPort, 0x7F000001);
        peer = udp_socket(kPeerPort);
        RTP_SessionParams p;
        p.remote = RTP_Endpoint {0x7F000001, kPeerPort};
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
        session->RecvRtp(buffer, static_cast<int32_t>(got), &from);
        return session->Read(frame, 160, nullptr) >= 0;
    }
    // One sent packet: the session builds, protects and sends it; the peer takes it off its socket.
    void send_one(const uint8_t* payload, const uint8_t* header)
    {
        session->Write(payload, 160, header);
        ::recv(peer, buffer, sizeof buffer, 0);
    }

    Null notify;
    std::unique_ptr<KX::KoRTPSocketPool> pool;
    std::unique_ptr<RTP_Session> session;
    std::unique_ptr<KX::SRTP_Encryptor> protect;
    int peer;
    sockaddr_in to_session {};
    std::vector<std::vector<uint8_t>> wire;
    uint32_t seq = 0;
    uint8_t buffer[2048];
};

// The baseline: the same bytes sent and received over a bare UDP socket pair.
struct Bare {
    Bare()
        : a(udp_socket(kPeerPort + 2))
        , b(udp_socket(kPeerPort + 3))
        , to_b(loopback(kPeerPort + 3))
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
        ::recv(b, buffer, sizeof buffer, 0);
    }
    int a, b;
    sockaddr_in to_b;
    std::vector<uint8_t> bytes;
    uint8_t buffer[2048];
};

void BM_BareUdp(benchmark::State& state)
{
    Bare bare;
    for (auto _ : state)
        bare.one();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareUdp);

void BM_ReceiveBufferTake(benchmark::State& state)
{
    Rig rig(state.range(0) != 0);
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
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveBufferTake)->ArgName("srtp")->Arg(0)->Arg(1);

void BM_BuildProtectSend(benchmark::State& state)
{
    Rig rig(state.range(0) != 0);
    const std::vector<uint8_t> payload(160, 0xFF);
    const uint8_t header[12] = {0x80, 0};
    for (auto _ : state)
        rig.send_one(payload.data(), header);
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
    const double base = per_call(100000, [&](int) { bare.one(); });
    for (bool keyed : {false, true}) {
        Rig rig(keyed);
        uint8_t frame[160];
        rig.prepare();
        const double receive = per_call(kBatch, [&](int i) { rig.receive_one(static_cast<size_t>(i), frame); });
        const std::vector<uint8_t> payload(160, 0xFF);
        const uint8_t header[12] = {0x80, 0};
        const double send = per_call(100000, [&](int) { rig.send_one(payload.data(), header); });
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
