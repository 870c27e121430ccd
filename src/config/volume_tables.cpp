// Volume lists and equalizer coefficient lists of the DSP settings section.
#include <cstdlib>
#include <vector>

#include "config/config_section.h"
#include "hxl/hxl_assert.h"

namespace {

// Highest volume step of the audio path; volume entries spread over the steps 1 .. 20.
const int MAX_VOLUME = 20;

// Converts one piece of a list; a piece's own conversion skips leading white space.
struct as_double {
    using type = double;
    static double convert(const KX::String& piece) { return atof(piece.c_str()); }
    static double interpolate(double lo_val, double hi_val, int lo, int hi, int pos)
    {
        return lo_val + (pos - lo) * (hi_val - lo_val) / (hi - lo);
    }
};

struct as_int {
    using type = int;
    static int convert(const KX::String& piece) { return static_cast<int>(strtol(piece.c_str(), nullptr, 0)); }
    static int interpolate(int lo_val, int hi_val, int lo, int hi, int pos)
    {
        const long long step = static_cast<long long>(pos - lo) * (static_cast<long long>(hi_val) - lo_val);
        return static_cast<int>(lo_val + step / (hi - lo));
    }
};

// The volume lookup shared by the double and int forms.
template <class Conv>
typename Conv::type volume_lookup(
    const config_section& section, const char* name, typename Conv::type def, int mode, int volume)
{
    KX::String list = section.get_indexed_value(name, mode);
    if (list.empty())
        return def;
    std::vector<KX::String> pieces;
    const int n = KX::String::split(list, pieces, ",", -1);
    if (n == 1 || volume < 0)
        return Conv::convert(pieces[0]);
    if (volume == 0)
        return Conv::convert(pieces[1]);
    if (n == 2)
        return def;  // no entry for a positive volume
    if (n == 3)
        return Conv::convert(pieces[2]);

    HXL_ASSERT(0 < volume && volume <= MAX_VOLUME);
    const int m = n - 2;  // volume entries e1 .. em are pieces[2 .. n-1]
    const int pos = 1 + static_cast<int>((m - 1) * (volume - 1) / 19.0);
    auto entry = [&](int e) -> const KX::String& { return pieces[e + 1]; };
    if (!entry(pos).empty())
        return Conv::convert(entry(pos));

    int lo = pos - 1;
    while (lo >= 1 && entry(lo).empty())
        --lo;
    int hi = pos + 1;
    while (hi <= m && entry(hi).empty())
        ++hi;
    const bool have_lo = lo >= 1, have_hi = hi <= m;
    if (have_lo && have_hi)
        return Conv::interpolate(Conv::convert(entry(lo)), Conv::convert(entry(hi)), lo, hi, pos);
    if (have_lo)
        return Conv::convert(entry(lo));
    if (have_hi)
        return Conv::convert(entry(hi));
    return def;  // every volume entry is empty
}

// Reads one coefficient list into the array; returns how many coefficients were stored.
int read_coefficients(const KX::String& list, uint16_t* taps)
{
    std::vector<KX::String> pieces;
    const int n = KX::String::split(list, pieces, ",", -1);
    const int count = n < config_section::EQUALIZER_TAPS ? n : config_section::EQUALIZER_TAPS;
    for (int i = 0; i < count; ++i)
        taps[i] = static_cast<uint16_t>(strtol(pieces[i].c_str(), nullptr, 0));
    return count;
}

KX::String coefficient_text(const uint16_t* taps)
{
    KX::String text;
    for (int i = 0; i < config_section::EQUALIZER_TAPS; ++i) {
        if (i)
            text += ",";
        text += KX::String::format("0x%x", static_cast<unsigned>(taps[i]));
    }
    return text;
}

}  // namespace

double config_section::get_volume_value(const char* name, double def, int mode, int volume) const
{
    return volume_lookup<as_double>(*this, name, def, mode, volume);
}

int config_section::get_volume_int(const char* name, int def, int mode, int volume) const
{
    return volume_lookup<as_int>(*this, name, def, mode, volume);
}

int config_section::get_equalizer(int index, int mode, uint16_t fir[EQUALIZER_TAPS], uint16_t iir[EQUALIZER_TAPS]) const
{
    KX::String fir_list = get_value(KX::String::format("%d.equ_fir%d", mode, index).c_str(), "");
    if (fir_list.empty())
        return 0;
    read_coefficients(fir_list, fir);
    KX::String iir_list = get_value(KX::String::format("%d.equ_iir%d", mode, index).c_str(), "");
    if (iir_list.empty())
        return 0;
    return read_coefficients(iir_list, iir);
}

void config_section::set_equalizer(
    int index, int mode, const uint16_t fir[EQUALIZER_TAPS], const uint16_t iir[EQUALIZER_TAPS])
{
    set(KX::String::format("%d.equ_fir%d", mode, index).c_str(), coefficient_text(fir).c_str());
    set(KX::String::format("%d.equ_iir%d", mode, index).c_str(), coefficient_text(iir).c_str());
}
