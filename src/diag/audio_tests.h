// The audio self tests of the test screens: record and replay through handset and base, and the
// loudspeaker-to-microphone return level at four volumes.
#pragma once

namespace KX {
class SelfTestUI;
template <class T> class RingBuffer;
}  // namespace KX

// The audio path as the tests use it: the memory port's two rings, the analog port's connections to
// it, the codecs, the feedback tone and the tests' pauses. The defaults reach the audio manager, the
// board's hardware object and the UI's beep.
class AudioTestPort {
public:
    virtual ~AudioTestPort() = default;
    // The ring the analog port records into, and the ring the analog port plays from while fed.
    virtual KX::RingBuffer<char>* recordRing();
    virtual KX::RingBuffer<char>* playbackRing();
    // The analog port as source of the memory port (recording), and its end.
    virtual void connectRecording();
    virtual void disconnectRecording();
    // The analog port's output fed from the memory port for ms.
    virtual void feedAnalog(int ms);
    virtual int getCodec();
    virtual void codecSelect(int codec);
    // The volume of the selected codec.
    virtual int getCodecVolume();
    virtual void codecVolume(int codec, int volume);
    virtual void beep(unsigned ms);
    virtual void sleep(unsigned ms);
    // A step's pause of ms that a stop request on the test display ends early; true when stopped.
    virtual bool pause(KX::SelfTestUI* ui, unsigned ms);
};

// Installs the port (null: the defaults); the caller keeps it alive while installed.
void SetAudioTestPort(AudioTestPort* port);
AudioTestPort* GetAudioTestPort();

// The audio test: a record-sweep-replay pass on the handset, then (unless stopped) one on the base.
void audio_test_run(KX::SelfTestUI* ui);
// One pass: 10 s recorded, a 300-3000 Hz sweep, the recording replayed; true when a stop was asked.
bool audio_record_replay(KX::SelfTestUI* ui);
// Feedback tone 200 ms, pause 100 ms, feedback tone 200 ms.
void double_beep();
// The audio return test: the level at base volumes 5, 10, 15 and 20, shown until a stop key.
void audio_return_test_run(KX::SelfTestUI* ui);
// Plays one second of 440 Hz while recording; the level of what came back in dB (0.0 when the
// recording is too short or constant).
float audio_return_measure();
