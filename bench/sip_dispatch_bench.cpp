// SIP dispatch benchmark: a received INVITE datagram until its event reaches call control (socket,
// network thread, queue, decoder, stack callbacks, call-object table), beside a bare
// osip_message_parse of the same message; prints the ratio and the latency median and maximum.
// A second case runs the whole ring-and-cancel cycle of an incoming call (INVITE, 100, 180, CANCEL,
// 200, 487, ACK) with call control's answers sent by the phone's own stack.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_main.h"
#include "config/section_guards.h"
#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"

namespace {

std::string invite(long n, unsigned port, unsigned from_port = 5999)
{
    const std::string sdp =
        "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n";
    return "INVITE sip:100@127.0.0.1:" + std::to_string(port) +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from_port) + ";branch=z9hG4bKbench" +
        std::to_string(n) +
        "\r\nFrom: \"Peer\" <sip:200@127.0.0.1>;tag=abc\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: bench-" +
        std::to_string(n) +
        "@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:200@127.0.0.1:5999>\r\nMax-Forwards: 70\r\nUser-Agent: bench\r\n"
        "Allow: INVITE, ACK, BYE\r\nContent-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

class Quiet_Device : public HXL_Debug_Device {
public:
    void lock(int) override { }
    void unlock() override { }
    void vprintf(const char*, va_list) override { }
    bool enabled() override { return false; }
    void enable(bool) override { }
    void shutdown() override { }
};

// A request of the ring-and-cancel cycle that follows the INVITE, in the INVITE's transaction (the
// ACK takes the To of the 487).
std::string in_dialog(const char* method, long n, unsigned port, unsigned from_port, const std::string& to)
{
    return std::string(method) + " sip:100@127.0.0.1:" + std::to_string(port) +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from_port) + ";branch=z9hG4bKbench" +
        std::to_string(n) + "\r\nFrom: \"Peer\" <sip:200@127.0.0.1>;tag=abc\r\n" + to + "\r\nCall-ID: bench-" +
        std::to_string(n) + "@127.0.0.1\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Call control's stand-in: takes every call and notes the arrival. In the ring-and-cancel cycle it
// answers the INVITE 100 and 180 and a CANCEL 487, as call control does, and ends the call at the
// CANCEL; otherwise it ends the call at once.
class ArrivalController : public KX::SessionControllerPort {
public:
    bool TakesCalls() override { return true; }
    void KXDispatchSipEvent(SipEvent* event) override
    {
        auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
        const auto now = std::chrono::steady_clock::now();
        KXSessionManager* manager = KXSessionManager::current();
        Sdf_st_error err;
        if (!ring) {
            manager->DeleteCallFromHash(call);
        } else if (event->GetEventId() == KX_Sip_Invite) {
            manager->SendResponse(call, "INVITE", 100, err);
            manager->SendResponse(call, "INVITE", 180, err);
        } else if (event->GetEventId() == KX_Sip_Cancel) {
            manager->SendResponse(call, "INVITE", 487, err);
            manager->DeleteCallFromHash(call);
        }
        std::lock_guard<std::mutex> g(m);
        arrived = now;
        ++count;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
    std::chrono::steady_clock::time_point arrived;
    std::atomic<bool> ring {false};
    static ArrivalController* last;
    static KX::SessionControllerPort* make()
    {
        last = new ArrivalController;
        return last;
    }
};
ArrivalController* ArrivalController::last = nullptr;

// A UDP socket bound to a free port of 127.0.0.1, and that address.
int loopback_socket(sockaddr_in& bound)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    socklen_t n = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n);
    return fd;
}

struct Phone {
    int fd = -1;
    sockaddr_in to {};
    KXSessionManager* manager = nullptr;
    Phone()
    {
        HXL_Debug_Manager::set_device_factory([](const char*) -> HXL_Debug_Device* { return new Quiet_Device; });
        HXL_Object_Manager::start();
        KX::SetSessionControllerFactory(&ArrivalController::make);
        sockaddr_in me {};
        fd = loopback_socket(me);
        ::close(loopback_socket(to));
        KXConfigManager::instance()->sip_config().phone_sip_port = ntohs(to.sin_port);
        manager = new KXSessionManager;
        manager->Start();
    }
};

Phone& phone()
{
    static Phone p;
    return p;
}

