// kx7 on the console of a tmux pane, registered at Kamailio beside baresip agents (3001 sending 440 Hz,
// 3002 660 Hz), driven only by keys as tmux sends them: digits in a call reach the far end as telephone
// events, a three-party conference in which each party hears the other two (also after the conference was
// held and taken back), blind and attended transfer, forward of all calls. What each party hears is read by
// frequency: the far ends from the RTP on the wire, the phone from its voice channels' decoders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/e2e/kx7_proxy_calls.h"
#include "audio/sim_audio_test_env.h"
#include "sim/sim_voice.h"

namespace {

using kx7_e2e::wait_ms;

constexpr double kMicrophone = 1000;  // what the phone's microphone picks up
constexpr double kTones[] = {440, 660, kMicrophone};

double now_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The share of a tone in the samples, frame by frame: the jitter buffers of a loaded machine conceal and
// drop frames, which moves the tone's phase but leaves it what each frame holds.
double share(const std::vector<double>& x, double hz) { return sim_audio::frame_share_of(x, hz); }

// The share of each tone in the samples, for the failure messages.
std::string shares(const std::vector<double>& x)
{
    // A stream rather than string sums: g++ 12 at -O3 takes a chain of them for an overlapping copy.
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << x.size() << " samples:";
    for (double f : kTones)
        text << " " << int(f) << " Hz " << share(x, f);
    double strongest = 0, at = 0;
    for (double f = 100; f < 3900; f += 10) {
        bool known = false;
        for (double k : kTones)
            known = known || std::abs(f - k) < 60;  // a frame's main lobe is 50 Hz either side
        if (!known && share(x, f) > strongest) {
            strongest = share(x, f);
            at = f;
        }
    }
    text << "; strongest other " << int(at) << " Hz " << strongest;
    return text.str();
}

// The samples hold the tones `hz` and nothing else: each a fair part of the power, together nearly all of
// it, at a level well above the quantisation noise.
::testing::AssertionResult holds(const std::vector<double>& x, std::initializer_list<double> hz)
{
    double power = 0;
    for (double v : x)
        power += v * v;
    const double level = x.empty() ? 0 : std::sqrt(power / double(x.size()));
    double sum = 0, least = 1;
    for (double f : hz) {
        const double part = share(x, f);
        sum += part;
        least = std::min(least, part);
    }
    if (x.size() >= 1600 && level > 300 && least > 0.8 / double(2 * hz.size()) && sum > 0.8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "level " << level << ", " << shares(x);
}

// kx7 as phone 2001 at a Kamailio that routes calls to the registered contacts; its microphone a 1000 Hz
// tone, each voice channel's decoder written to a WAV file; every UDP datagram on loopback captured.
class Kx7Keypad : public kx7_e2e::Kx7AtProxy {
protected:
    void SetUp() override
    {
        Kx7AtProxy::SetUp();
        for (const char* program : {"baresip", "tshark", "dumpcap"})
            ASSERT_TRUE(e2e::programExists(program)) << program << " is needed";
    }
    void TearDown() override
    {
        agents.clear();
        Kx7AtProxy::TearDown();
    }
    void start()
    {
        setenv("KX7_VOICE0", ("tone:" + std::to_string(int(kMicrophone)) + ":-10").c_str(), 1);
        setenv("KX7_VOICE0_SINK", (dir + "/speaker0.wav").c_str(), 1);
        setenv("KX7_VOICE1_SINK", (dir + "/speaker1.wav").c_str(), 1);
        capture = std::make_unique<e2e::Capture>(phone_port, "udp");
        Kx7AtProxy::start("if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }");
        for (const char* name : {"KX7_VOICE0", "KX7_VOICE0_SINK", "KX7_VOICE1_SINK"})
            unsetenv(name);
    }
    // A baresip agent registered at the proxy as `user`, sending `tone`.
    e2e::Baresip& agent(const std::string& user, unsigned tone)
    {
        agents[user] = std::make_unique<e2e::Baresip>(user, proxy_port, "secret", tone);
        e2e::Baresip& a = *agents[user];
        EXPECT_GE(a.ctrl, 0) << a.Log();
        EXPECT_TRUE(wait_ms([&] { return proxy_log().find("registered " + user) != std::string::npos; }, 15000))
            << proxy_log() << a.Log();
        return a;
    }
    // Off hook, the agent's number dialled on line 1: the agent answers, the screen shows the call.
    void call(e2e::Baresip& a)
    {
        hook();
        dial(user_of(a));
        ASSERT_TRUE(a.WaitEvent("CALL_ESTABLISHED", 15000)) << a.Log() << history();
        ASSERT_TRUE(row_starts(0, "1. Connected")) << history();
    }
    std::string user_of(const e2e::Baresip& a) const
    {
        for (const auto& [user, agent] : agents)
            if (agent.get() == &a)
                return user;
        return "";
    }
    // Digits typed and sent with the pound key.
    void dial(const std::string& number)
    {
        for (char c : number)
            keys(std::string(1, c));
        keys("'#'");
    }
    std::string row(int r) { return display().substr(static_cast<size_t>(r) * 17, 16); }

    // ---- what the far ends hear: the G.711 RTP sent to an agent's media port, decoded ----

    // The media port an agent offered or answered with in its latest SDP.
    unsigned media_port(const e2e::Baresip& a)
    {
        const std::string text = e2e::runCapture({"tshark", "-r", capture->file, "-Y",
            "sdp && udp.srcport == " + std::to_string(a.port), "-T", "fields", "-e", "sdp.media.port"});
        const size_t last = text.find_last_not_of("\n");
        const size_t start = last == std::string::npos ? std::string::npos : text.rfind('\n', last);
        return last == std::string::npos
            ? 0
            : unsigned(std::atoi(text.c_str() + (start == std::string::npos ? 0 : start + 1)));
    }
    // The SIP fields given (tshark names) of the captured SIP requests of the method, one line per
    // request, fields separated by '|'. A retransmission (a sender's request again with its Via branches,
    // as a late answer on a loaded machine brings) is the request it repeats.
    std::vector<std::string> requests(const std::string& method, std::initializer_list<const char*> fields)
    {
        std::vector<std::string> argv {"tshark", "-r", capture->file, "-Y", "sip.Method == \"" + method + "\"", "-T",
            "fields", "-E", "separator=|", "-e", "udp.srcport", "-e", "sip.Via.branch"};
        for (const char* f : fields)
            argv.insert(argv.end(), {"-e", f});
        std::vector<std::string> rows;
        std::set<std::string> seen;
        std::istringstream in(e2e::runCapture(argv));
        for (std::string line; std::getline(in, line);) {
            const size_t fields_at = line.find('|', line.find('|') + 1) + 1;
            if (seen.insert(line.substr(0, fields_at)).second)
                rows.push_back(line.substr(fields_at));
        }
        return rows;
    }
    // The samples of the u-law RTP sent to the agent between the two wall-clock times.
    std::vector<double> heard_by(const e2e::Baresip& a, double from, double to)
    {
        const unsigned port = media_port(a);
        std::vector<double> x;
        if (port == 0)
            return x;
        const std::string text = e2e::runCapture({"tshark", "-r", capture->file, "-o", "rtp.heuristic_rtp:TRUE", "-Y",
            "rtp.p_type == 0 && udp.dstport == " + std::to_string(port) +
                " && frame.time_epoch >= " + std::to_string(from) + " && frame.time_epoch <= " + std::to_string(to),
            "-T", "fields", "-e", "rtp.payload"});
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::erase(line, ':');  // tshark's byte fields come with or without separators
            for (size_t i = 0; i + 1 < line.size(); i += 2)
                x.push_back(sim::voice_decode(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)), 0));
        }
        return x;
    }
    // Waits until everything sent so far is in the capture file: a marker datagram sent now is.
    void settle()
    {
        e2e::RawPeer marker;
        const std::string mark = "kx-keypad-mark-" + std::to_string(++marks);
        for (int i = 0; i < 100 && e2e::readFile(capture->file).find(mark) == std::string::npos; ++i) {
            marker.Send(mark, phone_port);
            marker.Receive(50);
        }
    }
    unsigned marks = 0;

    // ---- what the phone hears: both voice channels' decoders (the DSP sums them for the handset) ----

    std::vector<double> channel(int ch)
    {
        return sim_audio::read_pcm_wav(dir + "/speaker" + std::to_string(ch) + ".wav");
    }
    struct Marks {
        size_t at[2];
    };
    Marks mark() { return Marks {{channel(0).size(), channel(1).size()}}; }
    // The samples both channels decoded since the marks, added up aligned at their ends: whole 20 ms frames
    // (a file read as a frame was being written ends in part of one).
    std::vector<double> phone_heard(const Marks& m)
    {
        constexpr size_t kFrame = 160;
        std::vector<double> mix;
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> x = channel(ch);
            x.resize(x.size() / kFrame * kFrame);
            x.erase(x.begin(), x.begin() + long(std::min(m.at[ch] / kFrame * kFrame, x.size())));
            if (x.size() > mix.size())
                mix.insert(mix.begin(), x.size() - mix.size(), 0.0);
            for (size_t i = 0; i < x.size(); ++i)
                mix[mix.size() - x.size() + i] += x[i];
        }
        return mix;
    }

    // A phase of a call: at its end, what the phone decoded during it and what each agent was sent in its
    // last second.
    struct Phase {
        double start;
        Marks marks;
    };
    Phase begin() { return Phase {now_s(), mark()}; }
    // Lets the phase run for `seconds` of audio (the phone's decoders past the marks tell).
    void run(const Phase& p, double seconds)
    {
        wait_ms([&] { return phone_heard(p.marks).size() >= size_t(seconds * 8000); }, 10000);
    }
    // Waits, up to 15 s, for a phase of 1.5 s in which the phone hears the tones `hz` and nothing else. On a
    // loaded host the phone's RTP thread can sit runnable for a second or two before it is scheduled, and the
    // decoders play silence meanwhile: the stream comes through late, it is not lost.
    ::testing::AssertionResult phone_comes_to_hear(std::initializer_list<double> hz)
    {
        ::testing::AssertionResult heard = ::testing::AssertionFailure() << "no phase ran";
        for (const double until = now_s() + 15; now_s() < until;) {
            const Phase p = begin();
            run(p, 1.5);
            heard = holds(phone_heard(p.marks), hz);
            if (heard)
                break;
        }
        return heard;
    }

    // The transferee's first NOTIFY on the REFER's subscription carries its progress as a sipfrag; the
    // phone answers it with 200 and ends its call with the transferee (BYE). A blind transfer's call ends
    // with the REFER's 202 already: a NOTIFY the phone takes up only after its BYE was answered finds no
    // call any more and gets 481.
    void expect_refer_outcome(const e2e::Baresip& transferee, bool ended_on_accept = false)
    {
        const auto notifies = requests("NOTIFY", {"udp.srcport", "sip.Event", "sipfrag.line"});
        ASSERT_FALSE(notifies.empty());
        EXPECT_EQ(notifies[0].rfind(std::to_string(transferee.port) + "|refer", 0), 0u) << notifies[0];
        EXPECT_EQ(notifies[0].substr(notifies[0].rfind('|') + 1), "SIP/2.0 100 Trying") << notifies[0];
        // The phone's SIP besides registration, sent and received in order: each line "<"/">" (to or from
        // the phone), method, status, CSeq method.
        const std::string port = std::to_string(phone_port);
        std::istringstream in(e2e::runCapture({"tshark", "-r", capture->file, "-Y",
            "sip && (udp.srcport == " + port + " || udp.dstport == " + port + ") && sip.CSeq.method != \"REGISTER\"",
            "-T", "fields", "-e", "udp.srcport", "-e", "sip.Method", "-e", "sip.Status-Code", "-e",
            "sip.CSeq.method"}));
        std::string frames, answer;
        bool bye_answered = false, notify_after_bye = false;
        for (std::string line; std::getline(in, line);) {
            const bool sent = line.rfind(port + "\t", 0) == 0;
            const std::string rest = line.substr(line.find('\t') + 1);
            frames += (sent ? "> " : "< ") + rest + "\n";
            bye_answered = bye_answered || (!sent && rest == "\t200\tBYE");
            if (sent && answer.empty() && rest[0] == '\t' && rest.size() > 7 &&
                rest.compare(rest.size() - 7, 7, "\tNOTIFY") == 0) {
                answer = rest.substr(1, 3);
                notify_after_bye = bye_answered;
            }
        }
        EXPECT_TRUE(answer == "200" || (ended_on_accept && answer == "481" && notify_after_bye)) << frames;
        EXPECT_NE(frames.find("> BYE\t\tBYE\n"), std::string::npos) << frames;
    }

    void expect_digits_reach(e2e::Baresip& a);
    void expect_conference_heard_by_all(e2e::Baresip& a, e2e::Baresip& b);
    void attended_transfer(const std::function<void()>& complete);

    std::map<std::string, std::unique_ptr<e2e::Baresip>> agents;
    std::unique_ptr<e2e::Capture> capture;
};

