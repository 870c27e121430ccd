// kx7 at Kamailio takes its time from a scripted NTP server; in an answered call the server's time steps
// two days ahead or back and the phone's phase-locked clock follows it at its next poll: the date on the
// screen moves by the step, the call's timer goes on counting from where it was, and the length the
// screen shows when the caller hangs up is the call's real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;
using Steady = std::chrono::steady_clock;

// The NTP server's address: loopback, beside the phone's own 127.0.0.1, whose port 123 the phone's
// start-up request binds.
constexpr const char* kNtpServer = "127.0.0.2";

// The caller's part after the answer: the phone's hold and its resume, then the caller's BYE.
std::string held_resumed_then_bye() { return std::string(kReInviteAnswered) + kReInviteAnswered + kCallerBye; }

// The seconds of a timer text ("HH:MM:SS", "H:MM:SS" or "MM:SS"), -1 when the text is not one.
long seconds_of(const std::string& text)
{
    long total = 0;
    int fields = 0;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ':'); ++fields) {
        if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        total = total * 60 + std::stol(part);
    }
    return fields >= 2 && fields <= 3 ? total : -1;
}

// The date the phone shows (UTC, year first) of the host's clock moved by the seconds given.
std::string day_text(long shift)
{
    const time_t t = time(nullptr) + shift;
    tm utc {};
    gmtime_r(&t, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

double seconds_since(Steady::time_point from) { return std::chrono::duration<double>(Steady::now() - from).count(); }

// A step: the server's time (the host's plus an offset in seconds) before and after it.
struct Step {
    const char* name;
    long from, to;
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }

class Kx7TimeStep : public Kx7AtProxy, public ::testing::WithParamInterface<Step> {
protected:
    void TearDown() override
    {
        Kx7AtProxy::TearDown();
        EXPECT_EQ(sanitizer_reports(dir), "");
        server.reset();
    }
    // The NTP server, serving the host's time plus the offset given until serve_offset steps it.
    void start_server(long offset)
    {
        ASSERT_NO_FATAL_FAILURE(serve_offset(offset));
        server = std::make_unique<e2e::Peer>(
            std::vector<std::string> {"/usr/bin/python3", e2e::source("src/net/sntp_test_server.py"), kNtpServer, "123",
                offset_file(), answers_log()},
            dir + "/ntp.out");
        ASSERT_TRUE(wait_for([&] { return e2e::readFile(dir + "/ntp.out").find("ready\n") != std::string::npos; }, 20))
            << e2e::readFile(dir + "/ntp.out");
    }
    // Every answer the server sent so far, its offset first, one a line.
    std::vector<std::string> answers() const
    {
        std::vector<std::string> lines;
        std::istringstream in(e2e::readFile(answers_log()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool answered_with(long offset) const
    {
        for (const std::string& line : answers())
            if (line.rfind(std::to_string(offset) + " ", 0) == 0)
                return true;
        return false;
    }
    // The served time from now on: the host's plus the seconds given (the file replaced whole).
    void serve_offset(long seconds)
    {
        e2e::writeFile(offset_file() + ".new", std::to_string(seconds) + "\n");
        ASSERT_EQ(std::rename((offset_file() + ".new").c_str(), offset_file().c_str()), 0);
    }
    std::string offset_file() const { return dir + "/ntp.offset"; }
    std::string answers_log() const { return dir + "/ntp.log"; }
    std::string row(const std::string& screen, int r) const { return screen.substr(static_cast<size_t>(r) * 17, 16); }

    // Reads the screen; where it shows the call's timer (the call's own screen "HH:MM:SS" on its last row,
    // the lines' overview "MM:SS" on its first), that timer must lie within the test's own count: never
    // ahead of the time since the hook went off, never more than a few seconds behind the time since the
    // call was seen connected (the screen of a loaded machine lags), never back from an earlier reading.
    std::string sample()
    {
        const double before = seconds_since(connected_seen);
        const std::string screen = display();
        const double after_answer = seconds_since(answered);
        long shown = -1;
        if (screen.rfind("1. Connected", 0) == 0)
            shown = seconds_of(row(screen, 2).substr(8));
        else if (screen.rfind("1. Alice", 0) == 0)
            shown = seconds_of(row(screen, 0).substr(11));
        if (shown >= 0 && (shown > after_answer + 1 || shown < before - 8 || shown < last_timer)) {
            if (timer_faults++ == 0)
                ADD_FAILURE() << "the call timer reads " << shown << " s " << before << " s after the call was seen "
                              << "connected (last reading " << last_timer << " s)\n"
                              << history();
        }
        if (shown >= 0)
            last_timer = std::max(last_timer, shown);
        return screen;
    }
    bool sampled(const std::function<bool(const std::string&)>& check, int ms = 15000)
    {
        return wait_ms([&] { return check(sample()); }, ms);
    }

    std::unique_ptr<e2e::Peer> server;
    Steady::time_point answered, connected_seen;
    long last_timer = 0;
    int timer_faults = 0;
};

TEST_P(Kx7TimeStep, TheDateMovesAndTheCallTimerGoesOn)
{
    const Step step = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_server(step.from));
    network_lines = std::string("SNTP_SERVER_ADDR=") + kNtpServer + "\n";
    ASSERT_NO_FATAL_FAILURE(start("", "", "[GENERAL_INFO]\nTIMEZONE=0\nDATE_FMT=%Y-%m-%d\nTIME_FMT=%H:%M\n"));
    // The start-up's request and the phase lock's first poll are answered; its next poll comes about
    // 30 s after that one.
    ASSERT_TRUE(wait_ms([&] { return answers().size() >= 2; }, 20000)) << e2e::readFile(answers_log());
    ASSERT_TRUE(row_starts(2, day_text(step.from))) << history();

    const auto called = Steady::now();
    auto caller =
        sipp_peer(dir, "call", caller_scenario(std::string(kRinging) + kAnswered + held_resumed_then_bye()), phone_port,
            {"127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(e2e::freeUdpPort()), "-rsa",
                "127.0.0.1:" + std::to_string(proxy_port)},
            "127.0.0.1", "150s");
    ASSERT_TRUE(row_starts(0, "1. To", 20000)) << history() << messages("call");
    answered = Steady::now();
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << messages("call");
    connected_seen = Steady::now();
    ASSERT_TRUE(sampled([](const std::string& s) {
        return s.rfind("1. Connected", 0) == 0 && s.substr(42, 8) >= "00:00:03";
    })) << history();

    // The step, taken up at the phase lock's next poll: the overview of the lines (Enter) shows the date
    // moved by it, the call's own screen (Enter again) its timer still counting.
    const long before_step = last_timer;
    ASSERT_NO_FATAL_FAILURE(serve_offset(step.to));
    ASSERT_TRUE(sampled([&](const std::string&) { return answered_with(step.to); }, 75000))
        << e2e::readFile(answers_log()) << history();
    keys(function_then("-"));
    ASSERT_TRUE(sampled([&](const std::string& s) {
        return s.rfind("1. Alice", 0) == 0 && row(s, 2).find(day_text(step.to)) != std::string::npos;
    })) << day_text(step.to)
        << "\n"
        << history();
    keys(function_then("-"));
    ASSERT_TRUE(sampled([&](const std::string& s) {
        return s.rfind("1. Connected", 0) == 0 && last_timer >= before_step + 3;
    })) << history();

    // Held and taken back, then the caller hangs up: the call's length is the time since the answer, not
    // the step.
    const auto held = Steady::now();
    keys("/");
    ASSERT_TRUE(sampled([](const std::string& s) { return s.rfind("1. Hold", 0) == 0; })) << history();
    keys("/");
    ASSERT_TRUE(sampled([](const std::string& s) { return s.rfind("1. Disconnected", 0) == 0; }, 20000))
        << history() << messages("call");
    const std::string shown = display();
    const long length = seconds_of(row(shown, 2).substr(row(shown, 2).rfind(' ') + 1));
    EXPECT_GE(length, long(std::chrono::duration<double>(held - connected_seen).count()) - 1) << shown;
    EXPECT_LE(length, long(seconds_since(called)) + 1) << shown;
    EXPECT_EQ(caller->wait(20000), 0) << messages("call");
    hook();
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    EXPECT_TRUE(row_starts(2, day_text(step.to))) << history();

    // The phone's total talk time (Information, Times, its last page) holds that length too.
    keys(function_then("+"));
    ASSERT_TRUE(row_starts(0, "Menu")) << history();
    keys("Down");
    keys("-");
    ASSERT_TRUE(row_starts(0, "Information")) << history();
    keys("-");
    ASSERT_TRUE(row_starts(0, "Info | Times")) << history();
    keys("Down Down Down Down Down");
    ASSERT_TRUE(shows([](const std::string& s) { return s.find("Total talk time") != std::string::npos; }))
        << history();
    long days = -1, hours = -1, minutes = -1, seconds = -1;
    const std::string total = row(display(), 2);
    ASSERT_EQ(std::sscanf(total.c_str(), "%ld d %ld h %ld m %ld s", &days, &hours, &minutes, &seconds), 4) << total;
    EXPECT_NEAR(double(((days * 24 + hours) * 60 + minutes) * 60 + seconds), double(length), 2.0) << total;
}

// Back from two days ahead to the host's time: an answer before the program's build day is refused, and
// the host's clock is the earliest one the test can count on being later than that.
INSTANTIATE_TEST_SUITE_P(TwoDays, Kx7TimeStep,
    ::testing::Values(Step {"Ahead", 0, 2 * 86400L}, Step {"Back", 2 * 86400L, 0}),
    [](const ::testing::TestParamInfo<Step>& info) { return std::string(info.param.name); });

}  // namespace
