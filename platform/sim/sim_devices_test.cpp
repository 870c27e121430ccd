// Tests of the simulated board devices through the device seam.
#include "sim/sim_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/runtime_test_library.h"
#include "sim/board_requests.h"
#include "sim/sim_board.h"
#include "sim/sim_device.h"

namespace {

class Sim_Devices : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        sim::set_board_root(folder_.path().c_str());
        ASSERT_TRUE(sim::add_board_devices());
    }
    void TearDown() override
    {
        sim::reset_board_devices();
        sim::set_board_root("board");
        Runtime_Test::TearDown();
    }
    static bool readable(int fd)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    static int read_key(int fd, int* index, int32_t* state)
    {
        unsigned char record[board_req::KEY_RECORD_SIZE];
        const int r = dev_ioctl(fd, board_req::KEYPAD_READ, record);
        *index = (signed char)record[board_req::KEY_RECORD_INDEX];
        memcpy(state, record + board_req::KEY_RECORD_STATE, 4);
        return r;
    }
    Test_Folder folder_ {"kx7_sim"};
};

TEST_F(Sim_Devices, KeypadRecordsReadinessAndEmptyReads)
{
    const int fd = dev_open("/dev/keypad", O_RDONLY);
    ASSERT_GE(fd, 0);
    int index;
    int32_t state;
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(read_key(fd, &index, &state), -1);
    EXPECT_EQ(errno, EAGAIN);

    sim::key_tap(7);
    EXPECT_TRUE(readable(fd));
    ASSERT_EQ(read_key(fd, &index, &state), 0);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(state, board_req::KEY_PRESSED);
    ASSERT_EQ(read_key(fd, &index, &state), 0);
    EXPECT_EQ(state, board_req::KEY_RELEASED);
    EXPECT_FALSE(readable(fd));  // all records read
    EXPECT_EQ(read_key(fd, &index, &state), -1);

    sim::set_hook(true);  // a hook change wakes the reader too
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(sim::hook_off());
    EXPECT_EQ(read_key(fd, &index, &state), -1);
    EXPECT_FALSE(readable(fd));

    unsigned char record[board_req::KEY_RECORD_SIZE];
    EXPECT_EQ(dev_ioctl(fd, board_req::LED_ON, record), -1);
    EXPECT_EQ(errno, ENOTTY);
    dev_close(fd);

    ASSERT_EQ(unlink((folder_.path() + "/dev/keypad").c_str()), 0);
    EXPECT_EQ(dev_open("/dev/keypad", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Sim_Devices, KeyHeldFromPowerOn)
{
    const struct {
        const char* text;
        int index;
    } cases[] = {{"24", 24}, {"0", 0}, {"127", 127}, {"128", -1}, {"-1", -1}, {"2x", -1}, {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("KX7_HELD_KEY", c.text, 1);
        EXPECT_EQ(sim::held_key_setting(), c.index);
    }
    setenv("KX7_HELD_KEY", "24", 1);
    ASSERT_TRUE(sim::add_board_devices());
    unsetenv("KX7_HELD_KEY");
    EXPECT_EQ(sim::held_key_setting(), -1);
    const int fd = dev_open("/dev/keypad", O_RDONLY);
    ASSERT_GE(fd, 0);
    int index;
    int32_t state;
    for (int read = 0; read < 2; ++read) {  // held: every read repeats the press
        ASSERT_EQ(read_key(fd, &index, &state), 0);
        EXPECT_EQ(index, 24);
        EXPECT_EQ(state, board_req::KEY_PRESSED);
    }
    sim::key_release(24);
    dev_close(fd);
}

TEST_F(Sim_Devices, LcdControllerAddressing)
{
    const int cmd = dev_open("/dev/lcd_cmd", O_RDWR);
    const int data = dev_open("/dev/lcd", O_WRONLY);
    ASSERT_GE(cmd, 0);
    ASSERT_GE(data, 0);
    const unsigned char page5_col127[] = {0xB5, 0x03, 0x18};
    ASSERT_EQ(dev_write(cmd, page5_col127, 3), 3);
    const unsigned char bits[] = {0x81, 0xFF};  // column 127, then past the panel's edge
    ASSERT_EQ(dev_write(data, bits, 2), 2);
    EXPECT_TRUE(sim::lcd_pixel(127, 24));
    EXPECT_FALSE(sim::lcd_pixel(127, 25));
    EXPECT_TRUE(sim::lcd_pixel(127, 31));
    const unsigned char page1[] = {0xB1, 0x04, 0x10, 0xB6};  // pages outside the panel
    ASSERT_EQ(dev_write(cmd, page1, 2), 2);
    ASSERT_EQ(dev_write(data, bits, 2), 2);
    ASSERT_EQ(dev_write(cmd, page1 + 3, 1), 1);
    ASSERT_EQ(dev_write(data, bits, 2), 2);
    EXPECT_FALSE(sim::lcd_pixel(0, 0));
    EXPECT_EQ(sim::lcd_data_writes(), 3u);
    EXPECT_EQ(dev_write(cmd, page1, 0), 0);
    dev_close(cmd);
    dev_close(data);
}

// A device that answers reads with a counter and takes no requests.
struct Counter_Device : sim::Device {
    int opens = 0, closes = 0;
    char next = 'a';
    void opened(int) override { ++opens; }
    void closed(int) override { ++closes; }
    ssize_t read(int, void* data, size_t size) override
    {
        memset(data, next++, size);
        return ssize_t(size);
    }
};

TEST_F(Sim_Devices, RegisteredDevicesServeTheirPaths)
{
    Counter_Device counter;
    sim::register_device("/dev/counter", &counter);
    EXPECT_EQ(dev_open("/dev/counter", O_RDONLY), -1);  // no node: the driver is not loaded
    EXPECT_EQ(errno, ENOENT);
    FILE* node = fopen((folder_.path() + "/dev/counter").c_str(), "w");
    ASSERT_NE(node, nullptr);
    fputs("file", node);
    fclose(node);

    const int fd = dev_open("/dev/counter", O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[3] = {};
    EXPECT_EQ(dev_read(fd, text, 2), 2);
    EXPECT_STREQ(text, "aa");
    EXPECT_EQ(dev_ioctl(fd, 0x1234, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(dev_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    dev_close(fd);
    EXPECT_EQ(counter.opens, 1);
    EXPECT_EQ(counter.closes, 1);

    // Once no longer served, the path is the plain file under the board root.
    sim::register_device("/dev/counter", nullptr);
    const int file = dev_open("/dev/counter", O_RDONLY);
    ASSERT_GE(file, 0);
    char plain[5] = {};
    EXPECT_EQ(dev_read(file, plain, 4), 4);
    EXPECT_STREQ(plain, "file");
    dev_close(file);
}

}  // namespace

namespace {

// Sends one phase as the LED driver does: the complement off, then the word on.
void send_phase(int fd, uint32_t word)
{
    ASSERT_EQ(dev_ioctl(fd, board_req::LED_OFF, reinterpret_cast<void*>(uintptr_t(~word & 0xFF))), 0);
    ASSERT_EQ(dev_ioctl(fd, board_req::LED_ON, reinterpret_cast<void*>(uintptr_t(word))), 0);
}

TEST_F(Sim_Devices, LedMasksFromTheLastFourPhases)
{
    const int fd = dev_open("/dev/ledmatrix", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim::led_pattern(0), "OOOO");
    // LED 0 "RORO" (red bit 4), LED 1 "GGGG" (bit 1), LED 3 "YOOY" (bits 3 and 7).
    const uint32_t words[4] = {0x10 | 0x02 | 0x88, 0x02, 0x10 | 0x02, 0x02 | 0x88};
    for (uint32_t w : words)
        send_phase(fd, w);
    EXPECT_EQ(sim::led_pattern(0), "RORO");
    EXPECT_EQ(sim::led_mask(0), 0x50);
    EXPECT_EQ(sim::led_pattern(1), "GGGG");
    EXPECT_EQ(sim::led_pattern(2), "OOOO");
    EXPECT_EQ(sim::led_pattern(3), "YOOY");
    EXPECT_EQ(sim::led_mask(3), 0x99);
    EXPECT_EQ(sim::led_mask(4), -1);
    // Blinking patterns match in any rotation, steady ones on the last phase.
    EXPECT_TRUE(sim::led_wait_pattern(0, "RORO", 0));
    EXPECT_TRUE(sim::led_wait_pattern(3, "OOYY", 0));
    EXPECT_FALSE(sim::led_wait_pattern(3, "OYOY", 0));
    send_phase(fd, 0x00);
    EXPECT_TRUE(sim::led_wait_pattern(1, "OOOO", 0));
    EXPECT_FALSE(sim::led_wait_pattern(1, "GGGG", 0));
    dev_close(fd);
}

// A phone blinks its LEDs for as long as it runs: the requests kept for tests are the first 256 since
// the reset, in order; later ones still reach the matrix but are not kept, and a reset keeps anew.
TEST_F(Sim_Devices, LedRequestLogKeepsTheFirst256)
{
    const int fd = dev_open("/dev/ledmatrix", O_WRONLY);
    ASSERT_GE(fd, 0);
    // Request k of phases 0, 1, 2, ...: LED_OFF with the complement, then LED_ON with the word.
    const auto request = [](size_t k) {
        const uint32_t word = uint32_t(k / 2) & 0xFF;
        return k % 2 ? std::make_pair(board_req::LED_ON, word)
                     : std::make_pair(board_req::LED_OFF, uint32_t(~word & 0xFF));
    };
    for (uint32_t i = 0; i < 127; ++i)
        send_phase(fd, i);
    ASSERT_EQ(dev_ioctl(fd, board_req::LED_OFF, reinterpret_cast<void*>(uintptr_t(~127u & 0xFF))), 0);
    EXPECT_EQ(sim::led_requests().size(), 255u);
    ASSERT_EQ(dev_ioctl(fd, board_req::LED_ON, reinterpret_cast<void*>(uintptr_t(127))), 0);
    EXPECT_EQ(sim::led_requests().size(), 256u);
    ASSERT_EQ(dev_ioctl(fd, board_req::LED_OFF, reinterpret_cast<void*>(uintptr_t(~128u & 0xFF))), 0);
    EXPECT_EQ(sim::led_requests().size(), 256u);
    for (uint32_t i = 128; i < 1000; ++i)
        send_phase(fd, i & 0xFF);
    EXPECT_EQ(sim::led_lit(), 999u & 0xFF);

    const auto requests = sim::led_requests();
    ASSERT_EQ(requests.size(), 256u);
    for (size_t k = 0; k < requests.size(); ++k)
        EXPECT_EQ(requests[k], request(k)) << k;
    EXPECT_EQ(sim::led_wait_requests(255, 0), 256u);
    EXPECT_EQ(sim::led_wait_requests(256, 0), 256u);

    sim::reset_board_devices();
    EXPECT_TRUE(sim::led_requests().empty());
    send_phase(fd, 0);
    EXPECT_EQ(sim::led_requests(), (std::vector<std::pair<unsigned long, uint32_t>> {request(0), request(1)}));
    dev_close(fd);
}

// The state file "leds" of the board folder: all off from the start, the last four phases per LED
// after each change, and left alone (the same file) while nothing changes.
TEST_F(Sim_Devices, LedStateFileFollowsThePhases)
{
    const std::string path = folder_.path() + "/leds";
    auto file = [&] {
        std::string text;
        if (FILE* f = fopen(path.c_str(), "r")) {
            char buffer[256];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
                text.append(buffer, n);
            fclose(f);
        }
        return text;
    };
    auto inode = [&] {
        struct stat st = {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    EXPECT_EQ(file(), "0 OOOO\n1 OOOO\n2 OOOO\n3 OOOO\n");
    const int fd = dev_open("/dev/ledmatrix", O_WRONLY);
    ASSERT_GE(fd, 0);
    // LED 0 red in phases 1 and 3, LED 2 red and green in phase 2, LED 3 green throughout.
    const uint32_t words[4] = {0x10 | 0x08, 0x04 | 0x40 | 0x08, 0x10 | 0x08, 0x08};
    for (uint32_t w : words)
        send_phase(fd, w);
    EXPECT_EQ(file(), "0 RORO\n1 OOOO\n2 OYOO\n3 GGGG\n");
    // Steady from here on: the picture changes until the four phases are alike, then the file stays.
    for (int i = 0; i < 4; ++i)
        send_phase(fd, 0x08);
    EXPECT_EQ(file(), "0 OOOO\n1 OOOO\n2 OOOO\n3 GGGG\n");
    const ino_t settled = inode();
    send_phase(fd, 0x08);
    EXPECT_EQ(inode(), settled);
    // LED_OFF alone changes no phase.
    ASSERT_EQ(dev_ioctl(fd, board_req::LED_OFF, reinterpret_cast<void*>(uintptr_t(0xFF))), 0);
    EXPECT_EQ(inode(), settled);
    dev_close(fd);
}

// The matching rule of the LED waits: steady patterns on the newest phase, blinking ones in any rotation.
TEST(Sim_Led_Shows, SteadyOnTheNewestPhaseBlinkingInAnyRotation)
{
    struct Row {
        const char* phases;
        const char* pattern;
        bool shows;
    };
    const Row rows[] = {
        {"RORO", "RORO", true},
        {"OROR", "RORO", true},
        {"ROOR", "RORO", false},
        {"GOOO", "OOGO", true},
        {"GOOO", "OGOO", true},
        {"GOOO", "GOGO", false},
        {"RORG", "GGGG", true},
        {"GGGR", "GGGG", false},
        {"OOGG", "GGOO", true},
        {"OOGG", "OGGO", true},
        {"OOGG", "GOGO", false},
        {"RRRR", "RRRR", true},
        {"RRR", "RRRR", false},
        {"RRRR", "RRR", false},
        {"", "OOOO", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sim::led_shows(row.phases, row.pattern), row.shows) << row.phases << " " << row.pattern;
}

TEST_F(Sim_Devices, BacklightEntryKeepsItsValueAndCountsWrites)
{
    EXPECT_EQ(sim::backlight_value(), 0);
    EXPECT_EQ(sim::backlight_writes(), 0u);
    for (const char* text : {"1", "0", "1"}) {
        const int fd = dev_open("/proc/sys/dev/talon/lcd_backlight", O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(dev_write(fd, text, 1), 1);
        dev_close(fd);
    }
    EXPECT_EQ(sim::backlight_value(), 1);
    EXPECT_EQ(sim::backlight_writes(), 3u);
    EXPECT_EQ(sim::proc_value("talon/lcd_backlight"), 1);
    const int fd = dev_open("/proc/sys/dev/talon/lcd_backlight", O_RDONLY);
    char text[8] = {};
    EXPECT_EQ(dev_read(fd, text, sizeof text), 1);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(dev_read(fd, text, sizeof text), 0);
    EXPECT_EQ(dev_write(fd, "x", 1), -1);
    dev_close(fd);
    EXPECT_EQ(sim::backlight_writes(), 3u);
    sim::reset_board_devices();
    EXPECT_EQ(sim::backlight_writes(), 0u);
}

}  // namespace
