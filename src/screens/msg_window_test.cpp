// Tests of the message windows, the window tags and the screen status events.
#include "screens/msg_window.h"

#include <gtest/gtest.h>

#include "config/kx_config_manager.h"
#include "screens/screen_events.h"
#include "screens/screens_test_support.h"
#include "screens/volume_window.h"
#include "screens/window_tags.h"

namespace {

using MsgWindowTest = ScreensTest;

// Line breaks separate the display rows. The text as read back below has each row filled with
// blanks to 16 characters and the rows joined by a bar.
const char* const kResource = "Error: resource\nis temporary\nunavailable";
const char* const kResourceRows = "Error: resource |is temporary    |unavailable     ";

TEST_F(MsgWindowTest, KeysEndTheMessage)
{
    struct Case {
        int tkey;
        bool taken;
    };
    // Enter and escape are taken and close the message; a digit is passed on and leaves it open.
    const Case cases[] = {{13, true}, {27, true}, {'5', false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tkey);
        auto* m = new KX::MsgWindow(base, kResource, 0);
        open(m);
        EXPECT_EQ(kResourceRows, rows(*m));
        EXPECT_EQ(c.taken, key(c.tkey, BN_NONE));
        // The cast gives both branches one pointer type, since the two window classes are not
        // related to each other by a conversion.
        EXPECT_EQ(c.taken ? static_cast<KX::Window*>(base) : m, screen->getActiveWindow());
        if (!c.taken) {
            EXPECT_FALSE(elapse(60000, false));  // time 0: no timer
            // Closes the message that the digit left open, so it does not stay on the screen after
            // the loop.
            key(27, BN_ESC);
        }
    }
}

// Enter reports a confirmation, escape and the timer do not.
struct Confirming : KX::MsgWindow {
    Confirming(KX::Window* p, int ms, int* out)
        : KX::MsgWindow(p, "x", ms)
        , out(out)
    {
    }
    // Notes the flag, then calls the base method, without which the window would stay open.
    void done(bool confirmed) override
    {
        *out = confirmed ? 1 : 0;
        KX::MsgWindow::done(confirmed);
    }
    int* out;
};

TEST_F(MsgWindowTest, DoneTellsConfirmation)
{
    // A start value of -1 stands for done not called, apart from 0 for ended and 1 for confirmed.
    int result = -1;
    open(new Confirming(base, 0, &result));
    key(13, BN_ENTER);
    EXPECT_EQ(1, result);
    open(new Confirming(base, 0, &result));
    key(27, BN_ESC);
    EXPECT_EQ(0, result);
    // Escape has just left a 0 here, the same value the timer must give, so it is reset to show
    // that the timer really called done.
    result = -1;
    open(new Confirming(base, 2000, &result));
    // 1980 ms is just short of the 2000 set; the next 20 reach it exactly.
    EXPECT_FALSE(elapse(1980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(0, result);
    EXPECT_EQ(base, screen->getActiveWindow());
}

TEST_F(MsgWindowTest, TimeRunningOutWhileCoveredEndsOnReturn)
{
    auto* m = new KX::MsgWindow(base, kResource, 2000);
    open(m);
    auto* cover = new BaseWindow(screen);
    open(cover);
    // The expiry is handled while another window is in front, so it marks the message as handled
    // and leaves the closing to activate.
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(cover, screen->getActiveWindow());  // still covered
    EXPECT_TRUE(m->isHandled());
    cover->close();
    drain();
    EXPECT_EQ(base, screen->getActiveWindow());  // the message never shows late
}

TEST_F(MsgWindowTest, NotImplementedNotice)
{
    const std::string version = KXConfigManager::instance()->GetSoftwareVersion().c_str();
    auto* n = new KX::NotImplemented(base, "VLAN");
    open(n);
    EXPECT_EQ("VLAN", row(*n, 0).substr(0, 4));
    EXPECT_EQ("not done in     ", row(*n, 1));
    // "version " takes 8 of the 16 columns, so a version text longer than 8 characters is cut; the
    // added blanks cover a shorter one.
    EXPECT_EQ(("version " + version + std::string(16, ' ')).substr(0, 16), row(*n, 2));
    // The digit is reported as taken and the base window has noted no button, so a key that ends
    // the notice does nothing else.
    EXPECT_TRUE(key('5', BN_FIVE));  // the key goes no further
    EXPECT_TRUE(base->buttons.empty());
    EXPECT_EQ(base, screen->getActiveWindow());
    // Closed by the key: its display time ends with nothing to do.
    EXPECT_FALSE(elapse(2000, false));
    EXPECT_EQ(base, screen->getActiveWindow());

    open(new KX::NotImplemented(base, "VLAN"));
    EXPECT_FALSE(elapse(1980, false));
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(base, screen->getActiveWindow());

    // Expiring while covered: the screen in front stays, and the notice never comes back.
    open(new KX::NotImplemented(base, "VLAN"));
    auto* cover = new BaseWindow(screen);
    open(cover);
    // The covered notice leaves the stack at its expiry, without waiting to be activated as a
    // MsgWindow does.
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(cover, screen->getActiveWindow());
    cover->close();
    run();
    EXPECT_EQ(base, screen->getActiveWindow());
}

TEST(WindowTags, MenuTagIsAlwaysAMenuAndAnInputWindow)
{
    // The constructor's argument does not alter what isMenu answers, so both values are tried.
    KX::MenuTag off(false);
    KX::MenuTag on(true);
    EXPECT_TRUE(off.isMenu());
    EXPECT_TRUE(on.isMenu());
    EXPECT_NE(nullptr, dynamic_cast<KX::InputTag*>(&off));
}

TEST_F(MsgWindowTest, PagingSettingIsAnInputWindowForTheTranslator)
{
    auto* p = new KX::PagingVolume(base);
    open(p);
    KX::Window* active = screen->getActiveWindow();
    // The tag is looked for on the active window, through its Window pointer, so the cast crosses
    // from one base class to the other.
    EXPECT_NE(nullptr, dynamic_cast<KX::InputTag*>(active));
    auto* tag = dynamic_cast<KX::MenuTag*>(active);
    ASSERT_NE(nullptr, tag);
    EXPECT_TRUE(tag->isMenu());
    KX::DefKeyTranslator t;
    // The event starts with no button, so the BN_MENU found below was set by the translator.
    KX::KeyEvent plus('+', BN_NONE);
    t.TranslateKey(&plus);
    EXPECT_EQ(BN_MENU, plus.getButton());  // an input window's alternate meaning
    key(27, BN_ESC);
}

using ScreenEventsTest = Runtime_Test;

TEST_F(ScreenEventsTest, TextsAndFields)
{
    // The printed texts are compared in full, so a change in their wording shows up here.
    EXPECT_STREQ("SysWindowEvent: active=Y", KX::SysWindowEvent(true).print().c_str());
    EXPECT_STREQ("SysWindowEvent: active=N", KX::SysWindowEvent(false).print().c_str());
    EXPECT_TRUE(KX::SysWindowEvent(true).isActive());
    EXPECT_TRUE(KX::MenuActiveEvent(true).isActive());
    EXPECT_FALSE(KX::MenuActiveEvent(false).isActive());
    EXPECT_EQ(2, KX::DialingEvent(2).line());
    EXPECT_EQ(KX_UI_Event, KX::DialingEvent(1).GetType());
}

}  // namespace
