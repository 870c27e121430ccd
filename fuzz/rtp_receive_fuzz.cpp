// Fuzz target: RTP, RTCP, SRTP and SRTCP datagrams as the receiver and the RTCP channel take them.
// First byte: bit 0 RTCP instead of RTP; bit 1 keyed (SRTP/SRTCP); bit 2 with bit 1: the rest is protected
// with the stream's keys first, so that the parse after a successful check is explored too.
#include <netinet/in.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/rtcp_channel.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_receiver.h"
#include "rtp/srtp_context.h"

namespace {

// Feeds each input as one datagram straight into the receiving classes' Receive methods. Unkeyed
// inputs get freshly built objects, so nothing carries over between them. Keyed inputs share one
// long-lived set, in which the protecting contexts use the same key and salt as the receiving
// side, so a packet protected there can pass the check on arrival. State in that set carries from
// one input to the next.
const uint8_t kKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kSalt[14] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD};
constexpr uint32_t kPeerSsrc = 0x01020304;

// Formats every trace (so the formatting of outside text is exercised) and throws it away.
class Null_Device : public HXL_Debug_Device {
public:
    void lock(int) override { }
    void unlock() override { }
    void vprintf(const char* format, va_list args) override
    {
        // Longer text is cut to this buffer; only the work of formatting matters, since the result
        // is dropped.
        char buffer[512];
        hxl_vsnprintf(buffer, sizeof buffer, format, args);
    }
    bool enabled() override { return true; }
    void enable(bool) override { }
    void shutdown() override { }
};

struct Events : RTP_Notify {
    void OnDtmf(uint32_t) override { }
    void OnRtpStream(bool) override { }
};

// Members are built in the order declared, so events must stay ahead of the receiver that is given
// its address.
struct Keyed {
    Events events;
    RTP_Receiver receiver {-1, RTP_Endpoint {0x7F000001, 4000}, -1, &events, kKey, kSalt, 0, kPeerSsrc, 4, 1, false};
    RTCP_Channel rtcp {-1, RTP_Endpoint {0x7F000001, 4000}, kKey, kSalt};
    KX::SRTP_Encryptor rtp_protect {kKey, kSalt};
    KX::SRTCP_Encryptor rtcp_protect {kKey, kSalt};
};

// Built on the first call and never deleted, so each keyed input meets the same objects; the
// set-up hook calls it early to keep that cost out of the first input.
Keyed* keyed()
{
    static Keyed* k = new Keyed;
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Debug_Manager::set_device_factory([](const char*) -> HXL_Debug_Device* { return new Null_Device; });
    HXL_Object_Manager::start();
    // Raises the limit of all three groups so that detailed traces are let through to the device
    // and formatted.
    for (HXL_Debug_Group* g : {static_cast<HXL_Debug_Group*>(HXL_Singleton<RtpDebugGroup>::instance()),
             static_cast<HXL_Debug_Group*>(HXL_Singleton<RtcpDebugGroup>::instance()),
             static_cast<HXL_Debug_Group*>(HXL_Singleton<KXRtpDebugGroup>::instance())})
        g->settings().max_level = HXL_DL_DUMP;
    keyed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* packet = data + 1;
    size_t length = size - 1;
    // The limit applies to the packet without its mode byte: an input of 4097 bytes is still
    // taken, one of 4098 is skipped.
    if (length > 4096)
        return 0;
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_port = htons(4000);
    const bool rtcp = mode & 1;
    // Mode 0 is plain RTP and 1 plain RTCP; 6 is RTP protected first and 7 the same for RTCP.
    // Without bit 1, bit 2 has no effect.
    if (!(mode & 2)) {
        Events events;
        if (rtcp) {
            RTCP_Channel channel(-1, RTP_Endpoint {0x7F000001, 4000}, nullptr, nullptr);
            channel.Receive(packet, length, &source);
        } else {
            // Bit 3 of the mode byte is used only here, as one of the receiver's construction
            // arguments.
            RTP_Receiver receiver(
                -1, RTP_Endpoint {0x7F000001, 4000}, -1, &events, nullptr, nullptr, 0, 0, 4, mode & 8, false);
            receiver.SetDtmfPayloadType(101);
            receiver.Receive(packet, static_cast<int32_t>(length), &source);
            // The same datagram again, so the receiver also meets a duplicate before the frame and
            // statistics are read.
            receiver.Receive(packet, static_cast<int32_t>(length), &source);
            uint8_t frame[320];
            uint8_t header[12];
            receiver.GetFrame(frame, sizeof frame, header);
            RTP_ReceiverStatistics stats {};
            receiver.GetStatistics(stats);
        }
        return 0;
    }
    Keyed* k = keyed();
    uint8_t* protected_packet = nullptr;
    size_t protected_length = 0;
    if (mode & 4) {
        const int status = rtcp ? k->rtcp_protect.srtcp_protect(packet, length, &protected_packet, &protected_length)
                                : k->rtp_protect.encrypt(packet, length, &protected_packet, &protected_length);
        if (status != 0)
            return 0;
        // From here the protected bytes stand in for the input, so the calls below serve both
        // cases; without bit 2 they get the raw bytes.
        packet = protected_packet;
        length = protected_length;
    }
    if (rtcp)
        k->rtcp.Receive(packet, length, &source);
    else
        k->receiver.Receive(packet, static_cast<int32_t>(length), &source);
    return 0;
}
