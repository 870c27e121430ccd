// SIP dispatch benchmark: a received INVITE datagram until its event reaches call control (socket,
// network thread, queue, decoder, stack callbacks, call-object table), beside a bare
// osip_message_parse of the same message; prints the ratio and the latency median and maximum.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/section_guards.h"
#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"

namespace {

std::string invite(long n, unsigned port)
{
    const std::string sdp =
        "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n";
    return "INVITE sip:100@127.0.0.1:" + std::to_string(port) +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKbench" + std::to_string(n) +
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

// Call control's stand-in: takes every call, notes the arrival, and ends the call again.
class ArrivalController : public KX::SessionControllerPort {
public:
    bool TakesCalls() override { return true; }
    void KXDispatchSipEvent(SipEvent* event) override
    {
        auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
        const auto now = std::chrono::steady_clock::now();
        KXSessionManager::current()->DeleteCallFromHash(call);
        std::lock_guard<std::mutex> g(m);
        arrived = now;
        ++count;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
    std::chrono::steady_clock::time_point arrived;
    static ArrivalController* last;
    static KX::SessionControllerPort* make()
    {
        last = new ArrivalController;
        return last;
    }
};
ArrivalController* ArrivalController::last = nullptr;

struct Phone {
    int fd = -1;
    sockaddr_in to {};
    KXSessionManager* manager = nullptr;
    Phone()
    {
        HXL_Debug_Manager::set_device_factory([](const char*) -> HXL_Debug_Device* { return new Quiet_Device; });
        HXL_Object_Manager::start();
        KX::SetSessionControllerFactory(&ArrivalController::make);
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me {};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t n = sizeof to;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&to), &n);
        ::close(probe);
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double dispatch = reporter.times["BM_DatagramToSession"];
    const double bare = reporter.times["BM_BareOsipParse"];
    if (dispatch > 0 && bare > 0)
        std::printf("datagram to session / bare osip_message_parse = %.1f\n", dispatch / bare);
    benchmark::Shutdown();
    std::fflush(stdout);
    ::_exit(0);  // the phone's threads stay up; nothing to tear down for a measurement
}
