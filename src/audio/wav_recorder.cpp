// The analog path recorder: per-second level statistics, their dBm report, and the WAV recordings.
#include "audio/wav_recorder.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/g711.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"

namespace {

std::atomic<FILE*> output {nullptr};

// The process-wide level reference of the reports: none until an "Rx"-type report sets it.
std::mutex reference_mutex;
bool reference_none = true;
int reference_level = 0;

// T[m - 256] = floor(1395.59 - 500 log10(m) + 0.5) for m = 256..511.
struct Level_Table {
    uint8_t t[256];
    Level_Table()
    {
        for (int m = 256; m < 512; ++m)
            t[m - 256] = static_cast<uint8_t>(std::floor(1395.59 - 500.0 * std::log10(m) + 0.5));
    }
};
const Level_Table level_table;

void print_tenths(FILE* out, int level)
{
    if (level >= 1)
        std::fprintf(out, "%+2d.%d ", level / 10, level % 10);
    else
        std::fprintf(out, "-%d.%d ", -level / 10, -level % 10);
}

int attenuation(uint32_t p)
{
    if (p >= 0x80000000u)
        return 65535;
    int v = -602;
    uint32_t m = p;
    while (m > 511) {
        m >>= 1;
        v += 301;
    }
    while (m < 256) {
        m <<= 1;
        v -= 301;
    }
    int r = 1100 - v + 2 * level_table.t[m - 256];
    if (r < 0)
        r = 0;
    return (r + 5) / 10;
}

}  // namespace

FILE* wav_recorder_output()
{
    FILE* out = output.load();
    return out ? out : stderr;
}

void set_wav_recorder_output(FILE* out) { output.store(out); }

void LevelStats::Reset()
{
    power_sum = 0;
    mean_sum = 0;
    min_power = 0xFFFFFFFFu;
    max_power = 0;
    frames = 0;
    min_mean = 32000;
    max_mean = -32000;
    min_sample = 32000;
    max_sample = -32000;
}

void LevelStats::Add(const uint8_t* data, int n)
{
    uint32_t power = 0;
    int64_t mean = 0;
    if (data) {
        for (int i = 0; i < n; ++i) {
            const int x = law2linear(data[i], LAW_ULAW);
            if (x < min_sample)
                min_sample = x;
            if (x > max_sample)
                max_sample = x;
            const int y = x >> 3;
            power += static_cast<uint32_t>(y * y);
            mean += y;
        }
        const int64_t m = mean / 160;
        power = power / 160 - static_cast<uint32_t>(m * m);
        mean = m;
    }
    if (power < min_power)
        min_power = power;
    if (power > max_power)
        max_power = power;
    if (mean < min_mean)
        min_mean = static_cast<int32_t>(mean);
    if (mean > max_mean)
        max_mean = static_cast<int32_t>(mean);
    power_sum += power;
    mean_sum = static_cast<int32_t>(static_cast<uint32_t>(mean_sum) + static_cast<uint32_t>(mean));
    ++frames;
}

void print_level(FILE* out, const char* name, uint32_t p)
{
    if (p == 0) {
        std::fprintf(out, "NO ENERGY");
        return;
    }
    const int level = 90 - attenuation(p);
    print_tenths(out, level);
    std::fprintf(out, "dBm");
    int diff = 0;
    {
        std::lock_guard<std::mutex> lock(reference_mutex);
        if (std::strcmp(name, "Codec Tx") == 0) {
            reference_none = true;
        } else if (reference_none) {
            reference_none = false;
            reference_level = level;
        }
        if (!reference_none)
            diff = reference_level - level;
    }
    std::fprintf(out, " Diff: ");
    print_tenths(out, diff);
}

void LevelStats::Report(FILE* out, const char* name) const
{
    std::fprintf(out, "%s, n=%d ", name, frames);
    if (frames == 0) {
        std::fprintf(out, "\n");
        return;
    }
    const uint32_t p = ((power_sum / static_cast<uint32_t>(frames)) >> 9) & ~1u;
    std::fprintf(out, "Power: %6ld  ", static_cast<long>(p));
    print_level(out, name, p);
    std::fprintf(
        out, " Range: %6d:%6d Average: %ld ", min_sample, max_sample, static_cast<long>(mean_sum / frames) * 2);
    const long half_range = (static_cast<long>(max_sample) - min_sample) / 2;
    std::fprintf(out, "Factor %g", static_cast<double>((half_range * half_range) >> 16) / p);
    std::fprintf(out, "\n");
}

WavRecorder::Channel::Channel()
{
    for (auto& s : stats_)
        s.Reset();
}

void WavRecorder::Channel::Write(const uint8_t* data, int n)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (writer_.get() && data)
        writer_->Append(data, n);
    stats_[current_].Add(data, n);
    if (stats_[current_].frames >= 50) {
        current_ = (current_ + 1) % 10;
        stats_[current_].Reset();
    }
}

void WavRecorder::Channel::Toggle(const char* file_name)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    FILE* out = wav_recorder_output();
    try {
        if (writer_.get()) {
            std::fprintf(out, "Close WAV\n");
            writer_->Close();
            writer_.reset();
            std::fprintf(out, "End Write\n");
        } else {
            writer_.reset(new WavWriter(file_name, WAV_FORMAT_ULAW, 8));
            std::fprintf(out, "Start Write %s\n", file_name);
        }
    } catch (const HXL_Exception& e) {
        std::fprintf(out, "Record Error: %s", e.what());
        writer_.reset();
    }
}

void WavRecorder::Channel::Report(const char* name, int back)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const int index = ((current_ - back) % 10 + 10) % 10;
    stats_[index].Report(wav_recorder_output(), name);
}

bool WavRecorder::Channel::recording()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return writer_.get() != nullptr;
}

void start_wav_recording()
{
    WavRecorder* recorder = HXL_Singleton<WavRecorder>::instance();
    recorder->channels[0].Toggle("msin.wav");
    recorder->channels[1].Toggle("mrin.wav");
}
