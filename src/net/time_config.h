// What the time service and the phase-locked clock keep in the configuration: the learned clock
// frequency and the MAC address that seeds the poll spreading.
#pragma once

// misc_config PLL_FREQ, read under the section's read guard.
int pll_load_frequency();
// Stores PLL_FREQ inside the section's write guard.
void pll_store_frequency(int frequency);
// The MAC address text read as a hexadecimal number (saturating at 0xFFFFFFFF).
unsigned long phaselock_seed();
