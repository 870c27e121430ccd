// The phone's audio manager: connection codecs, the switching thread that applies them to the DSP, port bindings.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/audio_manager.h"
#include "runtime/kx_thread.h"
#include "runtime/timer.h"

// The DSP path switches and microphone flag as the audio manager and the pump use them; the default goes to
// the phone's DSP manager (QelIncaDspMgr), tests install their own.
class DspPathControl {
public:
    virtual ~DspPathControl() = default;
    // Voice channel 0 or 1; a switch already in the asked state sends nothing.
    virtual void SetEncoderPath(int ch, bool on) = 0;
    virtual void SetDecoderPath(int ch, bool on) = 0;
    virtual void SetCrossPath(int ch, bool on) = 0;
    // The microphone of a mode (4: the current one) and a path switch (0, 1 encoder; 2, 3 decoder).
    virtual bool mic_on(int mode) = 0;
    virtual bool GetPathState(int index) = 0;
};
void install_dsp_path_control(DspPathControl* control);
DspPathControl* dsp_path_control();

// The packet pump and the RTP manager as the phone's audio manager uses them; the default goes to TAudio
// and KX::RTPManager::instance(), tests install their own.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    virtual void StartPump() = 0;
    virtual void StopPump() = 0;
    virtual int SetEncoder(int ch, int type) = 0;
    virtual int SetDecoder(int ch, int type) = 0;
    virtual int GetEncoderType(int ch) = 0;
    virtual int GetDecoderType(int ch) = 0;
    virtual int Read(uint8_t* buffer, uint8_t* header, int ch) = 0;
    virtual bool Write(const uint8_t* buffer, int length, const uint8_t* header, int ch) = 0;
    virtual int RtpRead(int id, uint8_t* buffer, int size, uint8_t* header) = 0;
    virtual int RtpWrite(int id, const uint8_t* data, int length, const uint8_t* header) = 0;
    // The receive payload type of the channel's session, -1 without one.
    virtual int RtpPayloadType(int id) = 0;
    // Runs the pump's frame clock while the manager has connections, voice channel 1 with it only while
    // the mixer channel carries one (TAudio::SetFrameClock).
    virtual void SetFrameClock(bool /*running*/, bool /*second_channel*/) { }
};
// The voice channels through the audio pump (TAudio) over the phone's DSP, with its frame clock; the
// RTP side is left to the derived class.
class PumpAudioDevices : public AudioDevices {
public:
    void StartPump() override;
    void StopPump() override;
    int SetEncoder(int ch, int type) override;
    int SetDecoder(int ch, int type) override;
    int GetEncoderType(int ch) override;
    int GetDecoderType(int ch) override;
    int Read(uint8_t* buffer, uint8_t* header, int ch) override;
    bool Write(const uint8_t* buffer, int length, const uint8_t* header, int ch) override;
    void SetFrameClock(bool running, bool second_channel) override;
};
void install_audio_devices(AudioDevices* devices);
AudioDevices* audio_devices();

// RTP payload type to DSP coder type: 0 and -1 give 3, 8 gives 2, 18 gives 4, any other -1.
int payload_to_coder_type(int payload);

// The phone's AudioManager. Connection changes only record the codec each connection needs; the switching
// thread applies the difference to the voice channels, the microphone, the analog path and the DSP path
// switches, and its timer runs the delayed ones 80 ms later.
class QelAudioManager : public AudioManager {
public:
    enum { TABLE_SIZE = AP_TOTAL * AP_TOTAL };
    static int IDX(int src, int dst) { return src * AP_TOTAL + dst; }

    // One changed connection and its new codec type.
    struct CodecPair {
        int src;
        int dst;
        int codec;
    };

    QelAudioManager();
    ~QelAudioManager() override;

