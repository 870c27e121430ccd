// The DSP manager: the command channel and one counterpart of every DSP module, brought up and down in order.
#pragma once

#include <memory>

#include "audio/inca_afe.h"
#include "audio/inca_cmd.h"
#include "audio/inca_coder.h"
#include "audio/inca_echo.h"
#include "audio/inca_mixer.h"

// Owns the command channel, the two voice channels, the echo cancellers, the analog front end, the gain
// control, the summation point and the two equalizers; the phone's own manager derives from it.
class IncaDspMgr {
public:
    IncaDspMgr();
    virtual ~IncaDspMgr();
    IncaDspMgr(const IncaDspMgr&) = delete;
    IncaDspMgr& operator=(const IncaDspMgr&) = delete;

    // Opens the channel, downloads the firmware (its exception passes on) and sets every module's start values.
    virtual int Initialize();
    virtual void Shutdown();
    virtual void Enable(bool on) { (void)on; }

    // Channel 0 or 1; any other number fails an assertion.
    IncaCoder* coder(int ch);
    IncaAEC* aec() { return &m_aec; }
    IncaHEC* hec() { return &m_hec; }
    IncaAGC* agc() { return &m_agc; }
    IncaAFE* afe() { return &m_afe; }
    IncaUSummation* usum() { return &m_usum; }
    IncaEqualizer* equalizer(int i) { return m_equ[i].get(); }
    IncaCmd* cmd() { return &m_cmd; }
    int WriteCmd(const void* bytes, int length) { return m_cmd.WriteCmd(bytes, length); }

protected:
    IncaCmd m_cmd;
    IncaAGC m_agc;
    IncaUSummation m_usum;
    IncaAEC m_aec;
    IncaAFE m_afe;
    IncaHEC m_hec;
    std::unique_ptr<IncaCoder> m_coder[2];
    std::unique_ptr<IncaEqualizer> m_equ[2];
};
