// The tone generator: builds every tone buffer and hands out frames under each entry's lock.
#include "audio/tone_generator.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "audio/audio_debug.h"
#include "audio/country_tones.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/utils.h"

const TToneFile ring_types[4] = {
    {"WAV/US_digital_ring_no_silence.wav", 0, 4000},
    {"WAV/UK_digital_ring_no_silence.wav", 0, 1000},
    {"WAV/US_bell_ring.wav", 0, 2000},
    {"WAV/UK_bell_ring.wav", 0, 0},
};

const TToneFile second_call_tones[4] = {
    {"WAV/bleep.wav", 0, 4000},
    {"WAV/chime2.wav", 0, 4000},
    {"WAV/short_beep.wav", 0, 4000},
    {"WAV/chime1.wav", 0, 4000},
};

const TToneFile click_types[4] = {
    {nullptr, 0, 0},
    {"WAV/click.wav", 0, 0},
    {"WAV/short_beep.wav", 0, 0},
    {"WAV/bleep.wav", 0, 0},
};

namespace {

const int kDtmfLow[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941};
const int kDtmfHigh[16] = {
    1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
const int kPseudoLow[16] = {991, 747, 747, 747, 820, 820, 820, 902, 902, 902, 991, 991, 747, 820, 902, 991};
const int kPseudoHigh[16] = {
    1386, 1259, 1386, 1497, 1259, 1386, 1497, 1259, 1386, 1497, 1259, 1497, 1683, 1683, 1683, 1683};

bool valid_tone(int tone) { return tone >= 0 && tone < TONE_COUNT; }

bool is_empty(const TTone& tone) { return !tone.samples() || tone.count() <= 0; }

}  // namespace

ToneList::ToneList(const ToneList& other)
{
    ReadGuard guard(other);
    tone = other.tone;
}

ToneList& ToneList::operator=(const ToneList& other)
{
    if (this != &other) {
        ReadGuard read(other);
        WriteGuard write(*this);
        tone = other.tone;
    }
    return *this;
}

ToneGenerator::ToneGenerator(int country)
{
    tones_[TONE_RING_INT].tone.LoadFile(ring_types[0]);
    tones_[TONE_RING_EXT].tone.LoadFile(ring_types[0]);
    tones_[TONE_SECOND_CALL].tone.LoadFile(second_call_tones[0]);
    SetCountry(country);
    uint8_t silence[TTone::kFrameBytes];
    std::memset(silence, 0xFF, sizeof silence);
    tones_[TONE_SILENCE].tone.SetSamples(silence, sizeof silence, 0);

    dtmf_.reset(new ToneList[16]);
    pseudo_dtmf_.reset(new ToneList[16]);
    int low, high;
    GetDtmfAmplitudes(low, high);
    am_print(HXL_DL_INFO, "DTMF ampl: %d, %d\n", low, high);
    for (int code = 0; code < 16; ++code) {
        dtmf_[code].tone.SetTone(kDtmfLow[code], kDtmfHigh[code], 0, 0, 0, 0, low, high, true);
        pseudo_dtmf_[code].tone.SetTone(kPseudoLow[code], kPseudoHigh[code], 0, 0, 0, 0, -3, -3, false);
    }
}

ToneGenerator::~ToneGenerator() = default;

void ToneGenerator::GetDtmfAmplitudes(int& low, int& high)
{
    const double low_exact = std::sqrt(2.0 * 8191.0 * 8191.0 / (1.0 + std::pow(2.0, 2.0 / 3.0)));
    low = static_cast<int>(low_exact);
    high = static_cast<int>(low_exact * std::pow(2.0, 1.0 / 3.0));
}

ToneFrame ToneGenerator::SilenceFrame(int frame) const
{
    ToneFrame out;
    ToneList::ReadGuard guard(tones_[TONE_SILENCE]);
    if (!tones_[TONE_SILENCE].tone.GetTone(frame, out.data()))
        out.fill(0xFF);
    return out;
}

ToneFrame ToneGenerator::GetTone(int tone, int frame) const
{
    if (!valid_tone(tone))
        return SilenceFrame(frame);
    ToneFrame out;
    bool empty;
    {
        ToneList::ReadGuard guard(tones_[tone]);
        const TTone& t = tones_[tone].tone;
        empty = is_empty(t);
        if (!empty && t.GetTone(frame, out.data()))
            return out;
    }
    return SilenceFrame(empty ? frame : 0);
}

ToneFrame ToneGenerator::GetDtmfTone(char digit, int frame) const
{
    ToneFrame out;
    if (!dtmf_[dtmf_to_code(digit)].tone.GetTone(frame, out.data()))
        out.fill(0xFF);
    return out;
}

ToneFrame ToneGenerator::GetPseudoDtmfTone(char digit, int frame) const
{
    ToneFrame out;
    if (!pseudo_dtmf_[dtmf_to_code(digit)].tone.GetTone(frame, out.data()))
        out.fill(0xFF);
    return out;
}

int ToneGenerator::GetToneDuration(int tone) const
{
    if (!valid_tone(tone))
        return 0;
    ToneList::ReadGuard guard(tones_[tone]);
    return tones_[tone].tone.on_time();
}

void ToneGenerator::SetCountry(int country)
{
    if (country < 0 || country >= ceMaxCountries) {
        am_print(HXL_DL_WARNING, "SetCountry: country %d out of range, using %d\n", country, kDefaultCountry);
        country = kDefaultCountry;
    }
    const CountryRecord& r = HXL_Singleton<CountryTones>::instance()->GetRecord(country);
    auto set = [&](int tone, const ToneSlot& s, int on1, int off1, int on2, int off2) {
        ToneList::WriteGuard guard(tones_[tone]);
        tones_[tone].tone.SetTone(s.freq1, s.freq2, on1, off1, on2, off2, r.level, r.level, false);
    };
    auto set_slot = [&](int tone, const ToneSlot& s) { set(tone, s, s.on1, s.off1, s.on2, s.off2); };

    set_slot(TONE_DIAL, r.slots[TS_DIAL]);
    const bool own_cadence = country == 25;
    const int on1 = own_cadence ? 200 : 100, off1 = own_cadence ? 200 : 100;
    const int on2 = own_cadence ? 600 : 0, off2 = own_cadence ? 200 : 0;
    const int repetitions = own_cadence ? 4 : 3;
    set(TONE_SPECIAL_DIAL, r.slots[TS_SPECIAL_DIAL], on1, off1, on2, off2);
    special_dial_tone_length_.store(repetitions * (on1 + off1 + on2 + off2));
    set_slot(TONE_RINGBACK, r.slots[TS_RINGBACK]);
    set_slot(TONE_BUSY, r.slots[TS_BUSY]);
    set_slot(TONE_FAST_BUSY, r.slots[TS_FAST_BUSY]);
}

bool ToneGenerator::LoadCustom(
    int tone, int type, const unsigned char* data, int size, const TToneFile* files, int file_types)
{
    ToneList::WriteGuard guard(tones_[tone]);
    TTone& entry = tones_[tone].tone;
    entry.Clear();
    if (type < file_types)
        return entry.LoadFile(files[type]);
    // The custom sound; the backup is guarded by the entry's lock.
    TTone& backup = backups_[tone].tone;
    if (!data) {
        entry = backup;
        return true;
    }
    backup.Clear();
    if (!backup.LoadMemory(data, size))
        return false;
    entry = backup;
    return true;
}

bool ToneGenerator::SetRingType(int tone, int type, const unsigned char* data, int size)
{
    if (tone != TONE_RING_INT && tone != TONE_RING_EXT) {
        am_print(HXL_DL_WARNING, "SetRingType Failed, Wrong tone %d \n", tone);
        return false;
    }
    if (type < 0 || type > 4) {
        am_print(HXL_DL_WARNING, "SetRingType Failed, Wrong type %d \n", type);
        return false;
    }
    return LoadCustom(tone, type, data, size, ring_types, 4);
}

bool ToneGenerator::SetSecondCallTone(int type, const unsigned char* data, int size)
{
    if (type == 5) {
        ToneList::WriteGuard guard(tones_[TONE_SECOND_CALL]);
        tones_[TONE_SECOND_CALL].tone.Clear();
        return true;
    }
    if (type < 0 || type > 4) {
        am_print(HXL_DL_WARNING, "SetSecondCallTone Failed, Wrong type %d \n", type);
        return false;
    }
    return LoadCustom(TONE_SECOND_CALL, type, data, size, second_call_tones, 4);
}

int ToneGenerator::LoadClickType(int tone, int type, const char* name)
{
    if (type < 0 || type > 3) {
        am_print(HXL_DL_WARNING, "%s Failed, Wrong type %d \n", name, type);
        return 0;
    }
    ToneList::WriteGuard guard(tones_[tone]);
    tones_[tone].tone.Clear();
    return tones_[tone].tone.LoadFile(click_types[type]) ? 1 : 0;
}

int ToneGenerator::SetClick(int type) { return LoadClickType(TONE_CLICK, type, "SetClick"); }

int ToneGenerator::SetHoldTone(int type) { return LoadClickType(TONE_HOLD, type, "SetHoldTone"); }

int ToneGenerator::SetTestToneFile(const char* file)
{
    ToneList::WriteGuard guard(tones_[TONE_TEST]);
    tones_[TONE_TEST].tone.Clear();
    return tones_[TONE_TEST].tone.LoadFile(TToneFile {file, 0, 0}) ? 1 : 0;
}

int ToneGenerator::SetTestToneFrequency(int frequency)
{
    ToneList::WriteGuard guard(tones_[TONE_TEST]);
    tones_[TONE_TEST].tone.Clear();
    tones_[TONE_TEST].tone.SetTone(frequency, frequency, 0, 0, 0, 0, 0, 0, false);
    return 1;
}

void ToneGenerator::SetToneGain(int tone, int gain)
{
    if (gain == 0)
        return;
    const int magnitude = gain < 0 ? -gain : gain;
    if ((magnitude != 3 && magnitude != 6 && magnitude != 9) || !valid_tone(tone)) {
        am_print(HXL_DL_ERROR, "Gain: Invalid value %d", gain);
        return;
    }
    ToneList::WriteGuard guard(tones_[tone]);
    tones_[tone].tone.Gain(gain, magnitude / 3);
}

void ToneGenerator::GetToneRecord(int tone, ToneList& out) const
{
    if (valid_tone(tone))
        out = tones_[tone];
}

void ToneGenerator::SetToneRecord(int tone, const ToneList& in)
{
    if (!valid_tone(tone) || &in == &tones_[tone])
        return;
    ToneList::ReadGuard read(in);
    ToneList::WriteGuard write(tones_[tone]);
    tones_[tone].tone = in.tone;
    if (tone == TONE_RING_INT || tone == TONE_RING_EXT || tone == TONE_SECOND_CALL)
        backups_[tone].tone = in.tone;
}