// Digits typed during the call with the agent leave as RFC 2833 events: baresip reports each key in order, and on the
// wire every key is eight telephone-event packets from the phone with one timestamp, consecutive
// sequence numbers, the marker on the first, durations 0 to 800 in steps of 160 (800 three times) and
// the end bit on the last three.
void Kx7Keypad::expect_digits_reach(e2e::Baresip& a)
{
    const std::string digits = "19*0#";
    for (size_t i = 0; i < digits.size(); ++i) {
        keys(digits[i] == '#' || digits[i] == '*' ? std::string {'\'', digits[i], '\''} : std::string(1, digits[i]));
        ASSERT_TRUE(a.WaitEvent("CALL_DTMF_START", 5000, i + 1)) << "key " << digits[i] << "\n" << history();
    }
    // The keys in the order baresip reported them.
    std::string reported;
    for (size_t at = a.events.find("CALL_DTMF_START"); at != std::string::npos;
         at = a.events.find("CALL_DTMF_START", at + 1)) {
        const size_t object = a.events.rfind('{', at);
        const size_t param = a.events.find("\"param\":\"", object);
        if (param != std::string::npos)
            reported += a.events[param + 9];
    }
    EXPECT_EQ(reported, digits) << a.Log();
    ASSERT_TRUE(a.WaitEvent("CALL_DTMF_END", 5000, digits.size())) << a.Log();
    hook();
    ASSERT_TRUE(a.WaitEvent("CALL_CLOSED", 15000)) << a.Log() << history();

    settle();
    const std::string text = e2e::runCapture({"tshark", "-r", capture->file, "-o", "rtp.heuristic_rtp:TRUE", "-Y",
        "rtpevent", "-T", "fields", "-E", "separator=,", "-e", "rtpevent.event_id", "-e", "rtpevent.end_of_event", "-e",
        "rtpevent.duration", "-e", "rtp.marker", "-e", "rtp.timestamp", "-e", "rtp.seq"});
    struct Event {
        int id, end, duration, marker;
        unsigned long timestamp, seq;
    };
    std::vector<Event> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Event e {};
        if (std::sscanf(
                line.c_str(), "%d,%d,%d,%d,%lu,%lu", &e.id, &e.end, &e.duration, &e.marker, &e.timestamp, &e.seq) == 6)
            events.push_back(e);
    }
    const int codes[] = {1, 9, 10, 0, 11};  // RFC 4733 codes of 1, 9, *, 0, #
    ASSERT_EQ(events.size(), 8 * digits.size()) << text;
    for (size_t k = 0; k < digits.size(); ++k) {
        for (int step = 0; step < 8; ++step) {
            const Event& e = events[8 * k + size_t(step)];
            SCOPED_TRACE("key " + std::string(1, digits[k]) + " packet " + std::to_string(step));
            EXPECT_EQ(e.id, codes[k]);
            EXPECT_EQ(e.duration, 160 * std::min(step, 5));
            EXPECT_EQ(e.end, step >= 5 ? 1 : 0);
            EXPECT_EQ(e.marker, step == 0 ? 1 : 0);
            EXPECT_EQ(e.timestamp, events[8 * k].timestamp);
            EXPECT_EQ(e.seq, (events[8 * k].seq + unsigned(step)) & 0xFFFF);
        }
    }
}

