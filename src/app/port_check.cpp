// The start's port check: each of the phone's UDP ports is bound once, as the phone will bind it.
#include "app/port_check.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "rtp/rtp_socket_pool.h"

namespace {

// Whether binding the port on the address fails because another socket holds it. The probe sets no
// SO_REUSEADDR, as neither the SIP nor the RTP sockets do.
bool held(uint32_t address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    const bool in_use = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return in_use;
}

// The socket inodes of the UDP sockets whose binding collides with one of the port on the address,
// from the system's tables (IPv4 and IPv6).
std::set<unsigned long> udp_inodes(uint16_t port, uint32_t address)
{
    std::set<unsigned long> inodes;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        FILE* f = std::fopen(table, "re");
        if (!f)
            continue;
        char line[512];
        unsigned long inode = 0;
        while (std::fgets(line, sizeof line, f))
            if (udp_entry_collides(line, port, address, inode))
                inodes.insert(inode);
        std::fclose(f);
    }
    return inodes;
}

// "name, pid N" of the first process the system lets this one see holding one of the sockets; empty
// when none can be seen (another user's processes, another network namespace's tables).
std::string holder_of(const std::set<unsigned long>& inodes)
{
    if (inodes.empty())
        return "";
    std::string found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return "";
    while (found.empty()) {
        const dirent* e = readdir(proc);
        if (!e)
            break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds)
            continue;
        while (const dirent* fd = readdir(fds)) {
            char target[64];
            const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) != 1 || inodes.count(inode) == 0)
                continue;
            char name[64] = "";
            if (FILE* comm = std::fopen((base + "/comm").c_str(), "re")) {
                if (!std::fgets(name, sizeof name, comm))
                    name[0] = '\0';
                std::fclose(comm);
            }
            name[std::strcspn(name, "\n")] = '\0';
            found = std::string(*name ? name : "a program") + ", pid " + std::to_string(pid);
            break;
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

}  // namespace

bool udp_entry_collides(const char* line, uint16_t port, uint32_t address, unsigned long& inode)
{
    char local[33] = "";
    unsigned local_port = 0;
    inode = 0;
    if (std::sscanf(line, " %*d: %32[0-9A-Fa-f]:%x %*s %*s %*s %*s %*s %*s %*s %lu", local, &local_port, &inode) != 3 ||
        local_port != port || inode == 0)
        return false;
    // The table shows each 32-bit word of the address as the machine holds it in network order.
    uint32_t words[4] = {};
    const size_t count = std::strlen(local) / 8;
    if (std::strlen(local) % 8 != 0 || (count != 1 && count != 4))
        return false;
    for (size_t i = 0; i < count; ++i) {
        char word[9] = {};
        std::memcpy(word, local + 8 * i, 8);
        words[i] = static_cast<uint32_t>(std::strtoul(word, nullptr, 16));
    }
    uint32_t held_at = ntohl(words[0]);
    if (count == 4) {
        // An IPv6 socket on "::" takes the port on every IPv4 address too; one on an IPv4-mapped
        // address takes it on that address; any other IPv6 address is none of IPv4's.
        const bool unspecified = (words[0] | words[1] | words[2] | words[3]) == 0;
        const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF);
        if (!unspecified && !mapped)
            return false;
        held_at = unspecified ? 0 : ntohl(words[3]);
    }
    // Either binding on any address takes the port on every address.
    return held_at == address || held_at == 0 || address == 0;
}

bool find_port_in_use(uint32_t address, uint16_t sip_port, uint16_t rtp_base, std::string& text,
    uint32_t paging_address, uint16_t paging_port)
{
    struct Port {
        uint32_t number;
        const char* what;
        uint32_t address;
    };
    Port ports[3 + 4 * KX::KoRTPSocketPool::kPairs];
    int n = 0;
    if (sip_port != 0)
        ports[n++] = Port {sip_port, "SIP", address};
    for (uint32_t group : {0u, 1000u}) {
        for (uint32_t i = 0; i < 2 * KX::KoRTPSocketPool::kPairs; ++i)
            ports[n++] = Port {rtp_base + group + i, i % 2 ? "RTCP" : "RTP", address};
    }
    if (paging_port != 0) {
        ports[n++] = Port {paging_port, "paging", paging_address};
        ports[n++] = Port {paging_port + 1u, "paging", paging_address};
    }
    for (int i = 0; i < n; ++i) {
        if (ports[i].number > 65535 || !held(ports[i].address, static_cast<uint16_t>(ports[i].number)))
            continue;
        char where[INET_ADDRSTRLEN] = "0.0.0.0";
        const in_addr in {htonl(ports[i].address)};
        inet_ntop(AF_INET, &in, where, sizeof where);
        // The holder is named where the system tells it (a process of this user in this namespace).
        const std::string holder = holder_of(udp_inodes(static_cast<uint16_t>(ports[i].number), ports[i].address));
        text = "Port " + std::to_string(ports[i].number) + " (" + ports[i].what + ") is already in use on " + where +
            ": another program holds it (" + (holder.empty() ? "is a second phone running?" : holder) +
            "). The phone does not start.";
        return true;
    }
    return false;
}
