// The program kx7 on the console under tmux: the idle clock on the host's time, the clock set by hand
// through the main menu (the idle clock follows, the host's clock does not), the date layouts labelled
// with that day, the 12-hour clock, and the language choice leaving every menu.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "app/kx7_console_test_support.h"

namespace {

class Kx7SettingsConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        // No time server: the idle clock shows the host's time until the user sets another.
        ASSERT_TRUE(pane_.start("/tmp/kx7_settings_"));
        tmux_ = pane_.tmux;
    }
    void TearDown() override { pane_.stop(); }
    std::string screen() { return kx7_e2e::output_of(tmux_ + "capture-pane -p"); }
    // Waits (at most 60 s, on a loaded machine) until the pane passes the check.
    bool waits(const std::function<bool(const std::string&)>& check)
    {
        for (int i = 0; i < 600; ++i) {
            if (check(screen()))
                return true;
            poll(nullptr, 0, 100);
        }
        return false;
    }
    bool shows(const std::string& text)
    {
        return waits([&](const std::string& s) { return s.find(text) != std::string::npos; });
    }
    // The pane's first line starts with the text (the screen's header).
    bool heads(const std::string& text)
    {
        return waits([&](const std::string& s) { return s.rfind(text, 0) == 0; });
    }
    void keys(const std::string& keys) { ASSERT_EQ(system((tmux_ + "send-keys " + keys).c_str()), 0); }
    // One key, then the screen's answer to it.
    void key(const std::string& name, const std::string& then)
    {
        keys(name);
        ASSERT_TRUE(shows(then)) << name << " -> " << then << "\n" << screen();
    }
    // Presses the key (each press changing the screen) until the screen shows the text, at most limit times.
    void step_to(const std::string& name, const std::string& text, int limit)
    {
        for (int i = 0; i < limit && screen().find(text) == std::string::npos; ++i) {
            const std::string before = screen();
            keys(name);
            ASSERT_TRUE(waits([&](const std::string& s) { return s != before; })) << screen();
        }
        ASSERT_NE(screen().find(text), std::string::npos) << screen();
    }
    // Opens the main menu from the idle screen and one of its lists, by the downs from its first entry.
    void menu_list(int downs, const std::string& list)
    {
        key(kx7_e2e::function_then("+"), "Phone Book");
        for (int i = 0; i < downs; ++i)
            keys("Down");
        key("-", list);
    }
    // Chooses "12 hour" on the time format screen and leaves the menus, while the store cannot be written:
    // the phone says so, and the store holds what it held before.
    void unsaved_twelve_hour_clock(const std::string& store, const std::string& before)
    {
        regional();
        keys("Down Down Down");
        key("-", "Set | Time Frmt");
        keys("Down");
        key("-", "Set | Regional");
        leave();
        ASSERT_TRUE(shows("Config not saved")) << screen();
        EXPECT_EQ(kx7_e2e::file_text(store), before);
    }
    // Opens the regional options list from the idle screen.
    void regional()
    {
        menu_list(2, "LCD Contrast");
        for (int i = 0; i < 7; ++i)
            keys("Down");
        key("-", "Set | Regional");
    }
    // Leaves every menu: the function key, then Menu.
    void leave() { keys(kx7_e2e::function_then("+")); }
    bool idle(const std::string& clock)
    {
        return waits(
            [&](const std::string& s) { return s.rfind("QelWren", 0) == 0 && s.find(clock) != std::string::npos; });
    }
    // The idle screen with the host's date ("%m/%-d/%Y", the phone's default layout, in the host's zone,
    // which the phone's first start took) and a time, never "--:--".
    bool idle_on_host_time()
    {
        return waits([&](const std::string& s) {
            char date[32];
            const tm day = kx7_e2e::first_start_zone_time();
            std::snprintf(date, sizeof date, "%02d/%d/%d", day.tm_mon + 1, day.tm_mday, day.tm_year + 1900);
            return s.rfind("QelWren", 0) == 0 && s.find(date) != std::string::npos &&
                s.find("--:--") == std::string::npos;
        });
    }

    Kx7Pane pane_;
    std::string tmux_;
};

TEST_F(Kx7SettingsConsole, ClockSetByHandThenLayoutsAndTheTwelveHourClock)
{
    ASSERT_TRUE(idle_on_host_time()) << screen();
    const time_t host_before = time(nullptr);

    // Esc on the day screen leaves the clock as it was.
    menu_list(2, "LCD Contrast");
    keys("Down Down Down");
    key("-", "Day:");
    key("'&'", "User Settings");
    leave();
    ASSERT_TRUE(idle_on_host_time()) << screen();

    // 5 March 2026, 14:07:09.
    menu_list(2, "LCD Contrast");
    keys("Down Down Down");
    key("-", "Day:");
    keys("0 5");
    key("-", "Month:");
    step_to("Down", "March", 12);
    key("-", "Year:");
    step_to("Up", "2026", 100);
    key("-", "Enter time:");
    keys("1 4 0 7 0 9");
    key("-", "User Settings");
    leave();
    ASSERT_TRUE(idle("03/5/2026  14:0")) << screen();  // 14:07, or a minute on
    EXPECT_LT(std::labs(long(time(nullptr) - host_before)), 300L) << "the host's clock is never set";

    // The date layouts are labelled with that day: the first two without a leading zero on the day.
    regional();
    keys("Down Down Down Down");
    key("-", "Set | Date Frmt");
    ASSERT_TRUE(shows("03/5/2026")) << screen();
    ASSERT_TRUE(shows("03-5-2026")) << screen();
    keys("Down Down");
    ASSERT_TRUE(shows("05/03/2026")) << screen();
    keys("Down");
    ASSERT_TRUE(shows("05-03-2026")) << screen();
    key("-", "Set | Regional");  // "%d-%m-%Y" chosen

    // "12 hour": the hour without a leading zero, then "p" in the afternoon.
    keys("Up");
    key("-", "Set | Time Frmt");
    keys("Down");
    key("-", "Set | Regional");
    leave();
    ASSERT_TRUE(idle("05-03-2026 2:0")) << screen();
    EXPECT_EQ(screen().find("05-03-2026 2:0") + 15, screen().find("p\n")) << screen();
}

