// The call line view: the base of the call screens, showing one line expanded or every line in rows.
#pragma once

#include <sys/time.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "ui/ui_window.h"

namespace KX {

// What a line view reads of a call session; call control's sessions answer it.
class LineSession {
public:
    virtual int GetLineNumber() = 0;
    // 0 idle, 3 connected, 11 on hold, 12 transfer, 13 conference, ...
    virtual int GetUIState() = 0;
    virtual String GetRemoteName() = 0;
    virtual timeval GetConnectTime() = 0;
    virtual timeval GetHoldTime() = 0;
    virtual bool IsEncrypted() = 0;
    virtual String GetSaltText() = 0;
    // Call control's session state (S_State_*: 8 in call, 15 changing encryption).
    virtual int GetState() { return 0; }
    // Why the last attempt ended (0: it did not).
    virtual int GetEndReason() { return 0; }
    virtual timeval GetEncryptTime() { return timeval {}; }
    // The last call's and the current attempt's durations: milliseconds, in whole seconds.
    virtual long GetCallDuration() { return 0; }
    virtual long GetAttemptDuration() { return 0; }
    // The called party's name and the caller's digits-only number.
    virtual String GetLocalName() { return String(""); }
    virtual String GetRemoteDigits() { return String(""); }
    virtual bool IsUIAttached() { return true; }

protected:
    ~LineSession() = default;
};

// The sessions of lines 1 and 2 as the session controller holds them (null: none).
using LineTable = std::function<LineSession*(int line)>;
void SetLineTable(LineTable table);

// The translated text of a UI call state (short form: four letters), "Unkn"/"Unknown" past 15.
String stateText(int state, bool shortForm);
// The translation of a printf format when it asks for exactly the conversions of the original,
// otherwise the original: a message catalogue never decides how arguments are read.
String checkedFormat(const char* literal);

// The session of a line (null: none) and the clock of the call timers (the monotonic one unless set).
LineSession* lineSessionAt(int line);
timeval lineViewNow();

// One RTP stream record as the RTP monitor reports it: its line and its lost packets so far.
struct RtpStreamRecord {
    int line;
    long lost;
};
// Where the quality meter takes the current stream records; the RTP layer is installed at start-up.
void SetRtpStreamSource(std::function<std::vector<RtpStreamRecord>()> source);

// The state text of the session on a line; an empty text when the line has no session.
String lineStateText(int line, bool shortForm);

bool isSessionIdle(LineSession* session);
bool isSessionHeld(LineSession* session);
// The 16-character clock line: time at the left and date at the right (or the other way round).
String dateTimeLine(bool timeFirst = true);

// A full-screen view of the call lines; Enter steps through the lines and the overview.
class LineView : public UIWindow {
public:
    explicit LineView(Screen* screen);
    ~LineView() override;

    bool handleEvent(KXEvent* event) override;
    virtual void printLines();
    // Draws current_ in full for its UI state: state, party, timer, encryption mark and quality meter.
    virtual void printExpanded(int state);
    // Measures line's receive quality when due and draws the meter at the start of row 2.
    void printQualityMeter(int line);
    virtual void updateView();

    void addSession(LineSession* session);
    void removeSession(LineSession* session);
    LineSession* getSession() const { return current_; }
    LineSession* activeSession() const { return active_; }
    bool hasSession(LineSession* session) const;
    int sessionCount() const { return static_cast<int>(sessions_.size()); }
    bool hasLine(int line) const;
    std::list<LineSession*> activeSessions() const;
    LineSession* nextSession(LineSession* session) const;
    LineSession* prevSession(LineSession* session) const;
    int viewMode() const { return view_mode_; }
    int quality(int line) const { return quality_[line == 2 ? 1 : 0]; }
    int lost(int line) const { return lost_[line == 2 ? 1 : 0]; }

    // The overview row of a session, 16 characters for lines 1 and 2.
    static String rowText(LineSession* session, bool withKey);
    // The clock the call timers use (the monotonic one); tests install their own.
    static void SetClock(std::function<timeval()> clock);

protected:
    // Shows one session that is not in the line list, as the current and the active session.
    void showSession(LineSession* session) { current_ = active_ = session; }
    void setActiveSession(LineSession* session) { active_ = session; }
    void setCurrentSession(LineSession* session) { current_ = session; }

private:
    void resetQuality(LineSession* session);
    void printConnected(int state, int n);
    void printConference(int n);
    void printRinging(int n);
    void printAttempt(int n);
    void printTimer(LineSession* session);

    LineSession* current_ = nullptr;
    int first_row_ = 0;
    int view_mode_ = 0;
    LineSession* active_ = nullptr;
    std::list<LineSession*> sessions_;
    int lost_[2] = {0, 0};
    int quality_[2] = {-1, -1};
    timeval next_quality_ {};
};

}  // namespace KX