// A call made through the proxy from the keys (off hook, the number, the pound key).
TEST_F(Kx7Keypad, DigitsInAnOutgoingCallReachTheFarEndAsTelephoneEvents)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    ASSERT_NO_FATAL_FAILURE(call(a));
    expect_digits_reach(a);
}

// A call from 3001 through the proxy, answered by lifting the handset on the ringing screen.
TEST_F(Kx7Keypad, DigitsInACallAnsweredByTheHookReachTheFarEndAsTelephoneEvents)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    ASSERT_TRUE(a.Command("dial", "sip:2001@127.0.0.1:" + std::to_string(proxy_port))) << a.Log();
    ASSERT_TRUE(row_starts(0, "1. To")) << history();  // the ringing screen
    hook();
    ASSERT_TRUE(a.WaitEvent("CALL_ESTABLISHED", 15000)) << a.Log() << history();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history();
    expect_digits_reach(a);
}

// A conference on the screen with 3001 (440 Hz) and 3002 (660 Hz): each party hears the other two (the
// phone 440 and 660 Hz, 3001 the microphone and 660 Hz, 3002 the microphone and 440 Hz); while the
// conference is held with the Hold key the microphone reaches neither, and after it was taken back all is as
// before. When 3001 hangs up, the phone and 3002 go on
// hearing each other only, until the hook ends the call.
void Kx7Keypad::expect_conference_heard_by_all(e2e::Baresip& a, e2e::Baresip& b)
{
    auto everyone_hears_everyone = [&](const char* when) {
        SCOPED_TRACE(when);
        const Phase p = begin();
        run(p, 2.0);
        settle();
        const double to = now_s();
        EXPECT_TRUE(holds(phone_heard(p.marks), {440, 660})) << "the phone";
        EXPECT_TRUE(holds(heard_by(a, p.start + 0.5, to), {kMicrophone, 660})) << "3001";
        EXPECT_TRUE(holds(heard_by(b, p.start + 0.5, to), {kMicrophone, 440})) << "3002";
    };
    everyone_hears_everyone("in conference");
    auto in_conference = [](const std::string& d) { return d.find("Conf with") != std::string::npos; };
    keys("/");
    ASSERT_TRUE(shows([&](const std::string& d) { return !in_conference(d); })) << history();
    {
        // Held: the microphone reaches neither party; the two far ends go on hearing each other.
        SCOPED_TRACE("held");
        const Phase p = begin();
        run(p, 2.0);
        settle();
        const double to = now_s();
        const std::vector<double> at_a = heard_by(a, p.start + 0.5, to), at_b = heard_by(b, p.start + 0.5, to);
        EXPECT_LT(share(at_a, kMicrophone), 0.02) << "3001: " << shares(at_a);
        EXPECT_LT(share(at_b, kMicrophone), 0.02) << "3002: " << shares(at_b);
        EXPECT_TRUE(holds(at_a, {660})) << "3001";
        EXPECT_TRUE(holds(at_b, {440})) << "3002";
    }
    keys("/");
    ASSERT_TRUE(shows(in_conference)) << history();
    everyone_hears_everyone("taken back from hold");
    // 3001 leaves: the call with 3002 goes on alone, the phone and 3002 hearing each other only.
    ASSERT_TRUE(a.Command("hangup")) << a.Log();
    ASSERT_TRUE(a.WaitEvent("CALL_CLOSED", 15000)) << a.Log() << history();
    ASSERT_TRUE(shows([&](const std::string& d) { return !in_conference(d) && d.find("3002") != std::string::npos; }))
        << history();
    {
        SCOPED_TRACE("3001 left");
        const Phase p = begin();
        run(p, 2.0);
        settle();
        EXPECT_TRUE(holds(phone_heard(p.marks), {660})) << "the phone";
        EXPECT_TRUE(holds(heard_by(b, p.start + 0.5, now_s()), {kMicrophone})) << "3002";
    }
    hook();
    EXPECT_TRUE(b.WaitEvent("CALL_CLOSED", 15000)) << b.Log() << history();
}

