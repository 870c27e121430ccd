// The start-up's registration, call-release and audio ports, filled from the session manager and
// the audio manager.
#include "app/startup_ports.h"

#include "audio/audio_manager.h"
#include "audio/memory_playback.h"
#include "sip/session_manager.h"

namespace app {

void install_startup_ports(Ports& p)
{
    p.add_primary_registration_timer = [](unsigned ms) {
        KXSessionManager::instance()->AddPrimaryRegistrationTimer(ms);
    };
    p.add_backup_registration_timer = [](unsigned ms) { KXSessionManager::instance()->AddBackupRegistrationTimer(ms); };
    // The start-up waits on the registration records' own status (0 registered), not on which proxy
    // the manager calls active.
    p.primary_registration_status = [] {
        KXSessionManager* s = KXSessionManager::current();
        return s ? s->GetRegistrationRecord(true).GetStatus() : -1;
    };
    p.backup_registration_status = [] {
        KXSessionManager* s = KXSessionManager::current();
        return s ? s->GetRegistrationRecord(false).GetStatus() : -1;
    };
    p.sip_bring_up = [] { KXSessionManager::instance()->BringSipUp(); };
    p.release_all_calls = [] {
        if (KX::SessionControllerPort* controller = KXSessionManager::instance()->controller())
            controller->ReleaseAllCalls(true);
    };
    p.audio_apply_volumes = [] { AudioManager::instance()->RestoreVolumes(); };
    p.audio_check_format = [](const char* data, long size) {
        return AudioManager::instance()->CheckFormat(
            reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    };
    // Downloaded tones take the custom tone slot (4).
    p.audio_set_ring = [](int kind, const char* data, long size) {
        return AudioManager::instance()->SetRingType(
            kind, 4, reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    };
    p.audio_set_second_call_tone = [](const char* data, long size) {
        return AudioManager::instance()->SetSecondCallTone(
            4, reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    };
    // The start-up tone: the memory port feeds the analog port for as long as the samples last.
    p.audio_play = [](const unsigned char* samples, size_t count) {
        PlayThroughMemoryPort(AudioManager::instance(), samples, count);
    };
}

}  // namespace app
