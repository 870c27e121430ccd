// Audio measurements reported to the unit-test manager: the numbered test tone and the level meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ToneAnalyser;

// A level in dB (negative) as an analyser level: int(10^(value / 10) * 1200000); positive values pass.
int ut_level(int value);
// Frequency in Hz of test tone 1..11; 0 for any other number (silence).
int ut_tone_frequency(int tone);

// Generates a numbered test tone on transmit and recognises the test tones on receive.
class UtToneDetector {
public:
    explicit UtToneDetector(int window);
    ~UtToneDetector();
    UtToneDetector(const UtToneDetector&) = delete;
    UtToneDetector& operator=(const UtToneDetector&) = delete;

    // Each non-zero argument replaces its setting (the threshold as a level); the analyser restarts.
    void SetLevels(int threshold, int tone_frames, int silence_frames);
    // Starts tone n (1..11) from its first sample; other numbers select silence.
    void SelectTone(int n);
    // Fills the u-law buffer with the next count samples of the selected tone (zero bytes for silence).
    void Generate(uint8_t* buffer, int count);
    void Analyse(const uint8_t* bytes, int count);
    // The accepted tone number after this window (0 = none); a non-zero threshold replaces the stored one.
    int Decide(int threshold, bool report);
    // The tone that 11 tone levels and the energy show (0 = none): the top level above ten times the
    // next one plus 5000, with the energy at the threshold.
    static int RawDecision(const int32_t* levels, int threshold, bool report);
    // The report of a decision: energy, M * 1000 / limit, M, S, the 11 levels and the energy again.
    static void ReportLine(const int32_t* levels, int ratio, int32_t m, int32_t s, char* text, size_t size);

private:
    int threshold_ = 0;
    int tone_frames_ = 0;
    int silence_frames_ = 0;
    int run_length_ = 0;
    int last_decision_ = 0;
    int accepted_ = 0;
    std::unique_ptr<ToneAnalyser> analyser_;
    int generator_position_ = 0;
    int generator_frequency_ = 0;
};

// Level meter over a caller-chosen set of frequencies; inactive until configured with a count.
class UtLevelMeter {
public:
    explicit UtLevelMeter(int window);
    ~UtLevelMeter();
    UtLevelMeter(const UtLevelMeter&) = delete;
    UtLevelMeter& operator=(const UtLevelMeter&) = delete;

    // Count 0 leaves the meter inactive; a negative count measures the energy alone.
    void Configure(int count, const int* frequencies, int threshold, bool report);
    bool IsActive() const { return analyser_ != nullptr; }
    int Count() const { return count_; }
    int Threshold() const { return threshold_; }
    void Analyse(const uint8_t* bytes, int count);
    // One bit per frequency above the threshold, the first frequency in the most significant bit.
    int Decide();
    // The analyser's levels (count + 1 values, the energy last); null while inactive.
    const int32_t* Levels();
    // The report text of the levels: " %5d" per entry, whole entries only, at most 100 characters.
    static void ReportText(const int32_t* levels, int entries, char* text, int size);

private:
    int window_;
    int count_ = 0;
    std::unique_ptr<ToneAnalyser> analyser_;
    int threshold_ = 0;
    bool report_ = false;
};
