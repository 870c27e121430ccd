// Board detection from the board's cpuinfo: family, model, name and Ethernet ports.
#pragma once

#include "config/config_ports.h"
#include "hxl/hxl_debug_group.h"
#include "hxl/kx_string.h"

// Trace channel "hwd" of the board detection: enabled, level WARNING, flags 35.
class HwdDebugGroup : public HXL_Debug_Group {
public:
    HwdDebugGroup()
        : HXL_Debug_Group("hwd", true, HXL_DL_WARNING, 35)
    {
    }
};

// Which phone this is, read once from "/proc/cpuinfo" of the board (its assembly number, else its
// machine name). Reached through HXL_Singleton<HardwareInfo>::instance(); read-only afterwards.
class HardwareInfo {
public:
    // Throws HXL_Exception "Cannot open /proc/cpuinfo \n" when the file cannot be opened.
    HardwareInfo();

    int family() const { return family_; }
    int model() const { return model_; }
    KX::String name() const;
    KX::String display_name() const;
    int eth_ports() const { return eth_ports_; }
    bool supports_vlan() const { return family_ >= 1 && family_ <= 3; }
    int switch_ports() const { return family_ == 1 ? 3 : family_ == 2 || family_ == 3 ? 5 : 0; }
    bool is_b_variant() const { return model_ == 2 || model_ == 9 || model_ == 13; }
    bool is_b_variant2() const { return is_b_variant(); }
    const KX::String& assembly() const { return assembly_; }

private:
    int family_;
    int model_;
    KX::String assembly_;
    int eth_ports_;
};

// The configuration manager's view of the board, answered by HardwareInfo.
class HardwareInfoBoardPort : public ConfigBoardPort {
public:
    const char* name() override;
    bool supports_vlan() override;
    int eth_ports() override;

private:
    KX::String name_;
};
