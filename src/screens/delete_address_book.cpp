// The address-book delete confirmation.
#include "screens/delete_address_book.h"

#include <list>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "screens/system_screens_port.h"
#include "ui/terminal_utils.h"
#include "ui/window_events.h"

namespace KX {

namespace {
// Lets the user pick an address-book entry and empties it after a Yes. The first activation pushes
// the search over this window; when the search closes, the window is activated again, reads the
// choice, copies the entry and draws the question. Up and down switch the answer and Enter carries
// it out. The copy is compared with the book before anything is emptied, because the book is not
// locked while the question is shown.
constexpr int kMenuKey = 274;
constexpr int kColumns = 16;
}  // namespace

DeleteAddressBook::DeleteAddressBook(Window* opener)
    : UIWindow(opener->getScreen(), 0, 0, kColumns, 3)
    , MenuTag(true)
{
}

DeleteAddressBook::~DeleteAddressBook() { forgetChild(); }

// Clearing the pointer makes a repeated call harmless, as when the destructor runs after
// activate() has already let go.
void DeleteAddressBook::forgetChild()
{
    if (child_ != nullptr)
        child_->release();
    child_ = nullptr;
}

void DeleteAddressBook::activate(Window* previous)
{
    SystemScreensPort* port = GetSystemScreensPort();
    if (child_ == nullptr) {
        child_ = port->newAddressSearch(this, i18n("Delete"));
        if (child_ != nullptr) {
            // This window's own reference keeps the search readable after it has closed.
            child_->addRef();
            postEvent(new PushWindowEvent(child_), false);
        }
    } else {
        auto* search = dynamic_cast<UIWindow*>(child_);
        const bool chosen = search != nullptr && search->isHandled();
        if (!chosen) {
            // Left with escape: this window goes too; with MENU the key reaches this window on its own.
            if (search == nullptr || search->exitKey() != BN_MENU) {
                forgetChild();
                close();
                return;
            }
        } else {
            const int index = port->searchChoice(child_);
            // Held while the entry is copied, so the copy cannot mix old and new fields.
            address_book_RA guard;
            const ::address_book& book = KXConfigManager::instance()->address_book();
            // Index 0 and anything from MAX_ENTRIES up is refused; index_ then stays -1 and Enter
            // only closes the window.
            if (index > 0 && index < ::address_book::MAX_ENTRIES) {
                index_ = index;
                entry_ = book.entries[index];
            }
        }
        forgetChild();
    }
    draw();
    UIWindow::activate(previous);
}

void DeleteAddressBook::draw()
{
    clear();
    if (index_ >= 0) {
        std::list<String> lines;
        // The name gets the first two rows of 16 columns; further lines are dropped, as the third
        // row holds the question.
        wrapText(entry_.name_.c_str(), lines, kColumns);
        auto line = lines.begin();
        if (line != lines.end()) {
            print(0, 0, String::substr(line->c_str(), 0, kColumns).c_str());
            if (++line != lines.end())
                print(0, 1, String::substr(line->c_str(), 0, kColumns).c_str());
        }
        const char mark[2] = {static_cast<char>(0x8A), '\0'};
        // The mark stands before the selected answer. Both untranslated texts fill 16 columns with
        // it, so No and Yes keep their places when the choice moves.
        printf(0, 2, i18n(answer_ ? "Delete?  No %sYes" : "Delete? %sNo  Yes").c_str(), mark);
    }
    refresh(false);
}

bool DeleteAddressBook::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    switch (key->getButton()) {
    case BN_UP:
    case BN_UP2:
    case BN_DOWN:
    case BN_DOWN2:
        answer_ = !answer_;
        draw();
        return true;
    case BN_ENTER:
        if (answer_ && index_ >= 0) {
            // One write guard spans the comparison and the emptying, so no edit can slip in
            // between.
            address_book_WA guard;
            PartyRecord& entry = KXConfigManager::instance()->address_book().entries[index_];
            // Only the contact that was shown is emptied: one changed meanwhile stays.
            if (entry == entry_) {
                // The slot is emptied in place, so the other entries keep their indexes.
                entry.name_ = "";
                entry.set_number("");
            } else {
                Warn("DeleteAddressBook: entry %d changed meanwhile, kept", static_cast<int>(index_));
            }
        }
        close();
        return true;
    case BN_ESC:
        close();
        return true;
    case BN_MENU:
        close();
        // The window closes first, then the key is posted anew to act beyond it.
        postEvent(new KeyEvent(kMenuKey, BN_MENU), true);
        return true;
    default:
        return true;
    }
}

}  // namespace KX
