// The media hook controller's decision on a call-button press or an audio-device change.
#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session_state.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {
// An event whose GetOrigin() equals this is an automatic answer: it may pick up only a line that
// is still ringing, and it never switches off the device it answers on.
constexpr int kAutoAnswer = 2;
}  // namespace

// Tells whether the press will end the use of the last audio device. It reads hookBits_ as it
// stood before the press, so UpdateController must call it before toggling any bit. With handset
// and speaker both on, BN_HOOK answers false, because the call lives on through the speaker.
bool KXMediaHookController::IsGoingOnHook(int button, const char* dnis)
{
    // UpdateController already holds this mutex when it calls here, which works only because the
    // mutex is recursive.
    Guard g(mutex_);
    switch (button) {
    case BN_HOOK:
        return hookBits_ == HB_HANDSET;
    case BN_HOOK2:
        return (hookBits_ & HB_HEADSET) && !(hookBits_ & HB_SPEAKER);
    case BN_SPEAKER:
        return hookBits_ == HB_SPEAKER;
    case BN_CALL1:
    case BN_CALL2:
    case BN_CALL3:
    case BN_CALL4:
        // A line button hangs up only on its own active line, and only when the event carries no
        // number to dial.
        return hookBits_ != 0 && first_line_in(LS_ACTIVE) == ButtonToLine(button) && dnis == nullptr;
    default:
        return false;
    }
}

// The conference button's line choice; answers false when the event stops.
bool KXMediaHookController::choose_by_conf(uint8_t chosen)
{
    // A line in the middle of its encryption change stops the key for both lines, whichever one is
    // active.
    for (int line = 1; line <= 2; ++line) {
        if (KX::CallPhone()->LineSessionState(line) == S_State_Encrypt_Trans) {
            Warn("UpdateController: Ignoring Conference button. Some line processed encryption.");
            return false;
        }
    }
    // No active line: the choice rests on how many lines are in conference, held and ringing.
    if (chosen == 0) {
        int inConf = 0, held = 0, ringing = 0;
        for (int line = 1; line <= 2; ++line) {
            const auto l = static_cast<uint8_t>(line);
            // Membership is tested first, so a conference line that is on hold counts as inConf
            // and not as held.
            if (in_conference(l))
                ++inConf;
            else if (line_state(l) == LS_ON_HOLD)
                ++held;
            else if (line_state(l) == LS_RINGING)
                ++ringing;
        }
        if (inConf == 2) {
            if (IsConferenceOnHold())
                ConferenceOffHold();
            return true;
        }
        // One held call beside an idle or a conference line. Two held calls give held == 2, pass
        // this test and the next two, and are joined by AddAllEligibleToConf below.
        if (ringing == 0 && held == 1)
            return ActivateConsultCall();
        if (inConf == 0 && ringing == 1 && held == 0) {
            KX_INFO("UpdateController: Ignoring Conference button. Only one line is ringing.");
            return false;
        }
        // inConf can only be 1 here, since 2 has returned above: a lone unencrypted conference
        // line with no other call to add.
        if (inConf > 0 && !IsConferenceEncrypted() && held == 0 && ringing == 0)
            return ActivateConsultCall();
        if (AddAllEligibleToConf())
            return true;
        KX_INFO("UpdateController: Conference button ignored.");
        return false;
    }
    const bool lineInConf = in_conference(chosen);
    if ((lineInConf && !AreConfLinesEstablished()) || (!lineInConf && !IsLineEstablished(chosen))) {
        KX_INFO("UpdateController: Ignoring Conference button. Not all lines are connected.");
        return false;
    }
    if (lineInConf) {
        AddAllEligibleToConf();
    } else {
        const bool encrypted = KX::CallPhone()->LineSessionEncrypted(chosen);
        // Encrypted and plain calls are never mixed: a running conference takes the line only if
        // both have the same encryption state.
        if (GetInConfLinesCount() > 0) {
            if (encrypted != IsConferenceEncrypted()) {
                KX_INFO("UpdateController: Ignoring Conference button. Encryption state of new call and conference is "
                        "different.");
                return false;
            }
        } else if (GetConfEligibleCount(encrypted) == 0 && GetConfEligibleCount(!encrypted) > 0) {
            KX_INFO("UpdateController: Ignoring Conference button. No eligible calls to create conference.");
            return false;
        }
        AddToConference(chosen);
        if (GetInConfLinesCount() < 2)
            AddAllEligibleToConf();
    }
    if (IsConferenceOnHold())
        ConferenceOffHold();
    return true;
}

