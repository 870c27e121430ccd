// The phone's DSP manager: start-up, the wiring of each analog path, volume, microphone and voice path switches.
#include <cstring>

#include "audio/qel_inca_dsp_mgr.h"
#include "hxl/hxl_object_manager.h"

namespace {

constexpr int NO_PATH = 4;
constexpr bool DSP_TO_PCM = false;

// Signal numbers of the DSP firmware.
constexpr uint32_t SIG_MIC = 1;
constexpr uint32_t SIG_AFE_IN = 11;
constexpr uint32_t SIG_EQ0_IN = 12;
constexpr uint32_t SIG_EQ1_IN = 13;
constexpr uint32_t SIG_HANDSET_MIC = 16;
constexpr uint32_t SIG_ENCODER_IN = 18;
constexpr uint32_t SIG_ECHO_REF = 19;

// Channel ch's decoded voice (28 for channel 0, 30 for channel 1).
uint32_t decoder_signal(int ch) { return 28 + 2 * uint32_t(ch); }

struct Silence_Init {
    Silence_Init() { memset(QelIncaDspMgr::silence_frame, 0xFF, sizeof QelIncaDspMgr::silence_frame); }
};

}  // namespace

uint8_t QelIncaDspMgr::silence_frame[160];

QelIncaDspMgr::QelIncaDspMgr()
    : KX::KLog(HXL_Singleton<IncaMgrDebugGroup>::instance())
{
    static Silence_Init fill;
}

int QelIncaDspMgr::Initialize()
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    KX_DIAG("Initialize: start");
    m_cur_codec = NO_PATH;
    m_volume = 10;
    for (auto& flag : m_mic_on)
        flag = false;
    for (auto& flag : m_path)
        flag = false;
    IncaDspMgr::Initialize();
    WriteStartupParams();
    Connect(3);
    m_coder[0]->WriteAudioPacket(silence_frame, sizeof silence_frame);
    m_coder[1]->WriteAudioPacket(silence_frame, sizeof silence_frame);
    KX_DIAG("Initialize: done");
    return 0;
}

void QelIncaDspMgr::Shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    KX_DIAG("Shutdown: start");
    IncaDspMgr::Shutdown();
    KX_DIAG("Shutdown: done");
}

void QelIncaDspMgr::Enable(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    if (on) {
        m_usum.Activate();
        m_aec.Activate();
        m_afe.Activate();
        m_agc.Activate();
        m_equ[0]->Activate();
        m_equ[1]->Activate();
    } else {
        m_usum.Deactivate();
        m_aec.Deactivate();
        m_afe.Deactivate();
        m_agc.Deactivate();
        m_equ[0]->Deactivate();
        m_equ[1]->Deactivate();
    }
}

void QelIncaDspMgr::Connect(int codec)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    if (codec == m_cur_codec) {
        KX_INFO("Connect: new_codec=%d  old_codec=%d - ignored", codec, m_cur_codec.load());
        return;
    }
    if (codec != 0 && codec != 2 && codec != 3) {
        // The headset (1) has no set-up in this phone; other numbers are no path at all.
        Err("Connect: codec %d has no DSP set-up - ignored", codec);
        return;
    }
    const int old = m_cur_codec;
    m_cur_codec = codec;
    KX_DIAG("Connect: mic_on=%d  new_codec=%d  old_codec=%d", m_mic_on[codec].load(), codec, old);
    switch (codec) {
    case 0:
        connect_handset(old);
        break;
    case 2:
        connect_speaker(old);
        break;
    default:
        connect_ringer(old);
        break;
    }
    KX_DIAG("Connect: done");
}

void QelIncaDspMgr::deactivate_all()
{
    m_agc.Deactivate();
    m_afe.Deactivate();
    m_aec.Deactivate();
    m_hec.Deactivate();
    m_equ[1]->Deactivate();
    m_equ[0]->Deactivate();
}

void QelIncaDspMgr::set_decoder_ifg(double def)
{
    const double dB = GetFloatParam("coder_ifg_dsp2pcm", def, -1, -1);
    m_coder[0]->SetIFG(dB, DSP_TO_PCM);
    m_coder[1]->SetIFG(dB, DSP_TO_PCM);
}

void QelIncaDspMgr::paths_on_after_none(int old)
{
    if (old != NO_PATH)
        return;
    SetEncoderPath(0, true);
    SetEncoderPath(1, true);
    SetCrossPath(0, true);
    SetCrossPath(1, true);
    SetDecoderPath(0, true);
    SetDecoderPath(1, true);
}

