// The dialing keys' windows and messages: the empty-location notice, the memory-mode notice, and what
// the redial, address-book and speed-dial keys open or send.
#include "screens/dial_window.h"

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/cached_cast.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "ui/line_view.h"
#include "ui/window_events.h"

namespace KX {

// Carries out what the dialing keys ask for: a key either opens a list over the dialing screen or
// sends a number on as an event. Settings and book entries are read under their section guards.
// When a location has no number, a timed notice appears that remembers the dialing screen, so a
// hook key pressed on it still acts there.
String MemButtonEvent::print() const { return String::format("MemButtonEvent: active=%s", active_ ? "Y" : "N"); }

namespace dialing {

Window* redial(Window* dialWindow)
{
    bool normal;
    String extension;
    {
        // The guard's block ends once both values are copied, so opening the list or posting runs
        // without it.
        sip_config_RA guard;
        const auto& sip = KXConfigManager::instance()->sip_config();
        normal = sip.redial_btn_normal;
        extension = sip.redial_special_ext;
    }
    // Without a configured extension the key falls back to the call list.
    if (normal || extension.empty()) {
        Window* list = newRedialWindow(dialWindow);
        if (list != nullptr)
            list->push();
        return list;
    }
    GetScreenSessionPort()->postToCallControl(new HookEvent(BN_REDIAL, extension.c_str(), -1));
    return nullptr;
}

Window* openAddressBookDial(Window* dialWindow)
{
    Window* list = newAddressBookDial(dialWindow, String(""));
    if (list != nullptr)
        list->push();
    return list;
}

void showProceeding(Window* dialWindow, TelephonyEvent* event) { (new ProceedingWindow(dialWindow, event))->show(); }

void dialBookLocation(Window* dialWindow, int index)
{
    address_book_RA guard;
    const auto& book = KXConfigManager::instance()->address_book();
    // The range tests come first, so an index of -1 or max_entries() never reaches entries[].
    if (index < 0 || index >= address_book::max_entries() || book.entries[index].number().empty()) {
        (new EmptyLocationError(dialWindow, index))->push();
        return;
    }
    postEvent(new DialLocationEvent(book.entries[index], BN_SEND), false);
}

}  // namespace dialing

EmptyLocationError::EmptyLocationError(Window* dialWindow, int index)
    : UIWindow(dialWindow->getScreen(), 0, 0, 16, 3)
    , timer_(this, false)
    , dial_window_(dialWindow)
{
    // Two digits at least: location 7 reads "07".
    print(0, 0, String::format(checkedFormat("Error! Phone\nbook location\n%02d is empty.").c_str(), index).c_str());
}

void EmptyLocationError::activate(Window* previous)
{
    // Set when the time ran out while the notice was covered; it closes now instead of showing
    // again.
    if (isHandled()) {
        close();
        return;
    }
    timer_.start(displayEventsMs());
    UIWindow::activate(previous);
}

bool EmptyLocationError::handleEvent(KXEvent* event)
{
    if (auto* key = cached_cast<KeyEvent>(event)) {
        timer_.stop();
        close();
        // The notice closes before the dialing screen gets the hook key.
        if (isHookButton(key->getButton()))
            return dial_window_->handleEvent(event);
        return true;
    }
    if (timer_.is(event)) {
        markHandled(true);
        if (isActive())
            close();
    }
    return true;
}

}  // namespace KX
