// Facts of a network interface that the DHCP client needs: its index and its hardware address.
#pragma once

#include <cstdint>

// The interface index (SIOCGIFINDEX), -1 when there is no such interface or the request fails.
int if_index(const char* if_name);
// The Ethernet address (SIOCGIFHWADDR); on failure the buffer is all 0xFF and the result false.
bool get_mac_address(const char* if_name, uint8_t mac[6]);
