// Tests of the volume screen: steps and limits, the bar, the set labels, the level tone, the
// paging setting, the key click and the keys that go to the screen below.
#include "screens/volume_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/section_guards.h"
#include "screens/screens_test_support.h"

namespace {

// Call control, audio and hardware as the volume screen sees them, recorded.
struct RecordedVolume : KX::VolumePort {
    // Checks the volume screen against a recording port, real configuration settings and a
    // controlled clock. The port answers with fields a test can change and notes each call, so a
    // test opens a window, sends keys or lets time pass, then compares rows, records and settings.
    // The fixture installs the port before any window opens and removes it after the base class
    // has torn down, so the closing steps are recorded too.
    int volumeMode() override { return mode; }
    int volume() override { return level; }
    void setVolume(int l) override { set.push_back(l); }
    void releaseAnalogPort() override { ++releases; }
    bool isPagingActive() override { return paging; }
    bool isAnalogConnected() override { return connected; }
    void playRingInt() override { ++tones; }
    void setCodecVolume(int codec, int volume) override { codecs.push_back({codec, volume}); }
    int mode = 3;
    int level = 10;
    bool paging = false;
    bool connected = false;
    std::vector<int> set;
    std::vector<std::pair<int, int>> codecs;
    int releases = 0;
    int tones = 0;
};

class VolumeWindowTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        KX::SetVolumePort(&port);
        {
            audio_info_WA guard;
            // Not 0, so that both the silencing and the return of the value can be seen.
            KXConfigManager::instance()->audio_info().set_key_click(kClick);
        }
        hw([](hw_config& c) {
            // The two levels differ, so a codec record tells which setting it came from.
            c.ring_volume = 11;
            c.paging_volume = 6;
        });
    }
    void TearDown() override
    {
        ScreensTest::TearDown();
        KX::SetVolumePort(nullptr);
    }
    template <class F> void hw(F f)
    {
        hw_config_WA guard;
        f(KXConfigManager::instance()->hw_config());
    }
    static int pagingVolume()
    {
        hw_config_RA guard;
        return KXConfigManager::instance()->hw_config().paging_volume;
    }
    static int keyClick()
    {
        audio_info_RA guard;
        return KXConfigManager::instance()->audio_info().key_click();
    }
    KX::VolumeWindow* openVolume(bool paging = false, int ms = 2000)
    {
        auto* v = new KX::VolumeWindow(base, paging, ms);
        open(v);
        return v;
    }
    static constexpr int kClick = 2;
    RecordedVolume port;
};

// A full row of 16 columns: the filled cells, then blanks.
std::string bar(int cells) { return std::string(cells, '\x8B') + std::string(16 - cells, ' '); }

TEST_F(VolumeWindowTest, BarLengths)
{
    // Level 1 already shows a cell (0.8 rounds up), and 19 gives 15.2 cells and so 15; of these
    // levels only 20 fills the row.
    const int levels[][2] = {{0, 0}, {1, 1}, {10, 8}, {19, 15}, {20, 16}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l[0]);
        EXPECT_EQ(l[1], KX::VolumeWindow::barCells(l[0]));
        port.level = l[0];
        auto* v = openVolume();
        EXPECT_EQ(bar(l[1]), row(*v, 2));
        // Esc is not a step key, so it closes the window and the next round starts from the base
        // window.
        key(27, BN_ESC);
    }
}

TEST_F(VolumeWindowTest, SetLabels)
{
    const struct {
        int mode;
        // Set 1 has no label, so its row stays blank.
        const char* row1;
    } sets[] = {{0, "Handset 10      "}, {2, "Speaker 10      "}, {3, "Ringer 10       "}, {1, "                "}};
    for (const auto& s : sets) {
        SCOPED_TRACE(s.mode);
        port.mode = s.mode;
        auto* v = openVolume();
        EXPECT_EQ("Volume:         ", row(*v, 0));
        EXPECT_EQ(s.row1, row(*v, 1));
        key(27, BN_ESC);
    }
}

TEST_F(VolumeWindowTest, StepsStopAtTheLimits)
{
    port.level = 20;
    auto* v = openVolume();
    EXPECT_TRUE(key(0, BN_UP));
    EXPECT_EQ(20, v->level());
    EXPECT_TRUE(key(0, BN_DOWN));
    EXPECT_TRUE(key(0, BN_DOWN2));
    EXPECT_EQ("Ringer 18       ", row(*v, 1));
    // 18 of 20 is 14.4 cells, rounded to 14.
    EXPECT_EQ(bar(14), row(*v, 2));
    EXPECT_EQ((std::vector<int> {20, 19, 18}), port.set);  // the top level is applied again
    key(27, BN_ESC);

    port.level = 0;
    // The first half's steps must not count in the second.
    port.set.clear();
    v = openVolume();
    EXPECT_TRUE(key(0, BN_DOWN));
    EXPECT_TRUE(key(0, BN_UP2));
    // Down at 0 applies 0 again, and the second Up button then steps to 1.
    EXPECT_EQ((std::vector<int> {0, 1}), port.set);
    EXPECT_TRUE(port.codecs.empty());
    key(27, BN_ESC);
}

