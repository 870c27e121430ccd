// G.711 tables, sample conversion, gain and tone synthesis over 8 kHz G.711 frames.
#pragma once

#include <cstdint>

// Companding law numbers used throughout the audio code.
enum { LAW_ULAW = 0, LAW_ALAW = 1 };

// Process-wide tables, filled once by InitAudioTables before any frame is processed.
extern int16_t sine_table[8000];
extern int32_t db_gain_table[23];  // index g + 10 for g = -10..12 dB, Q12
extern int16_t law2linear_table[2][256];
extern uint8_t linear2law_table[2][16385];
extern uint8_t gain_tables[23][2][256];
extern uint8_t alaw2ulaw_table[256];
extern uint8_t ulaw2alaw_table[256];

// Builds every table (idempotent; also run during static initialisation).
void InitAudioTables();

// Q12 factor of a gain in dB, the gain clamped to -10..12.
int32_t db_gain(int gain);

// Direct G.711 coders after ITU-T G.711, from which the tables are built.
uint8_t g711_encode(int sample, int law);
int g711_decode(uint8_t code, int law);

// Table conversions (law 0 = u-law, 1 = A-law).
uint8_t linear2law(int sample, int law);
inline uint8_t linear2ulaw(int sample) { return linear2law(sample, LAW_ULAW); }
inline int law2linear(uint8_t code, int law) { return law2linear_table[law & 1][code]; }
inline uint8_t alaw2ulaw(uint8_t code) { return alaw2ulaw_table[code]; }
inline uint8_t ulaw2alaw(uint8_t code) { return ulaw2alaw_table[code]; }

void Law2Linear(const uint8_t* codes, int16_t* samples, int n, int law);
void Linear2Law(const int16_t* samples, uint8_t* codes, int n, int law);
void Ulaw2Linear(const uint8_t* codes, int16_t* samples, int n);
void Ulaw2Alaw(uint8_t* dst, const uint8_t* src, int n);
void Alaw2Ulaw(uint8_t* dst, const uint8_t* src, int n);

// dst[i] = src[i] with the gain (dB, clamped to -10..12) applied in the law's domain.
void ApplyGain(const uint8_t* src, uint8_t* dst, int n, int gain, int law);
void ApplyGainInPlace(uint8_t* buffer, int n, int gain, int law);

// Tone generators: n codes of the law; o is the number of samples already produced of the tone.
void GenerateTone(uint8_t* out, int f, int n, int gain, int law, int o);
void GenerateDualTone(uint8_t* out, int f1, int f2, int n, int g1, int g2, int law, int o);
void GenerateDualToneAmplitude(uint8_t* out, int f1, int f2, int n, int a1, int a2, int law, int o);
void generate_sweep_tone(uint8_t* out, int f1, int f2, int n, int gain, int law);
