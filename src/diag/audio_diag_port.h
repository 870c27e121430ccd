// The audio packet pump's view of the diagnostics: the audio log of the tone channel and the unit-test
// tone generator and detector.
#pragma once

#include <mutex>

#include "board/taudio.h"
#include "diag/ut_measure.h"

class ALog;
class ALogImpl;

// Gives the pump the audio log and the test tone of "ut_tone"; the program installs one with
// TAudio::install.
class DiagAudioPort : public TAudioDiag {
public:
    // Over the process's audio log (real or null, as its settings say), taken once at the first use:
    // the pump's start, by which time the configuration has been read.
    DiagAudioPort();
    explicit DiagAudioPort(ALog& log);

    bool LogEnabled() override;
    void PollClient() override;
    int ClientFd() override;
    void SetClientWake(std::function<void()> wake) override;
    // Packets read from the tone channel (what the microphone captured) and written to it (played).
    void LogEncoderOutput(const uint8_t* data, int length) override;
    void LogDecoderInput(const uint8_t* data, int length) override;
    int ToneChannel() override;
    void Select(int tone) override;
    void Generate(uint8_t* buffer) override;
    void Feed(const uint8_t* data) override;
    // The detected tone with the threshold of "ut_tone"; the report is the debug flag of mode 2.
    int Detect(bool report) override;
    // With a configured meter: its levels (" %5d" each) and then its bit mask go to the unit-test link.
    void Measure(const uint8_t* data) override;
    int ToneMode() override;

    // The RTP receive queue's records, to the log's channel 2 while the log is on.
    void LogRtp(const uint8_t* data, int length);

    // The level meter the pump owns beside the detector.
    UtLevelMeter& level_meter() { return meter_; }

private:
    ALog& log();

    std::once_flag log_once_;
    ALog* log_ = nullptr;
    ALogImpl* listening_ = nullptr;  // the log when it is the real one, which takes clients
    std::mutex mutex_;  // the generator and the detector: the pump's receive and transmit sides
    UtToneDetector detector_;
    UtLevelMeter meter_;
};