    int Initialize() override;
    void Shutdown() override;
    void Sync() override;
    KX::String PrintConnections() override;
    void AnalogCodecSelect(int codec) override;
    void SetAnalogCodec(int codec) override;
    void RestoreVolumesWhenIdle() override;
    void begin_change() override;
    bool end_change() override;
    void notify_connect(int dst, int dst_arg, int new_src, int new_arg, int old_src, int old_arg) override;
    void notify_payload_change(int port_type, int index) override;
    int GetConnectionCodec(int src, int dst) override;
    void ReadPort(int port) override;
    void WritePort(int port) override;

    // The memory port's record buffer, read back by the audio tests.
    KX::RingBuffer<char>* test_buffer() { return &record_; }
    bool conference() const { return conference_; }
    bool running() const { return running_; }
    int current_analog_codec() const { return cur_analog_codec_; }
    int8_t applied_codec(int src, int dst) const { return cur_codecs_[IDX(src, dst)]; }
    int8_t requested_codec(int src, int dst) const { return new_codecs_[IDX(src, dst)]; }

    // A change waits for the switching thread (read with the monitor held).
    bool Pending() const { return need_switch_; }

    // The delay of the analog path 3 (ringer) and of the volume restore.
    static unsigned delay_ms;
    // How long after its time a timed replacement ends by its deadline when the frames have not ended it.
    static unsigned timed_end_grace_ms;

protected:
    bool switch_pending() override { return need_switch_; }
    void arm_timed_end(int p, uint32_t number, int time_ms) override;

private:
    void fill_tables();
    void bind_ports();
    int negotiate_connection_codec(int src, int dst);
    void switch_thread();
    void do_switch();
    void do_norm_switch(const std::vector<CodecPair>& changes);
    void do_conf_switch(const std::vector<CodecPair>& changes);
    void log_changes(const char* title, const std::vector<CodecPair>& changes);
    void select_connection_codec(const CodecPair& pair);
    int feeds(int src) const;
    void set_path_switches();
    void apply_analog_codec();
    void on_idle();
    KX::String change_line(const CodecPair& pair) const;

    // Port callbacks; the context is the manager.
    static int analog_read(void* self, int id, uint8_t* buffer, int capacity, uint8_t* header);
    static bool analog_write(void* self, int id, const uint8_t* data, int length, const uint8_t* header);
    static int mixer_read(void* self, int id, uint8_t* buffer, int capacity, uint8_t* header);
    static bool mixer_write(void* self, int id, const uint8_t* data, int length, const uint8_t* header);
    static void mixer_format(void* self, int id, audio_format_t* format, int port);
    static int rtp_read(void* self, int id, uint8_t* buffer, int capacity, uint8_t* header);
    static bool rtp_write(void* self, int id, const uint8_t* data, int length, const uint8_t* header);
    static void rtp_format(void* self, int id, audio_format_t* format, int port);
    static int mem_read(void* self, int id, uint8_t* buffer, int capacity, uint8_t* header);
    static bool mem_write(void* self, int id, const uint8_t* data, int length, const uint8_t* header);
    static void fixed_format(void* self, int id, audio_format_t* format, int port);
    static int null_read(void* self, int id, uint8_t* buffer, int capacity, uint8_t* header);
    static bool null_write(void* self, int id, const uint8_t* data, int length, const uint8_t* header);

    int8_t cur_codecs_[TABLE_SIZE] = {};
    int8_t new_codecs_[TABLE_SIZE] = {};
    int change_level_ = 0;
    bool running_ = false;
    KX::Thread_Adaptor<QelAudioManager>* switch_thread_;
    KX::Timer timer_;
    bool need_switch_ = false;
    bool frame_clock_ = false;  // the pump's frame clock runs (switching thread)
    bool second_clock_ = false;  // voice channel 1 runs with it (switching thread)
    std::atomic<bool> conference_ {false};
    // The connections a switch changes (switching thread); room for the whole table is taken once.
    std::vector<CodecPair> changes_;
    int cur_analog_codec_ = -1;
    int new_analog_codec_ = -1;
    [[maybe_unused]] bool timer_started_ = false;
};
