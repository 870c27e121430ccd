// The phone's DSP manager: set-up of each analog path, volume, microphone, voice path switches, tuning parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/inca_dsp_mgr.h"
#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

// "inca_mgr": enabled, maximum level 2, format flags 35.
class IncaMgrDebugGroup : public HXL_Debug_Group {
public:
    IncaMgrDebugGroup();
};

// The phone's DSP manager. Analog paths ("codec"): 0 handset, 1 headset (no set-up), 2 speaker, 3 ringer;
// 4 is none, and the current path as an argument. Path switches 0-1 are the encoder paths of voice channels
// 0-1, 2-3 their decoder paths into the summation point, 4-5 the cross paths of a two-line conference.
// Tuning parameters are texts under "<mode>.<name>" in the DSP settings section, where the mode is the
// analog path plus ten times the bank ("MODE"); a text may hold one value, or a value per volume step
// 0 .. 20 with interpolation.
class QelIncaDspMgr : public IncaDspMgr, public KX::KLog {
public:
    QelIncaDspMgr();

    // Brings the DSP up (the firmware download's exception passes on) and ends on the ringer path at volume 10.
    int Initialize() override;
    void Shutdown() override;
    // Activates or deactivates the summation point, echo canceller, front end, gain control and equalizers.
    void Enable(bool on) override;
    // Switches to analog path 0, 2 or 3; the current path, or one without a set-up, changes nothing.
    void Connect(int codec);
    // Applies volume step 0 .. 20 to the current path; always 0.
    int SetVolume(int volume);
    void set_mic_on(bool on, int codec);
    bool mic_on(int codec) const;
    // ch 0 or 1 (others ignored); a switch already in the asked state sends nothing.
    void SetEncoderPath(int ch, bool on);
    void SetDecoderPath(int ch, bool on);
    void SetCrossPath(int ch, bool on);
    // Switch 0 .. 5; false for any other index.
    bool GetPathState(int index) const;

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

    // The pause before a path switch that changes something, in milliseconds: the board's DSP needs 1 ms
    // between successive block writes; the simulated DSP takes blocks back to back and needs none.
    static inline unsigned switch_settle_ms = 1;
    int volume() const { return m_volume; }

    // One 20 ms frame of u-law silence, written to both decoders at start-up.
    static uint8_t silence_frame[160];

protected:
    int resolve_mode(int mode);
    int resolve_volume(int volume) const;

    // Read by the packet pump and the debug terminal while other threads change them.
    std::atomic<int> m_volume {10};
    std::atomic<int> m_cur_codec {4};
    std::atomic<bool> m_mic_on[4] = {};
    std::atomic<bool> m_path[6] = {};

private:
    // Serialises the multi-block set-ups (path, volume, microphone, switches) of the callers' threads.
    std::recursive_mutex m_setup_mutex;

    float param(const char* name, double def) { return float(GetFloatParam(name, def, -1, -1)); }
    void deactivate_all();
    // The pause before a path switch that changes something.
    void settle();
    void set_decoder_ifg(double def);
    void paths_on_after_none(int old);
    void encoder_paths_follow(int old);
    void connect_handset(int old);
    void connect_speaker(int old);
    void connect_ringer(int old);
};
