// The phone's software tones: rings, call-progress tones, second-call, click, hold, test tone and DTMF.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/ttone.h"
#include "hxl/hxl_sync_objects.h"

// Tone numbers.
enum {
    TONE_RING_INT = 0,
    TONE_RING_EXT = 1,
    TONE_DIAL = 2,
    TONE_RINGBACK = 3,
    TONE_SILENCE = 4,
    TONE_BUSY = 5,
    TONE_FAST_BUSY = 6,
    TONE_SECOND_CALL = 7,
    TONE_CLICK = 8,
    TONE_TEST = 9,
    TONE_HOLD = 10,
    TONE_SPECIAL_DIAL = 12,
    TONE_COUNT = 14
};

// One 20 ms frame of u-law samples, handed out by value.
using ToneFrame = std::array<uint8_t, TTone::kFrameBytes>;

// A tone entry: the sound and the read-write lock that guards it.
class ToneList {
public:
    ToneList() = default;
    ToneList(const ToneList& other);
    ToneList& operator=(const ToneList& other);

    // Scoped holders of the entry's lock, for reading or for writing.
    template <void (HXL_RW_Lock::*Take)()> class Guard {
    public:
        explicit Guard(const ToneList& list)
            : lock_(list.lock_)
        {
            (lock_.*Take)();
        }
        ~Guard() { lock_.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        HXL_RW_Lock& lock_;
    };
    using ReadGuard = Guard<&HXL_RW_Lock::rdlock>;
    using WriteGuard = Guard<&HXL_RW_Lock::wrlock>;

    TTone tone;

private:
    mutable HXL_RW_Lock lock_;
};

// Keeps every tone as a prepared buffer and hands out frames by tone and frame number (one, HXL_Singleton).
class ToneGenerator {
public:
    explicit ToneGenerator(int country = 32);
    ~ToneGenerator();
    ToneGenerator(const ToneGenerator&) = delete;
    ToneGenerator& operator=(const ToneGenerator&) = delete;

    // The frame of a tone for frame number `frame` (silence when empty, paused or outside 0..13).
    ToneFrame GetTone(int tone, int frame) const;
    // Digits '0'..'9', '*', '#', 'A'..'D'; another character throws HXL_Exception "unknown dtmf '%c'".
    ToneFrame GetDtmfTone(char digit, int frame) const;
    ToneFrame GetPseudoDtmfTone(char digit, int frame) const;
    int GetToneDuration(int tone) const;
    int GetSpecialDialToneLength() const { return special_dial_tone_length_.load(); }

    void SetCountry(int country);
    bool SetRingType(int tone, int type, const unsigned char* data, int size);
    bool SetSecondCallTone(int type, const unsigned char* data, int size);
    int SetClick(int type);
    int SetHoldTone(int type);
    int SetTestToneFile(const char* file);
    int SetTestToneFrequency(int frequency);
    void SetToneGain(int tone, int gain);
    void GetToneRecord(int tone, ToneList& out) const;
    void SetToneRecord(int tone, const ToneList& in);
    static void GetDtmfAmplitudes(int& low, int& high);

private:
    bool LoadCustom(int tone, int type, const unsigned char* data, int size, const TToneFile* files, int file_types);
    int LoadClickType(int tone, int type, const char* name);
    ToneFrame SilenceFrame(int frame) const;

    ToneList tones_[TONE_COUNT];
    ToneList backups_[TONE_COUNT];
    std::unique_ptr<ToneList[]> dtmf_;
    std::unique_ptr<ToneList[]> pseudo_dtmf_;
    std::atomic<int> special_dial_tone_length_ {0};
};

// The file tables of the selectable sounds.
extern const TToneFile ring_types[4];
extern const TToneFile second_call_tones[4];
extern const TToneFile click_types[4];
