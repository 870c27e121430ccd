// The call session object of one line: the session base plus the call's encryption policy, the
// monitored session and the dial tones (normal and message-waiting stutter form).
#pragma once

#include <atomic>
#include <mutex>

#include "call/base_session.h"
#include "hxl/kx_string.h"

struct Sdf_st_nameInfo;

// The call session of line 1 or 2; the session controller owns both.
class KXSession : public KXbaseSession {
public:
    // Tone id of the special (stutter) dial tone.
    enum : int { TONE_SPECIAL_DIAL = 12 };

    explicit KXSession(uint8_t line);
    ~KXSession() override;

    // 0 normally on, 1 normally off, 2 always on, 3 never on; a conference line follows the conference.
    int GetEncryptionPolicy();

    KXSession* GetMonitoredSession() const { return monitoredSession_; }
    void SetMonitoredSession(KXSession* session) { monitoredSession_ = session; }

    // Starts the line's dial tone; the stutter form while a message waits, for its length, then the plain one.
    void StartDialTone();
    // The special-dial-tone timer numbered id fired; only the current number switches the tone.
    void OnDialToneTimer(int id);
    // Also ends a pending special dial tone, disowning its timer.
    void StopTone() override;
    // A session that monitors another line plays no tones.
    void StartTone(int toneId) override;

    bool IsDialToneTimerPending() const { return dialToneState_; }

    // The parties from the SIP stack's name records of the From and To headers (null: unchanged).
    void SetLocalPartyInfo(const Sdf_st_nameInfo* info);
    void SetRemotePartyInfo(const Sdf_st_nameInfo* info);

    // The status code (0 to 15) whose text the line shows.
    int GetCallStatus() override;
    // The name shown for a From or To header: its display name, else (or for "Anonymous") the user part.
    static KX::String MakePartyName(const Sdf_st_nameInfo* info, bool unescape);
    // The display name without its quotes or the PBX's external-call marker; at most 511 characters.
    static KX::String ExtractDisplayName(const char* display);
    // The characters before the first '@'; empty without one (at most 511 characters).
    static KX::String GetUserPart(const char* address);
    // Just behind an "e:" or else "ext call:" marker (any case), or null.
    static const char* FindExternalMarker(const char* display);
    // Percent-decoding of a URL text; a '%' without two hex digits is kept as it is.
    static KX::String UnescapeUrl(const char* text);
    // Notifications of the line's RTP session.
    void NotifyDtmf(char digit);
    void NotifySilence();

    void SetCallPurpose(int purpose) { callPurpose_ = purpose; }
    void SetProgressReported(bool reported) { progressReported_ = reported; }
    void SetLastFailureCode(int code) { lastFailureCode_ = code; }

private:
    int32_t callPurpose_ = 0;  // 2: a paging call
    bool progressReported_ = false;
    int32_t lastFailureCode_ = 0;
    KXSession* monitoredSession_ = nullptr;
    // The timer fires on a worker thread while the dispatch thread may stop the tone: the number,
    // the flag and the switch to the plain tone change together under dialToneMutex_.
    std::recursive_mutex dialToneMutex_;
    std::atomic<int32_t> dialToneTimerId_{0};
    std::atomic<bool> dialToneState_{false};
};
