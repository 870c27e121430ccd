// The paging receiver: plays the paging RTP stream on the analog output while it arrives.
#pragma once

#include <cstdint>

#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

class KXPageReceiver;

// Trace channel of the paging receiver ("page").
class PageDebugGroup : public HXL_Debug_Group {
public:
    PageDebugGroup();
};

namespace KX {

// What the paging receiver asks of the media side (RTP manager, audio manager, hardware, hook
// controller), which sits above the SIP layer; the program installs the real one. The defaults
// describe a phone without media.
class PagingMediaPort {
public:
    virtual ~PagingMediaPort() = default;
    // A new RTP session reporting to the receiver; its id, or -1.
    virtual int32_t CreateSession(KXPageReceiver* /*receiver*/) { return -1; }
    // Closes the session; the receiver hears nothing more of it.
    virtual void CloseSession(int32_t /*id*/) { }
    virtual void SetReceiveOption(int32_t /*id*/, int32_t /*option*/, int32_t /*payload*/) { }
    virtual void CodecVolume(int /*output*/, int /*volume*/) { }
    // Whether the analog output (port 0, index 0) has a source.
    virtual bool IsAnalogConnected() { return false; }
    // The analog output's source replaced by the session's RTP port.
    virtual void ReplaceAnalogSourceByRtp(int32_t /*id*/) { }
    virtual void ConnectRtpToAnalog(int32_t /*id*/) { }
    virtual void DiscRtp(int32_t /*id*/) { }
    // The hook controller's first ACTIVE line, 0 when none.
    virtual uint8_t GetFirstActiveLine() { return 0; }
    // Joins or leaves a multicast group (host order) on the session's socket; false when refused.
    virtual bool SetGroupMembership(int32_t /*id*/, uint32_t /*group*/, bool /*join*/) { return false; }
};

void SetPagingMediaPort(PagingMediaPort* port);
PagingMediaPort* GetPagingMediaPort();

}  // namespace KX

// Owns the phone's paging RTP session and turns the RTP side's stream reports into the routing and
// volume changes that make an announcement audible. Only streams from the configured paging server
// or the PBX's address are let through to it (IsAllowedSource, installed as the RTP side's filter).
class KXPageReceiver : public KX::KLog {
public:
    // The analog output whose volume paging changes.
    static constexpr int kPagingOutput = 3;

    KXPageReceiver();
    virtual ~KXPageReceiver();
    KXPageReceiver(const KXPageReceiver&) = delete;
    KXPageReceiver& operator=(const KXPageReceiver&) = delete;

    // The RTP side's reports: DTMF and silence are ignored, a stream turning on or off starts or stops paging.
    virtual void OnDtmf(char digit);
    virtual void OnSilence(bool silence);
    virtual void OnRtpStream(bool on);

    int32_t GetSessionId() const { return id_; }
    bool IsActive() const { return active_; }

    // Whether a paging datagram from this IPv4 source, sent to this destination (host order; 0 when
    // not known), may be played. Sent to a multicast group: only to the configured paging group.
    // Otherwise the source must be the paging server ("PAGE_SERVER_ADDR") or the PBX (the primary
    // proxy, the proxy chosen by DNS SRV, the backup proxy), each named by its dotted address in
    // sip_config.
    static bool IsAllowedSource(uint32_t address, uint32_t destination = 0);
    // The paging group: "PAGE_SERVER_ADDR" when it is a dotted multicast address, else 0.
    static uint32_t ConfiguredGroup();
    // The group this receiver joined, 0 when none.
    uint32_t GetGroup() const { return group_; }
    // Leaves the joined group when it is no longer the configured one, and joins the configured one;
    // called at creation and on every change of the SIP section.
    void FollowConfiguredGroup();

private:
    void StartPaging();
    void StopPaging();

    int32_t id_ = -1;
    bool active_ = false;
    uint32_t group_ = 0;
};
