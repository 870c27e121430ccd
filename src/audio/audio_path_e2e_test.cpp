// End to end through the phone's audio path: the simulated DSP's microphone tone reaches an RTP peer over
// loopback, and the peer's tone reaches the simulated speaker file; both checked by frequency analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/audio_bindings.h"
#include "audio/dsp_test_env.h"
#include "audio/g711.h"
#include "audio/qel_audio_manager.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "audio/ttone.h"
#include "board/taudio.h"
#include "rtp/rtp_manager.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/rtp_media_test_support.h"
#include "sim/sim_voice.h"

namespace {

// Power of one frequency in 8 kHz samples (Goertzel), relative to the signal's total power.
double share_of(const std::vector<double>& x, double hz)
{
    const double w = 2 * M_PI * hz / 8000.0;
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

// The frequency among the candidates that holds most of the signal.
double dominant(const std::vector<double>& x, std::initializer_list<double> candidates)
{
    double best = 0, best_share = -1;
    for (double hz : candidates) {
        const double s = share_of(x, hz);
        if (s > best_share) {
            best_share = s;
            best = hz;
        }
    }
    return best_share > 0.5 ? best : 0;
}

std::vector<double> decode_ulaw(const std::vector<uint8_t>& codes)
{
    std::vector<double> x;
    for (uint8_t c : codes)
        x.push_back(law2linear(c, LAW_ULAW));
    return x;
}

// The 16-bit samples of a PCM WAV file (its data chunk after the 44-byte header).
std::vector<double> read_pcm_wav(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<double> x;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        x.push_back(int16_t(uint16_t(b[i] | b[i + 1] << 8)));
    return x;
}

// The pump and a test-owned RTP manager.
class E2eDevices : public AudioDevices {
public:
    explicit E2eDevices(KX::RTPManager* rtp) : rtp_(rtp) {}
    void StartPump() override
    {
        install_audio_pump_dsp();
        TAudio::instance()->Start();
    }
    void StopPump() override { TAudio::instance()->Stop(); }
    int SetEncoder(int ch, int type) override { return TAudio::instance()->SetEncoder(ch, type); }
    int SetDecoder(int ch, int type) override { return TAudio::instance()->SetDecoder(ch, type); }
    int GetEncoderType(int ch) override { return TAudio::instance()->GetEncoderType(ch); }
    int GetDecoderType(int ch) override { return TAudio::instance()->GetDecoderType(ch); }
    int Read(uint8_t* buffer, uint8_t* header, int ch) override { return TAudio::instance()->Read(buffer, header, ch); }
    bool Write(const uint8_t* buffer, int length, const uint8_t* header, int ch) override
    {
        return TAudio::instance()->Write(buffer, length, header, ch);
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

class Listener : public KX::RTPSessionListener {
public:
    void OnDtmf(char) override {}
    void OnSilence(bool) override {}
    void OnRtpStream(bool) override {}
};

RtpListenerKind line_kind(KX::RTPSessionListener*)
{
    return RtpListenerKind::LineSession;
}

class AudioPathE2eTest : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        write_firmware();
        set_sound_folder(KX_SOUND_DIR);
        net_ports::install(&address_);
        rtp_ports::install_listener_classifier(line_kind);
        set_rtp_config(port_of(B), 0, 4, 0, 101);
        ASSERT_EQ(DspHardware::dsp()->Initialize(), 0);
        rtp_ = std::make_unique<KX::KoRTPManager>(false, port_of(G));
        rtp_->SetStartPort(port_of(B));
        devices_ = E2eDevices(rtp_.get());
        install_audio_devices(&devices_);
        install_audio_hardware(&hardware_);
    }
    void TearDown() override
    {
        sim::voice_set_source(0, nullptr);
        sim::voice_set_sink(0, nullptr);
        AudioManager::instance()->Shutdown();
        rtp_->Shutdown();
        rtp_.reset();
        install_audio_devices(nullptr);
        install_audio_hardware(nullptr);
        install_dsp_path_control(nullptr);
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        rtp_ports::install_listener_classifier(nullptr);
        Dsp_Test::TearDown();
    }

    RtpTestAddress address_;
    std::unique_ptr<KX::KoRTPManager> rtp_;
    E2eDevices devices_{nullptr};
    DspHardware hardware_;
};

TEST_F(AudioPathE2eTest, MicrophoneToneReachesThePeerAndThePeersToneTheSpeaker)
{
    const std::string speaker = folder_.path() + "/speaker.wav";
    std::string error;
    sim::Voice_Sink sink = sim::voice_wav_sink(speaker, &error);
    ASSERT_TRUE(sink) << error;
    sim::voice_set_sink(0, sink);
    sim::voice_set_source(0, sim::voice_tone(1000, -10));

    Listener line;
    rtp_->Start();
    ASSERT_EQ(rtp_->CreateSession(&line), 0);
    UdpPeer peer;
    const sockaddr_in far = UdpPeer::address(peer.port());
    rtp_->SetDestination(0, &far, 0, 100, 0x1234, 0, 0, nullptr, nullptr, 101, 0);
    const uint16_t phone_port = rtp_->GetMediaPort(0, false);

    AudioManager* am = AudioManager::instance();
    ASSERT_EQ(am->Initialize(), 0);
    am->AnalogCodecSelect(0);
    {
        AudioManager::ChangeLock guard(am);
        am->ConnectRtpToAnalog(0);
        am->ConnectAnalogToRtp(0);
    }

    // The peer answers every packet of the phone with 20 ms of a 400 Hz tone.
    std::vector<uint8_t> heard;
    double phase = 0;
    uint16_t seq = 1;
    uint32_t ts = 0;
    for (int packets = 0; packets < 100;) {
        const std::vector<uint8_t> p = peer.receive(3000);
        ASSERT_FALSE(p.empty()) << "no RTP from the phone after " << packets << " packets";
        if (p.size() != 172 || (p[1] & 0x7F) != 0)
            continue;
        ++packets;
        if (packets > 10)
            heard.insert(heard.end(), p.begin() + 12, p.end());
        std::vector<uint8_t> payload;
        for (int i = 0; i < 160; ++i) {
            payload.push_back(linear2ulaw(int(8000 * std::sin(phase))));
            phase += 2 * M_PI * 400 / 8000;
        }
        peer.send_to(phone_port, rtp_packet(0, seq++, ts, 0xBEEF, payload));
        ts += 160;
    }
    EXPECT_EQ(dominant(decode_ulaw(heard), {400, 500, 800, 1000, 1200, 2000}), 1000);

    AudioManager::instance()->Shutdown();
    sim::voice_set_sink(0, nullptr);
    std::vector<double> played = read_pcm_wav(speaker);
    ASSERT_GT(played.size(), 8000u) << "frames read from RTP: " << devices_.rtp_frames;
    // The last second, past the jitter buffer's start.
    played.erase(played.begin(), played.end() - 8000);
    EXPECT_EQ(dominant(played, {400, 500, 800, 1000, 1200, 2000}), 400);
}

}  // namespace
