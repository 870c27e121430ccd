// Tests of the hardware object, the keypad device and the key thread, over the simulated board.
#include "board/keyboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "board/board_ports.h"
#include "board/board_test_env.h"
#include "board/incaip_devices.h"
#include "board/kernel_settings.h"
#include "hxl/hxl_exception.h"
#include "runtime/kx_time.h"

namespace {

TEST_F(Board_Test, ProcSysDevEntries)
{
    std::ofstream(root_ + "/proc/sys/dev/talon/hook") << "0x1F";
    EXPECT_EQ(read_proc_sys_dev("talon/hook", 7), 31);
    std::ofstream(root_ + "/proc/sys/dev/talon/hook") << "017\n";
    EXPECT_EQ(read_proc_sys_dev("talon/hook", 7), 15);
    std::ofstream(root_ + "/proc/sys/dev/talon/hook") << "abc";
    EXPECT_EQ(read_proc_sys_dev("talon/hook", 7), 0);
    std::ofstream(root_ + "/proc/sys/dev/talon/hook") << "";
    EXPECT_EQ(read_proc_sys_dev("talon/hook", 7), 7);
    std::ofstream(root_ + "/proc/sys/dev/talon/hook") << "99999999999999999999999";
    EXPECT_EQ(read_proc_sys_dev("talon/hook", 7), 7);
    EXPECT_EQ(read_proc_sys_dev("talon/missing", -4), -4);
    EXPECT_EQ(read_proc_sys_dev("talon/a-name-far-too-long-for-the-sixty-four-byte-path-buffer", 3), 3);

    EXPECT_TRUE(write_proc_sys_dev("talon/lcd_backlight", -3));
    std::ifstream in(root_ + "/proc/sys/dev/talon/lcd_backlight");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "-3");
    EXPECT_FALSE(write_proc_sys_dev("nothing/here", 1));

    EXPECT_STREQ(errno_text(-1), "unknown");
    EXPECT_STREQ(errno_text(100000), "unknown");
    EXPECT_STREQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_STRNE(errno_text(0), "unknown");

    // The guard leaves the process's ids alone.
    const uid_t euid = geteuid();
    {
        RootPrivilegeGuard guard;
        EXPECT_EQ(geteuid(), euid);
    }
    EXPECT_EQ(geteuid(), euid);
}

TEST_F(Board_Test, ResetCauseAndMarker)
{
    struct Case {
        const char* name;
        const char* proc_talon;  // null: no file
        bool marker_before;
        bool soft;
    } cases[] = {
        {"first start after power-on", "FOO=2\nPOWER_ON_RESET=1\n", false, false},
        {"restart of the program", "POWER_ON_RESET=1\n", true, false},
        {"start after a reboot", "POWER_ON_RESET=0\n", false, true},
        {"restart after a reboot", "POWER_ON_RESET=0\n", true, false},
        {"no board status", nullptr, false, true},
        {"no such line", "OTHER=1\n", false, true},
    };
    const std::string marker = root_ + "/reset.conf";
    for (const Case& c : cases) {
        unlink(marker.c_str());
        unlink((root_ + "/proc/talon").c_str());
        if (c.proc_talon)
            std::ofstream(root_ + "/proc/talon") << c.proc_talon;
        if (c.marker_before)
            std::ofstream(marker) << "soft=yes";
        TRealHardware hw;
        EXPECT_EQ(hw.IsSoftReset(), c.soft) << c.name;
        std::ifstream in(marker);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "soft=yes") << c.name;
    }
    struct stat st;
    unlink(marker.c_str());
    {
        TRealHardware hw;
    }
    ASSERT_EQ(stat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0664u, 0u);

    // A link at the marker's place is never written through.
    unlink(marker.c_str());
    const std::string target = root_ + "/target";
    ASSERT_EQ(symlink(target.c_str(), marker.c_str()), 0);
    {
        TRealHardware hw;
    }
    EXPECT_NE(stat(target.c_str(), &st), 0);

    // A marker that cannot be created stops the object.
    TRealHardware::reset_marker_path = root_ + "/no/such/folder/reset.conf";
    try {
        TRealHardware hw;
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_EQ(std::string(e.what()), "open(" + TRealHardware::reset_marker_path + "): No such file or directory\n");
    }
}

