// The audio self tests: record and replay, and the loudspeaker-to-microphone return level.
#include "diag/audio_tests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "audio/audio_manager.h"
#include "audio/audio_port.h"
#include "audio/g711.h"
#include "audio/qel_audio_manager.h"
#include "audio/ring_buffer.h"
#include "board/board_ports.h"
#include "board/hardware.h"
#include "diag/audio_return.h"
#include "runtime/kx_locale.h"
#include "runtime/kx_time.h"
#include "ui/ui_window.h"

namespace {

constexpr int kRecordBytes = 80000;  // ten seconds
constexpr int kToneBytes = 24000;  // three seconds
constexpr int kMeasureBytes = 8000;  // the measurement's one second of tone
constexpr char kMark = '\x8C';
constexpr int kVolumes[4] = {5, 10, 15, 20};
constexpr int kHandset = 0;
constexpr int kBase = 2;
// Time past a feed's end after which bytes still in the playback ring will not be played any more.
constexpr unsigned kFeedMarginMs = 500;

// Shared by both tests and every pass; only the test thread uses them.
uint8_t record_buffer[kRecordBytes];
uint8_t tone_buffer[kToneBytes];

AudioTestPort default_port;
std::atomic<AudioTestPort*> installed {nullptr};

AudioTestPort* port() { return GetAudioTestPort(); }

// Waits on a ring's monitor for up to ms (nobody may be told; the wait is then the pacing).
void wait_on(KX::RingBuffer<char>* ring, unsigned ms)
{
    KX::MonitorLock lock(*ring);
    lock.wait(ms);
}

// Plays `size` bytes through the playback ring while the analog port is fed for feed_ms: writes what
// fits, waits wait_ms when the ring is full, until all is written and the ring has drained. `pass` runs
// at every turn with the bytes played so far and answers true to stop (the result is then true).
// Bytes the feed's end left in the ring are dropped once its time is over, so the loop always ends.
bool play(const uint8_t* data, int size, int feed_ms, unsigned wait_ms, const std::function<bool(int)>& pass)
{
    KX::RingBuffer<char>* ring = port()->playbackRing();
    ring->clear();
    port()->feedAnalog(feed_ms);
    const unsigned start = now_ms();
    int played = 0;
    for (;;) {
        if (pass(played))
            return true;
        if (played >= size && ring->content() == 0)
            return false;
        if (played >= size && now_ms() - start > unsigned(feed_ms) + kFeedMarginMs) {
            ring->clear();
            return false;
        }
        const int n = std::min(ring->free_space(), size - played);
        if (n == 0) {
            wait_on(ring, wait_ms);
            continue;
        }
        ring->write(reinterpret_cast<const char*>(data + played), n);
        played += n;
    }
}

}  // namespace

KX::RingBuffer<char>* AudioTestPort::recordRing()
{
    return static_cast<QelAudioManager*>(AudioManager::instance())->test_buffer();
}

KX::RingBuffer<char>* AudioTestPort::playbackRing() { return AudioManager::instance()->GetRingBuffer(); }

void AudioTestPort::connectRecording() { AudioManager::instance()->Connect(AP_ANALOG, 0, AP_MEM, 0); }

void AudioTestPort::disconnectRecording() { AudioManager::instance()->DiscDst(AP_MEM, 0); }

void AudioTestPort::feedAnalog(int ms) { AudioManager::instance()->ReplaceSrcByDst(AP_ANALOG, 0, AP_MEM, 0, ms); }

int AudioTestPort::getCodec() { return TAbstractHardware::instance()->GetCodec(); }

void AudioTestPort::codecSelect(int codec) { TAbstractHardware::instance()->CodecSelect(codec); }

int AudioTestPort::getCodecVolume() { return TAbstractHardware::instance()->GetCodecVolume(); }

void AudioTestPort::codecVolume(int codec, int volume) { TAbstractHardware::instance()->CodecVolume(codec, volume); }

void AudioTestPort::beep(unsigned ms) { KX::beep(ms); }

void AudioTestPort::sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool AudioTestPort::pause(KX::SelfTestUI* ui, unsigned ms) { return ui->waitForStopRequest(int(ms)); }

