// The program's bindings of the phone screens: the volume screen's, the call screens' and the default
// handling's ports over the hook controller, the sessions, the audio manager and the session manager.
#include "app/program/bindings.h"

#include <map>
#include <memory>
#include <mutex>

#include "app/controller_binding.h"
#include "audio/audio_manager.h"
#include "board/hardware.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_controller.h"
#include "config/section_guards.h"
#include "net/time_service.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_locale.h"
#include "runtime/upper_ports.h"
#include "screens/address_book.h"
#include "screens/call_screens.h"
#include "screens/led_manager.h"
#include "screens/volume_window.h"
#include "settings/location_menu.h"
#include "sip/session_manager.h"
#include "ui/line_view.h"
#include "ui/ui_manager_impl.h"

namespace program {

namespace {

KXMediaHookController* hooks() { return KXMediaHookController::instance(); }

void post_to_call_control(KXEvent* event) { KXSessionManager::instance()->PostEvent(event, false); }

// The volume screen's set, levels and tones over the hook controller, the audio manager and the codecs.
class PhoneVolume : public KX::VolumePort {
public:
    int volumeMode() override { return hooks()->GetVolumeMode(); }
    int volume() override { return hooks()->GetVolume(); }
    void setVolume(int level) override { hooks()->SetVolume(level); }
    void releaseAnalogPort() override { hooks()->ReleaseAnalogPort(); }
    bool isPagingActive() override { return AudioManager::instance()->IsPagingActive(); }
    bool isAnalogConnected() override { return AudioManager::instance()->IsConnected(0, 0); }
    void playRingInt() override { AudioManager::instance()->PlayOnce(0, 0, 0); }
    void setCodecVolume(int codec, int volume) override { TAbstractHardware::instance()->CodecVolume(codec, volume); }
};

// A session as the line views show it.
class SessionLine final : public KX::LineSession {
public:
    explicit SessionLine(KXbaseSession* session)
        : session_(session)
    {
    }
    KXbaseSession* session() const { return session_; }

