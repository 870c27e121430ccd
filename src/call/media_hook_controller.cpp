// The media hook controller's book: line and special states, holds, conference, transfer, park,
// audio devices, volume sets and its state print.
#include "call/media_hook_controller.h"

#include "call/call_port.h"
#include "call/session_state.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/sip_debug_group.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {
constexpr int kLines[] = {1, 2};
}  // namespace

KXMediaHookController::KXMediaHookController()
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
{
}

KXMediaHookController::~KXMediaHookController() = default;

KXMediaHookController* KXMediaHookController::instance() { return HXL_Singleton<KXMediaHookController>::instance(); }

const char* KXMediaHookController::GetLineStateName(int state)
{
    switch (state) {
    case LS_IDLE:
        return "IDLE";
    case LS_ACTIVE:
        return "ACTIVE";
    case LS_ON_HOLD:
        return "ON_HOLD";
    case LS_RINGING:
        return "RINGING";
    case LS_INACTIVE:
        return "INACTIVE";
    default:
        return "UNKNOWN";
    }
}

const char* KXMediaHookController::GetSpecialStateName(int special)
{
    static const char* const names[] = {"Special State Idle", "Line In Conference", "Line Is Transferred",
        "Transfer Consult Call", "Line Is Parked", "Line in Conf is Parked"};
    if (special < SS_IDLE || special > SS_CONF_PARKED)
        return "No Special State";
    return names[special];
}

// ---- nibble access (callers hold the lock) ----

namespace {
// The 4-bit field of a line (1 or 2) in a word; fallback for any other line.
int nibble(uint16_t word, uint8_t line, int fallback)
{
    if (line != 1 && line != 2)
        return fallback;
    return (word >> (4 * (line - 1))) & 0xF;
}

void set_nibble(uint16_t& word, uint8_t line, int value)
{
    if (line != 1 && line != 2)
        return;
    const int shift = 4 * (line - 1);
    word = static_cast<uint16_t>((word & ~(0xF << shift)) | ((value & 0xF) << shift));
}
}  // namespace

int KXMediaHookController::line_state(uint8_t line) const { return nibble(lineStates_, line, LS_INACTIVE); }

void KXMediaHookController::set_line_state(uint8_t line, int state) { set_nibble(lineStates_, line, state); }

int KXMediaHookController::special_state(uint8_t line) const { return nibble(specialStates_, line, SS_IDLE); }

void KXMediaHookController::set_special_state(uint8_t line, int special) { set_nibble(specialStates_, line, special); }

uint8_t KXMediaHookController::first_line_in(int state) const
{
    for (int line : kLines)
        if (line_state(static_cast<uint8_t>(line)) == state)
            return static_cast<uint8_t>(line);
    return 0;
}

int KXMediaHookController::count_lines_in(int state) const
{
    int n = 0;
    for (int line : kLines)
        n += line_state(static_cast<uint8_t>(line)) == state;
    return n;
}

bool KXMediaHookController::in_conference(uint8_t line) const
{
    const int s = special_state(line);
    return s == SS_IN_CONFERENCE || s == SS_CONF_PARKED;
}

void KXMediaHookController::post_device_leds()
{
    KX::CallPhone()->PostButtonState(BN_SPEAKER, (hookBits_ & HB_SPEAKER) ? 1 : 0);
    KX::CallPhone()->PostButtonState(BN_HOOK2, (hookBits_ & HB_HEADSET) ? 1 : 0);
}

// ---- line state ----

int KXMediaHookController::GetLineState(uint8_t line)
{
    Guard g(mutex_);
    return line_state(line);
}

void KXMediaHookController::SetLineState(uint8_t line, int state, bool updateVolume)
{
    Guard g(mutex_);
    set_line_state(line, state);
    if (updateVolume)
        UpdateVolumeMode();
}

bool KXMediaHookController::IsLineActive(uint8_t line) { return GetLineState(line) == LS_ACTIVE; }
bool KXMediaHookController::IsLineOnHold(uint8_t line) { return GetLineState(line) == LS_ON_HOLD; }

int KXMediaHookController::GetSpecialState(uint8_t line)
{
    Guard g(mutex_);
    return special_state(line);
}

void KXMediaHookController::SetSpecialState(uint8_t line, int special)
{
    Guard g(mutex_);
    set_special_state(line, special);
}

