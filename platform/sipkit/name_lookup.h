// The system's resolver asked for a host's IPv4 addresses.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace sipkit {

// The IPv4 addresses (network order) the C library's resolver gives the host name, none when it fails.
// Blocks the calling thread for as long as the resolver takes.
std::vector<in_addr_t> systemLookup(const std::string& host);

}  // namespace sipkit
