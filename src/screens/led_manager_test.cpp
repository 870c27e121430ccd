// Tests of the LED manager and its event rules: event sequences against the patterns per LED.
#include "screens/led_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/board_test_env.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/events.h"
#include "screens/screen_events.h"
#include "screens/window_tags.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_test_support.h"
#include "ui/window_events.h"

namespace {

// The driver: keeps the six patterns and counts the writes it accepted.
struct FakeLeds : KX::LEDS {
    std::string led[MAX_LED_INDEX] = {"OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "OOOO"};
    int writes = 0;
    bool SetLed(int i, const char* pattern) override
    {
        if (i < 0 || i >= MAX_LED_INDEX || led_pattern_mask(pattern) < 0)
            return false;
        led[i] = std::string(pattern, 4);
        ++writes;
        return true;
    }
    const char* GetLed(int i) override { return led[i].c_str(); }
};

// Call control as the rules see it.
struct FakeCalls : KX::LedCallPort {
    std::map<KXbaseSession*, int> lines;
    std::set<KXbaseSession*> encrypted, paging, detached;
    std::set<int> conference;
    KXbaseSession* monitor = nullptr;
    KXbaseSession* watched = nullptr;
    bool mute = false;
    int lineNumber(KXbaseSession* s) override { return lines.count(s) ? lines[s] : 0; }
    bool isEncrypted(KXbaseSession* s) override { return encrypted.count(s) > 0; }
    bool isPagingCall(KXbaseSession* s) override { return paging.count(s) > 0; }
    bool isUIAttached(KXbaseSession* s) override { return detached.count(s) == 0; }
    bool isLineInConference(int line) override { return conference.count(line) > 0; }
    KXbaseSession* monitoringSession() override { return monitor; }
    KXbaseSession* monitoredSession(KXbaseSession* m) override { return m == monitor ? watched : nullptr; }
    bool muteStatus() override { return mute; }
};

struct Recorder : KX::LEDManager::Listener {
    std::vector<std::string> seen;
    void notify_led_color(int led, const char* pattern) override { seen.push_back(std::to_string(led) + pattern); }
};

KXbaseSession* fake_session(int n) { return reinterpret_cast<KXbaseSession*>(0x1000 + 0x10 * n); }

class LedTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        KX::ledsDebugGroup()->settings().max_level = HXL_DL_DUMP;
        manager = std::make_unique<KX::LEDManager>(&leds);
        calls.lines[s1] = 1;
        calls.lines[s2] = 2;
        calls.lines[s0] = 0;
        KX::SetLedCallPort(&calls);
    }
    void TearDown() override
    {
        manager.reset();
        KX::SetLedCallPort(nullptr);
        Runtime_Test::TearDown();
    }
    void tel(int type, KXbaseSession* s, int code = 0)
    {
        TelephonyEvent e(type, s, code);
        m().onNotify(&e);
    }
    void send(KXEvent&& e) { m().onNotify(&e); }
    std::string led(int i) { return leds.led[i]; }
    // LEDs 0-5 as one text.
    std::string all()
    {
        std::string t;
        for (int i = 0; i < MAX_LED_INDEX; ++i)
            t += (i ? " " : "") + leds.led[i];
        return t;
    }
    FakeLeds leds;
    FakeCalls calls;
    std::unique_ptr<KX::LEDManager> manager;
    KX::LEDManager& m() { return *manager; }
    KXbaseSession* s0 = fake_session(0);
    KXbaseSession* s1 = fake_session(1);
    KXbaseSession* s2 = fake_session(2);
};

TEST_F(LedTest, StartsWithoutWritingAndBootTurnsTheLineLedsOff)
{
    EXPECT_EQ(leds.writes, 0);
    for (int i = 0; i < MAX_LED_INDEX; ++i)
        EXPECT_EQ(m().getLed(i), "OOOO");
    leds.led[0] = "GGGG";
    leds.led[4] = "RRRR";
    send(SystemEvent(1));
    EXPECT_EQ(leds.writes, 0);
    send(SystemEvent(0));
    EXPECT_EQ(leds.writes, 4);
    EXPECT_EQ(all(), "OOOO OOOO OOOO OOOO RRRR OOOO");
}

