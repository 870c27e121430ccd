// Diagnostics recorder of the analog path: two channels, each to a u-law WAV file and per-second levels.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/wav_file.h"
#include "hxl/hxl_pointers.h"
#include "hxl/hxl_sync_objects.h"

// Level statistics of up to 50 frames (one second).
struct LevelStats {
    uint32_t power_sum;
    int32_t mean_sum;
    uint32_t min_power;
    uint32_t max_power;
    int32_t frames;
    int32_t min_mean;
    int32_t max_mean;
    int32_t min_sample;
    int32_t max_sample;

    void Reset();
    // Adds one frame of n u-law codes; null data counts as a frame of power and mean 0.
    void Add(const uint8_t* data, int n);
    // Prints the one-line report of these statistics to the stream.
    void Report(FILE* out, const char* name) const;
};

// Prints the level of P in dBm and its difference from the process-wide reference.
void print_level(FILE* out, const char* name, uint32_t p);

// Singleton with channel 0 (frames read from the analog path) and channel 1 (frames written to it).
class WavRecorder {
public:
    // One recording channel: ten one-second statistics in a ring and an optional WAV file.
    class Channel {
    public:
        Channel();
        void Write(const uint8_t* data, int n);
        void Toggle(const char* file_name);
        void Report(const char* name, int back);
        bool recording();

    private:
        LevelStats stats_[10];
        int current_ = 0;
        HXL_Auto_Ptr<WavWriter> writer_;
        HXL_Mutex mutex_;
    };

    WavRecorder() = default;

    Channel channels[2];
    // State of the level sweep.
    bool sweep_active = false;
    unsigned sweep_time = 0;
    int32_t sweep_step = 0;
};

// Starts (or, called again, stops) recording channel 0 into "msin.wav" and channel 1 into "mrin.wav".
void start_wav_recording();

// Where the recorder and the level sweep print (standard error unless a test redirects it).
FILE* wav_recorder_output();
void set_wav_recorder_output(FILE* out);
