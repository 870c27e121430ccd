// The session controller of call control as the SIP layer's controller port.
#pragma once

#include <memory>
#include <string>

#include "call/session_controller.h"
#include "sip/sip_ports.h"

namespace KX {

// Hands the session manager's events and questions to the session controller it owns.
class SessionControllerBinding : public SessionControllerPort {
public:
    // Making a binding also makes it the one CurrentSessionController() answers from, so a second
    // one alive at the same time takes over that role.
    SessionControllerBinding();
    ~SessionControllerBinding() override;

    // Construction doesn't initialize the controller; that waits for this call.
    void Initialize() override { controller_->Initialize(); }
    void DispatchHardwareEvent(ButtonEvent* event) override;
    void DispatchHardwareEvent(HookEvent* event) override;
    void KXDispatchSipEvent(SipEvent* event) override { controller_->KXDispatchSipEvent(event); }
    void ProcessInvalidatedTransaction(SipEvent* event) override { controller_->ProcessInvalidatedTransaction(event); }
    void ProcessTimerEvent(KXEvent* event) override { controller_->ProcessTimerEvent(event); }
    bool IsDndActive() override { return controller_->IsDndActive(); }
    void ReleaseAllCalls(bool all) override { controller_->ReleaseAllCalls(all); }
    void SetSipState(int state) override { controller_->SetSipState(state); }
    bool AreAllSessionsIdle() override { return controller_->AreAllSessionsIdle(); }
    // Answered by the media hook controller, unlike AreAllSessionsIdle() above, which asks the
    // session controller. The two conference questions below go to the media hook controller as
    // well.
    bool AreAllLinesIdle() override;
    // Reduces the controller's state to yes or no: each state other than SM_State_Idle gives
    // false.
    bool IsStateIdle() override { return controller_->GetState() == SM_State_Idle; }
    void NotifySessionsMute(bool mute) override { controller_->NotifySessionsMute(mute); }
    // A constant, independent of the controller's state or of do-not-disturb, which has its own
    // question in IsDndActive().
    bool TakesCalls() override { return true; }
    bool OwnsCall(Sdf_st_callObject* call) override;
    bool IsLineInConference(int line) override;
    bool IsConferenceOnHold() override;
    // Writes id only when it returns true. The text is copied into the caller's string, so it
    // doesn't depend on the session afterwards.
    bool GetTalonCallId(int line, std::string& id) override;
    void ToggleDND(int on) override { controller_->ToggleDND(on); }
    // Both code and text are passed on by reference, so what the controller writes into them
    // reaches the caller along with the result.
    bool StartMonitoring(Sdf_st_callObject* request, const char* supervisor, const char* id, KX::String& code,
        KX::String& text, bool silent) override
    {
        return controller_->StartMonitoring(request, supervisor, id, code, text, silent);
    }
    bool ActionEncryptCall(const char* id, bool on) override { return controller_->ActionEncryptCall(id, on); }
    bool DisconnectCall(const char* id, bool conference) override
    {
        return controller_->DisconnectCall(id, conference);
    }
    bool HoldCall(const char* id, bool hold) override { return controller_->HoldCall(id, hold); }
    bool SetAudioPath(const char* id, const char* path) override { return controller_->SetAudioPath(id, path); }
    bool PressButton(int button) override { return controller_->PressButton(button); }

    // Needs no null check: the constructor sets controller_ and nothing replaces it. The reference
    // is good for as long as the binding lives.
    KXSessionController& controller() { return *controller_; }

private:
    // Destroyed after the destructor's body has run, so the binding is no longer published as
    // current when its controller goes.
    std::unique_ptr<KXSessionController> controller_;
};

// The controller of the running session manager, or null.
KXSessionController* CurrentSessionController();

// Makes the session manager's controller a session controller from now on.
void install_session_controller();

}  // namespace KX
