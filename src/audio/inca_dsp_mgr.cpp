// The DSP manager's start-up and shutdown order.
#include "audio/inca_dsp_mgr.h"

#include "hxl/hxl_assert.h"

IncaDspMgr::IncaDspMgr()
    : m_agc(&m_cmd)
    , m_usum(&m_cmd)
    , m_aec(&m_cmd)
    , m_afe(&m_cmd)
    , m_hec(&m_cmd)
    , m_coder {std::make_unique<IncaCoder>(&m_cmd, 0), std::make_unique<IncaCoder>(&m_cmd, 1)}
    , m_equ {std::make_unique<IncaEqualizer>(&m_cmd, 0), std::make_unique<IncaEqualizer>(&m_cmd, 1)}
{
}

IncaDspMgr::~IncaDspMgr()
{
    m_coder[0].reset();
    m_coder[1].reset();
    m_equ[0].reset();
    m_equ[1].reset();
}

int IncaDspMgr::Initialize()
{
    m_cmd.Initialize();
    m_usum.Initialize();
    m_aec.Initialize();
    m_hec.Initialize();
    m_afe.Initialize();
    m_agc.Initialize();
    m_coder[0]->Initialize();
    m_coder[1]->Initialize();
    m_equ[0]->Initialize();
    m_equ[1]->Initialize();
    return 0;
}

void IncaDspMgr::Shutdown()
{
    m_coder[0]->Shutdown();
    m_coder[1]->Shutdown();
    m_equ[0]->Shutdown();
    m_equ[1]->Shutdown();
    m_cmd.Shutdown();
}

IncaCoder* IncaDspMgr::coder(int ch)
{
    HXL_ASSERT(0 <= ch && ch < (int)(sizeof m_coder / sizeof m_coder[0]));
    return m_coder[ch].get();
}
