// The simulated network driver: PHY registers per interface and the three-port switch's register file.
#pragma once

#include <cstdint>

namespace sim {

// ---- PHYs. An interface answers the MII requests once it has a PHY. Register 0 bit 15 (reset)
// clears by itself after a number of reads; register 1 bit 2 is the link; register 31 bits 3 and 4
// are 100 Mbit/s and full duplex.
void add_network_interface(const char* name, uint16_t phy_id);
uint16_t mii_register(const char* name, int reg);
void set_mii_register(const char* name, int reg, uint16_t value);
// Sets link, speed and duplex of the PHY; a change of the link wakes the link-notice descriptor.
void set_link(const char* name, bool up, bool speed100 = true, bool full_duplex = true);
// Reads of register 0 that still show the reset bit after a reset was written (-1: it never clears).
void set_phy_reset_reads(int reads);
// Resets written to the PHY's register 0 since the last network reset.
unsigned phy_resets(const char* name);
// MII requests on the interface fail with EIO while set.
void fail_mii(const char* name, bool fail);

// ---- Switch registers of "incaip_lan" (32-bit). The VLAN table is reached through the command
// register 0x20 and the data register 0x28; counters through 0x6e/0x6f and 0x75..0x78.
uint32_t switch_register(uint32_t reg);
void set_switch_register(uint32_t reg, uint32_t value);
// The eight VLAN table entries (0x7ffff when cleared).
uint32_t vlan_entry(int index);
// Reads of register 0x20 that show the busy bit after each table command (-1: always busy).
void set_vlan_busy_reads(int reads);
// A counter's value and the busy answers a counter read gets before it is ready (-1: always busy).
void set_counter(int port, int counter, uint32_t value);
void set_counter_busy_reads(int reads);
// Writes to the switch register since the last network reset.
unsigned switch_writes(uint32_t reg);

// Clears PHYs, switch registers, table and counters.
void reset_network();

// ---- Seam side: network register requests on any descriptor are answered here, never by the host's
// interfaces. True when the request is one of them; *result is its result.
bool net_ioctl(unsigned long request, void* arg, int* result);

}  // namespace sim

// A descriptor that becomes readable when a PHY's link changes (on a board, the kernel's link
// notices); read 8 bytes to take the notice. -1 when it cannot be made.
int dev_link_notice_fd();
