// A DHCP server played by a test: a child holding a network namespace of its own, and a server thread in it
// that answers each client message through a script.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/dhcp_message.h"
#include "net/wire_bytes.h"

// A child that holds a network namespace of its own until it is killed; the constructor returns once the
// namespace exists.
class NamespaceHolder {
public:
    NamespaceHolder()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0)
                _exit(1);
            (void)!write(ready[1], "x", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c;
        if (pid_ < 0 || read(ready[0], &c, 1) != 1)
            pid_ = -1;
        close(ready[0]);
    }
    NamespaceHolder(const NamespaceHolder&) = delete;
    NamespaceHolder& operator=(const NamespaceHolder&) = delete;
    ~NamespaceHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string enter() const { return "nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net "; }
    std::string sh(const std::string& command) const { return enter() + "sh -c '" + command + "'"; }

private:
    pid_t pid_ = -1;
};

// A DHCP server on port 67 of an interface in the namespace of the process given: it answers each client
// message through the script, which gets the message and the address it was sent to (255.255.255.255 for a
// broadcast) and returns the replies to broadcast (none to stay silent).
class Scripted_Server {
public:
    using Script = std::function<std::vector<DHCP_Message>(const DHCP_Message& request)>;
    using Addressed_Script = std::function<std::vector<DHCP_Message>(const DHCP_Message& request, uint32_t to)>;

    Scripted_Server(pid_t ns_holder, Script script, const std::string& iface = "dhcps")
        : Scripted_Server(
              ns_holder, [script](const DHCP_Message& m, uint32_t) { return script(m); }, iface)
    {
    }
    Scripted_Server(pid_t ns_holder, Addressed_Script script, const std::string& iface)
        : script_(std::move(script))
    {
        thread_ = std::thread([this, ns_holder, iface] { run(ns_holder, iface); });
    }
    ~Scripted_Server()
    {
        done_ = true;
        thread_.join();
    }
    // True once the socket is bound (false for good when it could not be).
    bool wait_ready() const
    {
        for (int i = 0; i < 1000 && state_.load() == 0; ++i)
            usleep(10000);
        return state_.load() == 1;
    }

    // A reply of the type to the request, for yiaddr from the server given (none when 0), with the mask and
    // lease time for all but a NAK.
    static DHCP_Message reply(const DHCP_Message& request, int type, uint32_t yiaddr, uint32_t server_id,
        uint32_t lease = 120, uint32_t mask = 0xFFFFFF00)
    {
        DHCP_Message m;
        m.clear();
        std::memcpy(m.bytes, request.bytes, 44);
        m.bytes[0] = 2;
        store_be32(m.bytes + 12, 0);
        store_be32(m.bytes + 16, yiaddr);
        store_be32(m.bytes + 236, DHCP_MAGIC);
        m.put_option(DHO_MESSAGE_TYPE, uint8_t(type));
        if (server_id)
            m.put_option(DHO_SERVER_IDENTIFIER, server_id);
        if (type != DHCP_NAK) {
            m.put_option(DHO_SUBNET_MASK, mask);
            m.put_option(DHO_LEASE_TIME, lease);
        }
        m.end_options();
        return m;
    }

private:
    void run(pid_t ns_holder, const std::string& iface)
    {
        const int fd = bind_socket(ns_holder, iface);
        state_ = fd >= 0 ? 1 : 2;
        if (fd < 0)
            return;
        while (!done_) {
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            DHCP_Message request;
            request.clear();
            char control[CMSG_SPACE(sizeof(in_pktinfo))];
            iovec data {request.bytes, sizeof(request.bytes)};
            msghdr h {};
            h.msg_iov = &data;
            h.msg_iovlen = 1;
            h.msg_control = control;
            h.msg_controllen = sizeof(control);
            if (recvmsg(fd, &h, 0) < 240)
                continue;
            uint32_t to = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof(info));
                    to = ntohl(info.ipi_addr.s_addr);
                }
            for (const DHCP_Message& r : script_(request, to)) {
                sockaddr_in dest {};
                dest.sin_family = AF_INET;
                dest.sin_port = htons(68);
                dest.sin_addr.s_addr = INADDR_BROADCAST;
                sendto(fd, r.bytes, sizeof(r.bytes), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest));
            }
        }
        close(fd);
    }
    // This thread moved into the holder's namespace, a socket on port 67 of the interface; -1 on failure.
    static int bind_socket(pid_t ns_holder, const std::string& iface)
    {
        const int ns = open(("/proc/" + std::to_string(ns_holder) + "/ns/net").c_str(), O_RDONLY);
        if (ns < 0)
            return -1;
        const bool entered = setns(ns, CLONE_NEWNET) == 0;
        close(ns);
        if (!entered)
            return -1;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface.c_str(), socklen_t(iface.size() + 1));
        sockaddr_in any {};
        any.sin_family = AF_INET;
        any.sin_port = htons(67);
        if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    Addressed_Script script_;
    std::atomic<bool> done_ {false};
    std::atomic<int> state_ {0};
    std::thread thread_;
};
