// Level sweep (a 440 Hz test tone reported at each codec volume) and test tone playback.
#include "audio/level_sweep.h"

#include <atomic>
#include <cstdio>

#include "audio/tone_generator.h"
#include "audio/wav_recorder.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_time.h"

namespace {

// Runs a falling volume sweep and plays test tones through one installed port, held here.
// start_volume_sweep puts the sweep's state into the WavRecorder singleton, and VolumeSweepStep
// advances it on each periodic call that comes late enough.
std::atomic<AudioTestPort*> test_port {nullptr};

}  // namespace

unsigned AudioTestPort::NowMs() { return now_ms(); }

void install_audio_test_port(AudioTestPort* port) { test_port.store(port); }

void start_volume_sweep()
{
    AudioTestPort* port = test_port.load();
    if (!port)
        return;
    HXL_Singleton<ToneGenerator>::instance()->SetTestToneFrequency(440);
    port->Connect(9, TONE_TEST, 0, 0);
    port->CodecVolume(port->GetCodec(), 0);
    WavRecorder* recorder = HXL_Singleton<WavRecorder>::instance();
    recorder->sweep_time = port->NowMs();
    recorder->sweep_step = 21;
    recorder->sweep_active = true;
}

void VolumeSweepStep()
{
    AudioTestPort* port = test_port.load();
    WavRecorder* recorder = HXL_Singleton<WavRecorder>::instance();
    if (!port || !recorder->sweep_active)
        return;
    const unsigned now = port->NowMs();
    // The unsigned difference stays right when the millisecond counter wraps.
    if (now - recorder->sweep_time < 4500)
        return;
    recorder->sweep_time = now;
    // Step 21 is the opening interval, before any volume of the sweep is set; it reports channel
    // 1, and the later steps report channel 0.
    if (recorder->sweep_step == 21)
        recorder->channels[1].Report("Codec Tx", 1);
    else
        recorder->channels[0].Report("Rx", 1);
    // Each interval's report comes before the next volume is set. 21 becomes 20, the first volume;
    // after the report for volume 0 the step becomes -1 and the sweep ends.
    if (--recorder->sweep_step >= 0) {
        port->CodecVolume(port->GetCodec(), recorder->sweep_step);
        std::fprintf(wav_recorder_output(), "Volume %3d ", recorder->sweep_step);
    } else {
        recorder->sweep_active = false;
    }
}

void PlayTestTone(const char* file_name, int gain)
{
    ToneGenerator* generator = HXL_Singleton<ToneGenerator>::instance();
    generator->SetTestToneFile(file_name);
    generator->SetToneGain(TONE_TEST, gain);
    AudioTestPort* port = test_port.load();
    if (port)
        port->PlayOnce(0, 0, TONE_TEST);
}