// Line LED per telephony kind on either line; "same" is the pattern the LED held before.
TEST_F(LedTest, LineLedPerTelephonyKind)
{
    struct Row {
        int type;
        int code;
        const char* pattern;
    } rows[] = {
        {KX_Tel_Idle_Ev_Type, 0, "same"},
        {KX_Tel_Line_Activated_Ev_Type, 0, "GOOO"},
        {KX_Tel_Ringing_Ev_Type, 0, "RORO"},
        {KX_Tel_Connected_Ev_Type, 0, "GGGG"},
        {KX_Tel_Disconnected_Ev_Type, 0, "OOOO"},
        {KX_Tel_OnHold_Ev_Type, 0, "OOGG"},
        {KX_Tel_OffHold_Ev_Type, 0, "GGGG"},
        {KX_Tel_BusyOn_Ev_Type, 0, "same"},
        {KX_Tel_BusyOff_Ev_Type, 0, "same"},
        {KX_Tel_FrwdOn_Ev_Type, 0, "same"},
        {KX_Tel_FrwdOff_Ev_Type, 0, "same"},
        {KX_Tel_FarEndDisconnect_Ev_Type, 0, "RRRR"},
        {KX_Tel_CallMissed_Ev_Type, 0, "same"},
        {KX_Tel_Muted_Ev_Type, 0, "same"},
        {KX_Tel_UnMuted_Ev_Type, 0, "same"},
        {KX_Tel_Conf_Started_Ev_Type, 0, "YYYY"},
        {KX_Tel_Conf_Stopped_Ev_Type, 0, "same"},
        {KX_Tel_Park_Ev_Type, 0, "same"},
        {KX_Tel_Encrypt_On_Ev_Type, 0, "same"},
        {KX_Tel_Encrypt_Off_Ev_Type, 0, "same"},
        {KX_Tel_Encrypt_Far_Off_Ev_Type, 0, "same"},
        {KX_Tel_Encrypt_Rejected_Ev_Type, 0, "same"},
        {KX_Tel_Encrypt_Setup_Ev_Type, 0, "same"},
        {KX_Tel_Msg_On_Ev_Type, 0, "same"},
        {KX_Tel_Msg_Off_Ev_Type, 0, "same"},
        {KX_Tel_IM_On_Ev_Type, 0, "same"},
        {KX_Tel_IM_Off_Ev_Type, 0, "same"},
        {KX_Tel_Resource_Temporary_Unavailable, 0, "same"},
        {KX_Tel_Presence, 0, "same"},
        {KX_Tel_SetLocation, 0, "same"},
        // Proceeding by failure code, with the edges of each range.
        {KX_Tel_Proceeding_Ev_Type, -1, "same"},
        {KX_Tel_Proceeding_Ev_Type, 0, "GGGO"},
        {KX_Tel_Proceeding_Ev_Type, 1, "GGGR"},
        {KX_Tel_Proceeding_Ev_Type, 2, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 3, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 4, "same"},
        {KX_Tel_Proceeding_Ev_Type, 5, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 6, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 7, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 8, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 9, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 10, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 11, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 12, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 13, "GRGR"},
        {KX_Tel_Proceeding_Ev_Type, 14, "same"},
        {KX_Tel_Proceeding_Ev_Type, 99, "same"},
    };
    for (int line = 1; line <= 2; ++line) {
        for (const Row& r : rows) {
            leds.led[0] = leds.led[1] = "ROYO";
            tel(r.type, line == 1 ? s1 : s2, r.code);
            const std::string want = std::string(r.pattern) == "same" ? "ROYO" : r.pattern;
            EXPECT_EQ(led(line - 1), want) << "line " << line << " type " << r.type << " code " << r.code;
            EXPECT_EQ(led(2 - line), "ROYO") << "other line, type " << r.type;
        }
    }
}