void KXMediaHookController::SetLineAvailable(uint8_t line, bool available)
{
    Guard g(mutex_);
    if (!valid(line))
        return;
    if (available) {
        if (line_state(line) == LS_INACTIVE) {
            set_line_state(line, LS_IDLE);
            KX_INFO("HookController: line %d now avail", line);
        }
    } else if (line_state(line) != LS_INACTIVE) {
        CompleteLineReset(line);
        set_line_state(line, LS_INACTIVE);
        Warn("HookController: line %d now not avail", line);
    }
}

KXSession* KXMediaHookController::GetLineSession(uint8_t line)
{
    return valid(line) ? KX::CallPhone()->GetLineSession(line) : nullptr;
}

uint8_t KXMediaHookController::GetFirstActiveLine()
{
    Guard g(mutex_);
    return first_line_in(LS_ACTIVE);
}

uint8_t KXMediaHookController::GetFirstRingingLine()
{
    Guard g(mutex_);
    const uint8_t line = first_line_in(LS_RINGING);
    KX_DIAG("HookController::GetFirstRingingLine - %d", line);
    return line;
}

uint8_t KXMediaHookController::GetFirstIdleLine()
{
    Guard g(mutex_);
    const uint8_t line = first_line_in(LS_IDLE);
    KX_DIAG("HookController::GetFirstIdleLine - %d", line);
    return line;
}

int KXMediaHookController::GetActiveLinesCount()
{
    Guard g(mutex_);
    return count_lines_in(LS_ACTIVE);
}

int KXMediaHookController::GetHeldLinesCount()
{
    Guard g(mutex_);
    return count_lines_in(LS_ON_HOLD);
}

int KXMediaHookController::GetRingingLinesCount()
{
    Guard g(mutex_);
    return count_lines_in(LS_RINGING);
}

void KXMediaHookController::GetActiveLines(LineSet& lines)
{
    Guard g(mutex_);
    lines.clear();
    for (int line : kLines)
        if (line_state(static_cast<uint8_t>(line)) == LS_ACTIVE)
            lines.insert(line);
}

bool KXMediaHookController::AreAllLinesIdle()
{
    Guard g(mutex_);
    for (int line : kLines) {
        const int s = line_state(static_cast<uint8_t>(line));
        if ((s != LS_IDLE && s != LS_INACTIVE) || special_state(static_cast<uint8_t>(line)) != SS_IDLE)
            return false;
    }
    return true;
}

uint8_t KXMediaHookController::SetFirstAvailableRinging()
{
    Guard g(mutex_);
    uint8_t chosen = 0;
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        if (line_state(l) == LS_IDLE && KX::CallPhone()->LineSessionState(l) >= 0) {
            SetLineState(l, LS_RINGING, true);
            chosen = l;
            break;
        }
    }
    KX_DIAG("HookController::SetFirstAvailableRinging - %d", chosen);
    return chosen;
}

void KXMediaHookController::ClearRinging(uint8_t line)
{
    Guard g(mutex_);
    if (line_state(line) == LS_RINGING)
        SetLineState(line, LS_IDLE, true);
}

void KXMediaHookController::CompleteLineReset(uint8_t line)
{
    Guard g(mutex_);
    KX_DEBG("CompleteLineReset: %d", line);
    if (!valid(line))
        return;
    if (in_conference(line))
        RemoveFromConference(line);
    else if (IsLineParked(line))
        UnparkLine(line);
    else if (special_state(line) != SS_IDLE)
        ClearTransferStates();
    if (line_state(line) == LS_ON_HOLD)
        DeleteLineFromHoldList(line);
    SetLineState(line, LS_IDLE, true);
    hookBits_ &= static_cast<uint8_t>(~(HB_SPEAKER | HB_HEADSET));
    UpdateVolumeMode();
    post_device_leds();
    LogState(nullptr);
}

int KXMediaHookController::LineToButton(int line) { return line >= 1 && line <= 4 ? BN_CALL1 + line - 1 : BN_NONE; }

int KXMediaHookController::ButtonToLine(int button)
{
    return button >= BN_CALL1 && button <= BN_CALL4 ? button - BN_CALL1 + 1 : 0;
}

// ---- hold ----

