// Linked into every end-to-end test program: before any test starts, the program moves into network and
// host-name namespaces of its own (a phone given a host name by DHCP names only its namespace), with
// loopback up and, as on a host, an IPv4 address besides it (so that name lookups with AI_ADDRCONFIG still
// offer IPv4). The phone, its peers (kamailio, sipp, baresip, dnsmasq, a browser) and their fixed ports
// (5060, 69, 80, 123, 3478 …) then never meet the unit tests or the other end-to-end test that run beside
// them (CTest starts each test case as a program of its own), nor other programs on the host. Children
// inherit the namespaces, so every peer a test starts shares them; tests that need a namespace of their own
// still enter one from here.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool loopback_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

// Runs while the program is still one thread: unshare moves the calling thread only, and every thread
// started later inherits its namespace.
[[maybe_unused]] const bool private_network = [] {
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
        // Without the right to (not root): the tests run in the host's network, as before, and those
        // that need a namespace of their own say so.
        std::fprintf(stderr, "end-to-end tests run in the host network: %s\n", std::strerror(errno));
        return false;
    }
    if (!loopback_up()) {
        std::fprintf(stderr, "loopback cannot be brought up: %s\n", std::strerror(errno));
        std::_Exit(1);
    }
    if (std::system("ip link add kxv0 type veth peer name kxv1 && ip addr add 10.213.0.1/24 dev kxv0 && "
                    "ip link set kxv0 up && ip link set kxv1 up") != 0) {
        std::fprintf(stderr, "the private network's interface cannot be made\n");
        std::_Exit(1);
    }
    return true;
}();

}
