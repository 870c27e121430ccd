// Adapter of the jitter-buffer core in its RTP form: whole RTP packets named by the address of their bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "rtp/jitter_buffer.h"
#include "rtp/rtp_buffer.h"

// Holds RTP packets for the jitter-buffer core and hands them out 20 ms at a time. Each packet is
// a heap copy registered by the address of its bytes; the core names packets by that address and
// asks this buffer to release them. Every operation holds the RTP_Buffer monitor (recursive, so
// the core's releases from inside a take or the deletion lock it again).
class RTP_JBuffer : public RTP_Buffer, public cJB_CallBack {
public:
    // One RTP packet (header and payload) in a heap buffer of its own.
    class Packet {
    public:
        Packet(const uint8_t* bytes, int32_t length);
        const uint8_t* data() const { return data_.get(); }
        int32_t length() const { return length_; }

    private:
        std::unique_ptr<uint8_t[]> data_;
        int32_t length_;
    };

    // capacity: packets the core holds at most.
    explicit RTP_JBuffer(int32_t capacity, const RTP_Clock& clock = RTP_Clock::monotonic());
    ~RTP_JBuffer() override;
    RTP_JBuffer(const RTP_JBuffer&) = delete;
    RTP_JBuffer& operator=(const RTP_JBuffer&) = delete;

    // Copies an RTP packet of `length` bytes and hands it to the core: 0, or the core's negative
    // result (then nothing is kept).
    int32_t Put(const uint8_t* packet, int32_t length);
    // The packet to play for the next 20 ms, which then belongs to the caller; null for silence.
    // When the core hands out two 10 ms packets, the second is destroyed.
    std::unique_ptr<Packet> Get();
    // Destroys a packet the core gives back.
    virtual void Release(JB_PacketId id, int32_t length);
    // Time in 1/8000 s since the first Now of any RTP_JBuffer in the process.
    virtual uint32_t Now();

    // Packets registered and not yet handed out or released.
    size_t Held();

    // Callback of the core (RTP form).
    using cJB_CallBack::ExtractPacket;
    using cJB_CallBack::FreePacket;
    uint32_t GetTime() override { return Now(); }
    void FreePacket(JB_PacketId nPacketId, int32_t nLength) override { Release(nPacketId, nLength); }
    // Payload bytes after the header and CSRC list: one sample each (G.711).
    int32_t GetSamplesNumber(JB_PacketId nPacketId, int32_t nLength) override;

private:
    std::map<JB_PacketId, std::unique_ptr<Packet>> map_;
    JitterBuffer* jb_;
    const RTP_Clock& clock_;
};
