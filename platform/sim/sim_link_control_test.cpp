// Tests of the board control pipe: its line grammars, a cable pulled and put back and a key held and let go through it.
#include "sim/sim_link_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/runtime_test_library.h"
#include "sim/board_requests.h"
#include "sim/sim_board.h"
#include "sim/sim_devices.h"
#include "sim/sim_network.h"

namespace {

TEST(SimLinkControl, LineGrammar)
{
    const struct {
        const char* line;
        bool ok;
        const char* name;
        bool up;
    } rows[] = {
        {"incaip_lan down", true, "incaip_lan", false},
        {"incaip_pc up", true, "incaip_pc", true},
        {"incaip_lan  up", false, "", false},
        {"incaip_lan Up", false, "", false},
        {"incaip_lan up ", false, "", false},
        {" up", false, "", false},
        {"up", false, "", false},
        {"", false, "", false},
        {"a23456789012345 up", true, "a23456789012345", true},  // 15 characters, the longest name
        {"a234567890123456 up", false, "", false},
    };
    for (const auto& r : rows) {
        std::string name;
        bool up = !r.up;
        EXPECT_EQ(sim::parse_link_line(r.line, &name, &up), r.ok) << r.line;
        if (r.ok) {
            EXPECT_EQ(name, r.name);
            EXPECT_EQ(up, r.up) << r.line;
        }
    }
}

TEST(SimLinkControl, KeyLineGrammar)
{
    const struct {
        const char* line;
        bool ok;
        int index;
        bool up;
    } rows[] = {
        {"key 23 up", true, 23, true},
        {"key 0 down", true, 0, false},
        {"key 127 down", true, 127, false},
        {"key 128 down", false, 0, false},
        {"key -1 up", false, 0, false},
        {"key 023 up", false, 0, false},
        {"key 23  up", false, 0, false},
        {"key 23 Up", false, 0, false},
        {"key 23 up ", false, 0, false},
        {"key 23", false, 0, false},
        {"key up", false, 0, false},
        {"keys 23 up", false, 0, false},
        {"key 2x up", false, 0, false},
        {"", false, 0, false},
    };
    for (const auto& r : rows) {
        int index = -1;
        bool up = !r.up;
        EXPECT_EQ(sim::parse_key_line(r.line, &index, &up), r.ok) << r.line;
        if (r.ok) {
            EXPECT_EQ(index, r.index) << r.line;
            EXPECT_EQ(up, r.up) << r.line;
        }
    }
}

class SimLinkPipe : public Runtime_Test {
protected:
    Test_Folder folder_ {"sim_link"};
};

// Waits for the next link notice and tells whether the interface's link bit is then set.
bool link_after_notice(int notice)
{
    pollfd p {notice, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        return false;
    uint64_t count;
    (void)!read(notice, &count, sizeof count);
    return (sim::mii_register("incaip_lan", 1) & 4) != 0;
}

TEST_F(SimLinkPipe, LinesSetTheLinkAndTheRestIsIgnored)
{
    sim::reset_network();
    sim::add_network_interface("incaip_lan", 1);
    sim::set_link("incaip_lan", true);
    const int notice = dev_link_notice_fd();
    ASSERT_GE(notice, 0);
    uint64_t count;
    (void)!read(notice, &count, sizeof count);  // the notice of the set-up's own change
    const std::string path = folder_.path() + "/link";
    ASSERT_TRUE(sim::start_link_control(path));
    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // A line in two writes, after a line that is not one.
    const std::string first = "incaip_lan sideways\nincaip_l", second = "an down\n";
    ASSERT_EQ(write(writer, first.data(), first.size()), ssize_t(first.size()));
    ASSERT_EQ(write(writer, second.data(), second.size()), ssize_t(second.size()));
    EXPECT_FALSE(link_after_notice(notice));
    const std::string back = "incaip_lan up\n";
    ASSERT_EQ(write(writer, back.data(), back.size()), ssize_t(back.size()));
    EXPECT_TRUE(link_after_notice(notice));
    close(writer);

    sim::stop_link_control();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    sim::reset_network();
}

// Read one key record of the keypad once the device is readable: its index and state.
bool next_key(int fd, int* index, int32_t* state)
{
    pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        return false;
    unsigned char record[board_req::KEY_RECORD_SIZE];
    if (dev_ioctl(fd, board_req::KEYPAD_READ, record) != 0)
        return false;
    *index = (signed char)record[board_req::KEY_RECORD_INDEX];
    memcpy(state, record + board_req::KEY_RECORD_STATE, sizeof *state);
    return true;
}

TEST_F(SimLinkPipe, KeyLinesHoldAndReleaseAKey)
{
    sim::set_board_root(folder_.path().c_str());
    ASSERT_TRUE(sim::add_board_devices());
    const int keypad = dev_open("/dev/keypad", O_RDONLY);
    ASSERT_GE(keypad, 0);
    const std::string path = folder_.path() + "/link";
    ASSERT_TRUE(sim::start_link_control(path));
    const int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string down = "key 23 down\n";
    ASSERT_EQ(write(writer, down.data(), down.size()), ssize_t(down.size()));
    int index = -1;
    int32_t state = -1;
    ASSERT_TRUE(next_key(keypad, &index, &state));
    EXPECT_EQ(index, 23);
    EXPECT_EQ(state, board_req::KEY_PRESSED);
    const std::string up = "key 23 up\n";
    ASSERT_EQ(write(writer, up.data(), up.size()), ssize_t(up.size()));
    // The held key repeats its press until the release record comes.
    do {
        ASSERT_TRUE(next_key(keypad, &index, &state));
    } while (state == board_req::KEY_PRESSED);
    EXPECT_EQ(index, 23);
    close(writer);
    sim::stop_link_control();
    dev_close(keypad);
    sim::reset_board_devices();
    sim::set_board_root("board");
}

}  // namespace
