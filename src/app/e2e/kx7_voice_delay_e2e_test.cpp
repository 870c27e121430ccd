// The round trip of a real call's voice through kx7, its speaker looped back to its microphone: the test
// is the far end, calls the phone at its SIP port, and sends PCMU with a short tone burst every 500 ms.
// The delay of each burst, from the test's send to the phone's packet that carries it back, is known from
// the transport alone. A stretch of loss and reordering (2 % of the packets lost, 20 % sent at once while
// the others wait 40 ms) ending in a stall grows the phone's playout delay; once the stream is clean again
// the delay comes back, as fast as the playout buffer's recommended delay decays, to within what its delay
// reduction tolerates of where it was before. Under that loss and reordering alone the delay steps only by
// the playout buffer's restarts (a packet 40 ms late that misses its take): whole frames, no more than the
// restart and the reduction gap, held while the phone's frame clock keeps the far end's pace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/e2e/g711_reference.h"
#include "app/e2e/kx7_datagrams.h"
#include "app/e2e/kx7_embedded_fixture.h"

namespace {

constexpr int64_t kFrameNs = 20000000;  // one PCMU packet: 160 samples
constexpr int kMarkEvery = 25;  // frames between bursts: 500 ms
constexpr int kLoud = 8000;  // a returned sample above this is the burst (it is sent at a peak of 16384)

// The playout buffer's settings that bound how far and how fast its delay comes back (in samples at 8 kHz):
// the initial delay, the small and big steps of the recommended delay, the gap below which it takes the
// small step, its decay time constant, and the excess of the depth over it that starts a reduction.
constexpr int kInitialDelay = 320;
constexpr int kBigStep = 160;
constexpr int kSmallStep = 8;
constexpr int kSmallStepGap = 320;
constexpr int kDecayConstant = 240;
constexpr int kReductionGap = 320;
// What a restart adds: the take that finds the buffer empty (a frame), and the restart delay (none).
constexpr int kRestart = 160 + 0;
// The impairment: what the delayed packets wait (ms), the share sent at once, the share lost.
constexpr int kImpairDelayMs = 40;
constexpr double kReordered = 0.20;
constexpr double kLost = 0.02;

int64_t now_ns()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The header value of the first line starting with name (e.g. "To:"), "" when none.
std::string header_line(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name);
    if (at == std::string::npos)
        return {};
    const size_t start = at + 2 + name.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

// The test as the far end of the call: its SIP socket and its RTP socket.
struct FarEnd {
    kx7_e2e::Datagrams sip;
    unsigned short media_port = 0;
    int media = e2e::boundUdpSocket(INADDR_LOOPBACK, 0, &media_port);
    std::string call_id = "delay-" + std::to_string(getpid());
    std::string to;  // the phone's To with its tag

