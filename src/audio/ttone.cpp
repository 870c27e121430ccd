// Tone sound buffers: loading from WAV files and images, synthesis, cadence lookup and gain.
#include "audio/ttone.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/audio_debug.h"
#include "audio/g711.h"
#include "audio/wav_file.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"

namespace {

// Keeps a tone as u-law samples plus a cadence in milliseconds, and turns a frame number into 160
// bytes or into a report of silence. The loaders, SetSamples and SetTone fill the buffer and the
// times, and GetTone later relies on them. At 8000 samples a second, 8 bytes are one millisecond.
// The mutex here guards the folder name alone; a tone shared between threads needs a lock of its
// owner, such as the one in ToneList.
std::mutex folder_mutex;
std::string sound_folder;

// Rounds down to whole frames: 1000 bytes become 960.
int whole_frames(int n) { return n - n % TTone::kFrameBytes; }

}  // namespace

void set_sound_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    sound_folder = folder;
}

std::string sound_file_path(const char* name)
{
    if (!name)
        return std::string();
    if (name[0] == '/')
        return name;
    std::string folder;
    {
        // The name is copied under the lock, and the path is built after it is released.
        std::lock_guard<std::mutex> lock(folder_mutex);
        folder = sound_folder;
    }
    if (folder.empty()) {
        const std::string exe = HXL_OS::exe_path().c_str();
        const size_t slash = exe.rfind('/');
        // Without a configured folder, the program's own directory is used, or the current one if
        // its path has no slash.
        folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    }
    return folder + "/" + name;
}

TTone::TTone(const TTone& other) { *this = other; }

TTone& TTone::operator=(const TTone& other)
{
    // Clear would free the very samples about to be copied.
    if (this == &other)
        return *this;
    Clear();
    if (other.samples_) {
        samples_.reset(new uint8_t[other.count_ > 0 ? other.count_ : 0]);
        if (other.count_ > 0)
            std::memcpy(samples_.get(), other.samples_.get(), other.count_);
        owned_ = true;
    }
    on_time_ = other.on_time_;
    burst2_start_ = other.burst2_start_;
    burst2_end_ = other.burst2_end_;
    count_ = other.count_;
    period_ = other.period_;
    freq1_ = other.freq1_;
    freq2_ = other.freq2_;
    return *this;
}

// Leaves the count and the times as they are; MakeEmpty resets those as well.
void TTone::Clear()
{
    samples_.reset();
    owned_ = false;
    freq1_ = freq2_ = 0;
}

// The new bytes are not initialised, so each caller has to fill them.
void TTone::Replace(int n)
{
    samples_.reset(new uint8_t[n > 0 ? n : 0]);
    owned_ = true;
    count_ = n > 0 ? n : 0;
}

void TTone::MakeEmpty()
{
    count_ = on_time_ = period_ = 0;
    burst2_start_ = burst2_end_ = 0;
    Clear();
}

bool TTone::SetSamples(const uint8_t* data, int n, int pause)
{
    Replace(n);
    if (count_ > 0) {
        // Null data gives n samples of silence, not an empty tone.
        if (data)
            std::memcpy(samples_.get(), data, count_);
        else
            std::memset(samples_.get(), 0xFF, count_);
    }
    on_time_ = count_ / 8;
    period_ = on_time_ + (pause > 0 ? pause : 0);
    // Equal bounds make the second burst an empty interval, which GetTone can never enter.
    burst2_start_ = burst2_end_ = 0;
    return true;
}

bool TTone::SetTone(int f1, int f2, int on1, int off1, int on2, int off2, int level1, int level2, bool amplitude)
{
    // One second is synthesised whatever the cadence. Whole-number frequencies complete whole
    // cycles in it, so it can be looped without a jump. A buffer of that size is reused.
    if (!(samples_ && owned_ && count_ == 8000))
        Replace(8000);
    // INT_MAX stands for "same level as the first frequency".
    if (level2 == INT_MAX)
        level2 = level1;
    if (amplitude)
        GenerateDualToneAmplitude(samples_.get(), f1, f2, 8000, level1, level2, LAW_ULAW, 0);
    else
        GenerateDualTone(samples_.get(), f1, f2, 8000, level1, level2, LAW_ULAW, 0);
    freq1_ = f1;
    freq2_ = f2;
    if (on1 == 0) {
        on_time_ = period_ = 1000;
        burst2_start_ = burst2_end_ = 0;
    } else {
        on_time_ = on1;
        // Times 200/300/700/800 put the second burst at 500 to 1200 ms in a period of 2000.
        burst2_start_ = on1 + off1;
        burst2_end_ = burst2_start_ + on2;
        period_ = burst2_end_ + off2;
    }
    return true;
}

