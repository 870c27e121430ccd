// The progress window and the name-resolution progress window.
#include "screens/progress_window.h"

#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "runtime/timer_event.h"
#include "screens/system_screens_port.h"
#include "sip/dn_resolver.h"
#include "ui/ui_event.h"

namespace KX {

namespace {
// Keeps a waiting screen alive with a timer that is armed again after each tick. A tick first lets
// the subclass do its work through onTick(), then redraws the text, markers and time. The
// name-resolution window adds two ways to end the wait, a matching resolve event or Escape. If it
// is covered when the lookup ends, it is only marked and stopped, and activate() closes it later.
constexpr char kMarker = static_cast<char>(0x8B);
constexpr int kColumns = 16;
constexpr int kHostColumns = 15;
}  // namespace

ProgressWindow::ProgressWindow(Screen* screen, const String& text, bool translate)
    : UIWindow(screen, 0, 0, kColumns, 3)
    , text_(text)
    , translate_(translate)
    , start_(timer_now())
    , timer_(this, false)
{
    // During construction this call reaches the base version even for a subclass, so an override
    // of drawProgress() does not run here.
    drawProgress();
}

ProgressWindow::~ProgressWindow() = default;

String ProgressWindow::timeText(unsigned long elapsedMs)
{
    const unsigned long seconds = (elapsedMs / 1000) % 60;
    // Minutes wrap at 60 but hours do not: 3661000 ms give 1 hour, 1 minute and 1 second, shown as
    // "01:01:01".
    const unsigned long minutes = (elapsedMs / 60000) % 60;
    const unsigned long hours = elapsedMs / 3600000;
    if (hours == 0)
        return String::format("%02lu:%02lu", minutes, seconds);
    return String::format("%02lu:%02lu:%02lu", hours, minutes, seconds);
}

void ProgressWindow::drawProgress()
{
    print(0, 0, translate_ ? i18n(text_.c_str()).c_str() : text_.c_str());
    // The clock runs forward, so the difference is never negative; taken unsigned as it stands.
    const unsigned long elapsed = static_cast<unsigned long>(timeval_diff_ms(timer_now(), start_));
    // At 65 seconds this is 65 % 60 = 5 markers. The result is at most 10, so the zeroed 12-byte
    // row keeps its terminator.
    const unsigned long markers = ((elapsed / 1000) % 60) % 11;
    char markerRow[12] = {};
    for (unsigned long i = 0; i < markers; ++i)
        markerRow[i] = kMarker;
    if (markers > 0)
        print(0, 2, markerRow);
    const String time = timeText(elapsed);
    // Printed after the markers so that the time wins where they meet: at 01:00:09 the time starts
    // in column 8 and covers the ninth marker.
    print(kColumns - static_cast<int>(time.length()), 2, time.c_str());
    Diag("%s", time.c_str());
}

bool ProgressWindow::handleEvent(KXEvent* event)
{
    if (!timer_.is(event) || stopped_)
        return false;
    // Runs before the redraw, so text changed by a subclass shows at once. If it calls stop(),
    // this tick still draws one last time.
    onTick();
    clear();
    drawProgress();
    refresh(false);
    // A tick whose work ended the wait arms no further tick (an armed tick holds the window).
    if (!stopped_)
        timer_.start(1000);
    return true;
}

void ProgressWindow::paint()
{
    UIWindow::paint();
    timer_.start(1000);
}

void ProgressWindow::activate(Window*)
{
    Diag("ProgressWindow activated");
    if (isHandled()) {
        close();
        return;
    }
    hideCursor();
}

void ProgressWindow::onDestroy()
{
    stop();
    UIWindow::onDestroy();
}

void ProgressWindow::stop()
{
    stopped_ = true;
    timer_.stop();
}

// ---- TDnProgressWindow

TDnProgressWindow::TDnProgressWindow(Screen* screen, const String& host, int requestId)
    : ProgressWindow(screen, "Resolving", true)
    , host_(host)
    , requestId_(requestId)
{
    const String shown =
        host.length() > static_cast<unsigned>(kHostColumns) ? String::substr(host.c_str(), 0, kHostColumns) : host;
    // The base constructor has already drawn "Resolving" alone; the host appears with the next
    // draw, which paint() makes.
    text_ = String::format("%s\n%s", i18n("Resolving").c_str(), shown.c_str());
}

TDnProgressWindow::~TDnProgressWindow() = default;

void TDnProgressWindow::finish()
{
    // Closing is left to the caller, because a covered window is only marked here and closes in
    // activate().
    markHandled(true);
    stop();
}

void TDnProgressWindow::paint()
{
    subscribe(typeid(DnResolveEvent));
    drawProgress();
    ProgressWindow::paint();
}

bool TDnProgressWindow::handleEvent(KXEvent* event)
{
    if (auto* resolve = dynamic_cast<DnResolveEvent*>(event)) {
        // A notice of a lookup in progress, or the end of another lookup, is swallowed.
        if (resolve->getStatus() != 0 || resolve->getRequestId() != requestId_)
            return true;
        close();
        finish();
        return true;
    }
    if (auto* key = dynamic_cast<KeyEvent*>(event); key != nullptr && key->getButton() == BN_ESC) {
        // The request ID limits the abort to this window's own lookup.
        GetSystemScreensPort()->abortResolve(requestId_);
        close();
        finish();
        return true;
    }
    return ProgressWindow::handleEvent(event);
}

void TDnProgressWindow::onNotify(KXEvent* event)
{
    // An active window gets the same event through handleEvent(), which also closes it.
    if (isActive())
        return;
    auto* resolve = dynamic_cast<DnResolveEvent*>(event);
    if (resolve != nullptr && resolve->getStatus() == 0 && resolve->getRequestId() == requestId_)
        finish();
}

}  // namespace KX