    ~FarEnd() { close(media); }
    std::string request(const std::string& method, unsigned short phone, int cseq, const std::string& body) const
    {
        std::string text = method + " sip:2001@127.0.0.1:" + std::to_string(phone) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip.port()) + ";branch=z9hG4bK-" + method +
            std::to_string(cseq) + "\r\nFrom: \"Far\" <sip:3001@127.0.0.1:" + std::to_string(sip.port()) +
            ">;tag=far1\r\nTo: " + (to.empty() ? "<sip:2001@127.0.0.1:" + std::to_string(phone) + ">" : to) +
            "\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
            "\r\nContact: <sip:3001@127.0.0.1:" + std::to_string(sip.port()) + ">\r\nMax-Forwards: 70\r\n";
        if (!body.empty())
            text += "Content-Type: application/sdp\r\n";
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string sdp() const
    {
        return "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
            std::to_string(media_port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    }
};

// One PCMU packet of the far end's stream: silence, or a burst of 1 kHz at a peak of 16384.
std::string rtp_packet(uint16_t seq, uint32_t ts, bool burst)
{
    std::string p(12 + 160, '\0');
    p[0] = '\x80';
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = char(ts >> (24 - 8 * i));
        p[8 + i] = char(0x5EED0000u >> (24 - 8 * i));
    }
    for (int i = 0; i < 160; ++i)
        p[12 + size_t(i)] = char(
            g711_reference::ulaw_encode(burst ? int(std::lround(16384 * std::sin(2 * M_PI * 1000 * i / 8000.0))) : 0));
    return p;
}

// The loudest sample of a returned PCMU packet (0 for anything else).
int loudest(const uint8_t* p, ssize_t n)
{
    if (n < 12 + 160 || (p[1] & 0x7F) != 0)
        return 0;
    int most = 0;
    for (ssize_t i = 12; i < n; ++i)
        most = std::max(most, std::abs(g711_reference::ulaw_decode(p[i])));
    return most;
}

// What one burst measured: when it was due to be sent (s from the start) and its round trip (ms, -1 when
// it never came back: lost on the way there, or dropped by the phone as too late).
struct Mark {
    double at_s;
    double rtt_ms = -1;
};

// The frames of the stream (20 ms each): impaired from `impaired_from` to `impaired_to`, the last of them
// from `stall_from` on held back and sent all at once when the impaired stretch ends.
struct Plan {
    int frames;
    int impaired_from;
    int stall_from;
    int impaired_to;
};

// One packet of the phone's own stream: its RTP timestamp and when it came.
struct Returned {
    uint32_t ts;
    int64_t at;
};

// What the stream measured: the bursts, and the phone's own stream.
struct Measured {
    std::vector<Mark> marks;
    std::vector<Returned> returned;
    int64_t latest_send = 0;  // the most any packet went after its due time (ns)
    int late_sends = 0;  // packets that went more than 5 ms after it
};

// Sends the stream from an absolute 20 ms clock as planned, the impairment drawn from a fixed seed, and
// measures every burst by the first loud packet the phone sends back after a quiet stretch.
Measured run_stream(const FarEnd& far, unsigned short phone_media, const Plan& plan)
{
    const int frames = plan.frames;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(phone_media);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::mt19937 random(81);
    std::uniform_real_distribution<double> draw(0, 1);
    struct Pending {
        int64_t due;
        std::string bytes;
    };
    std::deque<Pending> held;  // delayed packets, in order of their due times
    Measured measured;
    std::vector<Mark>& marks = measured.marks;
    const int64_t start = now_ns() + kFrameNs;
    int next_frame = 0;
    int quiet = 0;
    bool armed = true;
    for (;;) {
        const int64_t next_tick = next_frame < frames ? start + next_frame * kFrameNs : INT64_MAX;
        const int64_t next_held = held.empty() ? INT64_MAX : held.front().due;
        const int64_t wake = std::min(next_tick, next_held);
        if (wake == INT64_MAX && now_ns() > start + (frames + 25) * kFrameNs)
            break;
        const int64_t until = wake == INT64_MAX ? start + (frames + 26) * kFrameNs : wake;
        const int64_t left = until - now_ns();
        pollfd p {far.media, POLLIN, 0};
        timespec wait {time_t(std::max<int64_t>(left, 0) / 1000000000), long(std::max<int64_t>(left, 0) % 1000000000)};
        if (ppoll(&p, 1, &wait, nullptr) > 0) {
            uint8_t buffer[2048];
            const ssize_t n = recv(far.media, buffer, sizeof buffer, 0);
            const int64_t got = now_ns();
            if (n >= 12) {
                const uint32_t ts =
                    uint32_t(buffer[4]) << 24 | uint32_t(buffer[5]) << 16 | uint32_t(buffer[6]) << 8 | buffer[7];
                measured.returned.push_back({ts, got});
            }
            const bool loud = loudest(buffer, n) > kLoud;
            if (loud && armed && quiet >= 10 && !marks.empty()) {
                Mark& m = marks.back();
                m.rtt_ms = double(got - start - int64_t(m.at_s * 1e9)) / 1e6;
                armed = false;
            }
            quiet = loud ? 0 : quiet + 1;
            continue;
        }
        const int64_t now = now_ns();
        auto sent = [&](int64_t due) {
            measured.latest_send = std::max(measured.latest_send, now - due);
            measured.late_sends += now - due > 5000000;
        };
        while (!held.empty() && held.front().due <= now) {
            sent(held.front().due);
            sendto(far.media, held.front().bytes.data(), held.front().bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                sizeof to);
            held.pop_front();
        }
        while (next_frame < frames && start + next_frame * kFrameNs <= now) {
            const bool burst = next_frame % kMarkEvery == kMarkEvery / 2;
            const std::string packet = rtp_packet(uint16_t(1000 + next_frame), uint32_t(160 * next_frame), burst);
            if (burst) {
                marks.push_back({double(next_frame) * kFrameNs / 1e9});
                armed = true;
            }
            const int64_t due = start + next_frame * kFrameNs;
            bool send_now = true;
            if (next_frame >= plan.stall_from && next_frame < plan.impaired_to) {
                held.push_back({start + plan.impaired_to * kFrameNs, packet});
                send_now = false;
            } else if (next_frame >= plan.impaired_from && next_frame < plan.impaired_to) {
                const double r = draw(random);
                if (r < kLost)
                    send_now = false;
                else if (r >= kLost + kReordered) {
                    held.push_back({due + kImpairDelayMs * 1000000LL, packet});
                    send_now = false;
                }
            }
            if (send_now) {
                sent(due);
                sendto(far.media, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            ++next_frame;
        }
    }
    return measured;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// A row: the phone's stream under loss and reordering, either ending in a stall with a clean stretch after
// it that judges the give-back, or impaired to the end and judged while impaired.
struct Row {
    const char* name;
    bool stall_then_clean;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Kx7VoiceDelay : public kx7_embedded::Kx7Embedded, public ::testing::WithParamInterface<Row> { };

TEST_P(Kx7VoiceDelay, DelayOfTheVoiceUnderLossAndReordering)
{
    const Row& row = GetParam();
    start(false, {"KX7_VOICE0=loop"});
    ASSERT_TRUE(e2e::waitUdpBound(phone_port, 90000)) << log();
    // A call that comes while the phone still starts is not offered (it is listed as missed): the idle screen
    // is waited for first.
    ASSERT_TRUE(screen_shows("QelWren SIP Phon", 0, 90)) << output();
    FarEnd far;
    ASSERT_TRUE(far.sip.bound());
    ASSERT_GE(far.media, 0);
    // The far end calls; the speaker key answers.
    const size_t from = output().size();
    far.sip.send(far.request("INVITE", phone_port, 1, far.sdp()), phone_port);
    ASSERT_TRUE(screen_shows("1. To", from, 30)) << output().substr(from);
    command("key Speaker");
    const std::string ok = far.sip.next("SIP/2.0 200", 30000);
    ASSERT_FALSE(ok.empty()) << output().substr(from);
    far.to = header_line(ok, "To:");
    while (!far.to.empty() && far.to.front() == ' ')
        far.to.erase(0, 1);
    const size_t m = ok.find("m=audio ");
    ASSERT_NE(m, std::string::npos) << ok;
    const auto phone_media = static_cast<unsigned short>(std::atoi(ok.c_str() + m + 8));
    far.sip.send(far.request("ACK", phone_port, 1, ""), phone_port);

    // With a stall: clean for 8 s; impaired for 30 s, its last 300 ms held back and sent at once (a stall
    // that grows the playout delay by far more than the reduction tolerates); then clean for as long as the
    // recommended delay needs to decay from the most the impaired stretch can have raised it to (the jam of
    // the delayed packets, the gap of the small step and one small step, and one big step for the stall)
    // down to the small step's gap, at 8 / constant samples a millisecond, and a margin as long again for a
    // loaded machine; then 6 s more that are judged. Without: clean for 6 s, then impaired for 40 s.
    const int clean = (row.stall_then_clean ? 8 : 6) * 50, impaired = (row.stall_then_clean ? 30 : 40) * 50;
    const int stall = row.stall_then_clean ? 15 : 0;
    const int highest = kImpairDelayMs * 8 + kSmallStepGap + kSmallStep + kBigStep;
    const double decay_s = double(highest - kSmallStepGap) * kDecayConstant / 8 / 1000;
    const int settle = row.stall_then_clean ? int(std::ceil(2 * decay_s)) * 50 : 0;
    const int judged = row.stall_then_clean ? 6 * 50 : 0;
    const Plan plan {clean + impaired + settle + judged, clean, clean + impaired - stall, clean + impaired};
    const Measured measured = run_stream(far, phone_media, plan);
    far.sip.send(far.request("BYE", phone_port, 2, ""), phone_port);

    std::vector<double> before;
    for (const Mark& mark : measured.marks) {
        printf("burst at %6.2f s: %s%.1f ms\n", mark.at_s, mark.rtt_ms < 0 ? "lost " : "", mark.rtt_ms);
        if (mark.rtt_ms >= 0 && mark.at_s >= 2 && mark.at_s * 50 < clean)
            before.push_back(mark.rtt_ms);
    }
    printf("the far end's sends: at most %.1f ms late, %d more than 5 ms\n", double(measured.latest_send) / 1e6,
        measured.late_sends);
    ASSERT_GE(before.size(), 6u);
    const double floor = median(before);
    // (Medians: a burst that meets a late wake of a loaded machine's threads is not the delay held.)
    // Nothing plays before the initial delay has passed.
    EXPECT_GE(floor, kInitialDelay / 8.0);
    // The phone's frame clock keeps the far end's pace: the phone's packets come as fast as their
    // timestamps advance, from the first 5 s of its stream to the last (the least lateness of each stretch
    // against the first packet's timestamp, so that late wakes of a loaded machine do not count), within
    // half a frame; no drift of that clock moves the delay.
    const std::vector<Returned>& returned = measured.returned;
    ASSERT_GT(returned.size(), size_t(plan.frames - 2 * 50));
    auto least_lateness = [&](int64_t from, int64_t to) {
        double least = 1e12;
        for (const Returned& r : returned)
            if (r.at >= from && r.at < to)
                least =
                    std::min(least, double(r.at - returned.front().at) / 1e6 - double(r.ts - returned.front().ts) / 8);
        return least;
    };
    const int64_t first = returned.front().at, last = returned.back().at;
    const double early = least_lateness(first, first + 5000000000LL),
                 late = least_lateness(last - 5000000000LL, last + 1);
    printf("the phone's stream over %.1f s: least lateness %.1f ms at its start, %.1f ms at its end\n",
        double(last - first) / 1e9, early, late);
    EXPECT_NEAR(late, early, 10) << "the phone's frame clock drifts from the far end's";

    if (!row.stall_then_clean) {
        // Impaired to the end: a packet 40 ms late that misses its take finds the buffer empty, which plays
        // again a frame later; the reduction cuts a frame only off a depth more than its gap above the
        // recommended delay. So each burst's delay is the floor plus whole frames, at most a restart and
        // that gap (a frame clock that drifted would move it by parts of a frame, and further and further).
        // Judged per burst, as a burst's wake on a loaded machine can be late: four of five within 6 ms of
        // whole frames (the threads of a loaded 2-core machine move a burst by a few ms, while a drift or a
        // part of a frame shows in the 8 ms between), nine of ten within the bound, and the last 10 s at
        // whole frames within it.
        const double most = double(kRestart + kReductionGap) / 8, slack = 6;
        std::vector<double> steps, last;
        int whole = 0;
        int at_frames[4] = {};
        for (const Mark& mark : measured.marks) {
            if (mark.rtt_ms < 0 || mark.at_s * 50 < clean)
                continue;
            const double step = mark.rtt_ms - floor;
            const double frames = std::round(step / 20);
            steps.push_back(step);
            if (std::fabs(step - frames * 20) <= slack && frames >= 0 && frames * 20 <= most) {
                ++whole;
                ++at_frames[int(frames)];
            }
            if (mark.at_s * 50 >= plan.impaired_to - 10 * 50)
                last.push_back(step);
        }
        printf("steps of %zu bursts: %d at whole frames (%d none, %d one, %d two, %d three)\n", steps.size(), whole,
            at_frames[0], at_frames[1], at_frames[2], at_frames[3]);
        ASSERT_GE(steps.size(), 60u);
        ASSERT_GE(last.size(), 15u);
        EXPECT_GE(whole * 5, int(steps.size()) * 4) << "the delay moves by parts of a frame";
        std::sort(steps.begin(), steps.end());
        EXPECT_LE(steps[steps.size() * 9 / 10], most + slack) << "the delay steps by more than a restart and the gap";
        const double held = median(last);
        printf("the last 10 s: step %.1f ms (median)\n", held);
        EXPECT_NEAR(held, std::round(held / 20) * 20, slack) << "the delay held at the end is not whole frames";
        EXPECT_GE(held, -slack);
        EXPECT_LE(held, most + slack) << "the delay grew over the run";
        return;
    }
    std::vector<double> grown, after;
    for (const Mark& mark : measured.marks) {
        const double frame = mark.at_s * 50;
        if (mark.rtt_ms < 0)
            continue;
        if (frame >= plan.impaired_to && frame < plan.impaired_to + 5 * 50)
            grown.push_back(mark.rtt_ms);
        else if (frame >= plan.frames - judged)
            after.push_back(mark.rtt_ms);
    }
    ASSERT_GE(grown.size(), 5u);
    ASSERT_GE(after.size(), 10u);
    const double highest_grown = *std::max_element(grown.begin(), grown.end());
    const double settled = median(after);
    printf("round trip: before %.1f ms (median), after the stall at most %.1f ms, at the end %.1f ms (median); "
           "decay %.1f s\n",
        floor, highest_grown, settled, decay_s);
    // The stall grew the delay: what the reduction keeps right after it is the recommended delay, raised by
    // the impaired stretch to at least the jam of its delayed packets and the small step's gap.
    EXPECT_GT(highest_grown, floor + 30);
    // Once the recommended delay has decayed to the small step's gap, a depth more than the reduction gap
    // above it is reduced, while the depth before the impairment was at least the initial delay: the delay
    // ends at most that gap plus the small step's gap, less the initial delay, above where it was (40 ms,
    // in steps of a frame), and 5 ms more for the jams of a loaded machine.
    const double bound = double(kReductionGap + kSmallStepGap - kInitialDelay) / 8 + 5;
    EXPECT_LE(settled, floor + bound) << "the delay grown by the impairment is held";
}

INSTANTIATE_TEST_SUITE_P(Streams, Kx7VoiceDelay,
    ::testing::Values(
        Row {"GrownByAStallComesBackWhenClean", true}, Row {"StepsOnlyByRestartsOfThePlayoutBuffer", false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
