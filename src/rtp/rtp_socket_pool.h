// The media socket pool: every RTP/RTCP socket pair of the phone, opened once and lent to the sessions.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "hxl/hxl_debug_group.h"
#include "rtp/rtp_socket.h"
#include "runtime/log.h"

// Trace channel of the socket pool ("rtp_sock_pool").
class RtpSockPoolDebugGroup : public HXL_Debug_Group {
public:
    RtpSockPoolDebugGroup();
};

// An RTP socket on an even port and its RTCP socket on the next; closes both when deleted.
struct RTPSocketPair {
    RTPSocketPair(uint16_t port, uint32_t address);
    ~RTPSocketPair();
    RTPSocketPair(const RTPSocketPair&) = delete;
    RTPSocketPair& operator=(const RTPSocketPair&) = delete;

    RTP_Socket rtp;
    RTP_Socket rtcp;
    int32_t released_at = 0;  // seconds (time) of the last give-back; 0 while never released or lent
    uint8_t free = 1;
};

namespace KX {

// Where the paging pair listens (host order): the IPv4 address the setting KX7_PAGING_ADDRESS names,
// else every address (0), which multicast paging to a group needs.
uint32_t paging_listen_address();

// Binds the paging pair at the start's port check, so that of two phones started together the second
// finds the port held at once: the pool made later takes this pair. False when it cannot be bound.
bool reserve_paging_pair(uint16_t port);
// Closes a reserved pair that no pool took (a start that ended before the media sockets opened).
void release_paging_pair();

// Four plain pairs, four encrypted pairs and the paging pair. Lending drains both sockets; a pair given
// back is held back from "any free pair" requests for 16 s. No lock of its own: the RTP manager's
// write lock covers every call.
class KoRTPSocketPool : public KLog {
public:
    static constexpr int kPairs = 4;
    static constexpr int kHoldBackSeconds = 16;

    // Throws RTP_Exception when a plain or encrypted pair cannot be opened (nothing stays open then).
    KoRTPSocketPool(uint16_t base_port, uint16_t encrypted_base_port, uint16_t paging_port, uint32_t local_address);
    ~KoRTPSocketPool() override;
    KoRTPSocketPool(const KoRTPSocketPool&) = delete;
    KoRTPSocketPool& operator=(const KoRTPSocketPool&) = delete;

    bool GetFreePair(RTP_Socket& rtp, RTP_Socket& rtcp);
    bool GetFreeEncryptedPair(RTP_Socket& rtp, RTP_Socket& rtcp);
    bool GetPairByPort(RTP_Socket& rtp, RTP_Socket& rtcp, uint16_t port);
    bool GetEncryptedPairByPort(RTP_Socket& rtp, RTP_Socket& rtcp, uint16_t port);
    bool GetPagingPair(RTP_Socket& rtp, RTP_Socket& rtcp);
    bool ReleasePair(const RTP_Socket& rtp, const RTP_Socket& rtcp);
    bool ReleasePagingPair(const RTP_Socket& rtp, const RTP_Socket& rtcp);
    uint16_t GetPublicPort(uint16_t port);
    uint16_t GetEncryptedPublicPort(uint16_t port);
    // Reads and discards datagrams until the socket is empty.
    static void DrainSocket(int socket);

    // The seconds clock of the hold-back time (time by default); tests step their own.
    void SetClock(time_t (*clock)(time_t*)) { clock_ = clock; }

private:
    using Pairs = std::unique_ptr<RTPSocketPair>[kPairs];

    void OpenGroup(Pairs& pairs, uint16_t base, uint32_t address);
    void RemoveBindings();
    bool LendAny(Pairs& pairs, RTP_Socket& rtp, RTP_Socket& rtcp);
    static void Lend(RTPSocketPair& pair, RTP_Socket& rtp, RTP_Socket& rtcp);
    static uint16_t PublicPort(Pairs& pairs, uint16_t port);

    Pairs plain_;
    Pairs encrypted_;
    std::unique_ptr<RTPSocketPair> paging_;
    time_t (*clock_)(time_t*) = ::time;
};

}  // namespace KX