// Fills the samples and the on-time but not the period, which each caller must set afterwards.
bool TTone::LoadWav(const char* name, WavFile& wav, int limit, bool zero_fill)
{
    int n = whole_frames(wav.DataSize());
    if (limit >= 0 && n > whole_frames(limit))
        n = whole_frames(limit);
    Replace(n);
    if (zero_fill && n > 0)
        std::memset(samples_.get(), 0, n);
    // The count comes from what was really read, which may be less than the header promised.
    count_ = whole_frames(wav.Read(samples_.get(), n));
    if (wav.FormatTag() == WAV_FORMAT_ALAW) {
        if (name)
            ttone_print(HXL_DL_INFO, "File %s: converting to u-Law\n", name);
        else
            ttone_print(HXL_DL_INFO, "Memory file: converting to u-Law\n");
        // Converted in place, because GetTone and Gain treat the buffer as u-law.
        Alaw2Ulaw(samples_.get(), samples_.get(), count_);
    }
    on_time_ = count_ / 8;
    burst2_start_ = burst2_end_ = 0;
    freq1_ = freq2_ = 0;
    return true;
}

bool TTone::LoadFile(const TToneFile& file)
{
    if (!file.name) {
        MakeEmpty();
        ttone_print(HXL_DL_INFO, "NULL disk file set\n");
        return true;
    }
    try {
        // If opening throws, the previous samples and times are still in place; a caller that
        // wants silence must empty the tone itself.
        WavFile wav(sound_file_path(file.name).c_str());
        LoadWav(file.name, wav, -1, false);
    } catch (const HXL_Exception& e) {
        ttone_print(HXL_DL_ERROR, "Load Error: %s\n", e.what());
        return false;
    }
    period_ = on_time_ + (file.pause > 0 ? file.pause : 0);
    ttone_print(HXL_DL_INFO, "File %s loaded, PlayTime = %d\n", file.name, on_time_);
    return true;
}

bool TTone::LoadMemory(const uint8_t* data, int size)
{
    if (!data) {
        MakeEmpty();
        ttone_print(HXL_DL_INFO, "NULL mem file set\n");
        return true;
    }
    try {
        WavFile wav(data, size);
        LoadWav(nullptr, wav, size, true);
    } catch (const HXL_Exception& e) {
        ttone_print(HXL_DL_ERROR, "Load Error: %s\n", e.what());
        return false;
    }
    // Period 0 makes GetTone skip the cadence and repeat the sound without a pause.
    period_ = 0;
    ttone_print(HXL_DL_INFO, "Memory file loaded, PlayTime = %d\n", on_time_);
    return true;
}

// Returns false for an empty tone or a pause and then leaves out untouched, so the caller supplies
// the silence.
bool TTone::GetTone(int frame, uint8_t* out) const
{
    if (samples_ && count_ > 0)
        ttone_print(HXL_DL_VERBOSE, "GetTone %lx %x \n", reinterpret_cast<unsigned long>(samples_.get()), samples_[0]);
    if (!samples_ || count_ <= 0)
        return false;
    // Computed in 64 bits, since a large frame number times 20 would overflow an int.
    long long t = static_cast<long long>(frame < 0 ? 0 : frame) * 20;
    bool on = true;
    if (period_ > 0) {
        t %= period_;
        if (t < on_time_) {
            on = true;
        } else if (burst2_start_ <= t && t < burst2_end_) {
            // The second burst plays from the start of the buffer. With a burst at 600 to 1000 ms,
            // frame 35 is 700 ms and reads from 100 ms, byte 800.
            t -= burst2_start_;
        } else {
            on = false;
        }
    }
    ttone_print(HXL_DL_INFO, "Index = %d bOn = %s\n", frame, on ? "true" : "false");
    if (!on)
        return false;
    // An on-time may exceed the buffer: 1500 ms into a 2000 ms burst gives 12000 % 8000 = byte
    // 4000.
    long long offset = (t * 8) % count_;
    for (int i = 0; i < kFrameBytes; ++i) {
        out[i] = samples_[offset];
        if (++offset == count_)
            offset = 0;
    }
    return true;
}

void TTone::Gain(int direction, int bits)
{
    if (!samples_) {
        ttone_print(HXL_DL_ERROR, "Gain: Uninitialized data\n");
        return;
    }
    ttone_print(HXL_DL_ERROR, "Gain: %d %d\n", direction, bits);
    std::vector<int16_t> linear(count_ > 0 ? count_ : 0);
    Ulaw2Linear(samples_.get(), linear.data(), count_);
    ttone_print(HXL_DL_ERROR, "Gain: Ulaw2Linear\n");
    // Limiting the shift to 0 to 15 keeps both the shift and the product below within an int.
    const int shift = bits < 0 ? 0 : (bits > 15 ? 15 : bits);
    for (auto& x : linear) {
        if (direction < 1) {
            x = static_cast<int16_t>(x >> shift);
        } else {
            // Multiplies because samples can be negative, then clips: 20000 raised by one bit is
            // 40000 and becomes 32767.
            const int v = x * (1 << shift);
            x = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
    }
    ttone_print(HXL_DL_ERROR, "Gain: Done\n");
    // Overwrites the stored samples, so successive gains add up and clipped peaks do not come
    // back.
    Linear2Law(linear.data(), samples_.get(), count_, LAW_ULAW);
    ttone_print(HXL_DL_ERROR, "Gain:Linear2Ulaw\n");
}
