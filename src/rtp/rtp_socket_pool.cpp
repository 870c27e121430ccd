// The media socket pool: opening the pairs, STUN mappings, lending, giving back and the hold-back time.
#include "rtp/rtp_socket_pool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "hxl/hxl_object_manager.h"
#include "net/firewall.h"
#include "net/net_ports.h"
#include "net/stun_service.h"
#include "rtp/rtp_exception.h"
#include "rtp/rtp_media_ports.h"

// Opens the media socket pairs when the pool is built and lends them as copies of their records,
// while the pool keeps the descriptors. A pair counts as lent while its free flag is 0; a
// give-back is recognised by its two descriptors, and for plain and encrypted pairs it stamps the
// time that delays reuse. STUN bindings are added as the pairs open and removed before they close.
// The paging pair may have been bound earlier by a reservation kept under its own mutex, and the
// pool can exist without it.
RtpSockPoolDebugGroup::RtpSockPoolDebugGroup()
    : HXL_Debug_Group("rtp_sock_pool", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

RTPSocketPair::RTPSocketPair(uint16_t port, uint32_t address)
{
    RTP_Socket::Open(rtp, port, address);
    try {
        RTP_Socket::Open(rtcp, static_cast<uint16_t>(port + 1), address);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the first socket
        // has to be closed here.
        RTP_Socket::Close(rtp);
        throw;
    }
}

RTPSocketPair::~RTPSocketPair()
{
    RTP_Socket::Close(rtp);
    RTP_Socket::Close(rtcp);
}

namespace KX {

namespace {
// Replaces the socket's public port and address by its kept STUN mapping when the service gives one.
void map_public(RTP_Socket& socket)
{
    Stun* stun = HXL_Singleton<Firewall>::instance()->stun();
    uint16_t port = static_cast<uint16_t>(socket.local_port);
    uint32_t address = net_ports::local_address();
    // Without a service or a binding the public fields stay as Open set them, equal to the local
    // ones.
    if (stun && stun->AddBinding(port, address, socket.descriptor, true)) {
        socket.public_port = port;
        socket.public_address = address;
    }
}
}  // namespace

namespace {
// Guards the three variables below. The port and address mean something only while the pair is
// set.
std::mutex reserved_mutex;
std::unique_ptr<RTPSocketPair> reserved_paging;
uint16_t reserved_port = 0;
uint32_t reserved_address = 0;

// The reserved pair when it was bound to that port and address (then no longer reserved); else null.
std::unique_ptr<RTPSocketPair> take_reserved_pair(uint16_t port, uint32_t address)
{
    std::lock_guard<std::mutex> lock(reserved_mutex);
    // A pair that does not match stays reserved and keeps its ports bound until it is released or
    // replaced.
    if (!reserved_paging || reserved_port != port || reserved_address != address)
        return nullptr;
    return std::move(reserved_paging);
}
}  // namespace

bool reserve_paging_pair(uint16_t port)
{
    const uint32_t address = paging_listen_address();
    std::unique_ptr<RTPSocketPair> pair;
    try {
        // Bound before the old reservation is touched: a failure leaves that one in place, and a
        // second call for the same port and address fails because the first pair still holds them.
        pair = std::make_unique<RTPSocketPair>(port, address);
    } catch (const HXL_Exception&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(reserved_mutex);
    // Closes a pair reserved earlier, if there is one.
    reserved_paging = std::move(pair);
    reserved_port = port;
    reserved_address = address;
    return true;
}

void release_paging_pair()
{
    // Declared before the lock and therefore destroyed after it: the sockets close once the mutex
    // is free again.
    std::unique_ptr<RTPSocketPair> pair;
    std::lock_guard<std::mutex> lock(reserved_mutex);
    pair = std::move(reserved_paging);
}

uint32_t paging_listen_address()
{
    const char* setting = std::getenv("KX7_PAGING_ADDRESS");
    in_addr a {};
    if (setting == nullptr || inet_pton(AF_INET, setting, &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

KoRTPSocketPool::KoRTPSocketPool(
    uint16_t base_port, uint16_t encrypted_base_port, uint16_t paging_port, uint32_t local_address)
    : KLog(HXL_Singleton<RtpSockPoolDebugGroup>::instance())
{
    try {
        OpenGroup(plain_, base_port, local_address);
        OpenGroup(encrypted_, encrypted_base_port, local_address);
    } catch (...) {
        // The pool's destructor does not run after this throw. The bindings must go while the
        // pairs still exist, since their ports and addresses are read from the records.
        RemoveBindings();  // the pairs themselves close with the members
        throw;
    }
    // A failure from here on is only logged: the pool still serves the other pairs, and
    // GetPagingPair returns false.
    try {
        // Paging may come to the phone's address or to a multicast group it joins: the pair listens on
        // every address unless the setting names one, and reports each datagram's destination, which
        // the paging filter checks.
        const uint32_t address = paging_listen_address();
        // Asked first, because a new bind would collide with the program's own reservation on that
        // port.
        paging_ = take_reserved_pair(paging_port, address);
        if (!paging_)
            paging_ = std::make_unique<RTPSocketPair>(paging_port, address);
        const int on = 1;
        if (::setsockopt(paging_->rtp.descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
            Err("Paging socket: IP_PKTINFO refused");
    } catch (const HXL_Exception& e) {
        Err("Error creating paging socket: %s", e.what());
    }
}

void KoRTPSocketPool::OpenGroup(Pairs& pairs, uint16_t base, uint32_t address)
{
    for (int i = 0; i < kPairs; ++i) {
        // Base 5000 gives RTP ports 5000, 5002, 5004 and 5006, each with RTCP one above. The pair
        // is stored before it is mapped, so RemoveBindings can reach it if a later pair fails.
        pairs[i] = std::make_unique<RTPSocketPair>(static_cast<uint16_t>(base + 2 * i), address);
        if (rtp_ports::stun_used_for_rtp()) {
            map_public(pairs[i]->rtp);
            map_public(pairs[i]->rtcp);
        }
    }
}

void KoRTPSocketPool::RemoveBindings()
{
    Stun* stun = HXL_Singleton<Firewall>::instance()->stun();
    if (!stun)
        return;
    // Slots are null when the constructor failed part way.
    for (int i = 0; i < kPairs; ++i)
        for (Pairs* group : {&plain_, &encrypted_})
            if (RTPSocketPair* pair = (*group)[i].get())
                for (RTP_Socket* s : {&pair->rtp, &pair->rtcp})
                    stun->RemoveBinding(static_cast<uint16_t>(s->local_port), s->local_address);
}

KoRTPSocketPool::~KoRTPSocketPool()
{
    RemoveBindings();
    for (int i = 0; i < kPairs; ++i)
        plain_[i].reset();
    for (int i = 0; i < kPairs; ++i)
        encrypted_[i].reset();
    paging_.reset();
}

void KoRTPSocketPool::Lend(RTPSocketPair& pair, RTP_Socket& rtp, RTP_Socket& rtcp)
{
    // The copies share the pool's descriptors, so a borrower gives the pair back with ReleasePair
    // and does not close them itself.
    rtp = pair.rtp;
    rtcp = pair.rtcp;
    pair.free = 0;
    // What reached the pair while it was free is no part of the new session; one look at both sockets
    // finds whether there is anything to read (mostly nothing).
    pollfd sockets[2] = {{pair.rtp.descriptor, POLLIN, 0}, {pair.rtcp.descriptor, POLLIN, 0}};
    const int ready = ::poll(sockets, 2, 0);
    // If poll itself failed, both sockets are drained; this cannot block, as Open made them
    // non-blocking.
    for (const pollfd& socket : sockets)
        if (ready < 0 || socket.revents != 0)
            DrainSocket(socket.fd);
}

bool KoRTPSocketPool::LendAny(Pairs& pairs, RTP_Socket& rtp, RTP_Socket& rtcp)
{
    const time_t now = clock_(nullptr);
    for (auto& pair : pairs) {
        // A pair released at 100 is passed over at 115 (15 s) and lent again at 116. The first
        // pair that qualifies wins, so low ports are preferred.
        if (pair && pair->free && (pair->released_at == 0 || now - pair->released_at >= kHoldBackSeconds)) {
            pair->released_at = 0;
            Lend(*pair, rtp, rtcp);
            return true;
        }
    }
    return false;
}

bool KoRTPSocketPool::GetFreePair(RTP_Socket& rtp, RTP_Socket& rtcp) { return LendAny(plain_, rtp, rtcp); }

bool KoRTPSocketPool::GetFreeEncryptedPair(RTP_Socket& rtp, RTP_Socket& rtcp) { return LendAny(encrypted_, rtp, rtcp); }

bool KoRTPSocketPool::GetPairByPort(RTP_Socket& rtp, RTP_Socket& rtcp, uint16_t port)
{
    for (auto& pair : plain_) {
        // The hold-back time is not looked at: a request that names the port gets the pair right
        // after its release.
        if (pair && pair->free && pair->rtp.local_port == port) {
            pair->released_at = 0;
            Lend(*pair, rtp, rtcp);
            return true;
        }
    }
    return false;
}

bool KoRTPSocketPool::GetEncryptedPairByPort(RTP_Socket& rtp, RTP_Socket& rtcp, uint16_t port)
{
    for (auto& pair : encrypted_) {
        if (!pair)
            continue;
        // Traced before the port is compared, so a request for the third pair writes three lines.
        KX_DEBG("Getting encrypted socket pair by port: %d (%s)", static_cast<int>(port), pair->free ? "free" : "busy");
        if (pair->free && pair->rtp.local_port == port) {
            pair->released_at = 0;
            Lend(*pair, rtp, rtcp);
            return true;
        }
    }
    return false;
}

bool KoRTPSocketPool::GetPagingPair(RTP_Socket& rtp, RTP_Socket& rtcp)
{
    if (!paging_)
        return false;
    // The free flag is not checked: a second request gets the same descriptors as the first.
    Lend(*paging_, rtp, rtcp);
    return true;
}

bool KoRTPSocketPool::ReleasePair(const RTP_Socket& rtp, const RTP_Socket& rtcp)
{
    auto matches = [&](const std::unique_ptr<RTPSocketPair>& p) {
        // Both descriptors must match; ports are not compared.
        return p && p->rtp.descriptor == rtp.descriptor && p->rtcp.descriptor == rtcp.descriptor;
    };
    for (int i = 0; i < kPairs; ++i) {
        for (Pairs* group : {&plain_, &encrypted_}) {
            auto& pair = (*group)[i];
            if (!matches(pair))
                continue;
            KX_DEBG(group == &plain_ ? "Released socket pair for rtp port %d"
                                     : "Released encrypted socket pair for rtp port %d",
                static_cast<int>(rtp.local_port));
            pair->released_at = static_cast<int32_t>(clock_(nullptr));
            pair->free = 1;
            return true;
        }
    }
    return ReleasePagingPair(rtp, rtcp);
}

bool KoRTPSocketPool::ReleasePagingPair(const RTP_Socket& rtp, const RTP_Socket& rtcp)
{
    if (!paging_ || paging_->rtp.descriptor != rtp.descriptor || paging_->rtcp.descriptor != rtcp.descriptor)
        return false;
    // No time stamp here, as only LendAny applies the hold-back and it is not used for the paging
    // pair.
    paging_->free = 1;
    return true;
}

uint16_t KoRTPSocketPool::PublicPort(Pairs& pairs, uint16_t port)
{
    // Finds lent and free pairs alike; a port that is no RTP port of the group gives 0.
    for (auto& pair : pairs)
        if (pair && pair->rtp.local_port == port)
            return static_cast<uint16_t>(pair->rtp.public_port);
    return 0;
}

uint16_t KoRTPSocketPool::GetPublicPort(uint16_t port) { return PublicPort(plain_, port); }

uint16_t KoRTPSocketPool::GetEncryptedPublicPort(uint16_t port) { return PublicPort(encrypted_, port); }

void KoRTPSocketPool::DrainSocket(int socket)
{
    uint8_t buffer[2048];
    // An empty datagram makes recv return 0, so only a negative result ends the loop. This relies
    // on a non-blocking socket, where an empty queue gives -1 instead of waiting. A datagram
    // longer than the buffer is cut and still removed whole.
    while (::recv(socket, buffer, sizeof buffer, 0) >= 0) { }
}

}  // namespace KX
