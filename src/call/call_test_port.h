// A recording call-control port for tests: the audio switch as a map, mute, DTMF and timers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "call/call_port.h"
#include "call/call_test_base.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_state.h"
#include "call/session_timers.h"
#include "runtime/runtime_test_library.h"

namespace {

using Port = std::pair<int, int>;

// Keeps the audio switch as a map from destination to source, as the audio manager does.
class SwitchPort : public TestCallPort {
public:
    std::map<Port, Port> links;
    bool muted = false;
    std::vector<std::string> dtmf;

    void Connect(int st, int si, int dt, int di) override { links[{dt, di}] = {st, si}; }
    void DiscDst(int t, int i) override { links.erase({t, i}); }
    void DiscSrc(int t, int i) override
    {
        for (auto it = links.begin(); it != links.end();)
            it = it->second == Port {t, i} ? links.erase(it) : std::next(it);
    }
    void ReplaceSrc(int ot, int oi, int nt, int ni, bool) override
    {
        for (auto& l : links)
            if (l.second == Port {ot, oi})
                l.second = {nt, ni};
    }
    bool IsConnected(int t, int i) override { return links.count({t, i}) != 0; }
    bool IsTonePlaying() override
    {
        auto it = links.find({KX::AP_ANALOG, 0});
        return it != links.end() && it->second.first == KX::AP_TONE;
    }
    bool IsMuted() override { return muted; }
    void SendDtmf(int rtp, char digit) override { dtmf.push_back(std::to_string(rtp) + digit); }
    // Reports to the unit-test link ("code text") and lines on the debug terminal.
    std::vector<std::string> reports;
    std::string printed;
    void UnitTestReport(int code, const char* text) override { reports.push_back(std::to_string(code) + " " + text); }
    bool UnitTestListening() override { return true; }
    void TerminalPrint(const char* text) override { printed += text; }
    int LineSessionState(int) override { return S_State_In_Call; }
    // The time of day: the test's own once it sets one, else the system's.
    timeval clock {};
    void TimeOfDay(timeval* tv) override
    {
        if (clock.tv_sec != 0)
            *tv = clock;
        else
            gettimeofday(tv, nullptr);
    }
    // The monotonic clock: the test's own once it sets one, else the system's.
    timeval mono {};
    void Monotonic(timeval* tv) override
    {
        if (mono.tv_sec != 0)
            *tv = mono;
        else
            TestCallPort::Monotonic(tv);
    }

    // Settings and timers of the session object.
    int encryption = 1;
    bool stutter = false;
    bool waiting = false;
    std::vector<std::pair<int, int>> timers;  // (ms, number) of the special-dial-tone timers
    std::vector<std::unique_ptr<KX::TimerEvent>> events;
    int EncryptionSetting() override { return encryption; }
    bool IsStutterToneOn() override { return stutter; }
    bool IsMessageWaiting() override { return waiting; }
    int SpecialDialToneLength() override { return 1500; }
    void AddTimer(KX::TimerEvent* event) override
    {
        auto* dial = static_cast<SpecialDialTimerEvent*>(event);
        timers.emplace_back(static_cast<int>(dial->remaining_ms()), dial->generation());
        events.emplace_back(event);
    }
};

// A timer clock that stands still, so that due times read exactly.
class StillClock : public KX::TimerClock {
public:
    timeval now() override { return timeval {1000, 0}; }
};

const Port ANALOG {KX::AP_ANALOG, 0};
const Port MIXER_ANALOG {KX::AP_MIXER0, 2};
inline Port rtp(int i) { return {KX::AP_RTP0, i}; }
inline Port mixer(int i) { return {KX::AP_MIXER0, i}; }
inline Port tone(int id) { return {KX::AP_TONE, id}; }

// Two line sessions of type S over the recording port, with both lines available.
template <class S> class CallTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        KX::set_timer_clock(&clock);
        KX::SetCallControlPort(&sw);
        hc = KXMediaHookController::instance();
        hc->SetLineAvailable(1, true);
        hc->SetLineAvailable(2, true);
        s1 = make(1);
        s2 = make(2);
    }
    void TearDown() override
    {
        s1.reset();
        s2.reset();
        Runtime_Test::TearDown();
        KX::SetCallControlPort(nullptr);
        KX::set_timer_clock(nullptr);
    }
    virtual std::unique_ptr<S> make(uint8_t line) = 0;

    StillClock clock;
    SwitchPort sw;
    KXMediaHookController* hc = nullptr;
    std::unique_ptr<S> s1, s2;
};

}  // namespace