void KXMediaHookController::ToggleHold(uint8_t line)
{
    Guard g(mutex_);
    if (!valid(line))
        return;
    const int state = line_state(line);
    if (state == LS_ON_HOLD) {
        if (hookBits_ == 0) {
            hookBits_ = HB_SPEAKER;
            KX::CallPhone()->PostButtonState(BN_SPEAKER, 1);
        }
        const bool wasTransferred = special_state(line) == SS_TRANSFERRED;
        if (!in_conference(line)) {
            SetLineState(line, LS_ACTIVE, true);
            DeleteLineFromHoldList(line);
        } else {
            ConferenceOffHold();
        }
        if (wasTransferred)
            ClearTransferStates();
    } else if (state == LS_ACTIVE) {
        if (!in_conference(line)) {
            SetLineState(line, LS_ON_HOLD, true);
            AddLineToHoldList(line);
        } else {
            ConferenceOnHold();
        }
    }
}

void KXMediaHookController::ReleaseHeldLine(uint8_t line)
{
    Guard g(mutex_);
    if (line_state(line) == LS_ON_HOLD) {
        SetLineState(line, LS_IDLE, true);
        DeleteLineFromHoldList(line);
        if (in_conference(line))
            RemoveFromConference(line);
        ClearTransferStates();
    }
    if (count_lines_in(LS_ACTIVE) == 0) {
        if (hookBits_ & HB_SPEAKER) {
            hookBits_ &= static_cast<uint8_t>(~HB_SPEAKER);
            KX::CallPhone()->PostButtonState(BN_SPEAKER, 0);
        } else if (hookBits_ & HB_HEADSET) {
            hookBits_ &= static_cast<uint8_t>(~HB_HEADSET);
            KX::CallPhone()->PostButtonState(BN_HOOK2, 0);
        }
    }
    LogState(nullptr);
}

uint8_t KXMediaHookController::GetFirstHeldLine()
{
    Guard g(mutex_);
    return holdList_.empty() ? 0 : holdList_.front();
}

void KXMediaHookController::AddLineToHoldList(uint8_t line)
{
    Guard g(mutex_);
    holdList_.remove(line);
    holdList_.push_back(line);
    KX_DEBG("** AddLineToHoldList: Line %d added", line);
}

bool KXMediaHookController::DeleteLineFromHoldList(uint8_t line)
{
    Guard g(mutex_);
    for (auto it = holdList_.begin(); it != holdList_.end(); ++it) {
        if (*it == line) {
            holdList_.erase(it);
            KX_DEBG("** DeleteLineFromHoldList: Line %d deleted", line);
            return true;
        }
    }
    return false;
}

// ---- conference ----

bool KXMediaHookController::IsLineInConference(uint8_t line)
{
    Guard g(mutex_);
    return in_conference(line);
}

int KXMediaHookController::GetInConfLinesCount()
{
    Guard g(mutex_);
    int n = 0;
    for (int line : kLines)
        n += in_conference(static_cast<uint8_t>(line));
    KX_DEBG("GetInConfLinesCount returning %d", n);
    return n;
}

void KXMediaHookController::AddToConference(uint8_t line)
{
    Guard g(mutex_);
    if (!valid(line))
        return;
    KX_DIAG("AddToConference: line %d", line);
    set_special_state(line, SS_IN_CONFERENCE);
    KX::CallSip()->SendConferenceStatusNotify(false);
}

void KXMediaHookController::RemoveFromConference(uint8_t line)
{
    Guard g(mutex_);
    if (!valid(line))
        return;
    const int s = special_state(line);
    if (s == SS_IN_CONFERENCE)
        set_special_state(line, SS_IDLE);
    else if (s == SS_CONF_PARKED)
        set_special_state(line, SS_PARKED);
    if (GetInConfLinesCount() == 1)
        ClearConference();
    else
        KX::CallSip()->SendConferenceStatusNotify(false);
}

void KXMediaHookController::ClearConference()
{
    Guard g(mutex_);
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        if (special_state(l) == SS_IN_CONFERENCE)
            set_special_state(l, SS_IDLE);
        else if (special_state(l) == SS_CONF_PARKED)
            set_special_state(l, SS_PARKED);
    }
    KX::CallSip()->SendConferenceStatusNotify(false);
}

void KXMediaHookController::ReleaseAllInConference()
{
    Guard g(mutex_);
    KX_DEBG("ReleaseAllInConference called");
    for (int line : kLines)
        if (in_conference(static_cast<uint8_t>(line)))
            set_line_state(static_cast<uint8_t>(line), LS_IDLE);
    UpdateVolumeMode();
    ClearConference();
}

