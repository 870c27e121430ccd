// The session controller bound to the session manager as its controller port.
#include "app/controller_binding.h"

#include <atomic>

#include "call/media_hook_controller.h"
#include "call/session.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "sip/call_message_readers.h"
#include "sipkit/sipkit.h"

namespace KX {

namespace {
// Doesn't own the binding. It is atomic because it may be read while a binding is being made or
// destroyed.
std::atomic<SessionControllerBinding*> g_current {nullptr};
}  // namespace

SessionControllerBinding::SessionControllerBinding()
    : controller_(std::make_unique<KXSessionController>())
{
    // Done after controller_ is built, so whoever reads the pointer finds a controller behind it.
    // A later binding takes the place of an earlier one.
    g_current.store(this);
}

SessionControllerBinding::~SessionControllerBinding()
{
    SessionControllerBinding* self = this;
    // Clears the pointer only if it still names this binding: when A is made, then B, destroying A
    // leaves B current. The exchange needs a variable of its own because it overwrites it with the
    // value found on a mismatch.
    g_current.compare_exchange_strong(self, nullptr);
}

void SessionControllerBinding::DispatchHardwareEvent(ButtonEvent* event) { controller_->DispatchHardwareEvent(event); }
void SessionControllerBinding::DispatchHardwareEvent(HookEvent* event) { controller_->DispatchHardwareEvent(event); }

bool SessionControllerBinding::AreAllLinesIdle() { return KXMediaHookController::instance()->AreAllLinesIdle(); }

bool SessionControllerBinding::OwnsCall(Sdf_st_callObject* call)
{
    // The copy must outlive the lookup, which is given the pointer it holds. A call that yields no
    // key counts as not owned.
    const CallKeyCopy key(call);
    return key.get() != nullptr && controller_->GetSessionByCall(key.get()) != nullptr;
}

bool SessionControllerBinding::IsLineInConference(int line)
{
    return KXMediaHookController::instance()->IsLineInConference(static_cast<uint8_t>(line));
}

bool SessionControllerBinding::IsConferenceOnHold() { return KXMediaHookController::instance()->IsConferenceOnHold(); }

bool SessionControllerBinding::GetTalonCallId(int line, std::string& id)
{
    KXSession* s = controller_->GetSession(static_cast<uint8_t>(line));
    // The caller's id is left untouched when the line has no session.
    if (s == nullptr)
        return false;
    id = s->GetPbxCallId().c_str();
    return true;
}

KXSessionController* CurrentSessionController()
{
    SessionControllerBinding* b = g_current.load();
    // Null before the first binding is made and after the current one is gone. The result isn't
    // kept alive for the caller, so it must not be used past the binding's life.
    return b ? &b->controller() : nullptr;
}

void install_session_controller()
{
    // Nothing is built here: the binding comes into being when the factory is called, and
    // ownership goes with the returned pointer.
    SetSessionControllerFactory([]() -> SessionControllerPort* { return new SessionControllerBinding(); });
}

}  // namespace KX
