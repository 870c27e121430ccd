// Tests of the board detection: every row of the detection table from an injected cpuinfo, the scan's
// rules, the simulated board's cpuinfo per model, and the configuration's view of the board.
#include "board/hardware_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "board/board_test_env.h"
#include "sim/sim_cpuinfo.h"

namespace {

class HardwareInfoTest : public Board_Test {
protected:
    void cpuinfo(const std::string& text) { std::ofstream(root_ + "/proc/cpuinfo") << text; }
};

TEST_F(HardwareInfoTest, DetectionTable)
{
    struct Case {
        const char* cpuinfo;
        int family, model;
        const char *name, *display;
        int ports, switch_ports;
        bool vlan, b_variant;
    } cases[] = {
        {"assembly\t: 01440\n", 1, 3, "QelWren", "QelWren", 2, 3, true, false},
        {"assembly : 01446\n", 1, 4, "QelWrenL", "QelWrenL", 2, 3, true, false},
        {"assembly\t\t: 01447\n", 1, 5, "QelLark", "QelLark", 1, 3, true, false},
        {"assembly: 01448\n", 1, 6, "QelFinch", "QelFinch", 1, 3, true, false},
        {"assembly  \t : 01449 rev B\n", 1, 7, "QelRobin", "QelRobin", 1, 3, true, false},
        {"machine\t: Gull\nassembly\t: 01440\n", 4, 0, "Gull", "Gull", 0, 0, false, false},
        {"machine\t: QelKiteN\n", 3, 8, "QelKiteN", "Qel KiteN", 4, 5, true, false},
        {"machine\t: QelKiteB\n", 3, 9, "QelKiteB", "Qel KiteB", 4, 5, true, true},
        {"machine\t: QelKiteL\n", 3, 10, "QelKiteL", "Qel KiteL", 4, 5, true, false},
        {"machine\t: QelKite+\n", 3, 11, "QelKitep", "Qel Kite+", 4, 5, true, false},
        {"machine\t: QelHawkN\n", 3, 12, "QelHawkN", "Qel HawkN", 4, 5, true, false},
        {"machine\t: QelHawkB\n", 3, 13, "QelHawkB", "Qel HawkB", 4, 5, true, true},
        {"machine\t: QelHawkL\n", 3, 14, "QelHawkL", "Qel HawkL", 4, 5, true, false},
        // the assembly rows are tried first; a later assembly line replaces an earlier one
        {"machine\t: QelKiteN\nassembly\t: 01440\n", 1, 3, "QelWren", "QelWren", 2, 3, true, false},
        {"assembly\t: 01440\nassembly\t: 01447\n", 1, 5, "QelLark", "QelLark", 1, 3, true, false},
        {"machine\t: qelkiten\n", 0, 0, "unknown", "unknown", 0, 0, false, false},
        {"assembly\t: 014400\n", 0, 0, "unknown", "unknown", 0, 0, false, false},
        {" assembly\t: 01440\n", 0, 0, "unknown", "unknown", 0, 0, false, false},
        {"cpu\t: x86\n", 0, 0, "unknown", "unknown", 0, 0, false, false},
        {"", 0, 0, "unknown", "unknown", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpuinfo);
        cpuinfo(c.cpuinfo);
        output();
        const HardwareInfo info;
        EXPECT_EQ(info.family(), c.family);
        EXPECT_EQ(info.model(), c.model);
        EXPECT_STREQ(info.name().c_str(), c.name);
        EXPECT_STREQ(info.display_name().c_str(), c.display);
        EXPECT_EQ(info.eth_ports(), c.ports);
        EXPECT_EQ(info.switch_ports(), c.switch_ports);
        EXPECT_EQ(info.supports_vlan(), c.vlan);
        EXPECT_EQ(info.is_b_variant(), c.b_variant);
        EXPECT_EQ(info.is_b_variant2(), c.b_variant);
        EXPECT_NE(output().find(std::string("Hardware detected: ") + c.name + "\n"), std::string::npos);
    }
}

TEST_F(HardwareInfoTest, MissingCpuinfoThrows)
{
    EXPECT_STREQ(HardwareInfo().name().c_str(), "QelWren");  // the simulated board's default
    unlink((root_ + "/proc/cpuinfo").c_str());
    EXPECT_EQ(thrown([] { HardwareInfo info; }), "Cannot open /proc/cpuinfo \n");
}

TEST_F(HardwareInfoTest, SimulatedBoardPresentsTheChosenModel)
{
    for (const char* model : {"QelWren", "QelLark", "QelKitep", "Gull", "QelHawkB"}) {
        unlink((root_ + "/proc/cpuinfo").c_str());
        ASSERT_TRUE(sim::add_board_cpuinfo(model));
        EXPECT_STREQ(HardwareInfo().name().c_str(), model);
    }
    EXPECT_TRUE(sim::add_board_cpuinfo("QelLark"));  // an existing file keeps its model
    EXPECT_STREQ(HardwareInfo().name().c_str(), "QelHawkB");
    // The version lines follow the program that starts the board, once each.
    sim::set_board_versions("2.3.4", "14dec2026");
    EXPECT_TRUE(sim::add_board_cpuinfo("QelHawkB"));
    sim::set_board_versions("2.3.5", "15dec2026");
    EXPECT_TRUE(sim::add_board_cpuinfo("QelHawkB"));
    std::ifstream in(root_ + "/proc/cpuinfo");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
        "cpu\t\t: simulated\nvendor\t\t: kx7\nmachine\t\t: QelHawkB\nBoot Version\t: 1.0.0\nboot build\t: 0\n"
        "hw revision\t: SIM\nmanufactured\t: 15dec2026\nsw revision\t: 2.3.5\n");
    EXPECT_STREQ(HardwareInfo().name().c_str(), "QelHawkB");
    EXPECT_FALSE(sim::add_board_cpuinfo("Wren"));
    unsetenv("KX7_BOARD_MODEL");
    EXPECT_STREQ(sim::board_model_setting(), "QelWren");
    setenv("KX7_BOARD_MODEL", "QelFinch", 1);
    EXPECT_STREQ(sim::board_model_setting(), "QelFinch");
    unsetenv("KX7_BOARD_MODEL");

    HardwareInfoBoardPort port;
    EXPECT_STREQ(port.name(), "QelHawkB");
    EXPECT_TRUE(port.supports_vlan());
    EXPECT_EQ(port.eth_ports(), 4);
}

}  // namespace