// Records what the DSP manager is asked.
struct Dsp_Log : BoardDspPort {
    std::vector<std::string> calls;
    void Initialize() override { calls.push_back("init"); }
    void Shutdown() override { calls.push_back("shutdown"); }
    void Connect(int codec) override { calls.push_back("connect " + std::to_string(codec)); }
    void SetVolume(int volume) override { calls.push_back("volume " + std::to_string(volume)); }
    void set_mic_on(bool on, int mode) override
    {
        calls.push_back("mic " + std::to_string(on) + " " + std::to_string(mode));
    }
};

TEST_F(Board_Test, AudioPathsAndVolumes)
{
    Dsp_Log dsp;
    board_ports::install(&dsp);
    TRealHardware hw;
    EXPECT_EQ(hw.GetCodec(), 0);
    EXPECT_EQ(hw.GetCodecVolume(), 9);
    output();
    hw.CodecSelect(4);
    hw.CodecSelect(-1);
    EXPECT_EQ(hw.GetCodec(), 0);
    hw.CodecVolume(1, 21);
    hw.CodecVolume(5, 3);
    hw.CodecVolume(1, -1);
    hw.CodecVolume(-1, 3);
    const std::string traced = output();
    EXPECT_NE(traced.find("CodecSelect No 4 out of rage"), std::string::npos);
    EXPECT_NE(traced.find("CodecVolume: No 1 out of range"), std::string::npos);
    EXPECT_NE(traced.find("CodecVolume: No 5 out of rage"), std::string::npos);
    EXPECT_TRUE(dsp.calls.empty());

    hw.CodecVolume(2, 15);  // not the current path: stored only
    hw.CodecVolume(0, 20);
    hw.CodecVolume(0, 0);
    EXPECT_EQ(dsp.calls, (std::vector<std::string> {"volume 20", "volume 0"}));
    dsp.calls.clear();
    hw.CodecSelect(2);
    EXPECT_EQ(hw.GetCodecVolume(), 15);
    hw.CodecSelect(3);
    hw.SetMicOn(true);
    EXPECT_EQ(dsp.calls, (std::vector<std::string> {"connect 2", "volume 15", "connect 3", "volume 9", "mic 1 4"}));
    EXPECT_FALSE(hw.IsHeadsetOn());
    board_ports::install(static_cast<BoardDspPort*>(nullptr));
}

TEST_F(Board_Test, HookAndBacklightEntries)
{
    TRealHardware hw;
    EXPECT_FALSE(hw.GetHookState());  // a new board is on hook
    sim::set_hook(true);
    EXPECT_TRUE(hw.GetHookState());
    std::ofstream(root_ + "/proc/sys/dev/talon/hook") << "1";
    EXPECT_FALSE(hw.GetHookState());
    unlink((root_ + "/proc/sys/dev/talon/hook").c_str());
    EXPECT_FALSE(hw.GetHookState());
    hw.SetBacklight(1);
    EXPECT_EQ(sim::proc_value("talon/lcd_backlight"), 1);
    hw.SetBacklight(0);
    EXPECT_EQ(sim::proc_value("talon/lcd_backlight"), 0);
}

TEST_F(Board_Test, NetworkRegistersStayInTheSimulator)
{
    TRealHardware hw;
    sim::add_network_interface("eth0", 1);
    sim::set_mii_register("eth0", 1, 0x782D);
    EXPECT_EQ(hw.MiiReadReg("eth0", 1), 0x782D);
    hw.MiiWriteReg("eth0", 0, 0x1200);
    EXPECT_EQ(sim::mii_register("eth0", 0), 0x1200);
    EXPECT_THROW(hw.MiiReadReg("nosuch0", 1), HXL_Exception);
    try {
        hw.MiiWriteReg("nosuch0", 1, 0);
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "SIOCGMIIPHY on nosuch0 failed: No such device\n");
    }
    hw.SwWriteReg(0x104, 0xDEADBEEF);
    EXPECT_EQ(sim::switch_register(0x104), 0xDEADBEEFu);
    sim::set_switch_register(0x20, 7);
    EXPECT_EQ(hw.SwReadReg(0x20), 7u);
}