// Conference in a call: in the call with 3001 the Conference key opens the dialling of line 2, 3002 is
// dialled and answers, and the conference screen shows both lines.
TEST_F(Kx7Keypad, ConferenceKeyInACallThenDialLetsEachPartyHearTheOtherTwo)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    e2e::Baresip& b = agent("3002", 660);
    ASSERT_NO_FATAL_FAILURE(call(a));
    keys("-");
    ASSERT_TRUE(row_starts(0, "2. Call")) << history();
    dial("3002");
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 15000)) << b.Log() << history();
    ASSERT_TRUE(row_starts(0, "2. Conf with 1")) << history();
    expect_conference_heard_by_all(a, b);
}

// Conference of a held call: 3001 held with the Hold key, the Call2 key dials 3002 on line 2, and the
// Conference key joins the held call.
TEST_F(Kx7Keypad, HoldSecondLineDialThenConferenceLetsEachPartyHearTheOtherTwo)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    e2e::Baresip& b = agent("3002", 660);
    ASSERT_NO_FATAL_FAILURE(call(a));
    keys("/");
    ASSERT_TRUE(row_starts(0, "1. Hold")) << history();
    keys("F6");  // the Call2 key
    ASSERT_TRUE(row_starts(0, "2. Call")) << history();
    dial("3002");
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 15000)) << b.Log() << history();
    ASSERT_TRUE(row_starts(0, "2. Connected")) << history();
    keys("-");
    ASSERT_TRUE(shows([](const std::string& d) { return d.find("Conf with") != std::string::npos; })) << history();
    expect_conference_heard_by_all(a, b);
}

