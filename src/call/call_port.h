// The narrow interface through which call control reaches the line sessions' owner, the session
// manager, the UI, the audio manager, the codec and the hardware settings, all built above it.
#pragma once

class KXSession;

namespace KX {

// Port types of the audio manager as call control names them; a port is a (type, index) pair.
enum AudioPortType : int { AP_ANALOG = 0, AP_RTP0, AP_MIXER0, AP_TONE };

// What the media hook controller needs from outside call control. The application installs the
// real one; the default describes a phone with SIP down and no audio.
class CallControlPort {
public:
    virtual ~CallControlPort() = default;
    // The session state of the line's session, or -1 when the line has no session.
    virtual int LineSessionState(int /*line*/) { return -1; }
    virtual bool LineSessionEncrypted(int /*line*/) { return false; }
    // -1 when no line session monitors another, else whether that session is attached to the UI.
    virtual int MonitoringSessionAttached() { return -1; }
    virtual bool IsCallsBlocked() { return false; }
    virtual void SendConferenceStatusNotify(bool /*withHold*/) {}
    // Posts a terminal key (with its button) to the UI manager.
    virtual void PostKey(int /*terminalKey*/, int /*button*/) {}
    // Posts a button-state change (LED) to the UI manager.
    virtual void PostButtonState(int /*button*/, int /*state*/) {}
    // Posts a telephony event without a session to the UI manager.
    virtual void PostTelephony(int /*type*/) {}
    virtual bool IsAudioIdle() { return true; }
    virtual bool IsPagingActive() { return false; }
    // Asks the audio manager to put the configured volumes back once it is idle.
    virtual void RestoreVolumesWhenIdle() {}
    virtual void AnalogCodecSelect(int /*set*/) {}
    virtual void CodecVolume(int /*set*/, int /*volume*/) {}
    // The hw_config volume field of that name, read and written under its guards.
    virtual int ReadVolume(const char* /*field*/) { return 0; }
    virtual void WriteVolume(const char* /*field*/, int /*volume*/) {}
    // Writes a text to the active debug terminal.
    virtual void TerminalPrint(const char* /*text*/) {}

    // The audio manager's switch, each port a (type, index) pair.
    virtual void Connect(int /*srcType*/, int /*srcIndex*/, int /*dstType*/, int /*dstIndex*/) {}
    virtual void DiscDst(int /*type*/, int /*index*/) {}
    virtual void DiscSrc(int /*type*/, int /*index*/) {}
    virtual void ReplaceSrc(int /*oldType*/, int /*oldIndex*/, int /*newType*/, int /*newIndex*/, bool /*force*/) {}
    virtual bool IsConnected(int /*type*/, int /*index*/) { return false; }
    virtual bool IsTonePlaying() { return false; }
    // "MUTE_STATUS" of the SIP settings, read under its guard.
    virtual bool IsMuted() { return false; }
    // Sends a DTMF digit as telephone events on the RTP session.
    virtual void SendDtmf(int /*rtpId*/, char /*digit*/) {}
    // "ENCRYPTION" of the SIP settings: 0 normally on, 1 normally off, 2 always on, 3 never on.
    virtual int EncryptionSetting() { return 1; }
    // "STUTTER_TONE" of the audio settings, and the PBX's message-waiting flag.
    virtual bool IsStutterToneOn() { return false; }
    virtual bool IsMessageWaiting() { return false; }
    // The special dial tone's length in ms for the current country.
    virtual int SpecialDialToneLength() { return 0; }
    // Starts the special-dial-tone timer: after ms, the session's OnDialToneTimer(id) runs on a
    // timer worker. The session stays alive for as long as the timer service runs.
    virtual void StartDialToneTimer(KXSession* /*session*/, int /*ms*/, int /*id*/) {}
    // The address book's name for a number, or false when the book does not hold it.
    virtual bool FindNameInAddressBook(const char* /*number*/, char* /*name*/, unsigned /*size*/) { return false; }
    // Whether SIP profile 0 has a proxy with a host (read under the profile manager's lock).
    virtual bool ProfileHasProxyHost() { return false; }
    // The line session that silently monitors or barges into another line, or null.
    virtual KXSession* GetMonitoringSession() { return nullptr; }
    // Reports to the unit-test link when it is up.
    virtual void UnitTestReport(int /*code*/, const char* /*text*/) {}
};

// The installed port (a default one when none was installed); installing null restores the default.
CallControlPort* GetCallControlPort();
void SetCallControlPort(CallControlPort* port);

}  // namespace KX