TEST_F(Board_Test, KeypadDeviceRecordsAndKeyCodes)
{
    TRealHardware hw;
    Incaip_kbd* kbd = HXL_Singleton<Incaip_kbd>::instance();
    ASSERT_EQ(kbd->open(), 0);
    EXPECT_EQ(hw.GetKey(), 0);  // no record: at once, no key
    const int cases[][2] = {{0, 1}, {34, 35}, {35, 0}, {-1, 0}, {17, 18}, {127, 0}};
    for (const auto& c : cases) {
        sim::key_tap(c[0]);
        EXPECT_EQ(hw.GetKey(), c[1]) << c[0];
        EXPECT_EQ(hw.GetKey(), 0) << c[0];  // the release record is skipped
    }
    sim::key_press(13);
    EXPECT_EQ(hw.GetKey(), 14);
    EXPECT_EQ(hw.GetKey(), 14);  // held: every read reports it
    sim::key_release(13);
    EXPECT_EQ(hw.GetKey(), 0);
    kbd->shutdown();
    EXPECT_EQ(kbd->fd, 0);

    ASSERT_EQ(unlink((root_ + "/dev/keypad").c_str()), 0);
    try {
        kbd->open();
        FAIL() << "no exception";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open device /dev/keypad, 'No such file or directory'");
    }
}

// A hardware object whose key and hook the test sets.
class Scripted_Hardware : public TRealHardware {
public:
    unsigned char key = 0;
    bool off_hook = false;
    unsigned char GetKey() override { return key; }
    bool GetHookState() override { return off_hook; }
    int InputFd() override { return 99; }  // the key thread waits on a device
};

class Key_Thread : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        hw_ = new Scripted_Hardware;
        Fake_Clock::now = 5000;
        kbd_ = new TKBD(hw_, Fake_Clock::read, false);
    }
    void TearDown() override
    {
        delete kbd_;
        delete hw_;
        Board_Test::TearDown();
    }
    // Passes every 10 ms for ms milliseconds; the codes queued meanwhile, read at once when eager.
    std::vector<int> hold(unsigned ms, bool eager = true)
    {
        std::vector<int> codes;
        for (unsigned t = 0; t < ms; t += 10) {
            kbd_->Scan();
            Fake_Clock::now += 10;
            for (int c; eager && (c = kbd_->GetKey(0)) >= 0;)
                codes.push_back(c);
        }
        return codes;
    }
    std::vector<int> drain()
    {
        std::vector<int> codes;
        for (int c; (c = kbd_->GetKey(0)) >= 0;)
            codes.push_back(c);
        return codes;
    }
    Scripted_Hardware* hw_ = nullptr;
    TKBD* kbd_ = nullptr;
};

TEST(KeyNames, EveryCodeOfTheTable)
{
    const char* const names[] = {
        "HKEY_NONE    ",
        "HKEY_CALL1",
        "HKEY_CALL2",
        "HKEY_MSG  ",
        "HKEY_DND ",
        "HKEY_REDIAL",
        "HKEY_CONF  ",
        "HKEY_TRANS  ",
        "HKEY_HOLD   ",
        "HKEY_SPEAKER",
        "HKEY_POUND",
        "HKEY_NINE",
        "HKEY_SIX  ",
        "HKEY_THREE",
        "HKEY_UP",
        "HKEY_ZERO",
        "HKEY_EIGHT",
        "HKEY_FIVE",
        "HKEY_TWO",
        "HKEY_STAR",
        "HKEY_SEVEN",
        "HKEY_FOUR",
        "HKEY_ONE",
        "HKEY_DOWN ",
        "HKEY_FUNC ",
    };
    for (int code = 0; code < 25; ++code)
        EXPECT_STREQ(hkey_name(code), names[code]) << code;
    for (int code : {25, 30, 35, 36, 39, 255, -1})
        EXPECT_STREQ(hkey_name(code), "UNKNOWN_HKEY") << code;
    EXPECT_STREQ(hkey_name(37), "HKEY_HOOK_OFF");
    EXPECT_STREQ(hkey_name(38), "HKEY_HOOK_ON ");
}

TEST_F(Key_Thread, RingHoldsSixteenInOrder)
{
    EXPECT_EQ(kbd_->GetKey(0), -1);
    EXPECT_FALSE(kbd_->HasKey());
    for (int i = 1; i <= 16; ++i)
        EXPECT_TRUE(kbd_->Push((unsigned char)i));
    output();
    EXPECT_FALSE(kbd_->Push(17));
    EXPECT_NE(output().find("TKBD: Buffer overfrow!\n"), std::string::npos);
    EXPECT_TRUE(kbd_->HasKey());
    std::vector<int> expected;
    for (int i = 1; i <= 16; ++i)
        expected.push_back(i);
    EXPECT_EQ(drain(), expected);
    // The ring wraps: a second round keeps the order.
    for (int i = 20; i < 30; ++i)
        kbd_->Push((unsigned char)i);
    EXPECT_EQ(kbd_->GetKey(0), 20);
    EXPECT_EQ(drain().size(), 9u);
}

