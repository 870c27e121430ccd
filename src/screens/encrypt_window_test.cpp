// Tests of the encryption warning window: its text, beep and display time, keys, a second warning,
// incoming calls in front and covered, and the LED picture while it is shown.
#include "screens/encrypt_window.h"

#include <gtest/gtest.h>

#include <functional>

#include "screens/call_screens_test_support.h"
#include "screens/led_manager.h"
#include "ui/window_events.h"

namespace {

class EncryptTest : public CallScreensTest {
protected:
    void SetUp() override
    {
        CallScreensTest::SetUp();
        KX::SetBeepPort([this](unsigned ms) { beeps.push_back(ms); });
        KX::SetDefaultHandlerPort(&screens);
    }
    void TearDown() override
    {
        KX::SetDefaultHandlerPort(nullptr);
        KX::SetBeepPort(nullptr);
        CallScreensTest::TearDown();
    }
    KX::EncryptWindow* warn(const char* text)
    {
        auto* w = new KX::EncryptWindow(base, text);
        open(w);
        return w;
    }
    // Steps the clock and handles what falls due until done holds: at the display time the beep and
    // the display timer expire together, and their expiries may arrive one after the other.
    void elapseUntil(long ms, const std::function<bool()>& done)
    {
        elapse(ms);
        for (int i = 0; i < 300 && !done(); ++i)
            elapse(0, false);
    }
    std::vector<unsigned> beeps;
    KX::ScreensHandlerPort screens;
};

TEST_F(EncryptTest, TheThreeTexts)
{
    struct Case {
        const char* text;
        const char* rows;
    } cases[] = {
        {"Warning:\nEncryption off\nby far end.", "Warning:        |Encryption off  |by far end.     "},
        // Longer texts run on into the next row, character by character.
        {"Can't encrypt line 2", "Can't encrypt li|ne 2            |                "},
        {"Can't turn encryption off on line 1", "Can't turn encry|ption off on lin|e 1             "},
    };
    for (const Case& c : cases) {
        auto* w = warn(c.text);
        EXPECT_EQ(c.rows, rows(*w));
        key(27, BN_ESC);
        EXPECT_EQ(base, active());
    }
}

TEST_F(EncryptTest, BeepsEveryHalfSecondAndEndsAfterTheDisplayTime)
{
    auto* w = warn("Warning:\nEncryption off\nby far end.");
    EXPECT_FALSE(elapse(490, false));
    EXPECT_TRUE(beeps.empty());
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(elapse(i == 1 ? 10 : 500));
        EXPECT_EQ(beeps.size(), size_t(i));
        EXPECT_EQ(w, active());
    }
    EXPECT_EQ(beeps, (std::vector<unsigned> {90, 90, 90}));
    elapseUntil(500, [&] { return active() == base; });  // 2000 ms after the first paint
    EXPECT_EQ(base, active());
}

TEST_F(EncryptTest, KeyClosesAndStillActs)
{
    warn("Warning:\nEncryption off\nby far end.");
    EXPECT_FALSE(key('5', BN_FIVE));
    EXPECT_EQ(base, active());
}

TEST_F(EncryptTest, SecondWarningDropped)
{
    auto* w = warn("Warning:\nEncryption off\nby far end.");
    KX::EncryptEvent second("Can't encrypt line 1");
    EXPECT_TRUE(w->handleEvent(&second));
    EXPECT_EQ(w, active());
    EXPECT_EQ("Warning:        |Encryption off  |by far end.     ", rows(*w));
}

TEST_F(EncryptTest, RingingInFrontPreparesOneRingingWindow)
{
    auto* w = warn("Warning:\nEncryption off\nby far end.");
    EXPECT_TRUE(offer(KX_Tel_Ringing_Ev_Type, one));
    EXPECT_EQ(w, active());
    KX::ringing_comp ringing;
    KX::Window* r = ui->FindWindow(ringing);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(offer(KX_Tel_Ringing_Ev_Type, two));
    EXPECT_EQ(r, ui->FindWindow(ringing));
    EXPECT_FALSE(offer(KX_Tel_Connected_Ev_Type, one));
    // The display time ends the warning and the ringing screen comes to the front.
    elapseUntil(2000, [&] { return active() == r; });
    EXPECT_EQ(r, active());
}

TEST_F(EncryptTest, CoveredWarningStillOpensTheRingingScreen)
{
    auto* w = warn("Warning:\nEncryption off\nby far end.");
    auto* cover = new BaseWindow(screen);
    open(cover);
    dispatch(KX_Tel_Ringing_Ev_Type, one);
    // The warning prepared the ringing screen, which the default handling then brought forward.
    auto* r = dynamic_cast<KX::RingingWindow*>(active());
    ASSERT_NE(r, nullptr);
    KX::ringing_comp ringing;
    EXPECT_EQ(ui->FindWindow(ringing), nullptr);
    elapseUntil(2000, [&] { return w->isHandled(); });
    EXPECT_TRUE(w->isHandled());
    EXPECT_EQ(r, active());
}

TEST_F(EncryptTest, LedTwoShowsTheWarning)
{
    struct Leds : KX::LEDS {
        std::string led[MAX_LED_INDEX] = {"OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "OOOO"};
        bool SetLed(int i, const char* p) override { return led[i] = std::string(p, 4), true; }
        const char* GetLed(int i) override { return led[i].c_str(); }
    } leds;
    KX::LEDManager m(&leds);
    TelephonyEvent im(KX_Tel_IM_On_Ev_Type, nullptr, 0);
    m.onNotify(&im);
    auto* w = warn("Warning:\nEncryption off\nby far end.");
    auto* to = new KX::WindowChangedEvent(base, w);
    m.onNotify(to);
    to->release();
    EXPECT_EQ(leds.led[2], "RRGG");
    TelephonyEvent vm(KX_Tel_Msg_On_Ev_Type, nullptr, 0);
    m.onNotify(&vm);  // kept back while the warning is up
    EXPECT_EQ(leds.led[2], "RRGG");
    auto* from = new KX::WindowChangedEvent(w, base);
    m.onNotify(from);
    from->release();
    EXPECT_EQ(leds.led[2], "RRYY");
}

}  // namespace
