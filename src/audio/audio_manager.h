// The audio manager: 13 ports, the connections between them, the 20 ms frame cycle and the tone settings.
#pragma once

#include <cstdint>

#include "audio/audio_port.h"
#include "audio/ring_buffer.h"
#include "hxl/kx_string.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"

class ToneList;

// The switchboard of the phone's audio. Connection changes run under ChangeLock; the audio packet pump runs
// Sync once per frame. A base class: the phone's manager (QelAudioManager) binds the ports and drives the DSP.
class AudioManager : public KX::KLog, public KX::Monitor {
public:
    AudioManager();
    ~AudioManager() override;
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    // The one manager, a QelAudioManager created on first use (owned by the object manager).
    static AudioManager* instance();

    // Scoped connection change: locks the monitor and opens a change level; closing wakes all waiters, after
    // the monitor is given up, when the change left them work.
    class ChangeLock {
    public:
        explicit ChangeLock(AudioManager* manager);
        ~ChangeLock();
        ChangeLock(const ChangeLock&) = delete;
        ChangeLock& operator=(const ChangeLock&) = delete;

    private:
        AudioManager* manager_;
    };

    virtual int Initialize();
    virtual void Shutdown() { }
    virtual void Sync();
    virtual KX::String PrintConnections();
    virtual void Calibrate();
    virtual void AnalogCodecSelect(int codec) = 0;
    virtual void SetAnalogCodec(int codec) = 0;
    virtual void RestoreVolumes();
    virtual void RestoreVolumesWhenIdle() = 0;
    virtual void begin_change() { }
    // Closes a change level; true when a waiter of the monitor has something to take up (a pending switch).
    virtual bool end_change() { return true; }
    virtual void notify_connect(int port, int id, int new_src, int new_arg, int old_src, int old_arg);
    virtual void notify_payload_change(int port_type, int index);
    virtual int GetConnectionCodec(int src, int dst);
    virtual void ReadPort(int port);
    virtual void WritePort(int port);

    // Connections; ports are (type, index) pairs. A pair that names no port is refused with a warning.
    void Connect(int src_type, int src_index, int dst_type, int dst_index);
    void DiscDst(int type, int index);
    void DiscSrc(int type, int index);
    void ReplaceSrc(int old_type, int old_index, int new_type, int new_index, int time_ms);
    void ReplaceSrcByDst(int dst_type, int dst_index, int new_type, int new_index, int time_ms);
    void PlayOnce(int dst_type, int dst_index, int tone);
    void ConnectAnalogToRtp(int ch) { Connect(AP_ANALOG, 0, AP_RTP0, ch); }
    void ConnectRtpToAnalog(int ch) { Connect(AP_RTP0, ch, AP_ANALOG, 0); }
    void DiscRtpDst(int ch) { DiscDst(AP_RTP0, ch); }
    void DiscRtp(int ch) { DiscSrc(AP_RTP0, ch); }

    bool IsConnected(int type, int index);
    bool IsConnectedTo(int src_type, int src_index, int dst_type, int dst_index);
    bool IsPagingActive() const;
    bool IsTonePlaying() const;
    bool IsIdle() const;
    bool IsAnalogFree();
    AudioConnection GetConnection(int port);
    audio_format_t GetPortFormat(int port);
    bool IsAecOn();

    void SetAecSpeaker(bool on);
    void SetAecHeadset(bool on);
    void SetAecHandset(bool on);
    void SetCountry(int country);
    bool SetRingType(int ring, int type, const unsigned char* data, int size);
    bool SetSecondCallTone(int type, const unsigned char* data, int size);
    int SetClick(int type);
    int SetHoldTone(int type);
    void GetTone(int index, ToneList& record);
    void SetTone(int index, const ToneList& record);
    bool CheckFormat(const unsigned char* data, int size);
    int GetSpecialDialToneLength();
    KX::RingBuffer<char>* GetRingBuffer() { return &playback_; }
    void OnAudioStateChange() { }

    // How long Calibrate waits for the switch of its connection, and how long it then lets the path settle.
    static unsigned calibrate_wait_ms;
    static unsigned calibrate_settle_ms;

    // Ends port p's timed replacement number `number` if it still runs (its deadline passed).
    void EndTimed(int p, uint32_t number);

protected:
    // Arranges EndTimed(p, number) time_ms from now, so a timed replacement ends by its deadline also
    // while no frame runs (the frames count it down too; the first to get there ends it).
    virtual void arm_timed_end(int /*p*/, uint32_t /*number*/, int /*time_ms*/) { }
    // Whether a connection change still waits to be applied (Calibrate waits for it, monitor held).
    virtual bool switch_pending() { return false; }
    AudioPort& port(int number) { return *ports_[number]; }
    // The mixer and the memory port's ring buffers, the restore flag and the unit-test hook of the phone's manager.
    KX::RingBuffer<char> playback_ {1600};
    KX::RingBuffer<char> record_ {1600};
    uint8_t calibrated_ = 0;
    uint8_t restore_volumes_ = 0;
    uint8_t aec_ = 0;

private:
    bool valid(int type, int index, const char* operation);
    // PlayTimed on port p, its deadline armed.
    void play_timed(int p, int src, int arg, int time_ms);
    bool paging() const { return ports_[AP_ANALOG]->Source() == AP_RTP_PAGE; }

    AudioPort* ports_[AP_TOTAL];
    uint8_t default_header_[AUDIO_HEADER_BYTES] = {};
    uint8_t tone_frame_[AUDIO_FRAME_BYTES] = {};
};

// The hardware operations the audio manager uses (TAbstractHardware), installed at start-up; without one
// they do nothing and the selected codec reads as the handset.
class AudioHardwarePort {
public:
    virtual ~AudioHardwarePort() = default;
    virtual void CodecSelect(int codec) = 0;
    virtual void CodecVolume(int codec, int volume) = 0;
    virtual int GetCodec() = 0;
    virtual void SetMicOn(bool on) = 0;
};
void install_audio_hardware(AudioHardwarePort* port);
AudioHardwarePort* audio_hardware();
