// The phone's book of lines and audio devices: line and special states, the hold order, the devices
// in use and the codec volume set, and the decision on button and hook events.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <set>

#include "runtime/log.h"

class HookEvent;

// Line states kept per line (4 bits each).
enum LineState : int { LS_IDLE = 0, LS_ACTIVE = 1, LS_ON_HOLD = 2, LS_RINGING = 3, LS_INACTIVE = 15 };

// Special roles of a line.
enum SpecialState : int {
    SS_IDLE = 0,
    SS_IN_CONFERENCE = 1,
    SS_TRANSFERRED = 2,
    SS_TRANSFER_CONSULT = 3,
    SS_PARKED = 4,
    SS_CONF_PARKED = 5
};

// Codec volume sets.
enum VolumeSet : int { VS_HANDSET = 0, VS_SPEAKER = 2, VS_RINGER = 3, VS_NONE = 4 };

// Bits of the audio devices in use.
enum HookBit : uint8_t { HB_HANDSET = 0x01, HB_SPEAKER = 0x02, HB_HEADSET = 0x04 };

// Lines 1 and 2 with their states and roles, the held-line order and the audio devices in use; one
// per process. Every operation takes the controller's lock, so the UI thread's volume calls and the
// debug terminal see a consistent book while the dispatch thread changes it.
class KXSession;

class KXMediaHookController : public KX::KLog {
public:
    using LineSet = std::set<int>;

    KXMediaHookController();
    ~KXMediaHookController() override;
    KXMediaHookController(const KXMediaHookController&) = delete;
    KXMediaHookController& operator=(const KXMediaHookController&) = delete;

    static KXMediaHookController* instance();
    // The session controller's session of line 1 or 2; null while SIP is down or for another line.
    static KXSession* GetLineSession(uint8_t line);
    static const char* GetLineStateName(int state);
    static const char* GetSpecialStateName(int special);

    // Line state.
    int GetLineState(uint8_t line);
    void SetLineState(uint8_t line, int state, bool updateVolume);
    bool IsLineActive(uint8_t line);
    bool IsLineOnHold(uint8_t line);
    int GetSpecialState(uint8_t line);
    void SetSpecialState(uint8_t line, int special);
    void SetLineAvailable(uint8_t line, bool available);
    uint8_t GetFirstActiveLine();
    uint8_t GetFirstRingingLine();
    uint8_t GetFirstIdleLine();
    int GetActiveLinesCount();
    int GetHeldLinesCount();
    int GetRingingLinesCount();
    void GetActiveLines(LineSet& lines);
    bool AreAllLinesIdle();
    uint8_t SetFirstAvailableRinging();
    void ClearRinging(uint8_t line);
    void CompleteLineReset(uint8_t line);
    static int LineToButton(int line);
    static int ButtonToLine(int button);

    // Hold.
    void ToggleHold(uint8_t line);
    void ReleaseHeldLine(uint8_t line);
    uint8_t GetFirstHeldLine();
    void AddLineToHoldList(uint8_t line);
    bool DeleteLineFromHoldList(uint8_t line);

    // Conference.
    bool IsLineInConference(uint8_t line);
    int GetInConfLinesCount();
    void AddToConference(uint8_t line);
    void RemoveFromConference(uint8_t line);
    void ClearConference();
    void ReleaseAllInConference();
    void ConferenceOnHold();
    void ConferenceOffHold();
    bool IsConferenceOnHold();
    bool IsConferenceEncrypted();
    bool IsLineEstablished(uint8_t line);
    bool AreConfLinesEstablished();
    int GetConfEligibleCount(bool encrypted);
    bool AddAllEligibleToConf();
    bool ActivateConsultCall();

    // Transfer and park.
    bool StartTransferConsult();
    uint8_t ActivateTransferConsultLine();
    void EndTransferConsult();
    void ClearTransferStates();
    bool IsTransferInProgress();
    uint8_t GetTransferredLine();
    uint8_t GetConsultLine();
    void ParkLine(uint8_t line);
    void UnparkLine(uint8_t line);
    bool IsLineParked(uint8_t line);

    // Audio devices.
    bool is_on_hook();
    bool IsHandsetOffHook();
    // Sets or clears the handset bit alone (a transfer completed by hanging up the handset).
    void SetPrimaryHook(bool off);
    bool IsSpeakerOn();
    bool IsHeadsetOn();
    uint8_t GetHookBits();
    void ReleaseActiveLines();

    // Volume sets.
    void UpdateVolumeMode();
    void SetVolumeMode(int mode);
    int GetVolumeMode();
    int GetVolume();
    void SetVolume(int volume);

    // Audio path of the ANALOG port 0 (4: released from its source).
    enum : int { AP_RELEASED = 4 };
    int GetAudioPathState();
    void SetAudioPathState(int state);
    // Unless the path is already released, marks it released and disconnects the ANALOG port 0.
    void ReleaseAnalogPort();

    // Button and hook events.
    void UpdateController(HookEvent& event);
    bool IsGoingOnHook(int button, const char* dnis);

    // Diagnostics.
    void PrintState(const HookEvent* event, bool toTerminal);
    void PrintState(bool toTerminal);
    void LogState(const HookEvent* event);

private:
    static bool valid(uint8_t line) { return line == 1 || line == 2; }
    int line_state(uint8_t line) const;
    void set_line_state(uint8_t line, int state);
    int special_state(uint8_t line) const;
    void set_special_state(uint8_t line, int special);
    uint8_t first_line_in(int state) const;
    int count_lines_in(int state) const;
    bool in_conference(uint8_t line) const;
    void post_device_leds();
    // Every conference line on hold (true) or back (false), then the volume set and the notification.
    void set_conference_hold(bool hold);
    // The line choice of UpdateController; answers false when the event stops there.
    bool choose_line(HookEvent& event, int button, uint8_t& chosen, bool& noLine);
    bool choose_by_conf(uint8_t chosen);

    // After the session controller's and the sessions' call and dial tone locks, before a session's
    // RTP mutex; guards the hook bits, line states and the rest of the book below.
    std::recursive_mutex mutex_;
    uint8_t hookBits_ = 0;
    uint16_t lineStates_ = 0xFFFF;
    uint16_t specialStates_ = 0;
    std::list<uint8_t> holdList_;
    int32_t volumeMode_ = VS_NONE;
    int32_t audioPathState_ = 0;
    bool goingOnHook_ = false;
};
