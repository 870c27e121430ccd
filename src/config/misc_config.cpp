// Miscellaneous section: assignment and change test.
#include "config/misc_config.h"

// Puts the section in store 1 with its number and switches cleared, and lets one field list serve
// both assignment and comparison.
misc_config::misc_config()
    : _config_section(1)
    , pll_freq(0)
    , power_cycle(false)
    , sim_eth_fail(false)
    , sim_DHCP_fail(false)
    , sim_netw_fail(false)
    , sim_reg_fail(false)
{
}

misc_config& misc_config::operator=(const misc_config& o)
{
    // Both sides are tuples of references, so this assigns the members themselves and leaves the
    // base part alone.
    fields(*this) = fields(o);
    return *this;
}

bool misc_config::operator==(const misc_config& o) const { return fields(*this) == fields(o); }
