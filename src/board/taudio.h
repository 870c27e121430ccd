// The audio packet pump TAudio: reads the DSP voice channels as packets come and runs one audio frame per packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"
#include "runtime/log.h"
#include "runtime/readiness_set.h"

// Trace channel "audio": enabled, maximum level INFO, ms time.
class AudioDebugGroup : public HXL_Debug_Group {
public:
    AudioDebugGroup()
        : HXL_Debug_Group("audio", true, HXL_DL_INFO, HXL_DF_MS_TIME)
    {
    }
};

// The DSP voice channels, the DSP path state and the audio manager as the pump reaches them; the audio
// subsystem installs it at start-up. Channels are 0 and 1.
class TAudioDsp {
public:
    virtual ~TAudioDsp() = default;
    // Payload bytes of the next encoded packet, waiting up to timeout_ms; 0 when none came.
    virtual int ReadAudioPacket(int ch, uint8_t* buffer, int capacity, int timeout_ms) = 0;
    virtual int WriteAudioPacket(int ch, const uint8_t* data, int length) = 0;
    // A descriptor that is readable while an encoded packet waits on the channel, or -1.
    virtual int VoiceFd(int ch) = 0;
    virtual int SetEncoderCodecType(int ch, int type) = 0;
    virtual int ActivateEncoder(int ch) = 0;
    // Stops the channel's encoder, its codec type kept for the next ActivateEncoder.
    virtual int StopEncoder(int /*ch*/) { return 0; }
    virtual int SetDecoderCodecType(int ch, int type) = 0;
    virtual int GetEncoderCodecType(int ch) = 0;
    virtual int GetDecoderCodecType(int ch) = 0;
    virtual int SetEncoderPacketDurationMS(int ch, int ms) = 0;
    virtual int SetSilenceCompression(int ch, bool on) = 0;
    // The microphone of a mode (4: the current one) and path switch 0..3 (encoders 0, 1, decoders 0, 1).
    virtual bool mic_on(int mode) = 0;
    virtual bool GetPathState(int index) = 0;
    // G.711 conversions of 160 bytes in place.
    virtual void ulaw_to_alaw(uint8_t* data, int length) = 0;
    virtual void alaw_to_ulaw(uint8_t* data, int length) = 0;
    // One frame of the audio manager, and whether it has no connection.
    virtual void ProcessFrame() = 0;
    virtual bool IsIdle() = 0;
};

// The audio log and the unit-test tone of the diagnostics; without them the log is off and no tone plays.
class TAudioDiag {
public:
    virtual ~TAudioDiag() = default;
    virtual bool LogEnabled() { return false; }
    virtual void PollClient() { }
    // A descriptor that is readable while an audio log client waits to be served, or -1.
    virtual int ClientFd() { return -1; }
    // The pump's wake-up, called when ClientFd may have changed (a served client left, so the next
    // waiting one can be taken); null when the pump stops.
    virtual void SetClientWake(std::function<void()> /*wake*/) { }
    virtual void LogEncoderOutput(const uint8_t*, int) { }
    virtual void LogDecoderInput(const uint8_t*, int) { }
    // The voice channel that the audio log and the unit-test tone watch.
    virtual int ToneChannel() { return 0; }
    // The unit-test tone: choose (1..11, else none), generate 160 u-law bytes, feed and detect (0 none).
    virtual void Select(int) { }
    virtual void Generate(uint8_t* buffer)
    {
        for (int i = 0; i < 160; ++i)
            buffer[i] = 0xFF;
    }
    virtual void Feed(const uint8_t*) { }
    virtual int Detect(bool) { return 0; }
    // The unit-test level meter: measures a received packet of 160 u-law bytes and reports its
    // levels, when a meter is configured.
    virtual void Measure(const uint8_t*) { }
    // The unit-test tone mode: 0 off, 1 on, 2 debug.
    virtual int ToneMode() { return 0; }
};

// The pump (a singleton): one packet slot pair per voice channel, the frame cycle, the codec settings of
// the voice channels, and the unit-test tone and mark injection and detection.
class TAudio : public HXL_Thread, public KX::KLog {
public:
    TAudio();
    ~TAudio() override;

    static TAudio* instance();
    static void install(TAudioDsp* dsp);
    static void install(TAudioDiag* diag);

    void Start();
    void Stop();
    int Read(uint8_t* buffer, uint8_t* header, int channel);
    bool Write(const uint8_t* buffer, int length, const uint8_t* header, int channel);
    int SetEncoder(int channel, int type);
    int SetDecoder(int channel, int type);
    int GetEncoderType(int channel);
    int GetDecoderType(int channel);
    int SetPacketTime(int channel, int ms);
    int SetSilenceCompression(int channel, bool on);
    // The frame clock: while the audio manager has connections, channel 0's encoder runs (with its codec
    // type, u-law when none was set) and its packets clock the frames; channel 1's encoder runs with it
    // only while the mixer channel carries a connection (second_channel), so a channel without one does
    // not deliver (nor wake the DSP side) 50 times a second. Without connections both encoders stop and
    // the pump sleeps until they run again. A channel the clock stopped reads as empty without an
    // underrun warning.
    void SetFrameClock(bool running, bool second_channel = true);
    void SendTestTone(int tone, int packets);
    void SendMark(int id, int packets);

    static int payload_to_coder_type(int payload);
    static int coder_type_to_payload(int type);
    // The 160-byte mark block of an id.
    static void MakeMark(int id, uint8_t* block);

    // One receive step (public for tests): true when channel 0 delivered a packet.
    bool Receive(int timeout_ms);
    // One pass of the thread body after channel 0 became readable: a frame for every packet waiting;
    // the frames run.
    int Pass();

protected:
    void execute() override;

private:
    struct TAudioChannel {
        uint8_t buf_[2][160] = {};
        int32_t len_[2] = {};
        bool ready_ = false;
        int32_t rd_ = 0;
        int32_t wr_ = 0;
        int32_t overflow_ = 0;
    };

    void next_test_packet(uint8_t* buffer);
    void analyse(const uint8_t* data, int channel);
    // Blocks until channel 0 has a packet or the thread is woken; false when woken.
    bool wait_for_packet();
    // What the thread waits on, kept from one frame to the next: its wake-up, the audio log's client
    // descriptor and channel 0's voice descriptor (each open as long as the port that gave it).
    KX::ReadinessSet waits_;

    TAudioChannel channel_[2];
    HXL_Mutex mutex_;
    bool started_ = false;
    int32_t mark_id_ = 0;
    int32_t test_packets_ = 0;
    int32_t last_tone_[2] = {};
    // The frame clock stopped the channel's encoder: no frame is expected from it.
    std::atomic<bool> stopped_[2] = {};
    bool second_stopped_ = false;  // the pump thread last found channel 1 stopped
};