// Blind transfer from the keys: Transfer in the call with 3001 holds it and opens the dialling of the
// target, 3002 is typed and Transfer sends the REFER to 3001 (Refer-To 3002 at the proxy); 3001 reports
// the outcome in NOTIFYs with a sipfrag, calls 3002, and the two talk to each other; the phone's call ends and
// the phone is on hook: the hook key lifts it at once, and a number typed next shows and goes out with the
// pound key.
TEST_F(Kx7Keypad, BlindTransferFromTheKeysHandsTheCallToTheDialledTarget)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    e2e::Baresip& b = agent("3002", 660);
    ASSERT_NO_FATAL_FAILURE(call(a));
    keys("'&'");
    ASSERT_TRUE(row_starts(0, "2. Call")) << history();
    for (char c : std::string("3002"))
        keys(std::string(1, c));
    ASSERT_TRUE(shows([](const std::string& d) { return d.find("3002") != std::string::npos; })) << history();
    keys("'&'");
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 15000)) << b.Log() << a.Log() << history();
    ASSERT_TRUE(a.WaitEvent("CALL_CLOSED", 15000)) << a.Log() << history();
    const Phase p = begin();
    ASSERT_TRUE(wait_ms(
        [&] {
            settle();
            return now_s() > p.start + 1.5;
        },
        10000));
    const double to = now_s();
    EXPECT_TRUE(holds(heard_by(b, p.start + 0.5, to), {440})) << "3002 hears 3001";
    EXPECT_TRUE(holds(heard_by(a, p.start + 0.5, to), {660})) << "3001 hears 3002";
    // The phone is idle and on hook: the hook key lifts it at the first press (the dialling screen) and puts
    // it down at the second, and a number typed on the idle screen and sent dials it.
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    hook();
    ASSERT_TRUE(row_starts(0, "1. Call")) << history();
    hook();
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    e2e::Baresip& c = agent("3003", 880);
    for (char d : std::string("3003"))
        keys(std::string(1, d));
    ASSERT_TRUE(shows([](const std::string& d) { return d.find("3003") != std::string::npos; })) << history();
    keys("'#'");
    ASSERT_TRUE(c.WaitEvent("CALL_ESTABLISHED", 15000)) << c.Log() << history();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history();
    ASSERT_TRUE(c.Command("hangup")) << c.Log();
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history();
    ASSERT_TRUE(b.Command("hangup")) << b.Log();
    ASSERT_TRUE(a.WaitEvent("CALL_CLOSED", 15000, 2)) << a.Log();

    // The phone's REFER, and the same relayed by the proxy to 3001.
    const std::string target = "sip:3002@127.0.0.1:" + std::to_string(proxy_port);
    EXPECT_EQ(requests("REFER", {"udp.srcport", "sip.Refer-To"}),
        (std::vector<std::string> {
            std::to_string(phone_port) + "|" + target, std::to_string(proxy_port) + "|" + target}));
    expect_refer_outcome(a, true);
}