// Steps through the button's line choice; false when the event stops without any further change.
bool KXMediaHookController::choose_line(HookEvent& event, int button, uint8_t& chosen, bool& noLine)
{
    const int position = event.GetState();
    const int buttonLine = ButtonToLine(button);

    enum Stage { HOOK, HOOK2, SPEAKER, SEND, REDIAL, DONE };
    Stage stage;
    switch (button) {
    case BN_HOOK:
        stage = HOOK;
        break;
    case BN_HOOK2:
        stage = HOOK2;
        break;
    case BN_SPEAKER:
        stage = SPEAKER;
        break;
    case BN_SEND:
        stage = SEND;
        break;
    case BN_REDIAL:
        stage = REDIAL;
        break;
    case BN_CALL1:
    case BN_CALL2:
    case BN_CALL3:
    case BN_CALL4: {
        // Setting noLine and answering true sends the press to the caller's warning branch.
        if (line_state(static_cast<uint8_t>(buttonLine)) == LS_INACTIVE) {
            noLine = true;
            return true;
        }
        if (chosen != 0 && KX::CallPhone()->LineSessionState(chosen) == S_State_Trans_To_On_Hold) {
            KX_INFO("UpdateController: %s button ignored.", button_name(button));
            return false;
        }
        if (chosen == buttonLine && in_conference(chosen) && !AreConfLinesEstablished() && event.GetDnis())
            chosen = 0;
        // Another line was active. A conference is released if the target is outside it, and a
        // plain call is dropped to idle. If both lines are in an established conference, the
        // target is chosen while still active, so UpdateController takes it out of the conference.
        if (chosen != 0 && chosen != buttonLine) {
            const auto target = static_cast<uint8_t>(buttonLine);
            const bool chosenInConf = in_conference(chosen);
            const bool targetInConf = in_conference(target);
            if (chosenInConf && !targetInConf) {
                ReleaseAllInConference();
            } else if (!chosenInConf) {
                // Read before the line goes idle, so the test below sees the state the call had.
                const int s = special_state(chosen);
                set_line_state(chosen, LS_IDLE);
                if (s == SS_TRANSFERRED || s == SS_TRANSFER_CONSULT)
                    ClearTransferStates();
            } else if (!AreConfLinesEstablished() && event.GetDnis()) {
                chosen = 0;
                return true;
            }
            chosen = target;
            event.ClearDnis();
            return true;
        }
        if (chosen == 0) {
            chosen = static_cast<uint8_t>(buttonLine);
            // The press takes up the ringing or held call, so a number carried by the event is
            // dropped.
            const int s = line_state(chosen);
            if ((s == LS_RINGING || s == LS_ON_HOLD) && event.GetDnis())
                event.ClearDnis();
        }
        return true;
    }
    case BN_CONF:
        return choose_by_conf(chosen);
    default:
        return true;
    }

    // Each button enters at its own stage and runs down through the later ones until one returns,
    // so BN_HOOK passes the headset and speaker rules too.
    for (;;) {
        switch (stage) {
        case HOOK: {
            const bool handsetOff = hookBits_ & HB_HANDSET;
            // Position 0 means handset in use and 1 means put down. A report matching the current
            // bit must stop here, because the device step toggles with XOR and would flip the bit
            // the wrong way.
            if ((position == 0 && handsetOff) || (position == 1 && !handsetOff)) {
                KX_DIAG("Synchronizing hooks - ignore HookEvent: %s", event.print().c_str());
                return false;
            }
            if (position == 0 && chosen == 0 && first_line_in(LS_IDLE) != 0 && count_lines_in(LS_ON_HOLD) == 0 &&
                !KX::CallPhone()->IsCallsBlocked())
                KX::CallPhone()->PostKey(0, BN_SOFT_HOOK);
            if (chosen == 0 && handsetOff)
                return true;
            stage = HOOK2;
            break;
        }
        case HOOK2:
            if (chosen == 0 && (hookBits_ & HB_HEADSET))
                return true;
            stage = SPEAKER;
            break;
        case SPEAKER: {
            const bool speakerOn = hookBits_ & HB_SPEAKER;
            // The position counts only for the speaker's own button, as hook events also pass
            // through this stage.
            if (button == BN_SPEAKER && ((position == 0 && speakerOn) || (position == 1 && !speakerOn))) {
                KX_DIAG("Synchronizing speaker hook - ignore HookEvent: %s", event.print().c_str());
                return false;
            }
            if (chosen == 0 && speakerOn)
                return true;
            // Clearing chosen keeps a device change from taking the line out of its conference. If
            // that change turns off the last device, the end of UpdateController releases the
            // active lines.
            if (chosen != 0 && in_conference(chosen)) {
                chosen = 0;
                return true;
            }
            // Off hook with no active call: the event's own line if it is ringing, then the first
            // ringing line. Held calls alone leave chosen at 0, so none is resumed unasked;
            // otherwise an idle line is taken.
            if (chosen == 0) {
                const int assoc = event.GetAssocLine();
                if (assoc != -1 && line_state(static_cast<uint8_t>(assoc)) == LS_RINGING &&
                    valid(static_cast<uint8_t>(assoc)))
                    chosen = static_cast<uint8_t>(assoc);
                else
                    chosen = GetFirstRingingLine();
            }
            if (chosen == 0 && count_lines_in(LS_ON_HOLD) > 0)
                return true;
            if (chosen == 0) {
                chosen = GetFirstIdleLine();
                noLine = chosen == 0;
            }
            stage = SEND;
            break;
        }
        case SEND:
            if (button == BN_SEND && event.GetDnis() == nullptr)
                return false;
            stage = REDIAL;
            break;
        case REDIAL:
            // Only BN_SEND and BN_REDIAL get here with neither a line nor noLine, since the
            // speaker stage settles one or the other.
            if (event.GetDnis() && chosen == 0 && !noLine) {
                chosen = GetFirstIdleLine();
                noLine = chosen == 0;
                return true;
            }
            if (chosen != 0 && in_conference(chosen) && !AreConfLinesEstablished())
                chosen = 0;
            return true;
        case DONE:
            return true;
        }
    }
}

