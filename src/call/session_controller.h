// The session controller: owner of the two line sessions and the paging receiver, and the rules
// that apply SIP events, session timers, keys and hook changes, transfer, conference and the
// PBX's call features to them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "call/line_set.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"
#include "runtime/log.h"

class ButtonEvent;
class HookEvent;
class KXEvent;
class KXSession;
class SipEvent;
struct Sdf_st_callObject;
struct Sdf_st_callObjectKey;

// States of the controller.
enum ControllerState : int32_t {
    SM_Uninitialized = 0,
    SM_State_Idle = 1,
    SM_State_In_Active_Session = 2,
    SM_State_In_Conference = 3
};

// Bits of the feature flags.
enum FeatureFlags : uint8_t { FF_DND = 0x01, FF_FORWARD = 0x02 };

// Forward conditions (the FWD_CONDITION setting).
enum ForwardCondition : uint8_t { FWD_NONE = 0, FWD_ALL = 1, FWD_NO_ANSW = 2, FWD_BUSY = 3 };

// Conference encryption transaction: its mode and the state of each line taking part.
enum ConfEncryptMode : int32_t { CEM_NONE = 0, CEM_ON = 1, CEM_OFF = 2 };
enum ConfEncryptLineState : int32_t {
    CELS_NONE = 0,
    CELS_PENDING = 1,
    CELS_FAILED = 2,
    CELS_REVERTING = 3,
    CELS_SUCCEEDED = 4
};

// The paging receiver as the controller owns it (the SIP layer builds the real one; the
// application installs its maker). Deleting it ends the paging session.
class PageReceiverHandle {
public:
    virtual ~PageReceiverHandle() = default;
};

// The session controller of call control. Runs on the SIP dispatch thread; its recursive mutex
// is held for the whole of a SIP or hardware event. The UI and debug threads only read the line
// sessions through GetSession.
//
// Lock order of call control, outermost first; a thread holding one takes only those below it:
//   1. KXSessionController::mutex_
//   2. DialToneAnchor::mutex (a session's timer firing; the session's end)
//   3. KXbaseSession::callMonitor_ (one session's event)
//   4. KXSession::dialToneMutex_
//   5. KXMediaHookController::mutex_
//   6. KXSession::rtpMutex_
// The SIP session manager's locks and the RTP and audio layers' locks come after all of these.
class KXSessionController : public KX::KLog {
public:
    KXSessionController();
    ~KXSessionController() override;
    KXSessionController(const KXSessionController&) = delete;
    KXSessionController& operator=(const KXSessionController&) = delete;

    // ---- core ----
    // The RTP base port, MUTE_STATUS off, the two line sessions and the paging receiver.
    void Initialize();
    void Shutdown() { }
    // 1 up, 2 down, any other value re-applies the present state.
    void SetSipState(int32_t state);
    bool IsSipUp() const { return sipUp_; }
    // The available session of line 1 or 2; null for other lines and while SIP is down. No lock.
    KXSession* GetSession(uint8_t line);
    void SetState(int32_t state) { state_ = state; }
    int32_t GetState() const { return state_; }
    const char* GetStateName() const { return GetStateName(state_); }
    static const char* GetStateName(int32_t state);
    void PrintState(bool toTerminal);
    void PrintSessions(bool toTerminal);
    void ToggleFeatureFlag(uint8_t mask);
    const char* GetForwardConditionName() const { return GetForwardConditionName(fwdCondition_); }
    static const char* GetForwardConditionName(uint8_t condition);
    bool IsDndActive() const { return (featureFlags_ & FF_DND) != 0; }
    bool IsForwardActive() const { return (featureFlags_ & FF_FORWARD) != 0; }
    uint8_t GetForwardCondition() const { return fwdCondition_; }
    void NotifySessionsMute(bool mute);
    bool IsPaging();
    bool AreAllSessionsIdle();
    KXSession* GetIdleSession();
    bool RedirectCall(uint8_t line, const char* target);
    void RejectRingingCalls(bool all);
    void RejectRingingCall(int32_t line);
    void CancelOutgoingCalls(bool all);
    void DisconnectHeldCalls(bool all);
    void DisconnectHeldLine(int index, bool lock);
    void EndConnectedCalls(bool all);
    void ReleaseAllCalls(bool all);
    void NotifyConferenceStopped();
    void UpdateState(bool lock);
    const LineSet& GetBeforeSet() const { return beforeSet_; }
    HXL_Mutex& GetMutex() { return mutex_; }

    // ---- SIP events and session timers ----
    void KXDispatchSipEvent(SipEvent* event);
    void ProcessTimerEvent(KXEvent* event);
    void ProcessInvalidatedTransaction(SipEvent* event);

    // ---- keys and hook ----
    void DispatchHardwareEvent(KXEvent* event);
    bool ProcessFeatureButton(KXEvent* event);
    void ProcessHookWhenIdle(HookEvent* event);
    void ProcessButtonWhenIdle(ButtonEvent* event);
    void ProcessHookWhenInSession(HookEvent* event);
    void ProcessButtonWhenInSession(ButtonEvent* event);