TEST_F(Key_Thread, GetKeyWaitsForAPushOrTheTimeOut)
{
    const unsigned start = now_ms();
    Fake_Clock::now = 0;
    struct Real {
        static unsigned read() { return now_ms(); }
    };
    TKBD timed(hw_, Real::read, false);
    EXPECT_EQ(timed.GetKey(60), -1);
    EXPECT_GE(now_ms() - start, 60u);

    HXL_Thread* pusher = nullptr;
    struct Pusher : HXL_Thread {
        TKBD* k;
        explicit Pusher(TKBD* kbd)
            : HXL_Thread("pusher")
            , k(kbd)
        {
        }
        void execute() override { k->Push(22); }
    };
    pusher = new Pusher(&timed);
    pusher->start();
    EXPECT_EQ(timed.GetKey(-1), 22);
    pusher->stop_and_join();
    delete pusher;
}

TEST_F(Key_Thread, AReservationKeepsOtherReadersFromTheKeys)
{
    kbd_->Push(5);
    kbd_->Reserve(true);
    // Another thread's reader (the UI's) sees an empty ring, and waits without taking the key.
    int other = 0;
    std::thread reader([&] { other = kbd_->GetKey(0); });
    reader.join();
    EXPECT_EQ(other, -1);
    std::thread waiter([&] { other = kbd_->GetKey(-1); });
    EXPECT_EQ(kbd_->GetKey(0), 5) << "the reserving thread takes its key";
    kbd_->Push(6);
    EXPECT_EQ(kbd_->GetKey(0), 6);
    // The end of the reservation lets the waiting reader take the next key.
    kbd_->Push(7);
    kbd_->Reserve(false);
    waiter.join();
    EXPECT_EQ(other, 7);
}

TEST_F(Key_Thread, ClockGoingBackEndsAWait)
{
    struct Backwards {
        static unsigned read()
        {
            static unsigned t = 100000;
            return t -= 10;
        }
    };
    TKBD kbd(hw_, Backwards::read, false);
    output();
    EXPECT_EQ(kbd.GetKey(1000), -1);
    EXPECT_NE(output().find("Kbd: time wrapped\n"), std::string::npos);
}

TEST_F(Key_Thread, NewPressesAndFirstKey)
{
    EXPECT_EQ(kbd_->FirstKey(), 0);
    hw_->key = 17;  // HKEY_FIVE held 1.2 s: one code
    EXPECT_EQ(hold(1200), (std::vector<int> {17}));
    hw_->key = 0;
    hold(20);
    hw_->key = 30;  // a code without a name is queued like any other
    EXPECT_EQ(hold(20), (std::vector<int> {30}));
    EXPECT_EQ(kbd_->FirstKey(), 17);
}

TEST_F(Key_Thread, UpAndDownRepeatWhileTheRingIsEmpty)
{
    hw_->key = HKEY_UP;
    EXPECT_EQ(hold(1200), (std::vector<int> {14, 14, 14}));  // at 0, 500 and 1000 ms
    hw_->key = 0;
    hold(20);

    // Exactly at the delay: the pass at 500 ms repeats, the one at 499 ms does not. While the press
    // waits in the ring the thread wants no deadline; once it is read, the repeat's.
    hw_->key = HKEY_DOWN;
    EXPECT_EQ(kbd_->Scan(), -1);
    EXPECT_EQ(kbd_->GetKey(0), HKEY_DOWN);
    EXPECT_EQ(kbd_->Scan(), 500);
    Fake_Clock::now += 499;
    kbd_->Scan();
    EXPECT_EQ(kbd_->GetKey(0), -1);
    Fake_Clock::now += 1;
    kbd_->Scan();
    EXPECT_EQ(kbd_->GetKey(0), HKEY_DOWN);
    hw_->key = 0;
    hold(20);

    // Unread codes hold the repeats back.
    hw_->key = HKEY_UP;
    EXPECT_EQ(hold(1200, false).size(), 0u);
    EXPECT_EQ(drain(), (std::vector<int> {14}));
    EXPECT_EQ(hold(10), (std::vector<int> {14}));
}

