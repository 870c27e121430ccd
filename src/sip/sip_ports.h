// Narrow interfaces through which the SIP layer reaches call control, registration, subscriptions
// and the profiles, which are built above or beside it; each owner installs its implementation.
#pragma once

#include <cstdint>
#include <string>

#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"
#include "sipkit/sipkit.h"

class ButtonEvent;
class HookEvent;
class KXEvent;
class SipEvent;

// Where the phone is reached for SIP: its local address, and the public pair (the STUN binding when
// STUN is used for SIP, else the local address and the configured SIP port).
struct SipAddresses {
    std::string local;
    std::string public_address;
    uint16_t public_port = 5060;
    bool stun_used = false;
};

namespace KX {

class Stun;

// What the SIP layer needs of the session controller (call control). The default does nothing
// with events, answers "idle", and drops the reference an invalidated event holds.
class SessionControllerPort {
public:
    virtual ~SessionControllerPort() = default;
    virtual void Initialize() { }
    virtual void DispatchHardwareEvent(ButtonEvent*) { }
    virtual void DispatchHardwareEvent(HookEvent*) { }
    virtual void KXDispatchSipEvent(SipEvent*) { }
    // Finishes the SIP side of an event whose call was deleted while it waited, then drops the
    // reference the invalidation took on its call object.
    virtual void ProcessInvalidatedTransaction(SipEvent* event);
    virtual void ProcessTimerEvent(KXEvent*) { }
    virtual bool IsDndActive() { return false; }
    virtual void ReleaseAllCalls(bool) { }
    // SIP up (1) or down (2), as registration finds it.
    virtual void SetSipState(int) { }
    virtual bool AreAllSessionsIdle() { return true; }
    // The media hook controller's view: every line idle without special state.
    virtual bool AreAllLinesIdle() { return true; }
    virtual bool IsStateIdle() { return true; }
    virtual void NotifySessionsMute(bool) { }
    // Whether incoming calls are offered to call control (else they are refused with 503).
    virtual bool TakesCalls() { return false; }
    // Whether a line session owns the call (it then handles the call's time-out itself).
    virtual bool OwnsCall(Sdf_st_callObject*) { return false; }
    // The lines' conference bookkeeping for the PBX's status reports (lines 1 and 2).
    virtual bool IsLineInConference(int /*line*/) { return false; }
    virtual bool IsConferenceOnHold() { return false; }
    // The PBX call id of the line's session (may be empty); false when the line has no session.
    virtual bool GetTalonCallId(int /*line*/, std::string& /*id*/) { return false; }
    // The PBX's call features as its event NOTIFYs ask for them (the defaults refuse).
    virtual void ToggleDND(int /*on*/) { }
    // Silent monitoring (silent) or barge-in asked by the request; code and text tell a refusal.
    virtual bool StartMonitoring(Sdf_st_callObject* /*request*/, const char* /*supervisor*/,
        const char* /*talon_call_id*/, KX::String& /*code*/, KX::String& /*text*/, bool /*silent*/)
    {
        return false;
    }
    virtual bool ActionEncryptCall(const char* /*talon_call_id*/, bool /*on*/) { return false; }
    virtual bool DisconnectCall(const char* /*talon_call_id*/, bool /*conference*/) { return false; }
    virtual bool HoldCall(const char* /*talon_call_id*/, bool /*hold*/) { return false; }
    virtual bool SetAudioPath(const char* /*talon_call_id*/, const char* /*path*/) { return false; }
    // A key press as if from the keypad; true when it was posted.
    virtual bool PressButton(int /*button*/) { return false; }
};

// Makes the session manager's controller; the default makes a SessionControllerPort.
using SessionControllerFactory = SessionControllerPort* (*)();
void SetSessionControllerFactory(SessionControllerFactory factory);
SessionControllerPort* MakeSessionController();

// What the SIP layer needs of registration, proxy fail-over, subscriptions, delayed requests and
// start-up. The defaults describe a phone without registration or subscriptions.
class SignallingPort {
public:
    virtual ~SignallingPort() = default;
    // The phone's own IPv4 address in host order (the application's local address).
    virtual uint32_t GetLocalAddress() { return 0x7f000001u; }
    virtual bool IsStunUsedForSip() { return false; }
    // The STUN service when one runs (it drops STUN datagrams on the SIP socket), else null.
    virtual Stun* GetStun() { return nullptr; }
    // Registration results and queries; the defaults hand them to the running session manager.
    virtual void ProcessRegistrationResult(int status, const char* text, bool primary, const char* server);
    virtual bool IsPrimaryRegistrationCall(Sdf_st_callObject*);
    virtual void ClearRegistrationCall(bool primary);
    // True keeps the call object in the table.
    // The answer (result 0..4 of the answer path) to a NOTIFY of the PBX event dialog; the defaults of
    // these four hand them to the running session manager.
    virtual bool ProcessPendingNotify(Sdf_st_callObject* call, int result, bool keep);
    virtual void ClearSubscription();
    // The default hands the call's held-back request to the running manager's processor.
    virtual void DeleteDelayedRequest(Sdf_st_callObject* call);
    // Switches the profiles to the primary (true) or backup proxy; false when refused. The default
    // switches the running manager's profiles.
    virtual bool SwitchToProxy(bool primary);
    virtual bool IsRegistered();
    virtual void UnregisterAll();
    virtual void UpdatePhoneStatus(bool wait);
    virtual void StartProxyLookups();
    // Via adjustment of an outgoing message (the default: rport and the STUN address, CheckVIAHdr).
    virtual bool CheckVIAHdr(Sdf_st_callObject* call, SipMessage* message);
    // After the SIP threads stopped: delayed requests, host-name resolver, media.
    virtual void Shutdown() { }
    // The unit-test link of the diagnostics: whether it is up, and a traced line with its code.
    virtual bool utm_link_active() { return false; }
    virtual void UTLog(unsigned /*code*/, const char* /*text*/) { }
    // The application's system events (posted without waiting), its network state, and the time
    // service's moment of the last registration.
    virtual void PostSystemEvent(int /*reason*/) { }
    virtual bool IsNetworkUp() { return true; }
    virtual void SetRegistrationTime() { }
    // The PBX's event NOTIFY ("korvan.event"), answered by its handler; false has it refused (606).
    virtual bool ProcessNotifyReq(Sdf_st_callObject* call);
    // The location the PBX chose, with its time zone (empty: the location's own); false when refused.
    virtual bool SetLocation(const char* /*location*/, const char* /*zone*/) { return false; }
    // Opens (true) or closes the remote debug terminal, which asks for its own login; false when it
    // cannot be opened.
    virtual bool OpenDebugTerminal(bool /*open*/) { return false; }
    // A restart of the phone once it is idle (a "check-sync" NOTIFY asks for it).
    virtual void RebootWhenIdle() { }
};

void SetSignallingPort(SignallingPort* port);
SignallingPort* GetSignallingPort();

// The SIP profiles (0 plain media .. 4 backup registration) under one lock.
class SipProfilePort {
public:
    virtual ~SipProfilePort() = default;
    virtual HXL_Mutex& Lock() = 0;
    // The profile (borrowed), or null; call with the lock held.
    virtual Sdf_st_initData* GetProfile(int index) = 0;
};

// Makes the session manager's profiles at start; the default builds the five profiles from the
// configuration (KXProfileManager). Throws TSipError when the kit refuses a step.
using SipProfileFactory = SipProfilePort* (*)(const SipAddresses& addresses);
void SetSipProfileFactory(SipProfileFactory factory);
SipProfilePort* MakeSipProfiles(const SipAddresses& addresses);

// The stack's call callbacks as the SIP layer receives them (names as the stack gives them). The
// default answers what a conforming element must answer and hands calls to the controller.
class SipCallbackPort {
public:
    virtual ~SipCallbackPort() = default;
    // 1 when handled, 0 when failed.
    virtual Sdf_ty_retVal Callback(
        const char* name, Sdf_st_callObject** call, Sdf_st_eventContext* context, Sdf_st_error* err);
};

void SetSipCallbackPort(SipCallbackPort* port);
SipCallbackPort* GetSipCallbackPort();

// What the request senders read of a line session for re-INVITEs (the line session implements it).
class SipSessionMedia {
public:
    virtual ~SipSessionMedia() = default;
    // The local RTP port for the current encryption setting, and for the given one.
    virtual uint16_t GetLocalMediaPort() = 0;
    virtual uint16_t GetLocalMediaPortFor(bool encrypted) = 0;
    virtual std::string GetLocalMediaAddr() = 0;
    // The media protocol text for the current encryption setting (empty: none configured).
    virtual std::string GetLocalMediaProto() = 0;
    virtual bool IsEncrypted() = 0;
    virtual std::string GetMikeyMessage() = 0;
};

}  // namespace KX