// An encoder path that is on takes the microphone in the handset and speaker paths and nothing in the ringer
// path, which has no microphone: a change between the two kinds rewires the encoders whose path is on, so
// that a call's encoder hears the microphone although its path switch was already on in the ringer path.
void QelIncaDspMgr::encoder_paths_follow(int old)
{
    auto has_mic = [](int path) { return path == 0 || path == 2; };
    if (old == NO_PATH || has_mic(old) == has_mic(m_cur_codec))
        return;
    for (int ch = 0; ch < 2; ++ch)
        if (m_path[ch])
            m_coder[ch]->ConnectInputPin(1, has_mic(m_cur_codec) ? SIG_ENCODER_IN : 0);
}

void QelIncaDspMgr::connect_handset(int old)
{
    deactivate_all();
    m_afe.ApplyPresetB();
    m_agc.SetParameters(
        0x7FFF, uint8_t(GetIntParam("agc_com", 8, -1, -1)), 0x88, 0x40, 0x10, 0xFF, 1, 0x1F, 0x41, 0x80);
    m_agc.ConnectInputPin(1, SIG_MIC);
    m_hec.ConnectInputPin(1, m_mic_on[0] ? SIG_HANDSET_MIC : 0);
    m_equ[0]->ConnectInputPin(SIG_EQ0_IN);
    LoadEqualizer(0, -1);
    set_decoder_ifg(0.0);
    paths_on_after_none(old);
    encoder_paths_follow(old);
    m_usum.ConnectInputPin(3, SIG_EQ0_IN);
    m_usum.SetAttenuation(1, param("usum_att1", 0.0));
    m_usum.SetAttenuation(2, param("usum_att2", 0.0));
    m_usum.SetAttenuation(3, param("usum_att3", 20.0));
    m_equ[1]->ConnectInputPin(SIG_EQ1_IN);
    m_afe.ConnectInputPin(1, SIG_AFE_IN);
    m_afe.SetHoc1Gain(param("afe_hoc1", 2.5));
    m_afe.SetMicGain(param("afe_mic", 18.0));
    m_afe.SetIfg1(param("afe_ifg1", 0.0));
    m_afe.SetIfg2(param("afe_ifg2", 6.0));
    m_afe.SetOption(false);
    m_afe.SetLscGain(-30.0f);
    m_hec.ActivateWithOption(false);
    m_hec.ConnectInputPin(3, SIG_ECHO_REF);
    m_usum.Activate();
    m_equ[1]->Activate();
    m_equ[0]->Activate();
    m_agc.Activate();
    m_hec.Activate();
    m_afe.Activate();
}

void QelIncaDspMgr::connect_speaker(int old)
{
    deactivate_all();
    m_afe.ApplyPresetA();
    m_hec.DisconnectInputs();
    m_aec.ConnectInputPin(1, m_mic_on[2] ? SIG_MIC : 0);
    m_equ[0]->ConnectInputPin(SIG_EQ0_IN);
    LoadEqualizer(0, -1);
    set_decoder_ifg(12.0);
    paths_on_after_none(old);
    encoder_paths_follow(old);
    m_usum.ConnectInputPin(3, 0);
    m_usum.SetAttenuation(1, param("usum_att1", 2.0));
    m_usum.SetAttenuation(2, param("usum_att2", 2.0));
    m_agc.SetParameters(
        0x7FFF, uint8_t(GetIntParam("agc_com", 45, -1, -1)), 0x88, 0x10, 0xFF, 0x88, 1, 0x7F, 0x7F, 0x80);
    m_agc.ConnectInputPin(1, SIG_EQ1_IN);
    m_equ[1]->ConnectInputPin(SIG_HANDSET_MIC);
    m_afe.ConnectInputPin(1, SIG_AFE_IN);
    m_afe.SetLscGain(param("afe_lsc", 11.5));
    m_afe.SetGain16(-30.0f);
    m_afe.SetHoc1Gain(-30.0f);
    m_afe.SetGain28(-30.0f);
    m_afe.SetMicGain(param("afe_mic", 24.0));
    m_afe.SetIfg1(param("afe_ifg1", 0.0));
    m_afe.SetIfg2(param("afe_ifg2", 1.0));
    m_afe.SetOption(true);
    m_aec.ConnectInputPin(3, SIG_ECHO_REF);
    m_aec.SetField19(0);
    m_aec.SelectFlags18or22(false);
    m_aec.SelectFlags17or21(false);
    m_aec.SetFlag22(true);
    m_aec.SetFlag21(true);
    m_aec.SetFlag27(true);
    m_aec.SetFlag25(true);
    m_aec.SetFlag26(true);
    m_aec.SetBlockD6(0x10, 0xE56, 7);
    m_aec.SetBlockD5(0x4000);
    m_aec.SetBlockD4(0x6001, 0x287A);
    m_usum.Activate();
    m_equ[1]->Activate();
    m_equ[0]->Activate();
    m_agc.Activate();
    m_aec.Activate();
    m_afe.Activate();
}

