// Test wiring of the phone's real audio path over the simulated DSP: the pump's devices with a test-owned
// RTP manager, the hardware's path operations on the DSP manager, and frequency analysis of what was heard.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_bindings.h"
#include "hxl/hxl_object_manager.h"
#include "audio/qel_audio_manager.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "board/taudio.h"
#include "rtp/rtp_manager.h"

namespace sim_audio {

// Power of one frequency in samples at `rate` (Goertzel), relative to the signal's total power.
inline double share_of(const std::vector<double>& x, double hz, double rate = 8000)
{
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0, total = 0;
    for (double v : x) {
        const double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
        total += v * v;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return total > 0 ? 2 * power / (double(x.size()) * total) : 0;
}

// The same share taken 20 ms frame by frame (160 samples at 8 kHz) from the start: the power at `hz` that
// each frame holds, over the power of all of them. A phase jump between frames (a late packet concealed,
// a frame dropped as a jitter buffer catches up) costs the tone nothing here, where one jump in a long
// stream halves share_of.
inline double frame_share_of(const std::vector<double>& x, double hz, double rate = 8000, size_t frame = 160)
{
    double at = 0, total = 0;
    for (size_t i = 0; i + frame <= x.size(); i += frame) {
        const std::vector<double> f(x.begin() + long(i), x.begin() + long(i + frame));
        double power = 0;
        for (double v : f)
            power += v * v;
        at += share_of(f, hz, rate) * power;
        total += power;
    }
    return total > 0 ? at / total : 0;
}

// The frequency among the candidates that holds most of the signal (more than half of it), else 0.
inline double dominant(const std::vector<double>& x, std::initializer_list<double> candidates, double rate = 8000)
{
    double best = 0, best_share = -1;
    for (double hz : candidates) {
        const double s = share_of(x, hz, rate);
        if (s > best_share) {
            best_share = s;
            best = hz;
        }
    }
    return best_share > 0.5 ? best : 0;
}

// The first channel of a 16-bit PCM WAV file, and its sample rate; chunks found by their ids.
inline std::vector<double> read_pcm_wav(const std::string& path, double* rate = nullptr)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    std::vector<double> x;
    int channels = 1;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
        const size_t size = u32(at + 4);
        if (id == "fmt " && at + 16 <= b.size()) {
            channels = b[at + 10] | b[at + 11] << 8;
            if (rate)
                *rate = u32(at + 12);
        } else if (id == "data") {
            const size_t end = std::min(b.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2 * size_t(channels))
                x.push_back(int16_t(uint16_t(b[i] | b[i + 1] << 8)));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return x;
}

// The pump over the simulated DSP with its frame clock, as the phone has it; no RTP session is open.
class PumpDevices : public PumpAudioDevices {
public:
    int RtpRead(int, uint8_t*, int, uint8_t*) override { return 0; }
    int RtpWrite(int, const uint8_t*, int, const uint8_t*) override { return 0; }
    int RtpPayloadType(int) override { return -1; }
};

// The same over a test-owned RTP manager; counts the RTP frames read.
class Devices : public PumpDevices {
public:
    explicit Devices(KX::RTPManager* rtp)
        : rtp_(rtp)
    {
    }
    int RtpRead(int id, uint8_t* buffer, int size, uint8_t* header) override
    {
        const int n = rtp_->Read(id, buffer, size, header);
        if (n > 0)
            ++rtp_frames;
        return n;
    }
    int RtpWrite(int id, const uint8_t* data, int length, const uint8_t* header) override
    {
        return rtp_->Write(id, data, length, header);
    }
    int RtpPayloadType(int id) override { return rtp_->GetPayloadType(id, true); }
    int rtp_frames = 0;

private:
    KX::RTPManager* rtp_;
};

// The hardware's audio path operations straight on the phone's DSP manager.
class DspHardware : public AudioHardwarePort {
public:
    void CodecSelect(int codec) override { dsp()->Connect(codec); }
    void CodecVolume(int, int volume) override { dsp()->SetVolume(volume); }
    int GetCodec() override { return dsp()->cur_codec(); }
    void SetMicOn(bool on) override { dsp()->set_mic_on(on, 4); }
    static QelIncaDspMgr* dsp() { return HXL_Singleton<QelIncaDspMgr>::instance(); }
};

}  // namespace sim_audio
