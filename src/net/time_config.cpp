// The learned clock frequency in misc_config and the MAC address that seeds the poll spreading.
#include "net/time_config.h"

#include <cstdlib>

#include "config/section_guards.h"

int pll_load_frequency()
{
    misc_config_RA guard;
    return KXConfigManager::instance()->misc_config().pll_freq;
}

void pll_store_frequency(int frequency)
{
    misc_config_WA guard;
    KXConfigManager::instance()->misc_config().pll_freq = frequency;
}

unsigned long phaselock_seed()
{
    KX::String mac = KXConfigManager::instance()->GetMacAddress();
    unsigned long value = std::strtoul(mac.c_str(), nullptr, 16);
    return value > 0xFFFFFFFFul ? 0xFFFFFFFFul : value;
}
