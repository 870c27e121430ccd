// The ports the phone listens on, checked at start: a port another program holds refuses the start.
#pragma once

#include <cstdint>
#include <string>

// The first of the phone's own UDP ports that another socket already holds on the address (0: any):
// the SIP port (none when 0, the system then chooses), then the RTP and RTCP ports of the plain and
// encrypted pairs from the RTP base, then the paging pair on its own address (none when paging_port is
// 0). Its text ("Port 5060 (SIP) is already in use on 10.0.0.2 ...") in `text`; false when every port
// is free.
bool find_port_in_use(uint32_t address, uint16_t sip_port, uint16_t rtp_base, std::string& text,
    uint32_t paging_address = 0, uint16_t paging_port = 0);
// Whether a line of the system's UDP socket table (/proc/net/udp or /proc/net/udp6) is a socket on the
// port whose binding collides with one on the address (host order; 0: any): the same address, or
// either of them any address (an IPv6 socket on "::" counts as one on any IPv4 address, one on an
// IPv4-mapped address as one on that address). Its inode in `inode`.
bool udp_entry_collides(const char* line, uint16_t port, uint32_t address, unsigned long& inode);
