// Replays jitter traces through the adaptive packet queue and reports the added delay and the late loss.
//
// A sender emits one 20 ms packet (160 samples) every 20 ms; each packet reaches the phone after a
// fixed network delay plus normally distributed jitter, so packets may arrive out of order. The
// audio side takes one 20 ms frame every 20 ms. Everything runs on a simulated clock.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_buffer_queue.h"

namespace {

constexpr int kPacketMs = 20;
constexpr int kSamplesPerPacket = 160;
constexpr double kBaseDelayMs = 200.0;  // far above 3 sigma: jitter is hardly ever clipped
constexpr double kTakePhaseMs = 7.0;  // takes fall between the nominal arrivals

class SimClock : public RTP_Clock {
public:
    double now_ms = 0;
    timespec Now() const override
    {
        const auto ns = static_cast<long long>(std::llround(now_ms * 1e6));
        return timespec {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
};

struct Arrival {
    double time_ms;
    uint32_t seq;
};

struct Result {
    int sent = 0;
    int played = 0;
    uint32_t late = 0, reduce = 0, overflow = 0, new_session = 0, silence = 0;
    double mean_added_ms = 0, p95_added_ms = 0, max_added_ms = 0;
    double first_minute_ms = 0, last_minute_ms = 0;  // mean added delay of the first and last 60 s
};

// loss: the share of packets that never arrive; reorder: the share that arrive one packet late (after
// the next one).
Result run(double sigma_ms, int packets, unsigned seed, double loss = 0, double reorder = 0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> jitter(0.0, sigma_ms);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::vector<Arrival> arrivals;
    arrivals.reserve(static_cast<size_t>(packets));
    for (int i = 0; i < packets; ++i) {
        if (chance(rng) < loss)
            continue;
        double delay = std::max(0.0, kBaseDelayMs + jitter(rng));
        if (chance(rng) < reorder)
            delay += kPacketMs + 2;
        arrivals.push_back({i * kPacketMs + delay, static_cast<uint32_t>(i)});
    }
    std::stable_sort(
        arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.time_ms < b.time_ms; });

    SimClock clock;
    RTP_Buffer_Queue_Adv queue(clock);
    const uint8_t payload[kSamplesPerPacket] = {};
    std::vector<double> arrival_of(static_cast<size_t>(packets), -1);
    std::vector<char> played(static_cast<size_t>(packets), 0);
    std::vector<double> added;
    added.reserve(static_cast<size_t>(packets));
    double first_sum = 0, last_sum = 0;
    int first_n = 0, last_n = 0;
    const uint32_t minute = 60000 / kPacketMs;

    Result r;
    r.sent = packets;
    size_t next = 0;
    const double end_ms = arrivals.back().time_ms + 2000;
    for (double take_ms = kTakePhaseMs; take_ms < end_ms; take_ms += kPacketMs) {
        for (; next < arrivals.size() && arrivals[next].time_ms <= take_ms; ++next) {
            clock.now_ms = arrivals[next].time_ms;
            const uint32_t seq = arrivals[next].seq;
            arrival_of[seq] = clock.now_ms;
            queue.PutPacket(static_cast<uint16_t>(seq), seq * kSamplesPerPacket, 0, payload, kSamplesPerPacket);
        }
        clock.now_ms = take_ms;
        queue.Prepare20ms();
        if (!queue.HasPacket())
            continue;
        const uint32_t seq = queue.Front()->sequence;
        queue.Release();
        if (seq < static_cast<uint32_t>(packets) && !played[seq]) {
            played[seq] = 1;
            added.push_back(take_ms - arrival_of[seq]);
            if (seq < minute) {
                first_sum += added.back();
                ++first_n;
            } else if (seq + minute >= static_cast<uint32_t>(packets)) {
                last_sum += added.back();
                ++last_n;
            }
        }
    }
    const JB_Statistics& st = queue.Core()->stat;
    r.played = static_cast<int>(added.size());
    r.late = st.nLateDrop;
    r.reduce = st.nReduceDrop;
    r.overflow = st.nOverflow;
    r.new_session = st.nNewSessionDrop;
    r.silence = st.nSilenceNormal;
    r.first_minute_ms = first_n ? first_sum / first_n : 0;
    r.last_minute_ms = last_n ? last_sum / last_n : 0;
    if (!added.empty()) {
        double sum = 0;
        for (double a : added)
            sum += a;
        r.mean_added_ms = sum / static_cast<double>(added.size());
        std::sort(added.begin(), added.end());
        r.p95_added_ms = added[added.size() * 95 / 100];
        r.max_added_ms = added.back();
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const int packets = std::max(1, seconds * 1000 / kPacketMs);
    HXL_Object_Manager::start();
    std::printf("Adaptive jitter buffer, 20 ms packets, %d s per trace, default parameters\n", seconds);
    std::printf("%-8s %8s %8s %8s %8s %8s %8s %9s %9s %9s %9s\n", "jitter", "sent", "played", "late", "reduce",
        "overflow", "newsess", "loss %", "late %", "added ms", "p95 ms");
    for (double sigma : {10.0, 30.0, 60.0}) {
        const Result r = run(sigma, packets, 7);
        const double loss = 100.0 * (r.sent - r.played) / r.sent;
        const double late = 100.0 * r.late / r.sent;
        std::printf("%-8s %8d %8d %8u %8u %8u %8u %9.2f %9.2f %9.1f %9.1f\n",
            (std::to_string(static_cast<int>(sigma)) + " ms").c_str(), r.sent, r.played, r.late, r.reduce, r.overflow,
            r.new_session, loss, late, r.mean_added_ms, r.p95_added_ms);
    }
    // Loss with reordering on a quiet network: the delay the buffer carries at the start and at the end.
    std::printf("\n%-24s %9s %9s %8s %14s %14s\n", "2 ms jitter", "loss %", "reorder %", "reduce", "first min ms",
        "last min ms");
    for (double reorder : {0.0, 0.02}) {
        const Result r = run(2.0, packets, 7, 0.02, reorder);
        std::printf("%-24s %9.1f %9.1f %8u %14.1f %14.1f\n", "", 2.0, reorder * 100, r.reduce, r.first_minute_ms,
            r.last_minute_ms);
    }
    HXL_Object_Manager::stop();
    return 0;
}
