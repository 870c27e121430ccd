// The web pages' board over the simulated board: model facts, link texts from the simulated PHYs, and a
// VLAN form reprogramming the simulated switch.
#include "web/web_board.h"

#include <gtest/gtest.h>

#include "board/board_test_env.h"
#include "board/lcd_driver.h"
#include "config/kx_config_manager.h"
#include "sim/sim_devices.h"
#include "sim/sim_network.h"
#include "web/web_info_pages.h"
#include "web/web_sources.h"

namespace {

class WebBoardTest : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        sim::add_network_interface("incaip_lan", 1);
        sim::add_network_interface("incaip_pc", 2);
        switch_ = new TIpSwitch(TAbstractHardware::instance());
        info_ = new HardwareInfo;
        board_ = new HardwareWebBoard(*info_, switch_);
        webInstallVlanBoard(board_);
    }
    void TearDown() override
    {
        webInstallVlanBoard(nullptr);
        delete board_;
        delete info_;
        delete switch_;
        Board_Test::TearDown();
    }
    static std::string link(int port) { return ICommTemplateData::linkText(port).c_str(); }

    TIpSwitch* switch_ = nullptr;
    HardwareInfo* info_ = nullptr;
    HardwareWebBoard* board_ = nullptr;
};

TEST_F(WebBoardTest, FactsAndLinkTextsFromTheSimulatedSwitch)
{
    // The simulated board is a QelWren: model 3, two Ethernet ports, a three-port switch.
    EXPECT_EQ(webVlanBoard()->model(), 3);
    EXPECT_EQ(webVlanBoard()->eth_ports(), 2);
    EXPECT_EQ(webVlanBoard()->switch_ports(), 3);
    EXPECT_TRUE(webVlanBoard()->supports_vlan());
    sim::set_link("incaip_lan", true, true, true);
    sim::set_link("incaip_pc", true, false, false);
    EXPECT_EQ(link(0), "100F");
    EXPECT_EQ(link(1), " 10H");
    sim::set_link("incaip_lan", false);
    sim::set_link("incaip_pc", true, true, false);
    EXPECT_EQ(link(0), "----");
    EXPECT_EQ(link(1), "100H");
    sim::set_link("incaip_pc", true, false, true);
    EXPECT_EQ(link(1), " 10F");
}

TEST_F(WebBoardTest, UpdateReprogramsTheSwitch)
{
    vlan_config& c = KXConfigManager::instance()->vlan_config();
    c.mode = 1;
    c.cos_setting = 5;
    for (int i = 0; i < vlan_config::SLOTS; ++i) {
        c.vlan_id[i] = i == 0 ? 100 : -1;
        c.circuits[i] = i == 0 ? "TUE" : "EEE";
    }
    webVlanBoard()->update_config();
    // VLAN 100, members phone and PC, phone tagged, valid (bit layout of the switch table).
    EXPECT_EQ(sim::vlan_entry(0), 0x65064u);
    EXPECT_EQ(sim::switch_register(0x04), 0x71u);
}

TEST_F(WebBoardTest, GeneralFormContrastReachesTheSimulatedDisplay)
{
    WebSources sources;
    sources.setContrast(6);
    EXPECT_EQ(KX::DisplayDriver::instance()->contrast_.get(), 6);
    EXPECT_EQ(sim::proc_value("talon/lcd_contrast"), 9);  // the board's scale: 6 * 32 / 20
    sources.setContrast(0);
    EXPECT_EQ(sim::proc_value("talon/lcd_contrast"), 0);
}

}  // namespace