TEST_F(LedTest, ActiveLineFollowsSeizureAndConnectionAndIdleOnly)
{
    tel(KX_Tel_Ringing_Ev_Type, s1);
    EXPECT_EQ(m().activeLine(), 0);
    tel(KX_Tel_Connected_Ev_Type, s1);
    EXPECT_EQ(m().activeLine(), 1);
    tel(KX_Tel_Line_Activated_Ev_Type, s2);
    EXPECT_EQ(m().activeLine(), 2);
    tel(KX_Tel_Disconnected_Ev_Type, s2);
    EXPECT_EQ(m().activeLine(), 2);
    tel(KX_Tel_Idle_Ev_Type, nullptr);
    EXPECT_EQ(m().activeLine(), 0);
}

TEST_F(LedTest, DialingShowsOnTheLineLed)
{
    send(KX::DialingEvent(2));
    EXPECT_EQ(led(1), "OGOG");
    EXPECT_EQ(led(0), "OOOO");
}

// Line 0 (no session, or a session on no line) would address LED -1: nothing is written.
TEST_F(LedTest, LineZeroChangesNoLed)
{
    const int kinds[] = {1, 2, 3, 4, 5, 6, 7, 12, 16, 19};
    for (int type : kinds) {
        tel(type, s0);
        tel(type, nullptr);
    }
    send(KX::DialingEvent(0));
    EXPECT_EQ(leds.writes, 0);
    EXPECT_EQ(m().activeLine(), 0);
}

TEST_F(LedTest, HoldAndResumeInAndOutOfConference)
{
    struct Row {
        bool inConference;
        bool monitorWatchesThis;
        bool monitorAttached;
        const char* held;
        const char* resumed;
    } rows[] = {
        {false, false, false, "OOGG", "GGGG"},  // no conference
        {true, false, false, "OOYY", "YYYY"},  // conference, no monitoring session
        {true, true, false, "OOGG", "GGGG"},  // the hidden monitoring session watches this call
        {true, true, true, "OOYY", "YYYY"},  // the monitoring session is shown
    };
    KXbaseSession* mon = fake_session(7);
    calls.lines[mon] = 2;
    for (const Row& r : rows) {
        calls.conference.clear();
        if (r.inConference)
            calls.conference.insert(1);
        calls.monitor = r.monitorWatchesThis ? mon : nullptr;
        calls.watched = s1;
        calls.detached.clear();
        if (!r.monitorAttached)
            calls.detached.insert(mon);
        tel(KX_Tel_OnHold_Ev_Type, s1);
        EXPECT_EQ(led(0), r.held);
        tel(KX_Tel_OffHold_Ev_Type, s1);
        EXPECT_EQ(led(0), r.resumed);
    }
    // A monitoring session watching another call gives the conference colour.
    calls.conference = {1};
    calls.monitor = mon;
    calls.watched = s2;
    tel(KX_Tel_OnHold_Ev_Type, s1);
    EXPECT_EQ(led(0), "OOYY");
}

TEST_F(LedTest, HiddenMonitoringSessionStartsNoConferenceColour)
{
    calls.monitor = s2;
    calls.detached.insert(s2);
    tel(KX_Tel_Conf_Started_Ev_Type, s2);
    EXPECT_EQ(leds.writes, 0);
    calls.detached.clear();
    tel(KX_Tel_Conf_Started_Ev_Type, s2);
    EXPECT_EQ(led(1), "YYYY");
    calls.detached.insert(s2);
    tel(KX_Tel_Conf_Started_Ev_Type, s1);
    EXPECT_EQ(led(0), "YYYY");
}

