// The start-up's session and audio roles, bound to the session manager and the audio manager.
#include "app/startup_ports.h"

#include "app/app_ports.h"
#include "app/call_binding.h"
#include "app/paging_binding.h"
#include "app/kx7phone.h"
#include "app/signalling_binding.h"
#include "audio/audio_manager.h"
#include "audio/memory_playback.h"
#include "call/media_hook_controller.h"
#include "rtp/rtp_manager.h"
#include "sip/session_manager.h"
#include "sip/sip_ports.h"

namespace app {

namespace {

// The session manager, made on first use; its questions asked before that get the answers of a phone
// without calls.
class SessionBinding final : public SessionPort {
public:
    bool SessionsIdle() override
    {
        KXSessionManager* s = KXSessionManager::current();
        return !s || s->IsIdle();
    }
    bool HasSessions() override
    {
        KXSessionManager* s = KXSessionManager::current();
        return s && !s->IsIdle();
    }
    void ReleaseAllCalls() override
    {
        if (KX::SessionControllerPort* controller = KXSessionManager::instance()->controller())
            controller->ReleaseAllCalls(true);
    }
    void SipStart() override
    {
        KX::install_signalling_binding();
        KX::install_call_binding();
        KX::install_paging_binding();
        // The media sockets open before the session controller makes the lines' RTP sessions.
        KX::RTPManager::instance()->Start();
        KXSessionManager::instance()->Start();
    }
    void SipBringUp() override { KXSessionManager::instance()->BringSipUp(); }
    void AddPrimaryRegistrationTimer(unsigned ms) override
    {
        KXSessionManager::instance()->AddPrimaryRegistrationTimer(ms);
    }
    void AddBackupRegistrationTimer(unsigned ms) override
    {
        KXSessionManager::instance()->AddBackupRegistrationTimer(ms);
    }
    // The start-up waits on the registration records' own status (0 registered), not on which proxy
    // the manager calls active.
    int PrimaryRegistrationStatus() override { return registration_status(true); }
    int BackupRegistrationStatus() override { return registration_status(false); }
    void UnregisterAll() override { KX::GetSignallingPort()->UnregisterAll(); }

private:
    static int registration_status(bool primary)
    {
        KXSessionManager* s = KXSessionManager::current();
        return s ? s->GetRegistrationRecord(primary).GetStatus() : -1;
    }
};

// The audio manager, which starts once the hardware and the RTP manager exist (the start-up's network
// step).
class AudioBinding final : public AudioPort {
public:
    void AudioInitialize() override { audio()->Initialize(); }
    void UpdateVolumeMode() override { KXMediaHookController::instance()->UpdateVolumeMode(); }
    void AudioApplyVolumes() override { audio()->RestoreVolumes(); }
    void AudioShutdown() override { audio()->Shutdown(); }
    bool AudioCheckFormat(const char* data, long size) override
    {
        return audio()->CheckFormat(bytes(data), static_cast<int>(size));
    }
    // Downloaded tones take the custom tone slot (4).
    bool AudioSetRing(int kind, const char* data, long size) override
    {
        return audio()->SetRingType(kind, 4, bytes(data), static_cast<int>(size));
    }
    bool AudioSetSecondCallTone(const char* data, long size) override
    {
        return audio()->SetSecondCallTone(4, bytes(data), static_cast<int>(size));
    }
    // The start-up tone: the memory port feeds the analog port for as long as the samples last.
    void AudioPlay(const unsigned char* samples, size_t count) override
    {
        // A stop asked for during the tone ends the start-up thread's wait for it.
        PlayThroughMemoryPort(
            audio(), samples, count, [] { return HXL_Singleton<KX7phone>::instance()->IsStopping(); });
    }

private:
    static AudioManager* audio() { return AudioManager::instance(); }
    static const unsigned char* bytes(const char* data) { return reinterpret_cast<const unsigned char*>(data); }
};

}  // namespace

void install_startup_ports()
{
    static SessionBinding sessions;
    static AudioBinding audio;
    SetSessionPort(&sessions);
    SetAudioPort(&audio);
}

}  // namespace app