// The order matters: hang-up test, line choice, line states, then devices. The hang-up test needs
// the old device bits, and the device step counts lines in their new states. Every way out resets
// goingOnHook_ to false.
void KXMediaHookController::UpdateController(HookEvent& event)
{
    Guard g(mutex_);
    const int button = event.GetHook();
    LogState(&event);
    goingOnHook_ = IsGoingOnHook(button, event.GetDnis());
    uint8_t chosen = first_line_in(LS_ACTIVE);
    bool noLine = false;
    const bool autoAnswer = event.GetOrigin() == kAutoAnswer;
    KX_DIAG("UpdateController: btn=%s active line=%d", button_name(button), chosen);

    if (autoAnswer && event.GetAssocLine() != -1) {
        const int line = event.GetAssocLine();
        if (line_state(static_cast<uint8_t>(line)) != LS_RINGING) {
            KX_DEBG("Ignore auto aswer hook");
            goingOnHook_ = false;
            return;
        }
        // The ringing line replaces any active line as the choice, and the press counts as an
        // answer even if the device bits looked like a hang-up.
        chosen = static_cast<uint8_t>(line);
        goingOnHook_ = false;
    }

    if (!choose_line(event, button, chosen, noLine)) {
        goingOnHook_ = false;
        return;
    }

    // Line states.
    KX_DIAG("IsGoingOnHook: %s", goingOnHook_ ? "yes" : "no");
    if (chosen != 0 && button != BN_CONF) {
        if (line_state(chosen) == LS_ACTIVE) {
            // An active line outside a conference stays untouched when only the device changes.
            // Pressing speaker during a handset call gives HB_HANDSET and HB_SPEAKER together;
            // putting the handset down then leaves HB_SPEAKER and the call goes on.
            if (goingOnHook_ || in_conference(chosen)) {
                set_line_state(chosen, LS_IDLE);
                event.ClearDnis();
                if (in_conference(chosen))
                    RemoveFromConference(chosen);
                const int s = special_state(chosen);
                if (s == SS_TRANSFER_CONSULT || s == SS_TRANSFERRED)
                    ClearTransferStates();
                else if (IsLineParked(chosen))
                    UnparkLine(chosen);
            }
        } else if (in_conference(chosen)) {
            ConferenceOffHold();
        } else {
            // A held line leaves the hold list before it becomes active.
            if (line_state(chosen) == LS_ON_HOLD)
                DeleteLineFromHoldList(chosen);
            set_line_state(chosen, LS_ACTIVE);
        }
    } else if (noLine && button != BN_CONF) {
        Warn("Hook is ignored: no line is available.");
        // The handset bit must follow the real handset even when no line could be given, or the
        // next hook event would be taken for a repeat.
        if (button == BN_HOOK) {
            hookBits_ ^= HB_HANDSET;
            if (hookBits_ & HB_HANDSET)
                hookBits_ = HB_HANDSET;
        }
        goingOnHook_ = false;
        return;
    }

    // Devices.
    switch (button) {
    case BN_HOOK:
        hookBits_ ^= HB_HANDSET;
        // Lifting the handset switches off headset and speaker.
        if (hookBits_ & HB_HANDSET)
            hookBits_ = HB_HANDSET;
        break;
    case BN_HOOK2:
        // An automatic answer on a headset already in use must not toggle it off. Otherwise
        // headset and speaker replace each other: HB_SPEAKER becomes HB_HEADSET.
        if (!(autoAnswer && hookBits_ == HB_HEADSET)) {
            hookBits_ ^= HB_HEADSET;
            hookBits_ &= static_cast<uint8_t>(~HB_SPEAKER);
        }
        break;
    case BN_SPEAKER:
        if (!(autoAnswer && hookBits_ == HB_SPEAKER)) {
            hookBits_ ^= HB_SPEAKER;
            hookBits_ &= static_cast<uint8_t>(~HB_HEADSET);
        }
        break;
    case BN_REDIAL:
    case BN_SEND:
    case BN_CALL1:
    case BN_CALL2:
    case BN_CALL3:
    case BN_CALL4:
        if ((button == BN_REDIAL || button == BN_SEND) && event.GetDnis() == nullptr)
            break;
        // With no device on, the speaker takes the call. If the line step left no active or held
        // line, speaker and headset go off but the handset bit stays, as the handset is still
        // lifted.
        if (hookBits_ == 0)
            hookBits_ = HB_SPEAKER;
        else if (count_lines_in(LS_ACTIVE) == 0 && count_lines_in(LS_ON_HOLD) == 0)
            hookBits_ &= static_cast<uint8_t>(~(HB_SPEAKER | HB_HEADSET));
        break;
    case BN_CONF:
        if (hookBits_ == 0)
            hookBits_ = HB_SPEAKER;
        break;
    default:
        break;
    }

    // Finish.
    UpdateVolumeMode();
    goingOnHook_ = false;
    post_device_leds();
    // Tested last, on the final bits: with no device left on, no line may stay active.
    if (hookBits_ == 0)
        ReleaseActiveLines();
    LogState(nullptr);
}