TEST_F(LedTest, MuteMarksBothWays)
{
    calls.mute = true;
    tel(KX_Tel_Connected_Ev_Type, s1);
    EXPECT_EQ(led(0), "GGGR");
    tel(KX_Tel_OnHold_Ev_Type, s1);
    EXPECT_EQ(led(0), "GGOR");
    // Both line LEDs are marked, in every shape; others are left alone.
    leds.led[1] = "YYYY";
    tel(KX_Tel_Muted_Ev_Type, nullptr);
    EXPECT_EQ(led(1), "YYYR");
    EXPECT_EQ(led(5), "RROO");
    leds.led[1] = "OOYY";
    leds.led[0] = "RORO";
    tel(KX_Tel_Muted_Ev_Type, nullptr);
    EXPECT_EQ(led(1), "YYOR");
    EXPECT_EQ(led(0), "RORO");
    calls.mute = false;
    const char* pairs[][2] = {{"GGGR", "GGGG"}, {"GGOR", "OOGG"}, {"YYYR", "YYYY"}, {"YYOR", "OOYY"}, {"GRGR", "GRGR"}};
    for (auto& p : pairs) {
        leds.led[0] = p[0];
        tel(KX_Tel_UnMuted_Ev_Type, nullptr);
        EXPECT_EQ(led(0), p[1]) << p[0];
    }
    EXPECT_EQ(led(5), "OOOO");
}

TEST_F(LedTest, PagingAndMuteShareLedFive)
{
    calls.paging.insert(s1);
    tel(KX_Tel_Connected_Ev_Type, s1);
    EXPECT_EQ(led(5), "RRRR");
    tel(KX_Tel_Muted_Ev_Type, nullptr);
    EXPECT_EQ(led(5), "RORO");
    tel(KX_Tel_Ringing_Ev_Type, s2);  // no paging call: the mute mark alone
    EXPECT_EQ(led(5), "RROO");
    tel(KX_Tel_Ringing_Ev_Type, s1);
    EXPECT_EQ(led(5), "RORO");
    tel(KX_Tel_UnMuted_Ev_Type, nullptr);
    EXPECT_EQ(led(5), "RRRR");
    tel(KX_Tel_Disconnected_Ev_Type, s2);
    EXPECT_EQ(led(5), "OOOO");
}

TEST_F(LedTest, DoNotDisturbWinsOverForwarding)
{
    tel(KX_Tel_BusyOn_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "RRRR");
    tel(KX_Tel_FrwdOn_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "RRRR");
    tel(KX_Tel_BusyOff_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "GGGG");
    tel(KX_Tel_BusyOn_Ev_Type, nullptr);
    tel(KX_Tel_FrwdOff_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "RRRR");
    tel(KX_Tel_BusyOff_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "OOOO");
    tel(KX_Tel_FrwdOn_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "GGGG");
    tel(KX_Tel_FrwdOff_Ev_Type, nullptr);
    EXPECT_EQ(led(3), "OOOO");
}

TEST_F(LedTest, InstantThenVoiceMessage)
{
    tel(KX_Tel_IM_On_Ev_Type, nullptr);
    EXPECT_EQ(led(2), "OOYY");
    tel(KX_Tel_Msg_On_Ev_Type, nullptr);
    EXPECT_EQ(led(2), "RRYY");
    tel(KX_Tel_IM_Off_Ev_Type, nullptr);
    EXPECT_EQ(led(2), "RROO");
    tel(KX_Tel_Msg_Off_Ev_Type, nullptr);
    EXPECT_EQ(led(2), "OOOO");
}

TEST_F(LedTest, EncryptionFollowsTheActiveLineLed)
{
    tel(KX_Tel_Connected_Ev_Type, s1);
    tel(KX_Tel_Encrypt_On_Ev_Type, s1);
    EXPECT_EQ(led(2), "GGGG");
    tel(KX_Tel_OnHold_Ev_Type, s1);
    EXPECT_EQ(led(2), "OOGG");
    EXPECT_EQ(m().encryption(0), "OOGG");
    // A voice message waits behind the encryption indication until the phone is idle.
    tel(KX_Tel_Msg_On_Ev_Type, nullptr);
    EXPECT_EQ(led(2), "OOGG");
    EXPECT_EQ(m().message(), "RROO");
    tel(KX_Tel_Idle_Ev_Type, nullptr);
    EXPECT_EQ(led(2), "RROO");
}

