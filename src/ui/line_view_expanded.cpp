// The expanded call line: the layouts of one line by its UI state, end reasons and the quality meter.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/kx_locale.h"
#include "ui/line_view.h"

namespace KX {

namespace {

constexpr char kPadlock = static_cast<char>(0x90);
// Call control's session states the layouts look at.
constexpr int kStateInCall = 8;
// Both values are compared with GetState(), a different numbering from the UI state given to
// printExpanded(), where 8 and 15 select the attempt layout.
constexpr int kStateEncryptTrans = 15;

// Guards g_rtp_source and stays locked while the source runs, so a source that calls
// SetRtpStreamSource() would deadlock on this non-recursive mutex.
std::mutex g_rtp_mutex;
std::function<std::vector<RtpStreamRecord>()> g_rtp_source;

long msSince(const timeval& from)
{
    const timeval now = lineViewNow();
    const long ms = (now.tv_sec - from.tv_sec) * 1000L + (now.tv_usec - from.tv_usec) / 1000L;
    // A start time ahead of the clock counts as zero, which keeps the timers and the dot count in
    // printConnected() from going negative.
    return ms < 0 ? 0 : ms;
}

long nowMs()
{
    const timeval now = lineViewNow();
    return now.tv_sec * 1000L + now.tv_usec / 1000L;
}

// The name broken into lines of at most width columns, at blanks where it can be.
std::vector<std::string> wrapName(const std::string& text, size_t width)
{
    // Blank or empty text gives no lines, so callers test the size before indexing. The width must
    // be above zero, or pos would stop advancing.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        if (pos >= text.size())
            break;
        size_t end = pos + width;
        if (end >= text.size()) {
            lines.push_back(text.substr(pos));
            break;
        }
        // The search includes the column just past the width, so a word that fills the line
        // exactly is kept whole. With width 16, "Alexandra Fernandez Montoya" finds the blank at
        // 9, then the one at 19, and gives three lines.
        const size_t blank = text.rfind(' ', end);
        // A blank before pos belongs to an earlier line. Without a usable one the word is cut at
        // the width: 18 digits become 16 and 2.
        if (blank != std::string::npos && blank > pos)
            end = blank;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// The conversions of a printf format, in order ("%%" left out).
std::string conversions(const char* format)
{
    // Keeps flags, width and precision with each conversion: "%d. To %-10.10s" gives
    // "%d|%-10.10s|", so a plain %s in its place counts as different.
    std::string result;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        const char* start = p++;
        // The terminator is tested first because strchr also finds the closing null of its set,
        // which would let p run past the end.
        while (*p != '\0' && std::strchr("-+ #0123456789.lh", *p) != nullptr)
            ++p;
        if (*p == '\0')
            break;
        if (*p != '%')
            result.append(start, static_cast<size_t>(p - start + 1)).append("|");
    }
    return result;
}

}  // namespace

// The translation of a format when it asks for exactly the conversions of the original; otherwise
// the original. A catalogue's text never decides what the arguments are read as.
String checkedFormat(const char* literal)
{
    const String translated = i18n(literal);
    // An untranslated text has the original's conversions: nothing to compare.
    if (std::strcmp(translated.c_str(), literal) == 0)
        return translated;
    return conversions(translated.c_str()) == conversions(literal) ? translated : String(literal);
}

namespace {

String lineFormat(const char* text, int line) { return String::format(checkedFormat(text).c_str(), line); }

}  // namespace

void SetRtpStreamSource(std::function<std::vector<RtpStreamRecord>()> source)
{
    // Waits for a measurement that is using the old source, so the old one is no longer running
    // once this returns. An empty source leaves the meter without streams.
    std::lock_guard<std::mutex> lock(g_rtp_mutex);
    g_rtp_source = std::move(source);
}

void LineView::printTimer(LineSession* session)
{
    const long ms = msSince(isSessionHeld(session) ? session->GetHoldTime() : session->GetConnectTime());
    const long s = ms / 1000;
    const String text = String::format("%02ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    // Right-aligned on 16 columns: the usual eight characters start at column 8 and leave 0 to 7
    // to the name or the meter.
    print(16 - static_cast<int>(text.length()), 2, text.c_str());
}

void LineView::printConnected(int state, int n)
{
    const bool encrypted = current_->IsEncrypted();
    const bool changing = current_->GetState() == kStateEncryptTrans;
    const String longText = lineStateText(n, false);
    // Dropping the blank in state 3 puts "1.Connect" in columns 0 to 8, and the padlock printed at
    // column 9 then overwrites from there on.
    print(
        0, 0, String::format(state == 3 && (encrypted || changing) ? "%d.%s" : "%d. %s", n, longText.c_str()).c_str());
    const std::vector<std::string> name = wrapName(current_->GetRemoteName().c_str(), 16);
    if (!name.empty())
        print(0, 1, name[0].c_str());
    if (name.size() >= 2)
        print(0, 2, name[1].substr(0, 7).c_str());
    if (encrypted) {
        const std::string key = std::string(1, kPadlock) + std::string(current_->GetSaltText().c_str()).substr(0, 6);
        print(9, 0, key.c_str());
    } else if (changing) {
        // Runs from 1 to 6 and then 0: after 5999 ms it is (5 + 1) % 7 = 6, after 6000 ms it is 0.
        const long dots = (msSince(current_->GetEncryptTime()) / 1000 + 1) % 7;
        print(9, 0, (std::string(1, kPadlock) + std::string(static_cast<size_t>(dots), '.')).c_str());
    }
    printTimer(current_);
    // Comes after the name because a meter, when there is one, overwrites columns 0 to 6 of row 2.
    printQualityMeter(n);
}

void LineView::printConference(int n)
{
    std::string partners;
    bool establishing = false;
    for (LineSession* s : activeSessions()) {
        if (s == current_ || !s->IsUIAttached())
            continue;
        if (!partners.empty())
            partners += ", ";
        partners += String::format("%ld", static_cast<long>(s->GetLineNumber())).c_str();
        // One partner that is not yet in the call is enough to replace the partner list with the
        // progress row; the current session's own state is not looked at.
        if (s->GetState() != kStateInCall)
            establishing = true;
    }
    const bool encrypted = current_->IsEncrypted();
    if (establishing) {
        std::string row = i18n("Establishing").c_str();
        if (encrypted)
            row += kPadlock;
        row += std::string(static_cast<size_t>((nowMs() / 1000) % 4), '.');
        print(0, 0, row.c_str());
    } else {
        const String format = checkedFormat("%d. Conf with %s");
        print(0, 0, String::format(format.c_str(), n, partners.c_str()).c_str());
    }
    const std::vector<std::string> name = wrapName(current_->GetRemoteName().c_str(), 16);
    if (!name.empty())
        print(0, 1, name[0].c_str());
    if (encrypted) {
        print(0, 2, (std::string(1, kPadlock) + std::string(current_->GetSaltText().c_str()).substr(0, 6)).c_str());
    } else if (name.size() >= 2) {
        print(0, 2, name[1].substr(0, 7).c_str());
    }
    printTimer(current_);
    printQualityMeter(n);
}

void LineView::printRinging(int n)
{
    const String format = checkedFormat("%d. To %-10.10s");
    print(0, 0, String::format(format.c_str(), n, current_->GetLocalName().c_str()).c_str());
    const String name = current_->GetRemoteName();
    const String digits = current_->GetRemoteDigits();
    // Digits equal to the name would show the same text twice, so then the name gets both rows.
    if (!digits.empty() && !(digits == name)) {
        print(0, 1, name.c_str());
        print(0, 2, digits.c_str());
        return;
    }
    const std::vector<std::string> lines = wrapName(name.c_str(), 16);
    if (!lines.empty())
        print(0, 1, lines[0].c_str());
    if (lines.size() >= 2)
        print(0, 2, lines[1].substr(0, 16).c_str());
}

void LineView::printAttempt(int n)
{
    const int reason = current_->GetEndReason();
    String row0;
    switch (reason) {
    case 0:
        row0 = String::format("%d. %s", n, lineStateText(n, false).c_str());
        break;
    case 1:
        row0 = lineFormat("%d. Far end busy", n);
        break;
    case 2:
    case 3:
    case 13:
        row0 = lineFormat("%d. Network busy", n);
        break;
    case 5:
        row0 = lineFormat("%d. Bad Address", n);
        break;
    case 6:
        row0 = lineFormat("%d. Unable To", n);
        break;
    case 8:
        row0 = lineFormat("%d. Call Rejected", n);
        break;
    case 9:
    case 10:
        row0 = lineFormat("%d. Hold Failed", n);
        break;
    case 11:
        row0 = lineFormat("%d. Transfer Failed", n);
        break;
    case 12:
        row0 =
            lineFormat(current_->IsEncrypted() ? "Can't turn encryption off on line %d" : "Can't encrypt line %d", n);
        break;
    default:
        row0 = lineFormat("%d. Unknown state", n);
        break;
    }
    print(0, 0, row0.c_str());
    if (reason == 6) {
        print(0, 1, i18n("communicate with").c_str());
        print(0, 2, i18n("SIP device").c_str());
        return;
    }
    if (active_ != nullptr)
        print(0, 1, active_->GetRemoteName().c_str());
    if (reason == 0) {
        const long s = current_->GetAttemptDuration() / 1000;  // whole seconds of milliseconds
        const String timer = String::format("%ld:%02ld", (s / 60) % 60, s % 60);
        print(16 - static_cast<int>(timer.length()), 2, timer.c_str());
    }
}

// Picks the layout from the UI state. It does not erase first, so the caller has to clear rows
// that the new layout may leave unwritten.
void LineView::printExpanded(int state)
{
    if (current_ == nullptr)
        return;
    const int n = current_->GetLineNumber();
    switch (state) {
    case 3:
    case 11:
    case 12:
    case 14:
        printConnected(state, n);
        break;
    case 13:
        printConference(n);
        break;
    case 4: {
        std::string row = String::format("%ld", static_cast<long>(n)).c_str();
        row += i18n(". Disconnected").c_str();
        print(0, 0, row.c_str());
        const long s = active_ != nullptr ? active_->GetCallDuration() / 1000 : 0;  // milliseconds
        const String text = String::format("%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
        print(16 - static_cast<int>(text.length()), 2, text.c_str());
        break;
    }
    case 9:
        printRinging(n);
        break;
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 15:
        printAttempt(n);
        break;
    default:
        Warn("LineView::printExpanded() - unexpected state: %d line: %d", state, n);
        break;
    }
}

// Measures when due, then draws from the level kept in quality_. One due time serves both lines,
// while level and loss count are kept per line.
void LineView::printQualityMeter(int line)
{
    const int index = line == 2 ? 1 : 0;
    const long now = nowMs();
    const long due = next_quality_.tv_sec * 1000L + next_quality_.tv_usec / 1000L;
    if (now > due) {
        const long next = now + 2000;
        next_quality_.tv_sec = next / 1000;
        next_quality_.tv_usec = (next % 1000) * 1000;
        // Stays -1 when no stream matches the line, and then no meter is drawn.
        quality_[index] = -1;
        std::vector<RtpStreamRecord> streams;
        {
            std::lock_guard<std::mutex> lock(g_rtp_mutex);
            if (g_rtp_source)
                streams = g_rtp_source();
        }
        for (const RtpStreamRecord& record : streams) {
            if (record.line != line)
                continue;
            // Packets lost since the last measurement, against a fixed 100 expected.
            const long loss = (record.lost - lost_[index]) * 100 / 100;
            // Five levels in steps of five lost packets: 4 or fewer gives 4, 9 gives 3, 20 or more
            // gives 0. A count lower than the last one also gives 4.
            quality_[index] = loss >= 20 ? 0 : loss >= 15 ? 1 : loss >= 10 ? 2 : loss >= 5 ? 3 : 4;
            lost_[index] = static_cast<int>(record.lost);
            break;
        }
    }
    if (quality_[index] >= 0) {
        static const char kMeter[] = "\x99\x9a\x9b\x9c\x9d\x9e";
        // Level 0 draws two characters and level 4 all six.
        std::string meter(kMeter, static_cast<size_t>(quality_[index] + 2));
        // Padding to seven blanks out leftovers of the name's second line beneath the meter.
        meter.resize(7, ' ');
        print(0, 2, meter.c_str());
    }
}

}  // namespace KX