void QelIncaDspMgr::connect_ringer(int old)
{
    deactivate_all();
    m_afe.ApplyPresetA();
    m_hec.DisconnectInputs();
    m_aec.DisconnectInputs();
    m_agc.DisconnectInputs();
    set_decoder_ifg(0.0);
    paths_on_after_none(old);
    encoder_paths_follow(old);
    m_usum.ConnectInputPin(3, 0);
    m_usum.SetAttenuation(1, param("usum_att1", 0.0));
    m_usum.SetAttenuation(2, param("usum_att2", 0.0));
    m_afe.ConnectInputPin(1, SIG_EQ1_IN);
    m_afe.SetLscGain(param("afe_lsc", 11.5));
    m_afe.SetIfg2(param("afe_ifg2", 1.0));
    m_afe.SetOption(true);
    m_usum.Activate();
    m_afe.Activate();
}

int QelIncaDspMgr::SetVolume(int volume)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    m_volume = volume;
    KX_DIAG("SetVolume: codec=%d  volume=%d", m_cur_codec.load(), volume);
    if (volume == 0) {
        m_usum.Deactivate();
    } else if (m_cur_codec == 0) {
        m_usum.SetAttenuation(1, param("usum_att1", 0.0));
        m_usum.SetAttenuation(2, param("usum_att2", 0.0));
        m_usum.Activate();
    } else if (m_cur_codec == 2) {
        m_aec.SetLevels(param("skp_gae", 2.26), param("skp_gle", -9.79), param("skp_att", 0.0), param("skp_lgar", 0.0),
            param("skp_lgax", 0.0));
        m_aec.SetAdaptation(param("skp_cluef", 9.0), param("skp_maxerle", 0.0), param("skp_adaptdiff", 0.0),
            param("skp_adaptlevel", 0.0), 0x7FFF);
        m_usum.Activate();
    } else if (m_cur_codec == 3) {
        m_usum.SetAttenuation(1, float(20 - volume));
        m_usum.SetAttenuation(2, float(20 - volume));
        m_usum.Activate();
    }
    KX_DIAG("SetVolume: done");
    return 0;
}

void QelIncaDspMgr::set_mic_on(bool on, int codec)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    if (codec < 0 || codec > NO_PATH) {
        Err("set_mic_on: no codec %d", codec);
        return;
    }
    if (codec == NO_PATH) {
        codec = m_cur_codec;
        for (auto& flag : m_mic_on)
            flag = on;
    } else {
        m_mic_on[codec] = on;
    }
    KX_DIAG(
        "set_mic_on: mic_on=%d  codec=%d  cur_codec=%d", codec < NO_PATH && m_mic_on[codec], codec, m_cur_codec.load());
    if (codec != m_cur_codec || codec == NO_PATH)
        return;
    if (codec <= 1)
        m_hec.ConnectInputPin(1, on ? SIG_HANDSET_MIC : 0);
    else
        m_aec.ConnectInputPin(1, on ? SIG_MIC : 0);
}

bool QelIncaDspMgr::mic_on(int codec) const
{
    if (codec == NO_PATH)
        codec = m_cur_codec;
    return codec >= 0 && codec < NO_PATH && m_mic_on[codec];
}

void QelIncaDspMgr::SetEncoderPath(int ch, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    if (ch < 0 || ch > 1 || m_path[ch] == on)
        return;
    settle();
    if (m_cur_codec == 0 || m_cur_codec == 2)
        m_coder[ch]->ConnectInputPin(1, on ? SIG_ENCODER_IN : 0);
    else if (m_cur_codec == 3)
        m_coder[ch]->ConnectInputPin(1, 0);
    m_path[ch] = on;
}

void QelIncaDspMgr::SetDecoderPath(int ch, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    if (ch < 0 || ch > 1 || m_path[2 + ch] == on)
        return;
    settle();
    m_usum.ConnectInputPin(ch + 1, on ? decoder_signal(ch) : 0);
    m_path[2 + ch] = on;
}

void QelIncaDspMgr::SetCrossPath(int ch, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_setup_mutex);
    if (ch < 0 || ch > 1 || m_path[4 + ch] == on)
        return;
    settle();
    m_coder[1 - ch]->ConnectInputPin(2, on ? decoder_signal(ch) : 0);
    m_path[4 + ch] = on;
}

void QelIncaDspMgr::settle()
{
    if (switch_settle_ms > 0)
        IncaCmd::pause(switch_settle_ms);
}

bool QelIncaDspMgr::GetPathState(int index) const { return index >= 0 && index < 6 && m_path[index]; }