    int GetLineNumber() override { return session_->GetLine(); }
    int GetUIState() override { return session_->GetCallStatus(); }
    KX::String GetRemoteName() override
    {
        const PartyRecord remote = session_->GetRemoteParty();
        return remote.name_.empty() ? remote.number() : remote.name_;
    }
    timeval GetConnectTime() override { return session_->GetConnectTime(); }
    timeval GetHoldTime() override { return session_->GetHoldTime(); }
    bool IsEncrypted() override { return session_->IsEncrypted(); }
    KX::String GetSaltText() override
    {
        auto* s = dynamic_cast<KXSession*>(session_);
        return s != nullptr ? s->GetSrtpSaltText() : KX::String("");
    }
    int GetState() override { return session_->GetState(); }
    timeval GetEncryptTime() override { return session_->GetEncryptTime(); }
    // The screens' call time runs from the connection to the release; their attempt time from the
    // INVITE, kept at the end of the call.
    long GetCallDuration() override { return session_->GetTalkDuration(); }
    long GetAttemptDuration() override { return session_->GetCallDuration(); }
    KX::String GetLocalName() override { return session_->GetLocalParty().name_; }
    KX::String GetRemoteDigits() override { return session_->GetRemoteParty().digits(); }
    bool IsUIAttached() override { return session_->IsUIAttached(); }

private:
    KXbaseSession* session_;
};

// The call screens' sessions: one line face per session, kept while the program runs (the session
// controller's sessions live as long).
class PhoneSessions : public KX::ScreenSessionPort {
public:
    KX::LineSession* lineSession(KXbaseSession* session) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& line = lines_[session];
        if (!line)
            line = std::make_unique<SessionLine>(session);
        return line.get();
    }
    int callStatus(KX::LineSession* session) override
    {
        auto* line = dynamic_cast<SessionLine*>(session);
        return line != nullptr ? line->session()->GetCallStatus() : 0;
    }
    void postToCallControl(KXEvent* event) override { post_to_call_control(event); }
    KXbaseSession* lineCall(int line) override
    {
        return line == 1 || line == 2 ? KXMediaHookController::GetLineSession(static_cast<uint8_t>(line)) : nullptr;
    }
    bool isTransferConsultCall(KXbaseSession* session) override
    {
        return session != nullptr && session->IsConsultLine();
    }

private:
    std::mutex mutex_;
    std::map<KXbaseSession*, std::unique_ptr<SessionLine>> lines_;
};

// The LED rules' view of call control: paging calls, conference lines and silent monitoring.
class PhoneLedCalls : public KX::LedCallPort {
public:
    bool isPagingCall(KXbaseSession* session) override { return session != nullptr && session->IsPagingCall(); }
    bool isLineInConference(int line) override
    {
        return (line == 1 || line == 2) && hooks()->IsLineInConference(static_cast<uint8_t>(line));
    }
    KXbaseSession* monitoringSession() override
    {
        KXSessionController* controller = KX::CurrentSessionController();
        return controller != nullptr ? controller->GetMonitoringSession() : nullptr;
    }
    KXbaseSession* monitoredSession(KXbaseSession* monitor) override
    {
        auto* session = dynamic_cast<KXSession*>(monitor);
        return session != nullptr ? session->GetMonitoredSession() : nullptr;
    }
};

// The idle clock's time and layouts: the time service's clock (never the host's own setting) and the
// user's regional formats.
class PhoneClock : public KX::ClockSource {
public:
    KX::String dateFormat() override
    {
        general_info_RA guard;
        return KXConfigManager::instance()->general_info().date_fmt();
    }
    KX::String timeFormat() override
    {
        general_info_RA guard;
        return KXConfigManager::instance()->general_info().time_fmt();
    }
    bool isTimeSet() override { return KX::TimeService::instance()->IsTimeSet(); }
    long getTime() override { return static_cast<long>(::TimeService::GetTime()); }
    int ntpStatus() override { return KX::TimeService::instance()->GetNtpStatus(); }
};

static_assert(int(KX::DefaultHandlerPort::kHandset) == int(HB_HANDSET) &&
    int(KX::DefaultHandlerPort::kSpeaker) == int(HB_SPEAKER) &&
    int(KX::DefaultHandlerPort::kHeadset) == int(HB_HEADSET));

// The default handling's call-control side over the hook controller and the session manager.
class PhoneScreensHandler : public KX::ScreensHandlerPort {
public:
    int firstActiveLine() override { return hooks()->GetFirstActiveLine(); }
    int firstIdleLine() override { return hooks()->GetFirstIdleLine(); }
    int lineState(int line) override { return hooks()->GetLineState(static_cast<uint8_t>(line)); }
    int heldLinesCount() override { return hooks()->GetHeldLinesCount(); }
    // True when the press would change nothing: it releases the audio source in use.
    bool isButtonStateCurrent(int button) override { return hooks()->IsGoingOnHook(button, nullptr); }
    int hookDevices() override { return hooks()->GetHookBits(); }
    // The session that silently monitors or barges in, or the session it monitors, is on the line.
    bool isMonitorLine(int line) override
    {
        KXSessionController* controller = KX::CurrentSessionController();
        KXSession* monitor = controller != nullptr ? controller->GetMonitoringSession() : nullptr;
        if (monitor == nullptr)
            return false;
        KXSession* monitored = monitor->GetMonitoredSession();
        return monitor->GetLine() == line || (monitored != nullptr && monitored->GetLine() == line);
    }
    // A digit dialed during a call ends the pending special dial tone of the line's session.
    void cancelDialTone(int line) override
    {
        KXSessionController* controller = KX::CurrentSessionController();
        KXSession* session = controller != nullptr && (line == 1 || line == 2)
            ? controller->GetSession(static_cast<uint8_t>(line))
            : nullptr;
        if (session != nullptr)
            session->CancelDialTone();
    }
    // The language changed: the locale is applied again.
    void setLocale() override { HXL_Singleton<KX::QelLocale>::instance()->set_locale(nullptr); }
    bool isSessionEncrypted(KXbaseSession* session) override { return session != nullptr && session->IsEncrypted(); }
    int volumeMode() override { return hooks()->GetVolumeMode(); }
    void postToCallControl(KXEvent* event) override { post_to_call_control(event); }
    bool hasLocations() override
    {
        locations_RA guard;
        return !KXConfigManager::instance()->locations().loc_list.empty();
    }
    // The location menu on the UI's screen.
    KX::Window* newLocationMenu() override
    {
        KX::Screen* screen = KX::UIManagerImpl::instance()->GetScreen();
        return screen != nullptr ? new KX::LocationMenu(screen) : nullptr;
    }
    // The digit's sign for 90 ms, the key click and the hold tone on the ANALOG port 0.
    void playDtmf(char digit) override { AudioManager::instance()->ReplaceSrcByDst(0, 0, kPseudoDtmf, digit, kDtmfMs); }
    void playClick() override { AudioManager::instance()->PlayOnce(0, 0, kClickTone); }
    void playHoldTone() override { AudioManager::instance()->PlayOnce(0, 0, kHoldTone); }

private:
    static constexpr int kPseudoDtmf = 11;
    static constexpr int kDtmfMs = 90;
    static constexpr int kClickTone = 8;
    static constexpr int kHoldTone = 10;
};

}  // namespace

void install_screen_ports()
{
    static PhoneVolume volume;
    static PhoneSessions sessions;
    static PhoneScreensHandler handler;
    KX::SetVolumePort(&volume);
    KX::SetScreenSessionPort(&sessions);
    // The line views' sessions of lines 1 and 2: the hook controller's line sessions.
    KX::SetLineTable([](int line) -> KX::LineSession* {
        KXbaseSession* session = sessions.lineCall(line);
        return session != nullptr ? sessions.lineSession(session) : nullptr;
    });
    // The call timers count on the line views' own clock, the monotonic one the sessions stamp their
    // connection and hold times with: a time the user sets moves no call timer.
    KX::SetDefaultHandlerPort(&handler);
    // The UI's active line (which the keypad's digits and the call screens follow) is the line of the
    // session a telephony event names.
    KX::SetSessionLineReader([](KXbaseSession* session) -> int8_t { return session->GetLine(); });
    static PhoneLedCalls led_calls;
    KX::SetLedCallPort(&led_calls);
    KX::registerAddressBookCommands();
    KX::UIManagerImpl::instance()->SetClockSource(std::make_unique<PhoneClock>());
}

}  // namespace program
