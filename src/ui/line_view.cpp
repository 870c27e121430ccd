// The call line view: sessions attached to a call screen, the Enter cycle and the overview rows.
#include "ui/line_view.h"

#include <mutex>
#include <vector>

#include "runtime/button_codes.h"
#include "runtime/cached_cast.h"
#include "runtime/kx_locale.h"
#include "ui/ui_event.h"

namespace KX {

namespace {

// Keeps the state behind the call screens and draws their overview rows. Sessions are looked up by
// line through an installed table and timed by an installed or monotonic clock, both guarded by
// this mutex. Time events and Enter reach handleEvent, which picks the view mode and the current
// session; updateView then replaces a current session that has gone idle and draws either that
// session expanded or the rows. The view's own list records the sessions attached to it, while
// stepping and drawing go by the line table.
std::mutex g_mutex;
LineTable g_lines;
std::function<timeval()> g_clock;

LineSession* lineSession(int line)
{
    // The table is called with the lock held, so it must not call back into SetLineTable,
    // lineSessionAt or the clock functions here: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines ? g_lines(line) : nullptr;
}

timeval clockNow()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_clock)
            return g_clock();
    }
    // The sessions' connection and hold times are on the monotonic clock: a step of the time of day moves
    // no call timer.
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return timeval {ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

int lineIndex(LineSession* session) { return session->GetLineNumber() == 2 ? 1 : 0; }

}  // namespace

LineSession* lineSessionAt(int line) { return lineSession(line); }

timeval lineViewNow() { return clockNow(); }

void SetLineTable(LineTable table)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines = std::move(table);
}

void LineView::SetClock(std::function<timeval()> clock)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty function brings the monotonic clock back.
    g_clock = std::move(clock);
}

String stateText(int state, bool shortForm)
{
    // The row number is the UI state, so the order is fixed: row 3 is connected, 11 on hold, 13
    // conference. There are 16 rows; -1 or 16 falls through to the unknown text.
    static const char* const kTexts[][2] = {
        {"Idle", "Idle "},
        {"Call", "Calling"},
        {"Call", "Calling"},
        {"Cnct", "Connected"},
        {"Disc", "Disconnected"},
        {"Busy", "Far end busy"},
        {"NwBz", "Network busy"},
        {"Rejc", "Call Rejected"},
        {"Prgr", "Progress"},
        {"Ring", "Ringing"},
        {"FrRn", "Ringing"},
        {"Hold", "Hold "},
        {"Trns", "Transfer"},
        {"Conf", "Conference"},
        {"Page", "Paging"},
        {"Err", "Error"},
    };
    const bool known = state >= 0 && state < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));
    const char* text = known ? kTexts[state][shortForm ? 0 : 1] : (shortForm ? "Unkn" : "Unknown");
    return i18n(text);
}

String lineStateText(int line, bool shortForm)
{
    LineSession* session = lineSession(line);
    // Obvious fault mended: a line without a session gives an empty text instead of stopping the phone.
    if (session == nullptr)
        return String("");
    return stateText(session->GetUIState(), shortForm);
}

// A missing session counts as idle here and as not held below, so callers can pass a lookup result
// unchecked.
bool isSessionIdle(LineSession* session) { return session == nullptr || session->GetUIState() == 0; }
bool isSessionHeld(LineSession* session) { return session != nullptr && session->GetUIState() == 11; }

String dateTimeLine(bool timeFirst)
{
    String date, time;
    UIManager::instance()->GetDateTime(date, time, 0);
    // The second text is right-aligned in what the first leaves of 16 cells: a 5-character time
    // gives the date a width of 11, so an 8-character date gets 3 spaces before it. The width is a
    // minimum; longer texts make the line longer than 16.
    return timeFirst ? String::format("%s%*s", time.c_str(), 16 - static_cast<int>(time.length()), date.c_str())
                     : String::format("%s%*s", date.c_str(), 16 - static_cast<int>(date.length()), time.c_str());
}

