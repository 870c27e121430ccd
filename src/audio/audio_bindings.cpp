// Start-up bindings of the audio manager: the pump's DSP side, the configuration's audio setters and volume
// applier, and the RTP manager's payload notification.
#include "audio/audio_bindings.h"

#include <atomic>

#include "audio/g711.h"
#include "audio/qel_audio_manager.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "board/board_ports.h"
#include "board/taudio.h"
#include "config/config_ports.h"
#include "config/parameter_access.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_media_ports.h"

namespace {

// Adapts the audio manager and the DSP manager to the small interfaces of the layers around them.
// The packet pump reaches a channel's coder through pump_dsp and drives the manager's frame
// through it; configuration and RTP calls go to the bound manager, and the hardware object's calls
// to the DSP manager. The adapters are static objects without state of their own, handed out by
// address, so the install functions allocate nothing and leave nothing to free.
IncaCoder* coder(int ch) { return HXL_Singleton<QelIncaDspMgr>::instance()->coder(ch); }

// The DSP voice channels of the phone's DSP manager, its path switches and the audio manager's frame.
class PumpDsp : public TAudioDsp {
public:
    // The channel number only selects the coder. It has to be one the DSP manager has a coder for,
    // since the call goes straight through the returned pointer.
    int ReadAudioPacket(int ch, uint8_t* buffer, int capacity, int timeout_ms) override
    {
        return coder(ch)->ReadAudioPacket(buffer, capacity, timeout_ms);
    }
    int WriteAudioPacket(int ch, const uint8_t* data, int length) override
    {
        return coder(ch)->WriteAudioPacket(data, length);
    }
    int VoiceFd(int ch) override { return coder(ch)->VoiceFd(); }
    int SetEncoderCodecType(int ch, int type) override { return coder(ch)->SetEncoderCodecType(type); }
    int ActivateEncoder(int ch) override { return coder(ch)->ActivateEncoder(); }
    int StopEncoder(int ch) override { return coder(ch)->StopEncoder(); }
    int SetDecoderCodecType(int ch, int type) override { return coder(ch)->SetDecoderCodecType(type); }
    int GetEncoderCodecType(int ch) override { return coder(ch)->GetEncoderCodecType(); }
    int GetDecoderCodecType(int ch) override { return coder(ch)->GetDecoderCodecType(); }
    int SetEncoderPacketDurationMS(int ch, int ms) override { return coder(ch)->SetEncoderPacketDurationMS(ms); }
    int SetSilenceCompression(int ch, bool on) override { return coder(ch)->SetSilenceCompression(on); }
    bool mic_on(int mode) override { return dsp_path_control()->mic_on(mode); }
    bool GetPathState(int index) override { return dsp_path_control()->GetPathState(index); }
    // Converts in place, one byte for one byte, so the length does not change and the caller's
    // original data is overwritten. A length of zero leaves the buffer alone.
    void ulaw_to_alaw(uint8_t* data, int length) override
    {
        for (int i = 0; i < length; ++i)
            data[i] = ulaw2alaw(data[i]);
    }
    void alaw_to_ulaw(uint8_t* data, int length) override
    {
        for (int i = 0; i < length; ++i)
            data[i] = alaw2ulaw(data[i]);
    }
    // The pump drives the singleton, not the manager bound below, so binding another manager
    // redirects the settings but not the frames.
    void ProcessFrame() override { AudioManager::instance()->Sync(); }
    bool IsIdle() override { return AudioManager::instance()->IsIdle(); }
};
PumpDsp pump_dsp;

// The manager that installed the bindings.
std::atomic<AudioManager*> bound_manager {nullptr};

// Loads the pointer once, so the test and the result agree even when another thread changes the
// binding in between. With nothing bound it falls back to the singleton, which is created if this
// is its first use.
AudioManager* manager()
{
    AudioManager* m = bound_manager.load();
    return m ? m : AudioManager::instance();
}

// The configuration sections' tone setters, answered by the audio manager.
class ConfigAudio : public ConfigAudioPort {
public:
    bool SetRingType(int ring, int type, const unsigned char* data, int length) override
    {
        return manager()->SetRingType(ring, type, data, length);
    }
    bool SetSecondCallTone(int type, const unsigned char* data, int length) override
    {
        return manager()->SetSecondCallTone(type, data, length);
    }
    // The manager answers with an int here; any value other than zero counts as success.
    bool SetClick(int type) override { return manager()->SetClick(type) != 0; }
    bool SetHoldTone(int type) override { return manager()->SetHoldTone(type) != 0; }
    void SetCountry(int tone_index) override { manager()->SetCountry(tone_index); }
};
ConfigAudio config_audio;

// A plain function, like payload_changed below, because these two hooks are installed as function
// pointers and cannot carry an object; the manager is looked up at the time of the call.
void restore_volumes() { manager()->RestoreVolumes(); }

void payload_changed(int port_type, int index) { manager()->notify_payload_change(port_type, index); }

// The hardware object's DSP operations, on the phone's DSP manager.
class BoardDsp : public BoardDspPort {
public:
    void Initialize() override { dsp()->Initialize(); }
    void Shutdown() override { dsp()->Shutdown(); }
    void Connect(int codec) override { dsp()->Connect(codec); }
    void SetVolume(int volume) override { dsp()->SetVolume(volume); }
    void set_mic_on(bool on, int mode) override { dsp()->set_mic_on(on, mode); }

private:
    static QelIncaDspMgr* dsp() { return HXL_Singleton<QelIncaDspMgr>::instance(); }
};
BoardDsp board_dsp;

}  // namespace

void install_board_dsp_port() { board_ports::install(&board_dsp); }

void install_audio_pump_dsp() { TAudio::install(&pump_dsp); }

void install_audio_manager_bindings(AudioManager* m)
{
    // Stored before the hooks go in, so a call that arrives through a new hook already finds this
    // manager. On removal the pointer is cleared first, and a call still coming through an old
    // hook gets the singleton.
    bound_manager.store(m);
    const bool on = m != nullptr;
    config_ports::install(on ? &config_audio : nullptr);
    install_volume_applier(on ? restore_volumes : nullptr);
    rtp_ports::install_payload_notify(on ? payload_changed : nullptr);
}
