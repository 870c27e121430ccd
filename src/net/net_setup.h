// Interface and resolver set-up: an interface's IPv4 address, netmask and default route, the host name,
// the resolver file, and the check of host and domain names from outside.
#pragma once

#include <cstdint>

#include <string>

// The resolver file that setup_dns writes and the name lookups read their name servers from:
// "resolv.conf" in the program's private data folder.
std::string resolver_file();

// Whether this process runs in a namespace of the kind ("net", "uts", …) other than the host's: never in
// one of the kernel's first namespaces; otherwise one other than process 1's, or any when process 1's
// cannot be read (it belongs to another user). False when ours cannot be read.
bool own_namespace(const char* kind);

// An ioctl on a socket; false, with the failure logged, when it returns -1.
bool sock_ioctl(int fd, unsigned long request, void* arg);

// Sets address and netmask (host order; 0 = leave) of the interface and adds the default route through the
// gateway (0 = none). True when every step that ran succeeded.
bool net_init(std::uint32_t address, std::uint32_t mask, std::uint32_t gateway, const char* if_name);
// Removes the interface's IPv4 address and what hangs on it.
bool net_remove_settings(const char* if_name);
// Sets the host name (when given and valid, and only in a UTS namespace of the phone's own) and rewrites the resolver
// file with the name servers that are not 0 and the search domain (when given and valid); an empty text counts as none.
// The file is replaced whole (temporary file, no symbolic link followed, rename) in the private data folder. True when
// it was written.
bool setup_dns(const char* host_name, const char* domain, std::uint32_t dns1, std::uint32_t dns2, std::uint32_t dns3,
    std::uint32_t dns4);

// The interface's IPv4 address (host order), or 0xFFFFFFFF when it has none or the request fails.
std::uint32_t get_if_addr(const char* if_name);