LineView::LineView(Screen* screen)
    : UIWindow(screen, 0, 0, 16, 3)
{
    next_quality_ = clockNow();
}

// Only the pointers are dropped; the view does not own the sessions.
LineView::~LineView() { sessions_.clear(); }

void LineView::resetQuality(LineSession* session)
{
    lost_[lineIndex(session)] = 0;
    quality_[lineIndex(session)] = -1;
}

// The first session of an empty view becomes both active and current; later ones leave that choice
// alone. A session already listed is taken out first, so it never appears twice.
void LineView::addSession(LineSession* session)
{
    if (sessions_.empty()) {
        active_ = current_ = session;
    } else {
        removeSession(session);
    }
    sessions_.push_back(session);
    // Sorted by line, so the front that removeSession falls back to is the lowest line still
    // listed.
    sessions_.sort([](LineSession* a, LineSession* b) { return a->GetLineNumber() < b->GetLineNumber(); });
    resetQuality(session);
}

void LineView::removeSession(LineSession* session)
{
    // A session put up by showSession is not in the list and so stays on display.
    if (!hasSession(session))
        return;
    sessions_.remove(session);
    resetQuality(session);
    if (active_ == session && !sessions_.empty())
        active_ = sessions_.front();
    // Comes after the active session is settled, because the current one falls back to it.
    if (current_ == session)
        current_ = active_;
}

bool LineView::hasSession(LineSession* session) const
{
    for (LineSession* s : sessions_) {
        if (s == session)
            return true;
    }
    return false;
}

bool LineView::hasLine(int line) const
{
    for (LineSession* s : sessions_) {
        if (s->GetLineNumber() == line)
            return true;
    }
    return false;
}

// Asks the line table, not sessions_, so a call never attached to this view is included. The
// result is in line order and holds no null or idle session.
std::list<LineSession*> LineView::activeSessions() const
{
    std::list<LineSession*> result;
    for (int line = 1; line <= 2; ++line) {
        LineSession* s = lineSession(line);
        if (!isSessionIdle(s))
            result.push_back(s);
    }
    return result;
}

LineSession* LineView::nextSession(LineSession* session) const
{
    const std::list<LineSession*> active = activeSessions();
    if (session == nullptr)
        return active.empty() ? nullptr : active.front();
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (*it == session)
            return std::next(it) == active.end() ? nullptr : *std::next(it);
    }
    return nullptr;
}

LineSession* LineView::prevSession(LineSession* session) const
{
    const std::list<LineSession*> active = activeSessions();
    if (session == nullptr)
        return active.empty() ? nullptr : active.back();
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (*it == session)
            return it == active.begin() ? nullptr : *std::prev(it);
    }
    return nullptr;
}

bool LineView::handleEvent(KXEvent* event)
{
    if (cached_cast<TimeEvent>(event) != nullptr) {
        updateView();
        return false;
    }
    auto* key = cached_cast<KeyEvent>(event);
    if (key == nullptr || key->getButton() != BN_ENTER)
        return false;
    if (view_mode_ == 0) {
        current_ = nextSession(current_);
        if (current_ == nullptr) {
            current_ = nextSession(nullptr);
            view_mode_ = 2;
        }
    } else if (view_mode_ == 2) {
        bool encrypted = false;
        for (LineSession* s : activeSessions())
            encrypted = encrypted || s->IsEncrypted();
        view_mode_ = encrypted ? 3 : 0;
    } else {
        view_mode_ = 0;
    }
    updateView();
    return true;
}

