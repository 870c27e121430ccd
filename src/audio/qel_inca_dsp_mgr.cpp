// The phone's DSP manager: tuning parameters and equalizer loading; the set-up of each analog path is in
// qel_inca_dsp_paths.cpp.
#include "audio/qel_inca_dsp_mgr.h"

#include <cstdlib>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"

namespace {

constexpr int MAX_VOLUME = 20;

KX::String key_of(const char* name, int mode) { return KX::String::format("%d.%s", mode, name); }

// Start-up texts, in the order they are written.
struct Startup_Text {
    const char* name;
    int mode;
    const char* text;
};

const char* const FIR_DEFAULT = "0x7F5F, 0x0B73, 0x13D3, 0x0BB9, 0x057B, 0x0386, 0x0117, 0x0095, 0x002B, 0x0012, "
                                "0x0006, 0x0001, 0, 0, 0, 0, 0, 0x012A";
const char* const IIR_DEFAULT = "0x3F94, 0xF9EE, 0xFF54, 0xE323, 0xFCE8, 0xFB77, 0x0730, 0x0355, 0x00C2, 0x133F, "
                                "0xEEFE, 0xCC15, 0xEE89, 0xF736, 0x0A67, 0x0894, 0x023E, 0x0098";
const char* const USUM_DEFAULT = "13, 60, 26,,,,21,,,,,16,,,,,,,,,,1";

const Startup_Text startup_texts[] = {
    {"equ_fir0", 2, FIR_DEFAULT},
    {"equ_iir0", 2, IIR_DEFAULT},
    {"skp_att", 2, "34, 34, 0,,,,6,,,,,12,,,,,,,,,,34"},
    {"skp_lgar", 2, "3, 3, -20,,,,-13.24,,,,,-7.22,,,,,,,,,,3"},
    {"skp_lgax", 2, "17"},
    {"skp_maxerle", 2, "25, 25, 96,,,,14,,,,,18,,,,,,,,,,25"},
    {"skp_adaptdiff", 2, "86"},
    {"skp_adaptlevel", 2, "-86"},
    {"usum_att1", 0, USUM_DEFAULT},
    {"usum_att2", 0, USUM_DEFAULT},
    {"equ_fir0", 0, FIR_DEFAULT},
    {"equ_iir0", 0, IIR_DEFAULT},
};

}  // namespace

IncaMgrDebugGroup::IncaMgrDebugGroup()
    : HXL_Debug_Group("inca_mgr", true, HXL_DL_INFO, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

int QelIncaDspMgr::GetDspMode()
{
    dsp_config_RA guard;
    return KXConfigManager::instance()->dsp_config().get_int("MODE", 0);
}

int QelIncaDspMgr::resolve_mode(int mode) { return mode < 0 ? m_cur_codec + 10 * GetDspMode() : mode; }

int QelIncaDspMgr::resolve_volume(int volume) const
{
    // Volumes come from the debug terminal too: anything above the last step reads as the last step.
    if (volume < 0)
        return m_volume;
    return volume > MAX_VOLUME ? MAX_VOLUME : volume;
}

int QelIncaDspMgr::GetIntParam(const char* name, int def, int volume, int mode)
{
    mode = resolve_mode(mode);
    volume = resolve_volume(volume);
    int value;
    {
        dsp_config_RA guard;
        value = KXConfigManager::instance()->dsp_config().get_volume_int(name, def, mode, volume);
    }
    m_cmd.Diag("param: val=%d name=%s def=%d mode=%d vol=%d", value, name, def, mode, volume);
    return value;
}

double QelIncaDspMgr::GetFloatParam(const char* name, double def, int volume, int mode)
{
    mode = resolve_mode(mode);
    volume = resolve_volume(volume);
    double value;
    {
        dsp_config_RA guard;
        value = KXConfigManager::instance()->dsp_config().get_volume_value(name, def, mode, volume);
    }
    m_cmd.Diag("param: val=%f name=%s def=%f mode=%d vol=%d", value, name, def, mode, volume);
    return value;
}

void QelIncaDspMgr::SetParam(const char* name, int mode, const char* text)
{
    dsp_config_WA guard;
    KXConfigManager::instance()->dsp_config().set(key_of(name, mode).c_str(), text);
}

void QelIncaDspMgr::SetDefaultParam(const char* name, int mode, const char* text)
{
    dsp_config_WA guard;
    dsp_cfg& section = KXConfigManager::instance()->dsp_config();
    const KX::String key = key_of(name, mode);
    if (section.get_value(key.c_str(), "").empty())
        section.set(key.c_str(), text);
}

void QelIncaDspMgr::WriteStartupParams()
{
    for (const Startup_Text& t : startup_texts)
        SetDefaultParam(t.name, t.mode, t.text);
}

int QelIncaDspMgr::LoadEqualizer(int index, int mode)
{
    if (index < 0 || index > 1)
        return -1;
    mode = resolve_mode(mode);
    uint16_t fir[config_section::EQUALIZER_TAPS] = {};
    uint16_t iir[config_section::EQUALIZER_TAPS] = {};
    fir[0] = iir[0] = 0x4000;
    fir[17] = iir[17] = 0x0100;
    {
        dsp_config_RA guard;
        KXConfigManager::instance()->dsp_config().get_equalizer(index, mode, fir, iir);
    }
    return equalizer(index)->LoadCoefficients(fir, iir) == 0 ? 0 : -1;
}
