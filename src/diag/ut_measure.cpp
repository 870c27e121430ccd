// Test-tone generator and detector, and the multi-frequency level meter.
#include "diag/ut_measure.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/g711.h"
#include "audio/tone_analyser.h"
#include "diag/utm_link.h"

namespace {

constexpr int kToneCount = 11;
constexpr int kToneHz[kToneCount] = {509, 609, 709, 1109, 1309, 1609, 1709, 1909, 2309, 2509, 1400};
constexpr int kReportMax = 100;

void analyse_ulaw(ToneAnalyser* analyser, const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        analyser->AddSample(law2linear(bytes[i], LAW_ULAW));
}

}  // namespace

int ut_level(int value)
{
    if (value >= 0)
        return value;
    return static_cast<int>(std::pow(10.0, value / 10.0) * 1200000.0);
}

int ut_tone_frequency(int tone) { return tone >= 1 && tone <= kToneCount ? kToneHz[tone - 1] : 0; }

UtToneDetector::UtToneDetector(int window)
    : analyser_(std::make_unique<ToneAnalyser>(kToneCount, window, kToneHz))
{
    SetLevels(-10, 1, 1);
}

UtToneDetector::~UtToneDetector() = default;

void UtToneDetector::SetLevels(int threshold, int tone_frames, int silence_frames)
{
    if (threshold != 0)
        threshold_ = ut_level(threshold);
    if (tone_frames != 0)
        tone_frames_ = tone_frames;
    if (silence_frames != 0)
        silence_frames_ = silence_frames;
    analyser_->Reset();
}

void UtToneDetector::SelectTone(int n)
{
    generator_position_ = 0;
    generator_frequency_ = ut_tone_frequency(n);
}

void UtToneDetector::Generate(uint8_t* buffer, int count)
{
    if (generator_frequency_ == 0)
        memset(buffer, 0, static_cast<size_t>(count));
    else
        GenerateTone(buffer, generator_frequency_, count, 0, LAW_ULAW, generator_position_);
    generator_position_ += count;
}

void UtToneDetector::Analyse(const uint8_t* bytes, int count) { analyse_ulaw(analyser_.get(), bytes, count); }

void UtToneDetector::ReportLine(const int32_t* L, int ratio, int32_t m, int32_t s, char* text, size_t size)
{
    const int32_t energy = L[kToneCount];
    snprintf(text, size, "=== [%5d %5d %5d %5d] %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d (%5d))", energy, ratio, m,
        s, L[0], L[1], L[2], L[3], L[4], L[5], L[6], L[7], L[8], L[9], L[10], energy);
}

int UtToneDetector::RawDecision(const int32_t* L, int threshold, bool report)
{
    const int32_t energy = L[kToneCount];
    int raw = 0;
    if (energy >= threshold) {
        int top = 0;
        for (int i = 1; i < kToneCount; ++i)
            if (L[i] >= L[top])
                top = i;
        const int32_t m = L[top];
        int32_t s = INT32_MIN;
        for (int i = 0; i < kToneCount; ++i)
            if (i != top && L[i] > s)
                s = L[i];
        const int64_t limit = static_cast<int64_t>(s) * 10 + 5000;
        if (report && utm_link_active()) {
            const int ratio = limit != 0 ? static_cast<int>(static_cast<int64_t>(m) * 1000 / limit) : 0;
            char text[256];
            ReportLine(L, ratio, m, s, text, sizeof text);
            UTLog(53, "%s", text);
        }
        if (limit != 0 && m > limit)
            raw = top + 1;
    }
    return raw;
}

int UtToneDetector::Decide(int threshold, bool report)
{
    if (threshold != 0)
        threshold_ = ut_level(threshold);
    const int raw = RawDecision(analyser_->GetLevels(), threshold_, report);
    run_length_ = raw == last_decision_ ? run_length_ + 1 : 1;
    last_decision_ = raw;
    if (raw != accepted_ && run_length_ >= (raw == 0 ? silence_frames_ : tone_frames_))
        accepted_ = raw;
    return accepted_;
}

UtLevelMeter::UtLevelMeter(int window)
    : window_(window)
{
}

UtLevelMeter::~UtLevelMeter() = default;

void UtLevelMeter::Configure(int count, const int* frequencies, int threshold, bool report)
{
    analyser_.reset();
    if (count != 0) {
        analyser_ = std::make_unique<ToneAnalyser>(count > 0 ? count : 0, window_, frequencies);
        threshold_ = threshold;
        analyser_->Reset();
    }
    count_ = count;
    report_ = report;
}

void UtLevelMeter::Analyse(const uint8_t* bytes, int count)
{
    if (analyser_)
        analyse_ulaw(analyser_.get(), bytes, count);
}

const int32_t* UtLevelMeter::Levels() { return analyser_ ? analyser_->GetLevels() : nullptr; }

void UtLevelMeter::ReportText(const int32_t* levels, int entries, char* text, int size)
{
    int used = 0;
    text[0] = '\0';
    for (int i = 0; i < entries; ++i) {
        char entry[16];
        const int n = snprintf(entry, sizeof entry, " %5d", levels[i]);
        if (used + n > kReportMax || used + n >= size)
            break;
        memcpy(text + used, entry, static_cast<size_t>(n) + 1);
        used += n;
    }
}

int UtLevelMeter::Decide()
{
    const int32_t* L = Levels();
    if (!L)
        return 0;
    int mask = 0;
    if (count_ < 0) {
        mask = threshold_ < L[0] ? 1 : 0;
    } else {
        for (int i = 0; i < count_; ++i)
            mask = mask * 2 + (threshold_ < L[i] ? 1 : 0);
    }
    if (report_) {
        char text[kReportMax + 1];
        ReportText(L, count_ < 0 ? 1 : count_ + 1, text, sizeof text);
        if (utm_link_active())
            UTLog(53, "%s", text);
    }
    return mask;
}
