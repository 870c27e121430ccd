// The debug terminal's call port over the session manager, the hook controller and the line sessions.
#include "diag/tterm_call_binding.h"

#include "audio/audio_manager.h"
#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "rtp/rtp_manager.h"
#include "sip/session_manager.h"
#include "sip/sip_timer.h"

namespace {

KXSession* line_session(int line) { return line == 1 || line == 2 ? KX::CallPhone()->GetLineSession(line) : nullptr; }

}  // namespace

bool TTermCallBinding::sip_started()
{
    KXSessionManager* s = KXSessionManager::current();
    return s != nullptr && s->IsRunning();
}

bool TTermCallBinding::manager_idle()
{
    KXSessionManager* s = KXSessionManager::current();
    return s == nullptr || s->IsIdle();
}

bool TTermCallBinding::on_hook() { return KXMediaHookController::instance()->GetHookBits() == 0; }

bool TTermCallBinding::audio_idle() { return AudioManager::instance()->IsIdle(); }

void TTermCallBinding::release_all_calls()
{
    KXSessionManager* s = KXSessionManager::current();
    if (s != nullptr && s->controller() != nullptr)
        s->controller()->ReleaseAllCalls(true);
}

void TTermCallBinding::bring_sip_up()
{
    KXSessionManager* s = KXSessionManager::instance();
    s->UnblockCalls();
    if (!s->IsRunning())
        s->Start();
}

void TTermCallBinding::print_hook_state(KX::Command_Output& out)
{
    KXMediaHookController* h = KXMediaHookController::instance();
    out.printf("Hook bits: 0x%02x; handset %s; speaker %s; headset %s\n", h->GetHookBits(),
        h->IsHandsetOffHook() ? "off hook" : "on hook", h->IsSpeakerOn() ? "on" : "off",
        h->IsHeadsetOn() ? "on" : "off");
}

void TTermCallBinding::print_controller_state(KX::Command_Output& out)
{
    KXSessionManager* s = KXSessionManager::current();
    if (s == nullptr) {
        out.printf("Session manager: not created\n");
        return;
    }
    out.printf("Session manager: %s; %s; calls %s; registration %d (primary %d)\n",
        s->IsRunning() ? "running" : "stopped", s->IsIdle() ? "idle" : "active",
        s->IsCallsBlocked() ? "blocked" : "allowed", s->GetRegistrationStatus(), s->GetPrimaryRegistrationStatus());
    out.printf("Tables: calls %u of %u, SIP timers %u of %u, dispatch timers %u\n", s->HashTableLength(),
        s->HashTableCapacity(), static_cast<unsigned>(KXSipTimer::instance().Count()),
        static_cast<unsigned>(KXSipTimer::kMaxTimers), static_cast<unsigned>(s->timers().size()));
}

void TTermCallBinding::print_sessions(KX::Command_Output& out)
{
    for (int line = 1; line <= 2; ++line) {
        KXSession* session = line_session(line);
        if (session == nullptr)
            out.printf("Session %d: none\n", line);
        else
            out.printf(
                "Session %d: %s%s\n", line, session->GetStateName(), session->IsEncrypted() ? ", encrypted" : "");
    }
}

bool TTermCallBinding::has_session(int line) { return line_session(line) != nullptr; }

unsigned TTermCallBinding::encryption_state(int line)
{
    KXSession* session = line_session(line);
    return session != nullptr && session->IsEncrypted() ? 1u : 0u;
}

int TTermCallBinding::current_payload(int line)
{
    KXSession* session = line_session(line);
    if (session == nullptr || session->IsRtpClosed())
        return -1;
    return KX::RTPManager::instance()->GetPayloadType(session->GetRtpId(), false);
}

void TTermCallBinding::start_test_sending(int line, bool mixed)
{
    if (KXSession* session = line_session(line))
        session->StartTestSending(mixed);
}

void TTermCallBinding::start_test_receiving(int line, bool mixed)
{
    if (KXSession* session = line_session(line))
        session->StartTestReceiving(mixed);
}

void TTermCallBinding::stop_test_sending(int line)
{
    if (KXSession* session = line_session(line))
        session->StopTestSending();
}

void TTermCallBinding::stop_test_receiving(int line)
{
    if (KXSession* session = line_session(line))
        session->StopTestReceiving();
}
