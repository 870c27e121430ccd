// End to end through the phone's audio path: the simulated DSP's microphone tone reaches an RTP peer over
// loopback, and the peer's tone reaches the simulated speaker file; both checked by frequency analysis.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/audio_bindings.h"
#include "audio/dsp_test_env.h"
#include "audio/g711.h"
#include "audio/qel_audio_manager.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "audio/sim_audio_test_env.h"
#include "audio/ttone.h"
#include "board/taudio.h"
#include "rtp/rtp_manager.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/rtp_media_test_support.h"
#include "sim/sim_voice.h"

namespace {

using sim_audio::dominant;
using sim_audio::read_pcm_wav;
using E2eDevices = sim_audio::Devices;
using sim_audio::DspHardware;

std::vector<double> decode_ulaw(const std::vector<uint8_t>& codes)
{
    std::vector<double> x;
    // Each code byte becomes one linear sample, so at 8 kHz the result can go straight into the
    // frequency analysis.
    for (uint8_t c : codes)
        x.push_back(law2linear(c, LAW_ULAW));
    return x;
}

// The callbacks are empty because the tests need the object merely as the owner of a session.
class Listener : public KX::RTPSessionListener {
public:
    void OnDtmf(char) override { }
    void OnSilence(bool) override { }
    void OnRtpStream(bool) override { }
};

// Whatever listener is passed counts as a line session, without looking at it.
RtpListenerKind line_kind(KX::RTPSessionListener*) { return RtpListenerKind::LineSession; }

class AudioPathE2eTest : public Dsp_Test {
protected:
    void SetUp() override
    {
        Dsp_Test::SetUp();
        // The firmware file is written before the DSP is initialized further down.
        write_firmware();
        set_sound_folder(KX_SOUND_DIR);
        net_ports::install(&address_);
        rtp_ports::install_listener_classifier(line_kind);
        set_rtp_config(port_of(B), 0, 4, 0, 101);
        ASSERT_EQ(DspHardware::dsp()->Initialize(), 0);
        rtp_ = std::make_unique<KX::KoRTPManager>(false, port_of(G));
        rtp_->SetStartPort(port_of(B));
        // The devices hold a plain pointer to the RTP manager, so the manager must exist first and
        // must outlive their use.
        devices_ = E2eDevices(rtp_.get());
        install_audio_devices(&devices_);
        install_audio_hardware(&hardware_);
        speaker_ = folder_.path() + "/speaker.wav";
        std::string error;
        sim::Voice_Sink sink = sim::voice_wav_sink(speaker_, &error);
        ASSERT_TRUE(sink) << error;
        sim::voice_set_sink(0, sink);
        // The microphone plays 1000 Hz while the far ends send 400 Hz, so each direction can be
        // told from the other and from an echo of itself.
        sim::voice_set_source(0, sim::voice_tone(1000, -10));
    }
    void TearDown() override
    {
        sim::voice_set_source(0, nullptr);
        sim::voice_set_sink(0, nullptr);
        // The audio manager stops before the RTP manager is destroyed, because its devices reach
        // RTP through the pointer to it.
        AudioManager::instance()->Shutdown();
        rtp_->Shutdown();
        rtp_.reset();
        install_audio_devices(nullptr);
        install_audio_hardware(nullptr);
        install_dsp_path_control(nullptr);
        // The cast gives the null pointer a type, so that the call picks the intended overload of
        // install.
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        rtp_ports::install_listener_classifier(nullptr);
        Dsp_Test::TearDown();
    }