void LineView::updateView()
{
    if (current_ != nullptr && isSessionIdle(current_)) {
        Diag("LineView::updateView() - current session idle!");
        // The active session is preferred over the first busy line when the current one has ended.
        if (active_ != nullptr && !isSessionIdle(active_)) {
            current_ = active_;
        } else {
            const std::list<LineSession*> active = activeSessions();
            if (active.empty()) {
                // Nothing is left to show: the screen closes, and nothing is drawn into it once it is
                // no longer shown.
                if (isActive()) {
                    close();
                    if (!isActive())
                        return;
                }
            } else {
                current_ = active.front();
            }
        }
    }
    if (view_mode_ == 2 || view_mode_ == 3) {
        clear();
        printLines();
        refresh(false);
    } else if (view_mode_ == 0 && current_ != nullptr) {
        clear();
        printExpanded(current_->GetUIState());
        refresh(false);
    }
}

void LineView::printLines()
{
    const std::list<LineSession*> active = activeSessions();
    if (active.empty())
        return;
    const bool withKey = view_mode_ == 3;
    // A single call needs no scrolling: its row goes on top, the clock line at the bottom, and it
    // becomes the current session that mode 0 will expand.
    if (active.size() == 1) {
        first_row_ = 0;
        current_ = active.front();
        print(0, 0, rowText(current_, withKey).c_str());
        print(0, 1, "");
        print(0, 2, dateTimeLine().c_str());
        return;
    }
    std::vector<String> entries;
    for (LineSession* s : active)
        entries.push_back(rowText(s, withKey));
    // Two calls plus the clock line make exactly three entries, which the modulo 3 below relies
    // on.
    entries.push_back(dateTimeLine());
    // Wraps the top entry into 0 to 2. A value of 2 shows the clock line first, then the two
    // calls.
    if (first_row_ >= 3)
        first_row_ = 0;
    if (first_row_ < 0)
        first_row_ = 2;
    for (int row = 0; row < 3; ++row)
        print(0, row, entries[(first_row_ + row) % 3].c_str());
    // The line of the entry on row 0 when it reads "n. ", else line 1.
    const String& top = entries[first_row_];
    // A top row "2. Bob" gives '2' - '0' = 2; a clock line starting "12:34" has no dot in second
    // place and gives 1.
    const int line = top.length() >= 3 && top.c_str()[1] == '.' && top.c_str()[2] == ' ' ? top.c_str()[0] - '0' : 1;
    current_ = lineSession(line);
}

// Every format fills 16 cells for a one-digit line: 2 + 1 + 13 with the key, 3 + 13 without a
// timer, 3 + 7 + 1 + 5 with one. Longer names are cut, shorter ones padded.
String LineView::rowText(LineSession* session, bool withKey)
{
    const int state = session->GetUIState();
    const int line = session->GetLineNumber();
    const bool timed = state == 3 || state == 13 || state == 11 || state == 12;
    if (withKey && session->IsEncrypted()) {
        return String::format("%d.%c%-13.13s", line, static_cast<char>(0x90), session->GetSaltText().c_str());
    }
    const String name = session->GetRemoteName();
    if (!timed)
        return String::format("%d. %-13.13s", line, name.c_str());
    // Connected and conference calls count from the connection, held and transferred ones from the
    // start of the hold.
    const timeval from = (state == 3 || state == 13) ? session->GetConnectTime() : session->GetHoldTime();
    const timeval now = clockNow();
    // The microsecond part may be negative and corrects the seconds: from 1000.9 s to 1062.1 s is
    // 62000 - 800 = 61200 ms, shown as 01:01.
    long ms = (now.tv_sec - from.tv_sec) * 1000L + (now.tv_usec - from.tv_usec) / 1000L;
    // A start time ahead of the clock shows 00:00 instead of negative digits.
    if (ms < 0)
        ms = 0;
    const long seconds = (ms / 1000) % 60, minutes = (ms / 60000) % 60, hours = ms / 3600000;
    // From one hour on the timer changes from minutes and seconds to hours and minutes: 3725000 ms
    // is 1 h 2 min 5 s and shows 01:02.
    const String timer =
        hours == 0 ? String::format("%02ld:%02ld", minutes, seconds) : String::format("%02ld:%02ld", hours, minutes);
    return String::format("%d. %-7.7s %5.5s", line, name.c_str(), timer.c_str());
}

}  // namespace KX
