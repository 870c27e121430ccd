// One-shot SNTP client: asks one server for the time and corrects it by half the round trip.
#pragma once

#include <sys/time.h>

#include <cstdint>

// The server's time (server: IPv4, host order) corrected by half the round trip; false when no
// valid answer came within 1500 ms. Socket failures pass as Socket_Error.
bool sntp_get_time(uint32_t server, timeval* result);
// Checks an answer of 48 bytes against the request it should answer; refusals are traced.
bool sntp_check_response(const uint8_t* answer, const uint8_t* request);
// The answer's transmit time plus half of t4 - t1 when t4 is later than t1.
timeval sntp_correct(const timeval& server_time, const timeval& t1, const timeval& t4);
// Mode 1 (unicast): sets the clock from the server; mode 2 (anycast) is not implemented.
bool sntp_set_system_time(int mode, uint32_t server);
// Sets the clock through the clock seam; false on failure (traced).
bool sntp_settimeofday(const timeval& time);
