// The session controller of call control as the SIP layer's controller port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "call/session_controller.h"
#include "sip/sip_ports.h"

namespace KX {

// Starts (true) and shuts down (false) the RTP manager the lines' sessions take their media from.
using MediaSwitch = std::function<void(bool up)>;

// Hands the session manager's events and questions to the session controller it owns. The media
// switch, when given, starts the RTP manager before the controller makes the lines' sessions and
// shuts it down once they are gone.
class SessionControllerBinding : public SessionControllerPort {
public:
    explicit SessionControllerBinding(MediaSwitch media = nullptr);
    ~SessionControllerBinding() override;

    void Initialize() override;
    void DispatchHardwareEvent(ButtonEvent* event) override;
    void DispatchHardwareEvent(HookEvent* event) override;
    void KXDispatchSipEvent(SipEvent* event) override { controller_->KXDispatchSipEvent(event); }
    void ProcessInvalidatedTransaction(SipEvent* event) override { controller_->ProcessInvalidatedTransaction(event); }
    void ProcessTimerEvent(KXEvent* event) override { controller_->ProcessTimerEvent(event); }
    bool IsDndActive() override { return controller_->IsDndActive(); }
    void ReleaseAllCalls(bool all) override { controller_->ReleaseAllCalls(all); }
    void SetSipState(int state) override { controller_->SetSipState(state); }
    bool AreAllSessionsIdle() override { return controller_->AreAllSessionsIdle(); }
    bool AreAllLinesIdle() override;
    bool IsStateIdle() override { return controller_->GetState() == SM_State_Idle; }
    void NotifySessionsMute(bool mute) override { controller_->NotifySessionsMute(mute); }
    bool TakesCalls() override { return true; }
    bool OwnsCall(Sdf_st_callObject* call) override;
    bool IsLineInConference(int line) override;
    bool IsConferenceOnHold() override;
    bool GetTalonCallId(int line, std::string& id) override;

    KXSessionController& controller() { return *controller_; }

private:
    std::unique_ptr<KXSessionController> controller_;
    MediaSwitch media_;
    bool media_up_ = false;
};

// The controller of the running session manager, or null.
KXSessionController* CurrentSessionController();

// Makes the session manager's controller a session controller from now on, with that media switch.
void install_session_controller(MediaSwitch media = nullptr);

}  // namespace KX