void SetAudioTestPort(AudioTestPort* p) { installed.store(p); }

AudioTestPort* GetAudioTestPort()
{
    AudioTestPort* p = installed.load();
    return p ? p : &default_port;
}

void double_beep()
{
    port()->beep(200);
    port()->sleep(100);
    port()->beep(200);
}

bool audio_record_replay(KX::SelfTestUI* ui)
{
    if (port()->pause(ui, 2000) || ui->stopRequested())
        return true;
    double_beep();

    KX::RingBuffer<char>* record = port()->recordRing();
    port()->connectRecording();
    record->clear();
    int recorded = 0;
    while (recorded < kRecordBytes) {
        wait_on(record, 100);
        if (ui->stopRequested()) {
            port()->disconnectRecording();
            return true;
        }
        const int n = record->Read(reinterpret_cast<char*>(record_buffer + recorded), kRecordBytes - recorded);
        ui->print(recorded * 16 / kRecordBytes, 1, "%c", kMark);
        recorded += n;
    }
    port()->disconnectRecording();
    double_beep();
    ui->clear(1);
    if (port()->pause(ui, 1000) || ui->stopRequested())
        return true;

    generate_sweep_tone(tone_buffer, 300, 3000, kToneBytes, 0, LAW_ULAW);
    ui->clear(2);
    auto progress = [ui](const int total) {
        return [ui, total](int played) {
            if (ui->stopRequested())
                return true;
            if (played > 0)
                ui->print(std::min(played, total - 1) * 16 / total, 1, "%c", kMark);
            return false;
        };
    };
    if (play(tone_buffer, kToneBytes, 3000, 100, progress(kToneBytes)))
        return true;

    ui->clear(1);
    ui->print(0, 2, "%s", KX::i18n("Replaying sound ").c_str());
    if (play(record_buffer, kRecordBytes, 10000, 100, progress(kRecordBytes)))
        return true;
    ui->clear(1);
    return ui->stopRequested();
}

void audio_test_run(KX::SelfTestUI* ui)
{
    const int codec = port()->getCodec();
    ui->clear(0);
    ui->print(0, 0, "%s", KX::i18n("Test | Audio").c_str());
    ui->print(0, 2, "%s", KX::i18n("Speak to handset").c_str());
    port()->codecSelect(kHandset);
    if (audio_record_replay(ui))
        return;
    port()->pause(ui, 500);  // a stop here ends the base pass at its first check
    ui->print(0, 2, "%s", KX::i18n("Speak to base").c_str());
    port()->codecSelect(kBase);
    audio_record_replay(ui);
    port()->codecSelect(codec);
}

float audio_return_measure()
{
    GenerateTone(tone_buffer, 440, kMeasureBytes, 0, LAW_ULAW, 0);
    KX::RingBuffer<char>* record = port()->recordRing();
    port()->connectRecording();
    record->clear();
    port()->playbackRing()->clear();
    int recorded = 0;
    play(tone_buffer, kMeasureBytes, 1000, 10, [&](int) {
        const int n = record->Read(reinterpret_cast<char*>(record_buffer + recorded), kRecordBytes - recorded);
        recorded += n;
        return false;
    });
    port()->disconnectRecording();
    return audio_return_level(record_buffer, recorded);
}

void audio_return_test_run(KX::SelfTestUI* ui)
{
    ui->clear(0);
    ui->print(0, 0, "%s", KX::i18n("Audio return").c_str());
    GenerateTone(tone_buffer, 440, kMeasureBytes, 0, LAW_ULAW, 0);
    const int codec = port()->getCodec();
    port()->codecSelect(kBase);
    const int volume = port()->getCodecVolume();
    for (int k = 0; k < 4; ++k) {
        port()->codecVolume(kBase, kVolumes[k]);
        const float level = audio_return_measure();
        ui->print((k / 2) * 8, (k % 2) + 1, "%4.1f", double(level));
    }
    port()->codecVolume(kBase, volume);
    // Escape, Enter and Menu stop the test; the frame also asks for a stop from outside.
    for (;;) {
        const int key = ui->getKey(500);
        if (key == 27 || key == 13 || key == 274 || ui->stopRequested())
            break;
    }
    port()->codecSelect(codec);
}
