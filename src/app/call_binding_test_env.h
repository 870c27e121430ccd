// Test stand-ins of the call-control binding's managers: an audio manager over the audio fakes
// and an RTP manager that records what it is asked.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "audio/audio_manager.h"
#include "audio/audio_port.h"
#include "hxl/hxl_exception.h"
#include "rtp/rtp_manager.h"

namespace {

// An audio manager over the fakes, every port registered with silent callbacks.
class PlainManager : public AudioManager {
public:
    // Each port index from 0 to AP_TOTAL - 1 is registered with the same two static callbacks, so
    // a test can use a port without setting one up first. The page port is registered with 2 where
    // the others pass 0.
    PlainManager()
    {
        for (int p = 0; p < AP_TOTAL; ++p)
            port(p).Register(p, read_cb, write_cb, nullptr, p == AP_RTP_PAGE ? 2 : 0, this);
    }
    void AnalogCodecSelect(int codec) override { selected = codec; }
    void SetAnalogCodec(int) override { }
    void RestoreVolumesWhenIdle() override { ++restores; }
    // Stays -1 until AnalogCodecSelect is called, which lets a test tell "not selected" from codec
    // 0.
    int selected = -1;
    int restores = 0;

private:
    static int read_cb(void*, int, uint8_t* buffer, int, uint8_t*)
    {
        // Fills a fixed 160 bytes whatever length is asked for, so the buffer passed in must have
        // room for at least that many.
        memset(buffer, 0, 160);
        return 160;
    }
    static bool write_cb(void*, int, const uint8_t*, int, const uint8_t*) { return true; }
};

// Records what the binding asks of the RTP manager; slot 0 is the only one with statistics.
class RecordingRtp : public KX::RTPManager {
public:
    int32_t CreateSession(KX::RTPSessionListener* l) override
    {
        // A test makes session creation fail by setting next_id below 0; the listener from an
        // earlier call is then kept. On success the id isn't advanced, so two calls return the
        // same number unless the test changes it between them.
        if (next_id < 0)
            return -1;
        listener = l;
        return next_id;
    }
    KX::RtpInfo GetRtpInfo(int32_t id) override
    {
        if (id != 0)
            throw KX::RTPException("GetRtpInfo(): invalid Id %d", id);
        KX::RtpInfo info {};
        info.line = 9;
        info.ssrc = 0x1234;
        return info;
    }
    void Start() override { }
    void Shutdown() override { }
    void SetStartPort(uint16_t) override { }
    uint16_t GetMediaPort(int32_t id, bool encrypted) override
    {
        // Makes the port show which session and which kind was asked for: id 3 gives 300 plain and
        // 301 encrypted.
        return static_cast<uint16_t>(id * 100 + (encrypted ? 1 : 0));
    }
    uint32_t GetMediaAddress(int32_t) override { return 0x7F000001u; }
    void SetDestination(int32_t id, const sockaddr_in* remote, int32_t payload_type, uint16_t local_seq,
        uint32_t local_ssrc, uint16_t peer_seq, uint32_t peer_ssrc, const uint8_t* key, const uint8_t* salt,
        int32_t dtmf_payload_type, uint8_t check_peer_ssrc) override
    {
        // The remote address is read here, so it must not be null. Its port is kept in host byte
        // order, to be compared with plain numbers; its IP address isn't recorded.
        dest = {id, ntohs(remote->sin_port), payload_type, local_seq, local_ssrc, peer_seq, peer_ssrc, key, salt,
            dtmf_payload_type, check_peer_ssrc};
    }
    // Replaces the previous record, so payload holds the last call as id, receive, send. The
    // closed and sent lists grow instead and keep the order of the calls.
    void SetPayloadType(int32_t id, int32_t receive, int32_t send) override { payload = {id, receive, send}; }
    void SetDtmfPayloadType(int32_t id, int32_t type) override { dtmf_payload = {id, type}; }
    void CloseSession(int32_t id) override { closed.push_back(id); }
    int32_t Read(int32_t, uint8_t*, int32_t, uint8_t*) override { return 0; }
    int32_t Write(int32_t, const uint8_t*, int32_t, const uint8_t*) override { return 0; }
    void SendDTMF(int32_t id, char digit) override
    {
        // The digit 'x' stands for a refused one: the throw comes before the recording, so it
        // doesn't appear in sent.
        if (digit == 'x')
            throw HXL_Exception("unknown dtmf '%c'", digit);
        sent.push_back({id, digit});
    }
    int32_t GetPayloadType(int32_t, bool) override { return 0; }
    int32_t GetDtmfPayloadType(int32_t) override { return 101; }

    int32_t next_id = 0;
    KX::RTPSessionListener* listener = nullptr;
    struct Dest {
        int32_t id;
        uint16_t port;
        int32_t payload;
        uint16_t local_seq;
        uint32_t local_ssrc;
        uint16_t peer_seq;
        uint32_t peer_ssrc;
        const uint8_t* key;
        const uint8_t* salt;
        int32_t dtmf;
        uint8_t check;
        // Compares key and salt as pointers, not by the bytes they point to: a test must expect
        // the very buffers it handed in.
        bool operator==(const Dest&) const = default;
    } dest {};
    std::vector<int32_t> payload, dtmf_payload, closed;
    std::vector<std::pair<int32_t, char>> sent;
};

}  // namespace
