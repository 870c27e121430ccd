// G.711 coders and the lookup tables built from them; sine-table tone synthesis and gain.
#include "audio/g711.h"

#include <cmath>
#include <cstdint>

// Codes and decodes G.711 and synthesises tones by table lookup. The direct coders run while
// InitAudioTables fills the tables, which the static table_init triggers; after that, conversions,
// gain and transcoding are array reads. The tone generators step a phase through sine_table, one
// entry per hertz per sample, and code the result with linear2law. Single tones and sweeps then
// take their gain as a second pass over the finished codes, while dual tones scale the linear
// samples first.
int16_t sine_table[8000];
int32_t db_gain_table[23];
int16_t law2linear_table[2][256];
// Entries 0..8191 stand for samples 0..32764 in steps of 4, 8192..16383 for -32768..-4, and 16384
// for -1..-3.
uint8_t linear2law_table[2][16385];
uint8_t gain_tables[23][2][256];
uint8_t alaw2ulaw_table[256];
uint8_t ulaw2alaw_table[256];

namespace {

// Segment of a magnitude from its high byte: the bit length of bits 8..14, capped at 7.
int segment(int magnitude)
{
    int index = (magnitude >> 8) & 0x7F;
    int bits = 0;
    while (index) {
        ++bits;
        index >>= 1;
    }
    return bits;
}

uint8_t ulaw_encode(int x)
{
    int mask = 0xFF;
    if (x < 0) {
        x = -x;
        mask = 0x7F;
    }
    x += 0x84;
    // Without this cap 32767 + 132 = 32899 would set bit 15, which segment() masks off, and the
    // loudest samples would land in segment 0.
    if (x > 32767)
        x = 32767;
    const int seg = segment(x);
    // The leading one sits at bit seg + 7, so the shift leaves the four bits below it. For 1000, x
    // is 1132, seg 3 and the low bits 1: 0x31 ^ 0xFF = 0xCE, which decodes to 988.
    return static_cast<uint8_t>(((seg << 4) | ((x >> (seg + 3)) & 0x0F)) ^ mask);
}

int ulaw_decode(uint8_t code)
{
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

uint8_t alaw_encode(int x)
{
    int mask = 0xD5;
    if (x < 0) {
        mask = 0x55;
        // Samples -1 to -7 fall in the smallest negative step (never a negative magnitude).
        x = x > -8 ? 0 : -8 - x;
    }
    const int seg = segment(x);
    // Segments 0 and 1 share a step of 16, hence the same shift; from segment 2 on the step
    // doubles with each segment.
    const int quant = seg < 2 ? (x >> 4) & 0x0F : (x >> (seg + 3)) & 0x0F;
    return static_cast<uint8_t>(((seg << 4) | quant) ^ mask);
}

int alaw_decode(uint8_t code)
{
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

// Phase step through the sine table, starting at o samples into the tone.
int start_phase(int o, int f)
{
    // The product is taken in 64 bits because a long-running offset times the step outgrows an
    // int.
    int64_t p = (static_cast<int64_t>(o) * f) % 8000;
    return static_cast<int>(p < 0 ? p + 8000 : p);
}

int next_phase(int p, int f)
{
    p += f;
    // One subtraction is enough because both p and f are below 8000.
    if (p >= 8000)
        p -= 8000;
    return p;
}

// A frequency as its step through the table: one outside 0..7999 is its alias at 8 kHz.
int freq_step(int f)
{
    f %= 8000;
    return f < 0 ? f + 8000 : f;
}

int clamp_gain(int g) { return g < -10 ? -10 : (g > 12 ? 12 : g); }

struct Table_Init {
    Table_Init() { InitAudioTables(); }
} table_init;

}  // namespace

uint8_t g711_encode(int sample, int law) { return law == LAW_ALAW ? alaw_encode(sample) : ulaw_encode(sample); }

int g711_decode(uint8_t code, int law) { return law == LAW_ALAW ? alaw_decode(code) : ulaw_decode(code); }

void InitAudioTables()
{
    for (int i = 0; i < 8000; ++i)
        sine_table[i] = static_cast<int16_t>(std::lround(16383.0 * std::sin(2.0 * M_PI * i / 8000.0)));
    for (int g = -10; g <= 12; ++g)
        db_gain_table[g + 10] = static_cast<int32_t>(std::pow(10.0, g / 20.0) * 4096.0);
    // Order matters: gain_tables needs this law's two conversion tables, and the transcoding loop
    // below needs both laws finished.
    for (int law = 0; law < 2; ++law) {
        for (int b = 0; b < 256; ++b)
            law2linear_table[law][b] = static_cast<int16_t>(g711_decode(static_cast<uint8_t>(b), law));
        for (int i = 0; i < 16384; ++i)
            linear2law_table[law][i] = g711_encode(static_cast<int16_t>(static_cast<uint16_t>(i << 2)), law);
        linear2law_table[law][16384] = g711_encode(-1, law);
        for (int g = 0; g < 23; ++g)
            for (int b = 0; b < 256; ++b)
                gain_tables[g][law][b] = linear2law((law2linear_table[law][b] * db_gain_table[g]) >> 12, law);
    }
    for (int b = 0; b < 256; ++b) {
        alaw2ulaw_table[b] = linear2law(law2linear_table[LAW_ALAW][b], LAW_ULAW);
        ulaw2alaw_table[b] = linear2law(law2linear_table[LAW_ULAW][b], LAW_ALAW);
    }
}

int32_t db_gain(int gain) { return db_gain_table[clamp_gain(gain) + 10]; }

uint8_t linear2law(int sample, int law)
{
    const uint8_t* table = linear2law_table[law & 1];
    if (sample >= 0)
        return table[sample > 32767 ? 8191 : sample >> 2];
    if (sample < -32768)
        return table[8192];
    // Adding 3 rounds negative samples toward zero, as the plain shift does for positive ones: -5
    // is 0xFFFB, giving index 16383, the entry of -4.
    return table[((sample & 0xFFFF) + 3) >> 2];
}

void Law2Linear(const uint8_t* codes, int16_t* samples, int n, int law)
{
    const int16_t* table = law2linear_table[law & 1];
    for (int i = 0; i < n; ++i)
        samples[i] = table[codes[i]];
}

void Linear2Law(const int16_t* samples, uint8_t* codes, int n, int law)
{
    for (int i = 0; i < n; ++i)
        codes[i] = linear2law(samples[i], law);
}

void Ulaw2Linear(const uint8_t* codes, int16_t* samples, int n) { Law2Linear(codes, samples, n, LAW_ULAW); }

void Ulaw2Alaw(uint8_t* dst, const uint8_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = ulaw2alaw_table[src[i]];
}

void Alaw2Ulaw(uint8_t* dst, const uint8_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = alaw2ulaw_table[src[i]];
}

void ApplyGain(const uint8_t* src, uint8_t* dst, int n, int gain, int law)
{
    const uint8_t* table = gain_tables[clamp_gain(gain) + 10][law & 1];
    for (int i = 0; i < n; ++i)
        dst[i] = table[src[i]];
}

void ApplyGainInPlace(uint8_t* buffer, int n, int gain, int law) { ApplyGain(buffer, buffer, n, gain, law); }

void GenerateTone(uint8_t* out, int f, int n, int gain, int law, int o)
{
    f = freq_step(f);
    int p = start_phase(o, f);
    for (int i = 0; i < n; ++i) {
        out[i] = linear2law(sine_table[p], law);
        p = next_phase(p, f);
    }
    if (gain != 0)
        ApplyGainInPlace(out, n, gain, law);
}

void GenerateDualTone(uint8_t* out, int f1, int f2, int n, int g1, int g2, int law, int o)
{
    const int32_t a1 = db_gain(g1), a2 = db_gain(g2);
    f1 = freq_step(f1);
    f2 = freq_step(f2);
    int p1 = start_phase(o, f1), p2 = start_phase(o, f2);
    for (int i = 0; i < n; ++i) {
        // The shift is 12 bits for the Q12 factors plus one that halves the sum, so two crests at
        // 0 dB meet at 16383.
        out[i] = linear2law((sine_table[p1] * a1 + sine_table[p2] * a2) >> 13, law);
        p1 = next_phase(p1, f1);
        p2 = next_phase(p2, f2);
    }
}

void GenerateDualToneAmplitude(uint8_t* out, int f1, int f2, int n, int a1, int a2, int law, int o)
{
    f1 = freq_step(f1);
    f2 = freq_step(f2);
    int p1 = start_phase(o, f1), p2 = start_phase(o, f2);
    for (int i = 0; i < n; ++i) {
        const int64_t s = static_cast<int64_t>(sine_table[p1]) * a1 + static_cast<int64_t>(sine_table[p2]) * a2;
        // Dividing by the table's peak makes a1 and a2 the peak amplitudes in linear units.
        const int64_t v = s / 16383;
        out[i] = linear2law(v > 65535 ? 65535 : (v < -65536 ? -65536 : static_cast<int>(v)), law);
        p1 = next_phase(p1, f1);
        p2 = next_phase(p2, f2);
    }
}

void generate_sweep_tone(uint8_t* out, int f1, int f2, int n, int gain, int law)
{
    if (n <= 0)
        return;
    const int64_t m = f1 + (f2 - f1) / 2;
    for (int64_t i = 0; i < n; ++i) {
        // This is f1 * i + (m - f1) * i * i / n, whose slope runs from f1 to about f2. For 300 to
        // 3400 Hz over 80000 samples, i = 40000 gives 43000000, exactly 5375 periods.
        int64_t q = (i * (m * i + (n - i) * static_cast<int64_t>(f1))) / n;
        q %= 8000;
        if (q < 0)
            q += 8000;
        out[i] = linear2law(sine_table[q], law);
    }
    if (gain != 0)
        ApplyGainInPlace(out, n, gain, law);
}
