// The record of one opened UDP media socket and its opening and closing.
#pragma once

#include <cstdint>

// One media socket, copied by value between the socket pool and a session. Ports and addresses in host order.
struct RTP_Socket {
    int32_t descriptor = 0;  // 0 while not opened, -1 after Close
    uint32_t local_port = 0;
    uint32_t public_port = 0;  // announced to the far end; the pool may put a STUN mapping here
    uint32_t local_address = 0;
    uint32_t public_address = 0;

    // Opens a non-blocking UDP socket with the configured type of service, bound to the address (0: any,
    // recorded as the phone's own) and port. Throws RTP_Exception; no descriptor is left open on failure.
    static void Open(RTP_Socket& socket, uint16_t port, uint32_t address);
    // Closes a descriptor above 0 and sets it to -1; returns the resulting descriptor value.
    static int32_t Close(RTP_Socket& socket);
};
