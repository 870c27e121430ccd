// One playable tone: u-law samples with the cadence that says when, within a period, they sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A sound file of the tone tables: the WAV file name (null for none) and the pause after each play (ms).
struct TToneFile {
    const char* name;
    int reserved;
    int pause;
};

// Folder against which relative sound file names are opened; empty for the program's own folder.
void set_sound_folder(const std::string& folder);
std::string sound_file_path(const char* name);

// 8 kHz u-law samples of a tone and its cadence; copies are deep.
class TTone {
public:
    static constexpr int kFrameBytes = 160;

    TTone() = default;
    ~TTone() { Clear(); }
    TTone(const TTone& other);
    TTone& operator=(const TTone& other);

    // Drops the sound; the cadence numbers stay.
    void Clear();
    bool SetSamples(const uint8_t* data, int n, int pause);
    bool SetTone(int f1, int f2, int on1, int off1, int on2, int off2, int level1, int level2, bool amplitude);
    bool LoadFile(const TToneFile& file);
    bool LoadMemory(const uint8_t* data, int size);
    // Copies the 160 samples of frame number `frame` into out; false (out untouched) in a pause or when empty.
    // Samples wrap to the buffer's start, so a frame never reaches past it.
    bool GetTone(int frame, uint8_t* out) const;
    // Shifts each linear sample right (direction below 1) or left by bits, saturating.
    void Gain(int direction, int bits);

    const uint8_t* samples() const { return samples_.get(); }
    bool owned() const { return owned_; }
    int count() const { return count_; }
    int on_time() const { return on_time_; }
    int period() const { return period_; }
    int burst2_start() const { return burst2_start_; }
    int burst2_end() const { return burst2_end_; }
    int freq1() const { return freq1_; }
    int freq2() const { return freq2_; }

private:
    void Replace(int n);
    bool LoadWav(const char* name, class WavFile& wav, int limit, bool zero_fill);
    void MakeEmpty();

    std::unique_ptr<uint8_t[]> samples_;
    int on_time_ = 0;
    int burst2_start_ = 0;
    int burst2_end_ = 0;
    bool owned_ = false;
    int count_ = 0;
    int period_ = 0;
    int freq1_ = 0;
    int freq2_ = 0;
};