void KXMediaHookController::ConferenceOnHold() { set_conference_hold(true); }

void KXMediaHookController::ConferenceOffHold() { set_conference_hold(false); }

void KXMediaHookController::set_conference_hold(bool hold)
{
    Guard g(mutex_);
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        if (!in_conference(l))
            continue;
        set_line_state(l, hold ? LS_ON_HOLD : LS_ACTIVE);
        if (hold)
            AddLineToHoldList(l);
        else
            DeleteLineFromHoldList(l);
    }
    UpdateVolumeMode();
    KX::CallSip()->SendConferenceStatusNotify(true);
}

bool KXMediaHookController::IsConferenceOnHold()
{
    Guard g(mutex_);
    for (int line : kLines)
        if (in_conference(static_cast<uint8_t>(line)) && line_state(static_cast<uint8_t>(line)) == LS_ON_HOLD)
            return true;
    return false;
}

bool KXMediaHookController::IsLineEstablished(uint8_t line)
{
    if (!valid(line))
        return false;
    const int state = KX::CallPhone()->LineSessionState(line);
    return state >= 0 && state != S_State_Dialing;
}

bool KXMediaHookController::AreConfLinesEstablished()
{
    Guard g(mutex_);
    for (int line : kLines)
        if (in_conference(static_cast<uint8_t>(line)) && !IsLineEstablished(static_cast<uint8_t>(line)))
            return false;
    return true;
}

bool KXMediaHookController::IsConferenceEncrypted()
{
    Guard g(mutex_);
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        if (in_conference(l) && IsLineEstablished(l))
            return KX::CallPhone()->LineSessionEncrypted(l);
    }
    return false;
}

int KXMediaHookController::GetConfEligibleCount(bool encrypted)
{
    Guard g(mutex_);
    int n = 0;
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        const int s = line_state(l);
        if (!in_conference(l) && (s == LS_RINGING || s == LS_ON_HOLD) && KX::CallPhone()->LineSessionState(l) >= 0 &&
            KX::CallPhone()->LineSessionEncrypted(l) == encrypted)
            ++n;
    }
    KX_DIAG("GetConfEligibleCount: return %d for encrypted=%s", n, encrypted ? "yes" : "no");
    return n;
}

bool KXMediaHookController::AddAllEligibleToConf()
{
    Guard g(mutex_);
    // Without a conference, calls of both kinds (encrypted and not) cannot be joined.
    if (GetInConfLinesCount() == 0 && GetConfEligibleCount(true) > 0 && GetConfEligibleCount(false) > 0)
        return false;
    int added = 0;
    int skippedRinging = 0;
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        const int s = line_state(l);
        if (in_conference(l) || (s != LS_ON_HOLD && s != LS_RINGING))
            continue;
        if (GetInConfLinesCount() > 0 && IsConferenceEncrypted() != KX::CallPhone()->LineSessionEncrypted(l)) {
            if (s == LS_RINGING)
                ++skippedRinging;
            continue;
        }
        AddToConference(l);
        ++added;
    }
    const int inConf = GetInConfLinesCount();
    if (inConf == 0) {
        Warn("Adding no lines to conference: No conference in progress.");
        return false;
    }
    KX_DIAG("AddAllEligibleToConf: InConfLines=%d lines_added=%d", inConf, added);
    if (added >= 2 || (added == 1 && inConf >= 2)) {
        ConferenceOffHold();
        LogState(nullptr);
        return true;
    }
    if (skippedRinging == 0) {
        ActivateConsultCall();
        return true;
    }
    KX_DIAG("Some ringing lines can't added to conference. Encryption is different for call and conference.");
    LogState(nullptr);
    return false;
}

bool KXMediaHookController::ActivateConsultCall()
{
    Guard g(mutex_);
    const uint8_t idle = first_line_in(LS_IDLE);
    if (idle == 0) {
        const int monitoring = KX::CallPhone()->MonitoringSessionAttached();
        if (monitoring >= 0) {
            if (monitoring == 0)
                KX::CallPhone()->PostTelephony(KX_Tel_Resource_Temporary_Unavailable);
            return false;
        }
        Warn("Can not activate consult call: all lines are busy.");
        return false;
    }
    if (!IsConferenceOnHold() && count_lines_in(LS_ON_HOLD) == 0) {
        SetLineState(idle, LS_ACTIVE, true);
        AddToConference(idle);
        KX::CallPhone()->PostKey(0, BN_SOFT_HOOK);
    } else {
        KX::CallPhone()->PostKey(0x10C + idle, BN_NONE);
    }
    KX_INFO("Activating line %d for consult call.", idle);
    return true;
}