    // Starts the RTP manager with the slot of line 1; the phone's RTP port.
    uint16_t open_slot()
    {
        rtp_->Start();
        // The tests rely on the first session getting slot 0, which start_call and GetMediaPort
        // then use as a fixed number.
        EXPECT_EQ(rtp_->CreateSession(&line_), 0);
        return rtp_->GetMediaPort(0, false);
    }
    // Points slot 0 at the far end's RTP port and connects the call both ways.
    void start_call(uint16_t far_port)
    {
        const sockaddr_in far = UdpPeer::address(far_port);
        rtp_->SetDestination(0, &far, 0, 100, 0x1234, 0, 0, nullptr, nullptr, 101, 0);
        AudioManager* am = AudioManager::instance();
        EXPECT_EQ(am->Initialize(), 0);
        am->AnalogCodecSelect(0);
        // The lock is held over both Connect calls and released at the end of the function, so the
        // two directions are set up as one change.
        AudioManager::ChangeLock guard(am);
        am->ConnectRtpToAnalog(0);
        am->ConnectAnalogToRtp(0);
    }
    // The dominant frequency of the last second the speaker played (the call ended first).
    double speaker_tone()
    {
        // Stopping the manager and removing the sink come before reading, so the file no longer
        // grows under the reader. The call is over afterwards, which makes this the last step of a
        // test.
        AudioManager::instance()->Shutdown();
        sim::voice_set_sink(0, nullptr);
        std::vector<double> played = read_pcm_wav(speaker_);
        EXPECT_GT(played.size(), 8000u) << "frames read from RTP: " << devices_.rtp_frames;
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value. Without this return, end() - 8000 would lie before the start of the data.
        if (played.size() < 8000)
            return 0;
        // 8000 samples are one second at 8 kHz. Taking the last ones leaves out the start of the
        // call.
        played.erase(played.begin(), played.end() - 8000);
        return dominant(played, {400, 500, 800, 1000, 1200, 2000});
    }
    // Waits until the speaker file holds that many bytes, at most timeout_ms.
    bool wait_speaker_bytes(long bytes, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            struct stat st;
            // A file that does not exist yet counts as too short, and the wait goes on in steps of
            // 50 ms.
            if (::stat(speaker_.c_str(), &st) == 0 && st.st_size >= bytes)
                return true;
            ::poll(nullptr, 0, 50);
        }
        return false;
    }
    std::vector<std::string> list_folder()
    {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list. The entries "." and ".." are
        // included otherwise.
        if (DIR* d = ::opendir(folder_.path().c_str())) {
            while (dirent* e = ::readdir(d))
                names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    RtpTestAddress address_;
    std::unique_ptr<KX::KoRTPManager> rtp_;
    std::string speaker_;
    Listener line_;
    E2eDevices devices_ {nullptr};
    DspHardware hardware_;
};

TEST_F(AudioPathE2eTest, MicrophoneToneReachesThePeerAndThePeersToneTheSpeaker)
{
    UdpPeer peer;
    const uint16_t phone_port = open_slot();
    start_call(peer.port());

    // The peer answers every packet of the phone with 20 ms of a 400 Hz tone.
    std::vector<uint8_t> heard;
    // The phase runs on from packet to packet; restarting it for each one could put a jump into
    // the tone at the packet border.
    double phase = 0;
    uint16_t seq = 1;
    uint32_t ts = 0;
    // Only packets that pass the check below are counted, so other traffic does not shorten the
    // sample.
    for (int packets = 0; packets < 100;) {
        const std::vector<uint8_t> p = peer.receive(3000);
        ASSERT_FALSE(p.empty()) << "no RTP from the phone after " << packets << " packets";
        // 172 bytes are a 12-byte RTP header and 160 u-law samples. The mask removes the marker
        // bit, leaving payload type 0, PCMU.
        if (p.size() != 172 || (p[1] & 0x7F) != 0)
            continue;
        ++packets;
        // Ten packets are left for the call to settle; the other 90 give 14400 samples, or 1.8
        // seconds.
        if (packets > 10)
            heard.insert(heard.end(), p.begin() + 12, p.end());
        std::vector<uint8_t> payload;
        for (int i = 0; i < 160; ++i) {
            payload.push_back(linear2ulaw(int(8000 * std::sin(phase))));
            // 400 Hz at 8 kHz is 20 samples per period, so a packet holds 8 whole periods.
            phase += 2 * M_PI * 400 / 8000;
        }
        // Sending one packet for each one received paces the peer by the phone's clock, without a
        // timer of its own. The timestamp then advances by the 160 samples sent.
        peer.send_to(phone_port, rtp_packet(0, seq++, ts, 0xBEEF, payload));
        ts += 160;
    }
    EXPECT_EQ(dominant(decode_ulaw(heard), {400, 500, 800, 1000, 1200, 2000}), 1000);

    EXPECT_EQ(speaker_tone(), 400);
}

TEST_F(AudioPathE2eTest, BaresipHearsTheMicrophoneAndIsHeardOnTheSpeaker)
{
    ASSERT_EQ(::access("/usr/bin/baresip", X_OK), 0) << "baresip is not installed";
    MiniUas uas(port_of(B + 26));
    const uint16_t sip_port = port_of(B + 27);
    {
        // The block closes both streams and so writes the files out before baresip is started.
        std::ofstream config(folder_.path() + "/config");
        config << "poll_method poll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << sip_port << "\n"
               << "audio_source ausine,400\nausrc_srate 48000\nausrc_channels 2\naudio_player aubridge,nil\n"
               << "audio_alert aubridge,nil\nsnd_path " << folder_.path() << "\n"
               << "rtp_ports " << B + 28 << "-" << B + 31 << "\n"
               << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\nmodule aubridge.so\n"
               << "module sndfile.so\nmodule menu.so\nmodule account.so\n";
        std::ofstream accounts(folder_.path() + "/accounts");
        // PCMU as the sole codec makes baresip use u-law like the phone, and regint=0 keeps it
        // from registering.
        accounts << "<sip:kx7e2e@127.0.0.1>;regint=0;audio_codecs=PCMU\n";
    }
    // The phone's port must be known before the call is answered, because the answer passes it to
    // baresip.
    const uint16_t phone_port = open_slot();
    const std::string log = folder_.path() + "/baresip.log";
    const pid_t pid = spawn_baresip(folder_.path(), uas.port(), log);
    ASSERT_GT(pid, 0);
    const uint16_t baresip_rtp = uas.answer(phone_port, 15000);
    // Stays false when the call is not set up. The size awaited below is 32044 bytes: two seconds
    // of 16-bit samples at 8 kHz are 2 * 16000, plus 44 for the WAV header.
    bool played = false;
    if (baresip_rtp != 0) {
        start_call(baresip_rtp);
        // Two seconds of call, counted in frames the speaker received.
        played = wait_speaker_bytes(2 * 16000 + 44, 10000);
    }
    // The process group is ended before the first check on the call, so that a failing ASSERT does
    // not leave baresip running, and before its log and sound files are read.
    test_peers::end_group(pid, SIGTERM, 2000);
    std::ifstream baresip_log(log);
    const std::string log_text((std::istreambuf_iterator<char>(baresip_log)), std::istreambuf_iterator<char>());
    ASSERT_NE(baresip_rtp, 0) << log_text;
    ASSERT_TRUE(played) << log_text;
    EXPECT_EQ(speaker_tone(), 400);
    // What baresip decoded from the phone's RTP, as its sound-file module dumped it.
    std::string decoded;
    // The suffix has 8 characters, and the name must be longer than that. If several files match,
    // the one listed last is used.
    for (const std::string& name : list_folder())
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0)
            decoded = folder_.path() + "/" + name;
    ASSERT_FALSE(decoded.empty()) << log_text;
    double rate = 8000;
    std::vector<double> heard = read_pcm_wav(decoded, &rate);
    ASSERT_GT(heard.size(), size_t(rate)) << decoded;
    // The first quarter is dropped to leave out the beginning of the call.
    heard.erase(heard.begin(), heard.begin() + long(heard.size() / 4));
    EXPECT_EQ(dominant(heard, {400, 500, 800, 1000, 1200, 2000}, rate), 1000);
}

}  // namespace