// Attended transfer from the keys: Transfer in the call with 3001 holds it, 3002 is dialled and answers
// (the consult call, heard by the phone), then `complete` (the Transfer key, or the handset put down) sends
// the REFER with Replaces naming the consult call to 3001; 3001 reports in a NOTIFY, calls 3002, and the two
// talk to each other; the phone's held call ends.
void Kx7Keypad::attended_transfer(const std::function<void()>& complete)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    e2e::Baresip& b = agent("3002", 660);
    ASSERT_NO_FATAL_FAILURE(call(a));
    keys("'&'");
    ASSERT_TRUE(row_starts(0, "2. Call")) << history();
    dial("3002");
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 15000)) << b.Log() << history();
    ASSERT_TRUE(row_starts(0, "2. Connected")) << history();
    EXPECT_TRUE(phone_comes_to_hear({660})) << "the consult call";
    complete();
    ASSERT_TRUE(b.WaitEvent("CALL_ESTABLISHED", 15000, 2)) << b.Log() << a.Log() << history();
    ASSERT_TRUE(a.WaitEvent("CALL_CLOSED", 15000)) << a.Log() << history();
    const Phase p = begin();
    ASSERT_TRUE(wait_ms(
        [&] {
            settle();
            return now_s() > p.start + 1.5;
        },
        10000));
    const double to = now_s();
    EXPECT_TRUE(holds(heard_by(a, p.start + 0.5, to), {660})) << "3001 hears 3002";

    // The phone's REFER names the consult call (its Call-ID and tags) in Replaces.
    const auto refers = requests("REFER", {"udp.srcport", "sip.Refer-To"});
    ASSERT_EQ(refers.size(), 2u) << ::testing::PrintToString(refers);
    const std::string consult_id = e2e::runCapture({"tshark", "-r", capture->file, "-Y",
        "sip.Method == \"INVITE\" && sip.to.user == \"3002\" && udp.srcport == " + std::to_string(phone_port), "-T",
        "fields", "-e", "sip.Call-ID"});
    const std::string prefix =
        std::to_string(phone_port) + "|<sip:3002@127.0.0.1:" + std::to_string(proxy_port) + "?Replaces=";
    EXPECT_EQ(refers[0].rfind(prefix, 0), 0u) << refers[0];
    EXPECT_NE(refers[0].find(consult_id.substr(0, consult_id.find('\n')).substr(0, 8)), std::string::npos)
        << refers[0] << "\n"
        << consult_id;
    expect_refer_outcome(a);
}