TEST_F(LedTest, EncryptionOfTheOtherLineIsKeptWithoutShowing)
{
    tel(KX_Tel_Connected_Ev_Type, s1);
    tel(KX_Tel_Encrypt_On_Ev_Type, s2);
    EXPECT_EQ(led(2), "OOOO");
    EXPECT_EQ(m().encryption(2), "OOOO");  // masked by line 2's dark LED
    tel(KX_Tel_Ringing_Ev_Type, s2);
    tel(KX_Tel_Encrypt_On_Ev_Type, s2);
    EXPECT_EQ(m().encryption(2), "GOGO");
    tel(KX_Tel_Encrypt_Off_Ev_Type, s2);  // not the active line: LED 2 keeps its picture
    EXPECT_EQ(m().encryption(2), "OOOO");
    tel(KX_Tel_Encrypt_On_Ev_Type, s1);
    EXPECT_EQ(led(2), "GGGG");
    tel(KX_Tel_Encrypt_Far_Off_Ev_Type, s1);
    EXPECT_EQ(led(2), "OOOO");
    EXPECT_EQ(m().encryption(0), "OOOO");
}

TEST_F(LedTest, EncryptionRejected)
{
    tel(KX_Tel_Connected_Ev_Type, s1);
    tel(KX_Tel_IM_On_Ev_Type, nullptr);
    // Still encrypted: the indication is kept, nothing written.
    calls.encrypted.insert(s1);
    const int before = leds.writes;
    tel(KX_Tel_Encrypt_Rejected_Ev_Type, s1);
    EXPECT_EQ(leds.writes, before);
    EXPECT_EQ(m().encryption(1), "GGGG");
    EXPECT_EQ(m().encryption(0), "GGGG");
    // Not encrypted: the message pattern comes back and the line keeps "GRGR" until the next update.
    calls.encrypted.clear();
    tel(KX_Tel_Encrypt_Rejected_Ev_Type, s1);
    EXPECT_EQ(m().encryption(1), "GRGR");
    EXPECT_EQ(m().encryption(0), "OOOO");
    EXPECT_EQ(led(2), "OOYY");
    tel(KX_Tel_OffHold_Ev_Type, s1);
    EXPECT_EQ(m().encryption(1), "GGGG");
    EXPECT_EQ(led(2), "GGGG");
}

TEST_F(LedTest, MenuIndicationAndSpeaker)
{
    send(ButtonStateEvent(BN_SPEAKER, 1));
    EXPECT_EQ(led(4), "RRRR");
    send(KX::MenuActiveEvent(true));
    EXPECT_EQ(led(4), "ROOO");
    send(KX::MenuActiveEvent(false));
    EXPECT_EQ(led(4), "RRRR");
    send(ButtonStateEvent(BN_SPEAKER + 1, 0));  // another button changes nothing
    EXPECT_EQ(led(4), "RRRR");
    // The menu window in front with the menu active shows "ROOO"; a speaker change replaces it.
    struct TagWindow : RecordingWindow, KX::MenuTag {
        TagWindow()
            : KX::MenuTag(false)
        {
        }
    } menu;
    RecordingWindow plain;
    send(KX::MenuActiveEvent(true));
    auto* changed = new KX::WindowChangedEvent(nullptr, &menu);
    m().onNotify(changed);
    changed->release();
    EXPECT_EQ(led(4), "ROOO");
    tel(KX_Tel_Muted_Ev_Type, nullptr);  // the menu hides the mute mark
    EXPECT_EQ(led(5), "OOOO");
    send(ButtonStateEvent(BN_SPEAKER, 0));
    EXPECT_EQ(led(4), "OOOO");
    changed = new KX::WindowChangedEvent(&menu, &plain);
    m().onNotify(changed);
    changed->release();
    EXPECT_EQ(led(4), "OOOO");
    EXPECT_EQ(led(5), "RROO");
}

TEST_F(LedTest, SaveModeKeepsTheRunningLightAndRestores)
{
    tel(KX_Tel_Ringing_Ev_Type, s1);
    send(KX::SysWindowEvent(true));
    EXPECT_EQ(all(), "YOOO OYOO OOYO OOOY OOOO OOOO");
    EXPECT_TRUE(m().saving());
    tel(KX_Tel_Connected_Ev_Type, s2);
    send(ButtonStateEvent(BN_SPEAKER, 1));
    EXPECT_EQ(all(), "YOOO OYOO OOYO OOOY RRRR OOOO");
    send(KX::SysWindowEvent(false));
    EXPECT_EQ(all(), "RORO GGGG OOOO OOOO RRRR OOOO");
    EXPECT_FALSE(m().saving());
}