TEST_F(Kx7SettingsConsole, LanguageChoiceLeavesEveryMenu)
{
    ASSERT_TRUE(idle_on_host_time()) << screen();
    // The country menu returns to the regional list only (walked first: the menus speak the
    // language chosen below).
    regional();
    key("-", "Set | Country");
    key("-", "Set | Regional");
    keys("Down");
    key("-", "Set | Language");
    keys("Down");
    keys("-");
    ASSERT_TRUE(idle_on_host_time()) << "the whole menu stack closed\n" << screen();
}

// The store cannot be written (its temporary file's name is taken by a folder, which even root cannot
// open for writing): leaving the menu after a change says "Config not saved" for the event display
// time, the change stays in effect, and the stored file is left as it was. Once the store can be written again the next
// save stores the change that was kept.
TEST_F(Kx7SettingsConsole, SaveThatFailsIsToldOnTheScreen)
{
    // The stores in files ("-nfs") rather than in the simulated flash.
    pane_.stop();
    ASSERT_TRUE(pane_.start("/tmp/kx7_settings_", "-nfs"));
    tmux_ = pane_.tmux;
    ASSERT_TRUE(idle_on_host_time()) << screen();
    const std::string store = pane_.folder + "/QelWren.cfg";
    const std::string before = kx7_e2e::file_text(store);
    ASSERT_EQ(mkdir((store + ".tmp").c_str(), 0700), 0);

    ASSERT_NO_FATAL_FAILURE(unsaved_twelve_hour_clock(store, before));
    // Gone after the event display time (2 s).
    ASSERT_TRUE(waits([](const std::string& s) {
        return s.rfind("QelWren", 0) == 0 && s.find("Config not saved") == std::string::npos &&
            (s.find("a\n") != std::string::npos || s.find("p\n") != std::string::npos);
    })) << "the 12-hour clock in effect\n"
        << screen();

    // Writable again: the next change saves the one kept with it, and nothing is said.
    ASSERT_EQ(rmdir((store + ".tmp").c_str()), 0);
    regional();
    keys("Down Down Down Down");
    key("-", "Set | Date Frmt");
    keys("Down");
    key("-", "Set | Regional");
    leave();
    ASSERT_TRUE(waits([&](const std::string& s) {
        return s.rfind("QelWren", 0) == 0 && kx7_e2e::file_text(store) != before;
    })) << screen();
    EXPECT_EQ(screen().find("Config not saved"), std::string::npos) << screen();
}

// The disk fills up while the phone runs: a change made meanwhile is not saved ("Config not saved"), the
// stored file stays whole, and once the disk has room again the change is on it within 2 s, nobody having
// touched the phone again. The data folder lies on a small file system of the test's own.
TEST_F(Kx7SettingsConsole, AChangeMadeOnAFullDiskIsSavedOnceTheDiskHasRoom)
{
    pane_.stop();
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    char disk[] = "/tmp/kx7_small_disk_XXXXXX";
    ASSERT_NE(mkdtemp(disk), nullptr);
    ASSERT_EQ(mount("tmpfs", disk, "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    ASSERT_TRUE(pane_.start(std::string(disk) + "/kx7_", "-nfs"));
    tmux_ = pane_.tmux;
    ASSERT_TRUE(idle_on_host_time()) << screen();
    const std::string store = pane_.folder + "/QelWren.cfg";
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return !kx7_e2e::file_text(store).empty(); }, 30));
    const std::string before = kx7_e2e::file_text(store);

    // Filled to the last block.
    const std::string filler = std::string(disk) + "/filler";
    ASSERT_NE(std::system(("dd if=/dev/zero of=" + filler + " bs=64k 2>/dev/null").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(unsaved_twelve_hour_clock(store, before));

    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_TRUE(kx7_e2e::wait_ms(
        [&] {
            const std::string now = kx7_e2e::file_text(store);
            return !now.empty() && now != before;
        },
        2000))
        << kx7_e2e::file_text(store);
    // Whole: the stored text ends as every store does.
    EXPECT_NE(kx7_e2e::file_text(store).find("[KX7_CONFIG]"), std::string::npos);
    const std::string log = kx7_e2e::file_text(pane_.folder + "/kx7.log");
    EXPECT_NE(log.find("the store is saved again after"), std::string::npos) << log;
    // The notice goes after the event display time: a window still shown at the stop is not freed.
    EXPECT_TRUE(waits([](const std::string& s) { return s.find("Config not saved") == std::string::npos; }));
    pane_.stop();
    umount2(disk, MNT_DETACH);
    rmdir(disk);
}

}  // namespace