// ---- transfer and park ----

bool KXMediaHookController::StartTransferConsult()
{
    Guard g(mutex_);
    const uint8_t active = first_line_in(LS_ACTIVE);
    if (active == 0)
        return false;
    if (ActivateTransferConsultLine() == 0)
        return false;
    set_special_state(active, SS_TRANSFERRED);
    KX_DEBG("Line %d put on hold for transfer.", active);
    LogState(nullptr);
    return true;
}

uint8_t KXMediaHookController::ActivateTransferConsultLine()
{
    Guard g(mutex_);
    const uint8_t idle = first_line_in(LS_IDLE);
    if (idle == 0) {
        Warn("Can not activate transfer consult call: all lines are busy.");
        return 0;
    }
    SetLineState(idle, LS_ACTIVE, true);
    set_special_state(idle, SS_TRANSFER_CONSULT);
    KX_DEBG("Line %d activated as a transfer consult call.", idle);
    return idle;
}

void KXMediaHookController::EndTransferConsult()
{
    Guard g(mutex_);
    const uint8_t consult = GetConsultLine();
    if (consult != 0)
        SetLineState(consult, LS_IDLE, true);
    ClearTransferStates();
}

void KXMediaHookController::ClearTransferStates()
{
    Guard g(mutex_);
    for (int line : kLines) {
        const int s = special_state(static_cast<uint8_t>(line));
        if (s == SS_TRANSFERRED || s == SS_TRANSFER_CONSULT)
            set_special_state(static_cast<uint8_t>(line), SS_IDLE);
    }
}

bool KXMediaHookController::IsTransferInProgress() { return GetTransferredLine() != 0 && GetConsultLine() != 0; }

uint8_t KXMediaHookController::GetTransferredLine()
{
    Guard g(mutex_);
    for (int line : kLines)
        if (special_state(static_cast<uint8_t>(line)) == SS_TRANSFERRED)
            return static_cast<uint8_t>(line);
    return 0;
}

uint8_t KXMediaHookController::GetConsultLine()
{
    Guard g(mutex_);
    for (int line : kLines)
        if (special_state(static_cast<uint8_t>(line)) == SS_TRANSFER_CONSULT)
            return static_cast<uint8_t>(line);
    return 0;
}

void KXMediaHookController::ParkLine(uint8_t line)
{
    Guard g(mutex_);
    set_special_state(line, in_conference(line) ? SS_CONF_PARKED : SS_PARKED);
}

void KXMediaHookController::UnparkLine(uint8_t line)
{
    Guard g(mutex_);
    if (special_state(line) == SS_PARKED)
        set_special_state(line, SS_IDLE);
    else if (special_state(line) == SS_CONF_PARKED)
        set_special_state(line, SS_IN_CONFERENCE);
}

bool KXMediaHookController::IsLineParked(uint8_t line)
{
    Guard g(mutex_);
    const int s = special_state(line);
    return s == SS_PARKED || s == SS_CONF_PARKED;
}

// ---- audio devices ----

bool KXMediaHookController::is_on_hook() { return GetHookBits() == 0; }
bool KXMediaHookController::IsHandsetOffHook() { return GetHookBits() & HB_HANDSET; }
bool KXMediaHookController::IsSpeakerOn() { return GetHookBits() & HB_SPEAKER; }
bool KXMediaHookController::IsHeadsetOn() { return GetHookBits() & HB_HEADSET; }

uint8_t KXMediaHookController::GetHookBits()
{
    Guard g(mutex_);
    return hookBits_;
}

void KXMediaHookController::ReleaseActiveLines()
{
    Guard g(mutex_);
    for (int line : kLines) {
        const auto l = static_cast<uint8_t>(line);
        if (line_state(l) != LS_ACTIVE)
            continue;
        set_line_state(l, LS_IDLE);
        if (in_conference(l)) {
            RemoveFromConference(l);
        } else if (special_state(l) == SS_TRANSFER_CONSULT) {
            ClearTransferStates();
        } else if (IsLineParked(l)) {
            UnparkLine(l);
        }
    }
    UpdateVolumeMode();
}

// ---- volume sets ----