TEST_F(Key_Thread, HookDebounce)
{
    hw_->off_hook = true;  // a contact that bounces back within 100 ms gives nothing
    hold(50);
    hw_->off_hook = false;
    hold(200);
    EXPECT_EQ(drain(), std::vector<int> {});

    hw_->off_hook = true;
    EXPECT_EQ(kbd_->Scan(), 101);
    Fake_Clock::now += 100;
    kbd_->Scan();
    EXPECT_EQ(kbd_->GetKey(0), -1);
    Fake_Clock::now += 1;
    EXPECT_EQ(kbd_->Scan(), -1);
    EXPECT_EQ(kbd_->GetKey(0), HKEY_HOOK_OFF);
    hw_->off_hook = false;
    EXPECT_EQ(hold(200), (std::vector<int> {HKEY_HOOK_ON}));
}

TEST_F(Key_Thread, HookChangeSurvivesAFullRing)
{
    for (int i = 0; i < 16; ++i)
        kbd_->Push(1);
    hw_->off_hook = true;
    hold(200, false);
    EXPECT_EQ(kbd_->GetKey(0), 1);
    std::vector<int> rest = drain();
    ASSERT_EQ(rest.size(), 16u);
    EXPECT_EQ(rest.back(), HKEY_HOOK_OFF);

    // Off and back on while full: the consumer sees neither, and stays on hook as it knows.
    for (int i = 0; i < 16; ++i)
        kbd_->Push(1);
    hw_->off_hook = false;
    hold(200, false);
    hw_->off_hook = true;
    hold(200, false);
    rest = drain();
    EXPECT_EQ(rest, std::vector<int>(16, 1));
}

TEST_F(Board_Test, KeysFromTheSimulatedKeypadReachGetKey)
{
    TAbstractHardware::instance()->Initialize();
    TKBD* kbd = HXL_Singleton<TKBD>::instance();
    EXPECT_EQ(KX::GetKeyboard(), static_cast<KX::Keyboard*>(kbd));
    sim::key_tap(4);
    EXPECT_EQ(kbd->GetKey(5000), 5);
    sim::key_press(13);
    EXPECT_EQ(kbd->GetKey(5000), HKEY_UP);
    EXPECT_EQ(kbd->GetKey(5000), HKEY_UP);  // the repeat
    sim::key_release(13);
    sim::set_hook(true);
    int code;
    while ((code = kbd->GetKey(5000)) == HKEY_UP) { }
    EXPECT_EQ(code, HKEY_HOOK_OFF);
    EXPECT_EQ(kbd->FirstKey(), 5);
    TAbstractHardware::instance()->Shutdown();
}

// Start-up asks once for the key held at power-on: the key thread's first pass must be made by then,
// however late the thread itself is scheduled. Here its own reads wait until the test lets them.
TEST_F(Board_Test, KeyHeldAtPowerOnIsKnownWhenTheKeyboardIsMade)
{
    struct Late_Thread_Hardware : Scripted_Hardware {
        std::thread::id maker = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable let_go;
        bool released = false;
        unsigned char GetKey() override
        {
            if (std::this_thread::get_id() != maker) {
                std::unique_lock<std::mutex> lock(mutex);
                let_go.wait(lock, [this] { return released; });
            }
            return key;
        }
        int InputFd() override { return -1; }
        void release()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                released = true;
            }
            let_go.notify_all();
        }
    } hw;
    const unsigned char func = 24;  // the key index 23 the factory test is started with
    hw.key = func;
    TKBD kbd(&hw, now_ms, true);
    EXPECT_EQ(kbd.FirstKey(), func);
    EXPECT_EQ(kbd.GetKey(0), func);  // the press, queued once
    hw.release();
    EXPECT_EQ(kbd.GetKey(100), -1);
}

TEST_F(Board_Test, QuickTapsQueuedTogetherAreEachAKey)
{
    TAbstractHardware::instance()->Initialize();
    TKBD* kbd = HXL_Singleton<TKBD>::instance();
    // Two different keys, then the same key twice, each tap's press and release queued before a read.
    sim::key_tap(4);
    sim::key_tap(6);
    sim::key_tap(8);
    sim::key_tap(8);
    EXPECT_EQ(kbd->GetKey(5000), 5);
    EXPECT_EQ(kbd->GetKey(5000), 7);
    EXPECT_EQ(kbd->GetKey(5000), 9);
    EXPECT_EQ(kbd->GetKey(5000), 9);
    TAbstractHardware::instance()->Shutdown();
}

}  // namespace