void BM_DatagramToSession(benchmark::State& state)
{
    Phone& p = phone();
    ArrivalController* c = ArrivalController::last;
    static long n = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        const std::string text = invite(++n, ntohs(p.to.sin_port));
        long before = 0;
        {
            std::lock_guard<std::mutex> g(c->m);
            before = c->count;
        }
        const auto sent = std::chrono::steady_clock::now();
        ::sendto(p.fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&p.to), sizeof p.to);
        std::unique_lock<std::mutex> g(c->m);
        if (!c->cv.wait_for(g, std::chrono::seconds(5), [&] { return c->count > before; })) {
            state.SkipWithError("no event reached call control");
            break;
        }
        const double seconds = std::chrono::duration<double>(c->arrived - sent).count();
        latencies.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["max_us"] = latencies.back();
    }
}
BENCHMARK(BM_DatagramToSession)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The status code and the To header line of a response text (0 and "" when it is none).
std::pair<int, std::string> status_and_to(const std::string& text)
{
    if (text.compare(0, 8, "SIP/2.0 ") != 0 || text.size() < 11)
        return {0, {}};
    const size_t at = text.find("\r\nTo: ");
    const size_t end = at == std::string::npos ? at : text.find("\r\n", at + 2);
    return {std::atoi(text.c_str() + 8), at == std::string::npos ? std::string() : text.substr(at + 2, end - at - 2)};
}

// One incoming call rung and cancelled: INVITE until the 180, CANCEL until both the 200 and the 487,
// then the ACK (taken in turn before the next INVITE, on the same queue).
void BM_RingAndCancelCycle(benchmark::State& state)
{
    Phone& p = phone();
    ArrivalController* c = ArrivalController::last;
    c->ring = true;
    sockaddr_in me {};
    const int peer = loopback_socket(me);
    const timeval limit {5, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const unsigned phone_port = ntohs(p.to.sin_port);
    const unsigned own_port = ntohs(me.sin_port);
    static long n = 1000000;
    char buffer[4096];
    // Waits for the wanted responses; false when the phone stays silent.
    auto await = [&](std::initializer_list<int> wanted, std::string& to) {
        std::vector<int> left(wanted);
        while (!left.empty()) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            const auto [code, line] = status_and_to(std::string(buffer, static_cast<size_t>(got)));
            const auto it = std::find(left.begin(), left.end(), code);
            if (it != left.end()) {
                left.erase(it);
                if (code == 487)
                    to = line;
            }
        }
        return true;
    };
    auto send = [&](const std::string& text) {
        ::sendto(peer, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
    };
    for (auto _ : state) {
        ++n;
        std::string to;
        send(invite(n, phone_port, own_port));
        if (!await({180}, to)) {
            state.SkipWithError("no 180");
            break;
        }
        send(in_dialog("CANCEL", n, phone_port, own_port, "To: <sip:100@127.0.0.1>"));
        if (!await({200, 487}, to) || to.empty()) {
            state.SkipWithError("no 200 and 487 after the CANCEL");
            break;
        }
        send(in_dialog("ACK", n, phone_port, own_port, to));
    }
    c->ring = false;
    ::close(peer);
}
// A fixed count of cycles: each leaves server transactions that live for their 32 s timers, so run back to
// back for long the phone's bounded table of live server transactions (32,768) fills after 16,384 cycles and the
// next INVITE is refused 503, which ends the run with an error.
BENCHMARK(BM_RingAndCancelCycle)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_BareOsipParse(benchmark::State& state)
{
    static bool ready = [] { return parser_init() == 0; }();
    (void)ready;
    const std::string text = invite(1, 5060);
    for (auto _ : state) {
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        benchmark::DoNotOptimize(osip_message_parse(m, text.data(), text.size()));
        osip_message_free(m);
    }
}
BENCHMARK(BM_BareOsipParse)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    const int status = kx_bench::run(argc, argv, &reporter, [&] {
        const double dispatch = reporter.times["BM_DatagramToSession"];
        const double bare = reporter.times["BM_BareOsipParse"];
        const double cycle = reporter.times["BM_RingAndCancelCycle"];
        if (dispatch > 0 && bare > 0 && cycle > 0) {
            std::printf("datagram to session / bare osip_message_parse = %.1f\n", dispatch / bare);
            std::printf("ring-and-cancel cycle / bare osip_message_parse = %.1f\n", cycle / bare);
        } else
            kx_bench::fail("no ratios to the bare parse: a run is missing");
    });
    std::fflush(stdout);
    ::_exit(status);  // the phone's threads stay up; nothing to tear down for a measurement
}