void KXMediaHookController::UpdateVolumeMode()
{
    Guard g(mutex_);
    if (count_lines_in(LS_ACTIVE) == 0)
        SetVolumeMode(VS_RINGER);
    else if (hookBits_ & HB_HEADSET)
        SetVolumeMode(VS_HANDSET);
    else if (hookBits_ & HB_SPEAKER)
        SetVolumeMode(VS_SPEAKER);
    else if (hookBits_ & HB_HANDSET)
        SetVolumeMode(VS_HANDSET);
}

void KXMediaHookController::SetVolumeMode(int mode)
{
    Guard g(mutex_);
    if (mode == volumeMode_)
        return;
    volumeMode_ = mode;
    if (mode == VS_RINGER && !KX::CallAudio()->IsAudioIdle() && !KX::CallAudio()->IsPagingActive() && goingOnHook_) {
        KX_DEBG("Setting ringer volume to zero.");
        KX::CallAudio()->CodecVolume(VS_RINGER, 0);
        KX::CallAudio()->RestoreVolumesWhenIdle();
    }
    KX::CallAudio()->AnalogCodecSelect(mode);
}

int KXMediaHookController::GetVolumeMode()
{
    Guard g(mutex_);
    return volumeMode_;
}

namespace {
const char* volume_field(int set)
{
    switch (set) {
    case VS_SPEAKER:
        return "SPEAKER_VOLUME";
    case VS_HANDSET:
        return "HANDSET_VOLUME";
    case VS_RINGER:
        return "RING_VOLUME";
    default:
        return nullptr;
    }
}
}  // namespace

int KXMediaHookController::GetVolume()
{
    Guard g(mutex_);
    const char* field = volume_field(volumeMode_);
    if (field == nullptr) {
        Err("Unknown codec type");
        return -1;
    }
    return KX::CallAudio()->ReadVolume(field);
}

void KXMediaHookController::SetVolume(int volume)
{
    Guard g(mutex_);
    const char* field = volume_field(volumeMode_);
    if (field == nullptr)
        return;
    KX::CallAudio()->CodecVolume(volumeMode_, volume);
    KX::CallAudio()->WriteVolume(field, volume);
    if (volumeMode_ == VS_SPEAKER)
        KX_INFO("Set Speaker volume to %d", volume);
    else if (volumeMode_ == VS_HANDSET)
        KX_INFO("Set Handset volume to %d", volume);
    else
        KX_INFO("Set Ringer volume to %d", volume);
}

int KXMediaHookController::GetAudioPathState()
{
    Guard g(mutex_);
    return audioPathState_;
}

void KXMediaHookController::SetAudioPathState(int state)
{
    Guard g(mutex_);
    audioPathState_ = state;
}

void KXMediaHookController::ReleaseAnalogPort()
{
    Guard g(mutex_);
    if (audioPathState_ == AP_RELEASED)
        return;
    audioPathState_ = AP_RELEASED;
    KX::CallAudio()->DiscDst(0, 0);
}

// ---- diagnostics ----

void KXMediaHookController::PrintState(const HookEvent* event, bool toTerminal)
{
    Guard g(mutex_);
    auto emit = [&](const KX::String& text) {
        if (toTerminal)
            KX::CallPhone()->TerminalPrint(KX::String::format("%s\n", text.c_str()).c_str());
        else
            KX_INFO("%s", text.c_str());
    };
    if (event != nullptr)
        emit(KX::String::format(
            "Hook Info: %s. DNIS: %s", button_name(event->GetHook()), event->GetDnis() ? event->GetDnis() : "NULL"));
    KX::String text = KX::String::format("\nPR_HOOK: %s SEC_HOOK: %s SPKR: %s", (hookBits_ & HB_HANDSET) ? "off" : "on",
        (hookBits_ & HB_HEADSET) ? "off" : "on", (hookBits_ & HB_SPEAKER) ? "off" : "on");
    for (int line : kLines)
        text += KX::String::format("\nLine %d: %s (%s)", line, GetLineStateName(line_state(static_cast<uint8_t>(line))),
            GetSpecialStateName(special_state(static_cast<uint8_t>(line))))
                    .c_str();
    emit(text);
}

void KXMediaHookController::PrintState(bool toTerminal) { PrintState(nullptr, toTerminal); }

void KXMediaHookController::LogState(const HookEvent* event) { PrintState(event, false); }
