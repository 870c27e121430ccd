// Installation of the SIP layer's ports and their defaults.
#include "sip/sip_ports.h"

#include <atomic>

#include "runtime/sip_event.h"
#include "sip/profile_manager.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/delayed_requests.h"
#include "sip/sip_utils.h"

namespace KX {

namespace {
SignallingPort g_default_signalling;
// Starts at the default port and goes back to it on null, so GetSignallingPort does not return
// null.
std::atomic<SignallingPort*> g_signalling {&g_default_signalling};
std::atomic<SessionControllerFactory> g_controller_factory {nullptr};
std::atomic<SipProfileFactory> g_profile_factory {nullptr};

}  // namespace

// The fallback controller from MakeSessionController ignores the event.
void SessionControllerPort::ProcessInvalidatedTransaction(SipEvent*) { }

void SetSessionControllerFactory(SessionControllerFactory factory) { g_controller_factory = factory; }

SessionControllerPort* MakeSessionController()
{
    // Loaded once, so the test for null and the call below see the same factory even if another
    // thread replaces it in between. A factory set later affects only controllers made after that.
    SessionControllerFactory factory = g_controller_factory.load();
    if (!factory)
        SipLog::instance()->Warn("Session manager made without call control: new calls are refused");
    return factory ? factory() : new SessionControllerPort;
}

bool SignallingPort::CheckVIAHdr(Sdf_st_callObject* call, SipMessage*) { return ::CheckVIAHdr(call); }

// The leading :: picks the free function; without it the name would find this member and call
// itself without end.
bool SignallingPort::SwitchToProxy(bool primary) { return ::SwitchToProxy(primary); }

void SignallingPort::ProcessRegistrationResult(int status, const char* text, bool primary, const char* server)
{
    if (KXSessionManager* m = KXSessionManager::current())
        m->ProcessRegistrationResult(status, text, primary, server);
}

bool SignallingPort::IsPrimaryRegistrationCall(Sdf_st_callObject* call)
{
    KXSessionManager* m = KXSessionManager::current();
    return m && m->IsPrimaryRegistrationCall(call);
}

void SignallingPort::DeleteDelayedRequest(Sdf_st_callObject* call)
{
    KXSessionManager* m = KXSessionManager::current();
    // Either the manager or its processor may be absent; the request is then left alone.
    if (DelayedRequestProcessor* d = m ? m->GetDelayedRequestProcessor() : nullptr)
        d->DeleteDelayedRequest(call);
}

void SignallingPort::ClearRegistrationCall(bool primary)
{
    if (KXSessionManager* m = KXSessionManager::current())
        primary ? m->ClearPrimaryRegistrationCall() : m->ClearBackupRegistrationCall();
}

bool SignallingPort::IsRegistered()
{
    KXSessionManager* m = KXSessionManager::current();
    // Goes by the presence of a primary or backup registration call, and checks no registration
    // status here.
    return m && (m->RegistrationCall(true) || m->RegistrationCall(false));
}

void SignallingPort::UnregisterAll()
{
    // Three cases: no manager, nothing to do; a running manager called from another thread, handed
    // over with a deadline; otherwise a direct call, since the dispatch thread cannot wait for
    // itself and a stopped manager has no running dispatch to hand over to.
    KXSessionManager* m = KXSessionManager::current();
    if (!m)
        return;
    // A registration's call object is driven by the dispatch thread, where its answers arrive: from
    // any other thread (a reboot from the menu) the unregistration is handed over there, so that a
    // REGISTER being sent never races its own answer.
    if (m->IsRunning() && !m->OnDispatchThread())
        m->UnregisterAndWait(KXSessionManager::kUnregisterDeadlineMs);
    else
        m->UnregisterAll();
}

void SignallingPort::StartProxyLookups()
{
    if (KXSessionManager* m = KXSessionManager::current()) {
        m->GetProxyList(true).Lookup();
        m->GetProxyList(false).Lookup();
    }
}

bool SignallingPort::ProcessPendingNotify(Sdf_st_callObject* call, int result, bool keep)
{
    KXSessionManager* m = KXSessionManager::current();
    // False also when there is no manager. ProcessTimeout takes true as the sign to keep the call
    // object and report the subscription as failed.
    return m && m->ProcessPendingNotify(call, result, keep);
}

void SignallingPort::ClearSubscription()
{
    if (KXSessionManager* m = KXSessionManager::current())
        m->ClearSubscription();
}

void SignallingPort::UpdatePhoneStatus(bool wait)
{
    if (KXSessionManager* m = KXSessionManager::current())
        m->UpdatePhoneStatus(wait);
}

bool SignallingPort::ProcessNotifyReq(Sdf_st_callObject* call)
{
    KXSessionManager* m = KXSessionManager::current();
    return m && m->ProcessNotifyReq(call);
}

// Only the pointer is stored, so the caller keeps ownership and the port must outlive its use: a
// test that installs a port from its stack passes null before that port goes. Code that fetched
// the old pointer earlier, as ProcessTimeout does once at its start, goes on using it after the
// change.
void SetSignallingPort(SignallingPort* port) { g_signalling = port ? port : &g_default_signalling; }

SignallingPort* GetSignallingPort() { return g_signalling.load(); }

void SetSipProfileFactory(SipProfileFactory factory) { g_profile_factory = factory; }

SipProfilePort* MakeSipProfiles(const SipAddresses& addresses)
{
    SipProfileFactory factory = g_profile_factory.load();
    // Without a factory the result is a full KXProfileManager, and unlike in MakeSessionController
    // no warning is logged.
    return factory ? factory(addresses) : new KXProfileManager(addresses);
}

}  // namespace KX
