// The call list's entries, drawing and keys.
#include "screens/redial_window.h"

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "screens/dial_window.h"
#include "ui/key_translator.h"
#include "ui/line_view.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {

// Merges received and dialed calls into one list that the user steps through and can dial from.
// The constructor copies both lists, so drawing and dialing work on a snapshot taken when the
// window opened. index_ selects the entry, and received_count_ marks where the dialed part begins;
// title() and the start position depend on both. An input timer, restarted by activation and by
// keys, closes the window when it is left alone.
constexpr int kColumns = 16;

}  // namespace

namespace dialing {
Window* newRedialWindow(Window* over) { return new RedialWindow(over); }
}  // namespace dialing

RedialWindow::RedialWindow(Screen* screen)
    : UIWindow(screen, 0, 0, kColumns, 3)
    , input_timer_(this, false)
{
    {
        // The guard covers just this block, so it is released before the received list's guard is
        // taken.
        dialed_numbers_RA guard;
        for (const PartyRecord& r : KXConfigManager::instance()->dialed_numbers().entries())
            entries_.push_back(r);
    }
    {
        recved_numbers_RA guard;
        for (const PartyRecord& r : KXConfigManager::instance()->recved_numbers().entries()) {
            // Inserting at the front reverses the received list. With received R1, R2 and dialed
            // D1, D2 the result is R2, R1, D1, D2 and a count of 2.
            entries_.insert(entries_.begin(), r);
            ++received_count_;
        }
    }
    // Starts on the first dialed entry. Without dialed calls it falls back to the last entry,
    // which is the first received one; with both lists empty it becomes -1, which draw() tests
    // for.
    index_ = std::min(received_count_, static_cast<int>(entries_.size()) - 1);
    draw();
    Diag("RedialWindow created");
}

String RedialWindow::title(const PartyRecord& entry) const
{
    // Both numberings count away from the boundary. With a count of 2, index 1 is "In 01" and
    // index 0 "In 02", while index 2 is "Redial 01" and index 3 "Redial 02".
    const int received = received_count_ - index_;
    switch (entry.call_type_) {
    case PartyRecord::CT_MISSED:
        return String::format(checkedFormat("In %02d (missed):").c_str(), received);
    case PartyRecord::CT_RECEIVED:
        return String::format(checkedFormat("In %02d:").c_str(), received);
    case PartyRecord::CT_DIALED:
        return String::format(checkedFormat("Redial %02d:").c_str(), index_ - received_count_ + 1);
    case PartyRecord::CT_REJECTED:
        return String::format(checkedFormat("In %02d (reject.):").c_str(), received);
    case PartyRecord::CT_PARKED:
        return String::format(checkedFormat("In %02d (parked):").c_str(), received);
    default:
        return String::format(checkedFormat("Unknown %02d:").c_str(), received);
    }
}

void RedialWindow::draw()
{
    clear();
    if (index_ < 0) {
        print(0, 1, i18n("Numbers list\nis empty.").c_str());
        refresh(false);
        return;
    }
    const PartyRecord& entry = entries_[index_];
    print(0, 0, title(entry).c_str());
    // The party takes row 1 only: a longer name or number is cut at its end, never run on into the
    // call time below.
    const String party = entry.name_.empty() ? entry.number() : entry.name_;
    print(0, 1, String::substr(party.c_str(), 0, kColumns).c_str());
    String date, time;
    UIManager::instance()->GetDateTime(date, time, entry.call_time_.tv_sec);
    bool timeFirst;
    {
        general_info_RA guard;
        timeFirst = KXConfigManager::instance()->general_info().isTimeFirst();
    }
    const String& first = timeFirst ? time : date;
    const String& second = timeFirst ? date : time;
    print(0, 2, first.c_str());
    // Aligned to the right edge: a second text of 5 characters starts in column 11.
    print(kColumns - static_cast<int>(second.length()), 2, second.c_str());
    refresh(false);
}

void RedialWindow::activate(Window* previous)
{
    Diag("RedialWindow activated");
    UIManager::instance()->SetUIState(8);
    // Restarting gives the full input time again whenever the window returns to the front.
    input_timer_.stop();
    input_timer_.start(kInputMs);
    hideCursor();
    UIWindow::activate(previous);
}

void RedialWindow::deactivate()
{
    UIWindow::deactivate();
    Diag("RedialWindow deactivated");
}

void RedialWindow::onDestroy()
{
    input_timer_.stop();
    UIWindow::onDestroy();
}

bool RedialWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        // Done before the key is looked at, so even a key this window refuses extends the input
        // time.
        input_timer_.stop();
        input_timer_.start(kInputMs);
        int b = key->getButton();
        const bool empty = entries_.empty();
        switch (b) {
        case BN_UP:
        case BN_UP2:
            if (!empty) {
                // Up moves towards the later dialed entries and Down towards the received ones;
                // both stop at the ends without wrapping.
                index_ = std::min(index_ + 1, static_cast<int>(entries_.size()) - 1);
                draw();
            }
            return true;
        case BN_DOWN:
        case BN_DOWN2:
            if (!empty) {
                index_ = std::max(index_ - 1, 0);
                draw();
            }
            return true;
        case BN_TRANS:
        case BN_ESC:
            close();
            return true;
        case BN_MEM: {
            if (empty)
                return false;
            UIManager* ui = UIManager::instance();
            // Popping and pushing back at once yields the window to open the editor over and
            // leaves it on the stack.
            Window* caller = ui->PopWindow(nullptr);
            ui->PushWindow(caller, nullptr);
            const PartyRecord shown = entries_[index_];
            if (Window* editor = newEntryEditor(caller, true, shown))
                editor->show();
            return true;
        }
        case BN_POUND:
        case BN_REDIAL:
        case BN_CONF:
        case BN_ENTER:
            // These keys dial the shown entry as BN_SEND does; a real hook button passes through
            // the switch with its own code.
            b = BN_SEND;
            break;
        default:
            break;
        }
        if (!isHookButton(b))
            return false;
        // With nothing to dial the key only closes the list, and no hook event is sent.
        if (empty) {
            close();
            return true;
        }
        UIManager::instance()->SetUIState(4);
        // Copied before close(), so the hook event does not rely on the window's entries
        // afterwards.
        const String number = entries_[index_].number();
        close();
        GetScreenSessionPort()->postToCallControl(new HookEvent(b, number.c_str(), 3));
        return true;
    }
    // Line activation is swallowed while the list is open; other telephony events are refused and
    // can go on.
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event))
        return tel->getType() == KX_Tel_Line_Activated_Ev_Type;
    if (input_timer_.is(event)) {
        // deactivate() leaves the timer running, so it can fire while the window is covered. That
        // timeout is ignored, and activate() starts a new one.
        if (!isActive())
            return false;
        Diag("RedialWindow: input timeout");
        close();
        return true;
    }
    return false;
}

}  // namespace KX
