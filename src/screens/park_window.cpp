// The park result window.
#include "screens/park_window.h"

#include <list>

#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "screens/encrypt_window.h"
#include "ui/default_handler.h"
#include "ui/terminal_utils.h"

namespace KX {

namespace {

// Shows the outcome of parking a call and holds back calls that arrive while it is on view. The
// constructor and later park events fill the IDs and flags that draw() lays out on three rows.
// Calls that ring or connect before the display time is over get their screens prepared; after it,
// those events are passed on. The handled mark ties these paths together: activate() closes a
// window that carries it instead of showing it again.
constexpr int kColumns = 16;

String trimmed(const String& text)
{
    String copy(text);
    copy.trim();
    return copy;
}

}  // namespace

ParkWindow::ParkWindow(Screen* screen, ParkEvent* event)
    : UIWindow(screen, 0, 0, kColumns, 3)
    , session_(event->getSession())
    , displayTimer_(this, false)
    , failed_(event->getFailureCode() != 0)
    , conference_(event->isConference())
{
    parkIds_.push_back(trimmed(event->getParkId()));
    if (!event->getPartyName().empty()) {
        partyName_ = event->getPartyName();
    } else if (LineSession* party = lineSessionOf(session_)) {
        partyName_ = party->GetRemoteName();
    }
    draw();
    Diag("ParkWindow created");
}

ParkWindow::~ParkWindow() = default;

void ParkWindow::draw()
{
    clear();
    if (conference_) {
        String row0 = i18n("Park on");
        for (const String& id : parkIds_)
            row0 = row0 + " " + id;
        // The row is cut at the last column: 701, 702 and 703 give "Park on 701 702 ", sixteen
        // characters, and the third ID is lost.
        print(0, 0, String::substr(row0.c_str(), 0, kColumns).c_str());
        print(0, 1, i18n("Conference call").c_str());
        if (failed_)
            print(0, 2, i18n("Failure to park").c_str());
    } else {
        if (failed_) {
            print(0, 0, i18n("Failure to park").c_str());
        } else {
            const String format = checkedFormat("Park on %s");
            printf(0, 0, format.c_str(), parkIds_.front().c_str());
        }
        if (session_ != nullptr) {
            std::list<String> lines;
            wrapText(partyName_.c_str(), lines, kColumns);
            int row = 1;
            for (auto it = lines.begin(); it != lines.end() && row <= 2; ++it, ++row)
                print(0, row, String::substr(it->c_str(), 0, kColumns).c_str());
        }
    }
    refresh(false);
}

bool ParkWindow::handleEvent(KXEvent* event)
{
    if (auto* park = dynamic_cast<ParkEvent*>(event)) {
        // A further result makes this a conference whatever the event itself says. The failure
        // flag is only ever raised, so one failed leg keeps the failure row.
        conference_ = true;
        failed_ = failed_ || park->getFailureCode() != 0;
        parkIds_.push_back(trimmed(park->getParkId()));
        draw();
        return true;
    }
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event)) {
        UIManager* ui = UIManager::instance();
        switch (tel->getType()) {
        case KX_Tel_Ringing_Ev_Type:
            ringingSeen_ = true;
            // Once the time is over the event is refused so that it can go on, and the mark closes
            // this window when it next comes to the front.
            if (timedOut_) {
                markHandled(true);
                return false;
            }
            prepareRingingWindow(this, tel->getSession());
            return true;
        case KX_Tel_Connected_Ev_Type: {
            if (timedOut_) {
                markHandled(true);
                return false;
            }
            in_call_comp inCall(nullptr);
            Window* window = ui->FindWindow(inCall);
            if (window == nullptr)
                window = new InCallWindow(getScreen(), tel->getSession());
            // Taking the window out before pushing it lets a repeated event move the existing
            // screen up instead of stacking it twice.
            ui->PopWindow(window);
            ui->PushWindow(window, nullptr);
            return true;
        }
        default:
            return false;
        }
    }
    if (dynamic_cast<KeyEvent*>(event) != nullptr) {
        markHandled(true);
        if (isActive())
            close();
        return false;
    }
    if (displayTimer_.is(event)) {
        if (!timedOut_) {
            timedOut_ = true;
            markHandled(true);
            // Without a ringing call the result stays on view, but it is already marked, so being
            // covered and activated again closes it.
            if (ringingSeen_ && isActive())
                close();
        }
        return true;
    }
    return false;
}

void ParkWindow::deactivate()
{
    Diag("ParkWindow deactivated");
    Window::deactivate();
}

void ParkWindow::activate(Window* previous)
{
    Diag("ParkWindow activated");
    if (isHandled()) {
        close();
        return;
    }
    displayTimer_.start(displayEventsMs());
    UIWindow::activate(previous);
    hideCursor();
}

void ParkWindow::paint() { UIWindow::paint(); }

void ParkWindow::onDestroy()
{
    // An armed timer holds the window, so it must not outlast the window's use.
    displayTimer_.stop();
    Window::onDestroy();
}

}  // namespace KX