TEST_F(Kx7Keypad, AttendedTransferCompletedWithTheTransferKeySendsReferWithReplaces)
{
    attended_transfer([&] { keys("'&'"); });
    // This baresip sends no Replaces: the consult call stays until the phone hangs up.
    hook();
    EXPECT_TRUE(agents["3002"]->WaitEvent("CALL_CLOSED", 15000)) << agents["3002"]->Log() << history();
}

TEST_F(Kx7Keypad, AttendedTransferCompletedByPuttingTheHandsetDownSendsReferWithReplaces)
{
    // The consult call is left to the target, which the Replaces names it to (this baresip does not end
    // it; the phone's shutdown does).
    attended_transfer([&] { hook(); });
}

// Forward from the keys: the function key and Forward open the forward menu on the idle screen, Down and
// Enter choose "all calls", which opens the destination form, 3002 is typed and Enter stores it. A call from 3001 is
// then redirected: the phone answers its INVITE with 302 naming 3002 in its Contact.
TEST_F(Kx7Keypad, ForwardAllCallsSetFromTheKeysRedirectsTheNextCall)
{
    start();
    e2e::Baresip& a = agent("3001", 440);
    agent("3002", 660);
    // The function key, then F17 (Forward in function mode) well within the mode's two seconds: typed
    // together, as one tmux command, so that a slow start of a second command cannot end the mode first.
    keys("IC S-F5");
    ASSERT_TRUE(row_starts(0, "Forward")) << history();
    keys("Down");
    ASSERT_TRUE(row_starts(2, ">all calls")) << history();
    keys("-");  // Enter in the menu
    ASSERT_TRUE(row_starts(1, "all calls")) << history();  // the destination form's title
    for (char c : std::string("3002"))
        keys(std::string(1, c));
    ASSERT_TRUE(row_starts(2, ">3002")) << history();
    keys("-");  // Enter in an entry form
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    ASSERT_TRUE(a.Command("dial", "sip:2001@127.0.0.1:" + std::to_string(proxy_port))) << a.Log();
    ASSERT_TRUE(wait_ms(
        [&] {
            settle();
            return !e2e::runCapture({"tshark", "-r", capture->file, "-Y",
                                        "sip.Status-Code == 302 && udp.srcport == " + std::to_string(phone_port)})
                        .empty();
        },
        15000))
        << a.Log() << history();
    const std::string contact = e2e::runCapture({"tshark", "-r", capture->file, "-Y",
        "sip.Status-Code == 302 && udp.srcport == " + std::to_string(phone_port), "-T", "fields", "-e", "sip.Contact"});
    EXPECT_NE(contact.find("sip:3002@"), std::string::npos) << contact;
}

}  // namespace
