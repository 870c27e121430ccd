// Audio ports of the audio manager: port numbers and names, the frame callbacks and the connection records.
#pragma once

#include <cstdint>

#include "hxl/kx_string.h"
#include "runtime/log.h"

// Port numbers; a (type, index) pair names a port, the type being the first port of its family.
enum AudioPortNumber {
    AP_ANALOG = 0,
    AP_MEM = 1,
    AP_MIXER0 = 2,
    AP_MIXER1 = 3,
    AP_MIXER_ANALOG = 4,
    AP_MIXER_TONE = 5,
    AP_RTP0 = 6,
    AP_RTP1 = 7,
    AP_RTP_PAGE = 8,
    AP_TONE = 9,
    AP_DTMF = 10,
    AP_PSEUDO_DTMF = 11,
    AP_IDLE = 12,
    AP_TOTAL = 13
};

// Bytes of one 20 ms G.711 frame and of the RTP-style frame header.
constexpr int AUDIO_FRAME_BYTES = 160;
constexpr int AUDIO_HEADER_BYTES = 12;

// Frame format of a port: codec number (an RTP payload type here) and packet time in ms.
struct audio_format_t {
    int32_t codec = 0;
    int32_t ptime = 20;
};

// Port callbacks. Read places up to `capacity` bytes and returns their number; write returns true when the
// frame was taken (or may be dropped); format fills the preset frame format.
using audio_read_fn = int (*)(void* owner, int id, uint8_t* buffer, int capacity, uint8_t* header);
using audio_write_fn = bool (*)(void* owner, int id, const uint8_t* data, int length, const uint8_t* header);
using audio_format_fn = void (*)(void* owner, int id, audio_format_t* format, int port);

// type + index below the generator types, the type itself from 9 on; not checked.
int PortIndex(int type, int index);
// Whether (type, index) names a port: indexes 0..3 of type 2, 0..2 of type 6, 0 of types 0 and 1; any index
// (a tone or a digit) of types 9 to 11; 0 of type 12.
bool ValidPortPair(int type, int index);
const char* PortName(int port);
const char* ToneName(int tone);
// The port name, for TONE followed by a colon and the tone name.
KX::String PortDescription(int port, int arg);

// One connection record: which source feeds a port, with its argument and the frames written since.
struct AudioConnection {
    int32_t src = AP_IDLE;
    int32_t arg = 0;
    int32_t frames = 0;
};

// The plain part of a port that its callbacks see.
struct audio_port_t {
    int32_t port = 0;
    int32_t id = 0;
    audio_read_fn read = nullptr;
    audio_write_fn write = nullptr;
    audio_format_fn format = nullptr;
    void* context = nullptr;
};

class AudioManager;

// One of the 13 ports: its last frame, its callbacks and its current and saved connection records.
// The record operations run under the owner's change guard, Tick on the frame cycle.
class AudioPort : public audio_port_t, public KX::KLog {
public:
    explicit AudioPort(AudioManager* owner);
    ~AudioPort() override = default;
    AudioPort(const AudioPort&) = delete;
    AudioPort& operator=(const AudioPort&) = delete;

    void Register(int port, audio_read_fn read, audio_write_fn write, audio_format_fn format, int id, void* context);
    bool Read();
    int Write(const uint8_t* data, int length, const uint8_t* header);
    void GetFormat(audio_format_t* format, int port);

    int Source() const { return current_.src; }
    int Saved() const { return saved_.src; }
    const AudioConnection& Current() const { return current_; }
    const AudioConnection& SavedRecord() const { return saved_; }
    int Remaining() const { return remaining_; }
    KX::String Description() const;
    KX::String SourceDescription() const;

    const uint8_t* Frame() const { return frame_; }
    int FrameLength() const { return length_; }
    const uint8_t* Header() const { return header_; }

    void SetSource(int src, int arg);
    void SetSaved(int src, int arg);
    void ClearSaved();
    void Disconnect();
    void PlayTimed(int src, int arg, int time_ms);
    void EndPaging();
    void Tick();
    // Each timed replacement gets a new number, so a deadline set for one does not end a later one.
    uint32_t TimedNumber() const { return timed_number_; }
    // Ends the running timed replacement now, as its last frame would: the saved connection returns.
    void EndTimed();

private:
    void notify(int src, int arg);
    void end_timed();
    void set_current(int src, int arg);
    void clear_current();
    void set_saved(int src, int arg);
    void clear_saved();

    uint8_t frame_[AUDIO_FRAME_BYTES] = {};
    int32_t length_ = 0;
    uint8_t header_[AUDIO_HEADER_BYTES] = {};
    AudioConnection current_;
    AudioConnection saved_;
    int32_t remaining_ = 0;
    uint32_t timed_number_ = 0;
    AudioManager* owner_;
};
