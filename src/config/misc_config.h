// Miscellaneous section of the number-lists store: ping address, learned clock frequency, test switches.
#pragma once

#include <tuple>

#include "config/config_section.h"
#include "hxl/kx_string.h"

// Values that change while the phone runs or serve tests; every field takes part in a change.
class misc_config : public _config_section {
public:
    misc_config();
    misc_config& operator=(const misc_config& other);
    bool operator==(const misc_config& other) const;
    bool reboot_needed(const misc_config&) const { return false; }

    KX::String ping_address;
    int pll_freq;
    bool power_cycle;
    bool sim_eth_fail;
    bool sim_DHCP_fail;
    bool sim_netw_fail;
    bool sim_reg_fail;

private:
    // The fields that assignment copies and equality compares, in copy order.
    template <class Self> static auto fields(Self& s)
    {
        return std::tie(s.ping_address, s.pll_freq, s.power_cycle, s.sim_eth_fail, s.sim_DHCP_fail, s.sim_netw_fail,
            s.sim_reg_fail);
    }
};