    // ---- transfer and conference ----
    bool IsTransferCompletionHook(HookEvent* event);
    void ProcessTransferButton(HookEvent* event);
    void ProcessHookWhenInConference(HookEvent* event);
    void ProcessButtonWhenInConference(ButtonEvent* event);
    // The conference key in SM_State_Idle and SM_State_In_Active_Session.
    void ProcessConfButtonWhenIdle(ButtonEvent* event);
    void ProcessConfButtonWhenInSession(ButtonEvent* event);
    bool BeginConfEncryptTrans();
    void NotifyConfEncryptTrans(int line, bool success);
    void EndConfEncryptTrans();
    void RollbackConfEncryptTrans();
    bool NoLineInEncryptTrans();

    // ---- monitoring, barge-in and call features ----
    KXSession* GetSessionByCall(Sdf_st_callObjectKey* key);
    KXSession* GetSessionByCallId(const char* callId);
    KXSession* GetSessionByTalonCallID(const char* id);
    KXSession* GetMonitoringSession();
    bool StartMonitoring(
        const char* supervisorUri, const char* talonCallId, KX::String& code, KX::String& reason, bool silent);
    // The same for a request the SIP layer received: refused unless the PBX sent it in its subscription.
    bool StartMonitoring(Sdf_st_callObject* request, const char* supervisorUri, const char* talonCallId,
        KX::String& code, KX::String& reason, bool silent);
    // -1 toggle, 0 off, 1 on.
    void ToggleDND(int newState);
    bool DisconnectCall(const char* talonCallId, bool conference);
    bool ActionEncryptCall(const char* talonCallId, bool on);
    bool HoldCall(const char* talonCallId, bool hold);
    bool SetAudioPath(const char* talonCallId, const char* path);
    bool SetAudioPath(const char* path, KXSession* session);
    bool PressButton(int button);

    // The controller's conference encryption transaction (read by the conference rules and tests).
    int32_t GetConfEncryptMode() const { return confEncryptMode_; }
    int32_t GetConfEncryptLineState(int line) const
    {
        return line == 1 || line == 2 ? confEncryptLineState_[line - 1] : CELS_NONE;
    }

private:
    // The available session of an index 0 or 1.
    KXSession* available(int index) const { return availSessions_[index]; }
    // The INVITE admission and the routing of every other SIP event.
    void process_invite(SipEvent* event);
    void route_sip_event(SipEvent* event);
    void release_rules(SipEvent* event, KXSession* session);
    void refer_outcome_rules(SipEvent* event, KXSession* session);
    void notify_on_refer_rules(SipEvent* event, KXSession* session);
    void unknown_call_park_confirm(Sdf_st_callObject* call);
    // Refuses an INVITE with code (traced for 486) and lists the caller as missed.
    void refuse_invite(Sdf_st_callObject* call, int code, bool traced);
    // The line key of a line as a hook event to the hook controller, the session first when given.
    void emulate_line_key(int line, KXSession* session);
    // A session's hook or button event, with the errors of the SIP layer logged and skipped.
    void notify_hook(KXSession* session, HookEvent* event);
    void notify_button(KXSession* session, ButtonEvent* event);
    void reject_ringing(KXSession* session, bool all);
    void emulate_keys_in_states(bool all, const int* states, int count);
    void idle_when_no_active_line();
    void post_telephony(int type, KXSession* session);
    // The line-key rule of a monitoring session; false when the key is used up.
    bool line_key_for_monitoring(HookEvent* hook);

    std::unique_ptr<KXSession> sessions_[2];
    std::atomic<bool> sipUp_ = false;  // IsSipUp may be asked from any thread
    LineSet beforeSet_;
    // First in call control's lock order; guards the sessions' availability, the controller state,
    // the feature flags and the conference encryption states.
    HXL_Mutex mutex_;
    // Written under mutex_; read without it too: the UI and debug threads look the line sessions
    // up (GetSession) while the dispatch thread holds mutex_ for a whole event, so they must not
    // wait for it. The sessions themselves live as long as the controller.
    std::atomic<KXSession*> availSessions_[2] = {nullptr, nullptr};
    std::unique_ptr<PageReceiverHandle> pageReceiver_;
    int32_t state_ = SM_State_Idle;
    uint8_t featureFlags_ = 0;
    uint8_t fwdCondition_ = FWD_NONE;
    int32_t confEncryptMode_ = CEM_NONE;
    int32_t confEncryptLineState_[2] = {CELS_NONE, CELS_NONE};

    // The transfer and conference rules (in their own files) change the controller's data.
    friend class KXSessionControllerFeatures;
};

namespace KX {
// Makes the paging receiver that the controller owns; the application installs the real maker.
using PageReceiverMaker = std::unique_ptr<PageReceiverHandle> (*)();
void SetPageReceiverMaker(PageReceiverMaker maker);
}  // namespace KX