TEST_F(VolumeWindowTest, LevelToneOnlyWithTheAnalogPortFree)
{
    openVolume();
    key(0, BN_UP);
    EXPECT_EQ(1, port.tones);
    port.connected = true;  // a call holds the port
    key(0, BN_UP);
    EXPECT_EQ(1, port.tones);
    key(27, BN_ESC);
    // At least one, since every deactivation releases the port and their number is not the point
    // here.
    EXPECT_GE(port.releases, 1);
}

TEST_F(VolumeWindowTest, TimeoutEndsFinishedAndLeavesThePagingLevel)
{
    auto* v = openVolume();
    EXPECT_EQ(0, keyClick());  // silenced while open
    EXPECT_FALSE(elapse(1000, false));
    key(0, BN_UP);
    // 2980 ms have passed since opening, more than the 2000 allowed, but only 1980 since the step;
    // the next 20 end it.
    EXPECT_FALSE(elapse(1980, false));  // a step restarts the time-out
    EXPECT_EQ(v, screen->getActiveWindow());
    EXPECT_TRUE(elapse(20));
    EXPECT_EQ(base, screen->getActiveWindow());
    // Ending as finished stores a paging level only when the window opened for paging.
    EXPECT_EQ(6, pagingVolume());
    EXPECT_EQ(kClick, keyClick());
    EXPECT_TRUE(port.codecs.empty());
}

TEST_F(VolumeWindowTest, OtherKeyGoesToTheScreenBelow)
{
    openVolume();
    // The true comes from the base window, which got the key after the volume window closed.
    EXPECT_TRUE(key('5', BN_FIVE));
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_EQ(std::vector<int> {BN_FIVE}, base->buttons);
    EXPECT_EQ(kClick, keyClick());
}

TEST_F(VolumeWindowTest, PagingSettingConfirmStoresCancelDoesNot)
{
    auto* p = new KX::PagingVolume(base);
    open(p);
    EXPECT_EQ("Paging 6        ", row(*p, 1));
    key(259, BN_UP);
    key(259, BN_UP);
    // Paging steps go to the codec alone and never through the call that stores the current set's
    // level.
    EXPECT_TRUE(port.set.empty());
    // Two steps up from the stored 6, on codec 3.
    EXPECT_EQ((std::pair<int, int> {3, 8}), port.codecs.back());
    EXPECT_FALSE(elapse(60000, false));  // no time-out
    key(13, BN_ENTER);
    EXPECT_EQ(base, screen->getActiveWindow());
    EXPECT_EQ(8, pagingVolume());
    EXPECT_EQ((std::pair<int, int> {3, 11}), port.codecs.back());  // back to the ringer level
    EXPECT_EQ(kClick, keyClick());

    p = new KX::PagingVolume(base);
    open(p);
    key(258, BN_DOWN);
    key(27, BN_ESC);
    // The step down to 7 reached the codec but not the setting, because Esc leaves the window
    // unmarked.
    EXPECT_EQ(8, pagingVolume());
    EXPECT_EQ((std::pair<int, int> {3, 11}), port.codecs.back());
    EXPECT_EQ(kClick, keyClick());
}

TEST_F(VolumeWindowTest, PageReceivedStepsThePagingCodec)
{
    // The window is opened without asking for paging; the running page alone switches it over.
    port.paging = true;
    auto* v = openVolume();
    EXPECT_EQ("Paging 6        ", row(*v, 1));
    key(0, BN_UP);
    EXPECT_EQ((std::pair<int, int> {3, 7}), port.codecs.back());
    // The time-out marks the window as finished, which is what stores the 7 below.
    EXPECT_TRUE(elapse(2000));
    EXPECT_EQ(7, pagingVolume());  // finished on the paging level
    EXPECT_EQ(kClick, keyClick());
}

TEST_F(VolumeWindowTest, NeverPaintedGivesNothingBack)
{
    {
        audio_info_WA guard;
        // Differs from the fixture's value and from 0, the initial content of the window's saved
        // click, so a wrongful give-back would show.
        KXConfigManager::instance()->audio_info().set_key_click(3);
    }
    auto* v = new KX::VolumeWindow(base, false, 2000);
    // Called without a push or a paint, so nothing was taken that could be given back.
    v->onDestroy();
    EXPECT_EQ(3, keyClick());
    v->destroy();
}

}  // namespace
