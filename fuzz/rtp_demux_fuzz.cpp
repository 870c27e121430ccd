// Fuzz target: datagrams arriving at the RTP manager's sockets (two call lines, plain and SRTP, and the
// paging pair), drained by the manager's receive thread and handed to their sessions, STUN responses
// skipped when STUN serves RTP; then every session is read, as the audio path does meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "fuzz_support.h"
#include "hxl/hxl_exception.h"
#include "net/net_ports.h"
#include "rtp/rtp_manager.h"
#include "rtp/rtp_media_ports.h"

namespace {

const uint8_t kKey[16] = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t kSalt[14] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

class Loopback : public NetLocalAddressPort {
public:
    uint32_t GetLocalAddress() override { return INADDR_LOOPBACK; }
};

class Listener : public KX::RTPSessionListener {
public:
    explicit Listener(RtpListenerKind kind)
        : kind(kind)
    {
    }
    void OnDtmf(char) override { }
    void OnSilence(bool) override { }
    void OnRtpStream(bool) override { }
    RtpListenerKind kind;
};

Listener line1 {RtpListenerKind::LineSession}, line2 {RtpListenerKind::LineSession},
    page {RtpListenerKind::PageReceiver};
RtpListenerKind classify(KX::RTPSessionListener* l) { return static_cast<Listener*>(l)->kind; }
bool stun = false;
bool stun_policy() { return stun; }
bool paging_source(uint32_t source, uint32_t) { return source == INADDR_LOOPBACK; }

KX::KoRTPManager* manager = nullptr;
uint16_t ports[3][2];  // per slot: plain RTP port, its RTCP port
int peer = -1;  // the far end's socket

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    static Loopback address;
    net_ports::install(&address);
    rtp_ports::install_listener_classifier(classify);
    rtp_ports::install_stun_policy(stun_policy);
    rtp_ports::install_paging_source_filter(paging_source);
    // Ports of this process, apart from those of the unit tests (10000 + 32 per process, and 1000 up).
    const uint16_t base = static_cast<uint16_t>(44000 + (::getpid() % 200) * 32);
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().rtp_start_port = base;
    }
    peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (peer < 0 || ::bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        std::abort();
    socklen_t size = sizeof local;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&local), &size);
    try {
        manager = new KX::KoRTPManager(false, static_cast<uint16_t>(base + 16));
        manager->SetStartPort(base);
        manager->Start();
        Listener* listeners[3] = {&line1, &line2, &page};
        for (int id = 0; id < 3; ++id) {
            if (manager->CreateSession(listeners[id]) != id)
                throw HXL_Exception("no session %d", id);
            const bool encrypted = id == 1;
            if (id < 2)
                manager->SetDestination(id, &local, 0, 100, 0xAAAA, 0, 0x01020304, encrypted ? kKey : nullptr,
                    encrypted ? kSalt : nullptr, 101, 0);
            ports[id][0] = manager->GetMediaPort(id, encrypted);
            ports[id][1] = static_cast<uint16_t>(ports[id][0] + 1);
        }
    } catch (const HXL_Exception& e) {
        // Ports taken by another process: nothing to explore in this run.
        std::fprintf(stderr, "rtp_demux: %s; no datagrams are sent\n", e.what());
        delete manager;
        manager = nullptr;
    }
    return 0;
}

// First byte: bit 0 STUN serves RTP. Then datagrams, each: a byte (bits 0-1 the slot, 0 and 1 the
// call lines, 2 the paging pair; bit 2 its RTCP port), a length byte n, then n x 8 bytes (cut short
// at the end of the input). At most 32 datagrams; once the receive thread has made a pass after the
// first (or a second has gone by), each slot is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!manager || size < 1)
        return 0;
    stun = data[0] & 1;
    const uint32_t passes = manager->Passes();
    size_t at = 1;
    bool any = false;
    for (int sent = 0; sent < 32 && at + 2 <= size; ++sent) {
        const int slot = data[at] & 3;
        const bool rtcp = data[at] & 4;
        size_t n = size_t(data[at + 1]) * 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        if (slot < 3) {
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(ports[slot][rtcp ? 1 : 0]);
            any = ::sendto(peer, data + at, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0 || any;
        }
        at += n;
    }
    // The thread wakes on the first datagram; what it has not drained in that pass waits for the next.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (any && manager->Passes() == passes && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (int id = 0; id < 3; ++id) {
        uint8_t frame[2048];
        uint8_t header[12];
        (void)manager->Read(id, frame, sizeof frame, header);
    }
    return 0;
}
