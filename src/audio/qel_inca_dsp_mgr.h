// The phone's DSP manager: tuning parameters per analog path and volume step, kept in the DSP settings section.
#pragma once

#include "audio/inca_dsp_mgr.h"

// The phone's DSP manager. Tuning parameters are texts under "<mode>.<name>" in the DSP settings section,
// where the mode is the analog path (0 handset, 1 headset, 2 speaker, 3 ringer) plus ten times the bank
// ("MODE"); a text may hold one value, or a value per volume step 0 .. 20 with interpolation.
class QelIncaDspMgr : public IncaDspMgr {
public:
    QelIncaDspMgr() = default;

    // A negative mode is the current path in the current bank; a negative volume the current volume step.
    int GetIntParam(const char* name, int def, int volume, int mode);
    double GetFloatParam(const char* name, double def, int volume, int mode);
    void SetParam(const char* name, int mode, const char* text);
    // Stores the text only when the key has none.
    void SetDefaultParam(const char* name, int mode, const char* text);
    int GetDspMode();
    // Loads equalizer 0 or 1 from the mode's coefficient texts over the pass-through sets; 0 or -1.
    int LoadEqualizer(int index, int mode);
    // Writes the start-up parameter texts where they are absent.
    void WriteStartupParams();

    int cur_codec() const { return m_cur_codec; }
    int volume() const { return m_volume; }

protected:
    int resolve_mode(int mode);
    int resolve_volume(int volume) const;

    int m_cur_codec = 4;
    int m_volume = 0;
};