TEST_F(LedTest, SetLedBoundsListenersAndSaveMode)
{
    Recorder r;
    m().addListener(&r);
    m().addListener(&r);
    m().setLed(6, "GGGG", true);
    EXPECT_EQ(leds.writes, 0);
    EXPECT_TRUE(r.seen.empty());
    m().setLed(0, "OOGG", false);
    EXPECT_EQ(led(0), "OOGG");
    EXPECT_TRUE(r.seen.empty());
    m().setLed(5, "RROO", true);
    EXPECT_EQ(r.seen, (std::vector<std::string> {"5RROO", "5RROO"}));
    r.seen.clear();
    send(KX::SysWindowEvent(true));
    r.seen.clear();
    m().setLed(1, "GGGG", true);
    EXPECT_EQ(m().getLed(1), "OYOO");
    EXPECT_EQ(r.seen.size(), 2u);
    m().setLed(4, "RRRR", true);
    EXPECT_EQ(led(4), "RRRR");
    send(KX::SysWindowEvent(false));
    EXPECT_EQ(led(1), "GGGG");
    EXPECT_EQ(led(0), "OOGG");
    m().removeListener(&r);
    r.seen.clear();
    m().setLed(3, "GGGG", true);
    EXPECT_TRUE(r.seen.empty());
}

TEST_F(LedTest, SaveModeLine2ConnectedKeepsRunningLightThenShowsGreen)
{
    send(KX::SysWindowEvent(true));
    tel(KX_Tel_Connected_Ev_Type, s2);
    EXPECT_EQ(led(1), "OYOO");
    send(KX::SysWindowEvent(false));
    EXPECT_EQ(led(1), "GGGG");
}

// The rules' patterns as the simulated LED matrix shows them, through the driver and its thread.
class LedMatrixTest : public Board_Test { };

TEST_F(LedMatrixTest, BootRingingForwardAndMessageOnTheMatrix)
{
    TAbstractHardware::instance()->Initialize();
    TLed* leds = HXL_Singleton<TLed>::instance();
    for (int led = 0; led < 4; ++led)
        leds->SetLed(led, "GGGG");
    for (int led = 0; led < 4; ++led)
        EXPECT_TRUE(sim::led_wait_pattern(led, "GGGG", 5000)) << led;
    FakeCalls calls;
    KXbaseSession* s1 = fake_session(1);
    calls.lines[s1] = 1;
    KX::SetLedCallPort(&calls);
    {
        KX::LEDManager m(leds);
        SystemEvent boot(0);
        m.onNotify(&boot);
        for (int led = 0; led < 4; ++led)
            EXPECT_TRUE(sim::led_wait_pattern(led, "OOOO", 5000)) << led;
        TelephonyEvent ringing(KX_Tel_Ringing_Ev_Type, s1, 0);
        TelephonyEvent forward(KX_Tel_FrwdOn_Ev_Type, nullptr, 0);
        TelephonyEvent message(KX_Tel_Msg_On_Ev_Type, nullptr, 0);
        for (TelephonyEvent* e : {&ringing, &forward, &message})
            m.onNotify(e);
        EXPECT_TRUE(sim::led_wait_pattern(0, "RORO", 5000)) << sim::led_pattern(0);
        EXPECT_TRUE(sim::led_wait_pattern(2, "RROO", 5000)) << sim::led_pattern(2);
        EXPECT_TRUE(sim::led_wait_pattern(3, "GGGG", 5000)) << sim::led_pattern(3);
        EXPECT_EQ(sim::led_pattern(1).find_first_not_of('O'), std::string::npos);
    }
    KX::SetLedCallPort(nullptr);
    TAbstractHardware::instance()->Shutdown();
}

}  // namespace
