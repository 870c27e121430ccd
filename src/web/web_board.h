// The web pages' view of the real board: the board description and the switch driver.
#pragma once

#include "board/hardware_info.h"
#include "board/ip_switch.h"
#include "web/web_vlan_page.h"

// Answers the VLAN and communications pages from HardwareInfo and programs and reads the switch.
class HardwareWebBoard : public WebVlanBoard {
public:
    HardwareWebBoard(const HardwareInfo& info, TIpSwitch* ipSwitch)
        : info_(info)
        , switch_(ipSwitch)
    {
    }
    bool supports_vlan() override { return info_.supports_vlan(); }
    int eth_ports() override { return info_.eth_ports(); }
    int switch_ports() override { return info_.switch_ports(); }
    int model() override { return info_.model(); }
    void update_config() override;
    bool portStatus(int port, PortStatus& status) override;

private:
    const HardwareInfo& info_;
    TIpSwitch* switch_;
};

// Installs the board of HXL_Singleton<HardwareInfo> over the switch driver for the web pages; null
// puts back the configuration's board facts. Called by the application once the switch runs.
void webInstallHardwareBoard(TIpSwitch* ipSwitch);
