// Diagnostics of the analog path: the level sweep over the codec volumes and playing a test tone file.
#pragma once

// What the sweep needs of the audio manager and the hardware object, installed by their owners.
class AudioTestPort {
public:
    virtual ~AudioTestPort() { }
    // Audio manager: connect a source port to a destination port; play a tone once on a destination.
    virtual void Connect(int source_type, int source_index, int destination_type, int destination_index) = 0;
    virtual void PlayOnce(int destination_type, int destination_index, int tone) = 0;
    // Hardware: the selected analog codec and setting its volume (0..20).
    virtual int GetCodec() = 0;
    virtual void CodecVolume(int codec, int volume) = 0;
    // Milliseconds of a monotonic clock.
    virtual unsigned NowMs();
};

// Installs the port (null removes it); the sweep and the test tone do nothing without one.
void install_audio_test_port(AudioTestPort* port);

void start_volume_sweep();
// One step; call it periodically (it acts at most every 4500 ms).
void VolumeSweepStep();
void PlayTestTone(const char* file_name, int gain);
