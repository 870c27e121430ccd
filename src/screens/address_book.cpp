// The address book lists: building the sorted list, the circular scrolling, the letter and pattern
// search, choosing and dialing.
#include "screens/address_book.h"

#include <algorithm>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "screens/dial_window.h"
#include "ui/key_translator.h"
#include "ui/ui_manager.h"
#include "ui/window_events.h"

namespace KX {

namespace dialing {
// Turns the named entries of the book into a sorted menu that is scrolled in a circle, searched by
// letter or pattern, and used to pick or dial an entry. The constructor copies the entries, so
// later changes to the book do not reach an open list. Painting places the cursor and runs a
// search text given at construction; key events then move the cursor, search again or choose. A
// menu position modulo the entry count gives the entry, whichever copy the cursor is in. Choosing
// reads the cursor from the sub menu, so it has to come before the sub menu is closed.
Window* newAddressBookDial(Window* over, const String& text) { return new AddressBookDial(over, text); }
}  // namespace dialing

namespace {
constexpr int kMenuKey = 274;
}  // namespace

AddressBook::AddressBook(Screen* screen, const String& searchText)
    : MenuWindow(screen, "Menu")
    , input_timer_(this, false)
    , search_text_(searchText)
{
    {
        // The read lock covers only the copying; sorting and menu building work on the copies.
        address_book_RA guard;
        const auto& book = KXConfigManager::instance()->address_book();
        for (int i = 1; i < address_book::max_entries(); ++i) {
            if (book.entries[i].name_.empty())
                continue;
            entries_.push_back(book.entries[i]);
            indexes_.push_back(i);
        }
    }
    // Positions are sorted, not entries, so that names and book indexes can be rearranged alike.
    // With Bob at 3 and Ann at 5, order becomes {1, 0} and indexes_ becomes {5, 3}.
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return std::string(entries_[a].name_.c_str()) < std::string(entries_[b].name_.c_str());
    });
    std::vector<PartyRecord> sorted;
    std::vector<int> sortedIndexes;
    for (size_t i : order) {
        sorted.push_back(entries_[i]);
        sortedIndexes.push_back(indexes_[i]);
    }
    entries_.swap(sorted);
    indexes_.swap(sortedIndexes);
    const int n = count();
    const int copies = n < 4 ? 1 : 3;
    // All keys are stored before any c_str() is handed to the menu, since growth of the vector
    // could move the strings.
    for (int c = 0; c < copies; ++c)
        for (int i = 0; i < n; ++i)
            keys_.push_back(std::to_string(indexes_[i]));
    MenuItems items;
    for (size_t k = 0; k < keys_.size(); ++k)
        addMenuItem(items, "Menu", entries_[k % n].name_.c_str(), keys_[k].c_str(), "");
    addItems(items, "$_");
}

PartyRecord AddressBook::currentEntry()
{
    SubMenu* m = currentSubMenu();
    const int item = m != nullptr ? m->currentIndex() : -1;
    // With five entries, item 7 is in the second copy and gives entry 2. The two tests keep out a
    // negative item and a modulo by zero.
    return item >= 0 && count() > 0 ? entries_[item % count()] : PartyRecord();
}

int AddressBook::currentIndex()
{
    SubMenu* m = currentSubMenu();
    const int item = m != nullptr ? m->currentIndex() : -1;
    return item >= 0 && count() > 0 ? indexes_[item % count()] : -1;
}

void AddressBook::choose()
{
    // With nothing under the cursor this stores -1 and an empty record, and selected() then
    // returns null.
    selected_index_ = currentIndex();
    selected_ = currentEntry();
}

void AddressBook::deactivate()
{
    input_timer_.stop();
    Window::deactivate();
}

void AddressBook::paint()
{
    MenuWindow::paint();
    SubMenu* m = currentSubMenu();
    HXL_ASSERT(m);  // "m"
    const int n = count();
    // An empty list closes on its first paint without being marked handled.
    if (n == 0) {
        closeSubMenu();
        return;
    }
    if (n < 4) {
        m->selectItem(0);
    } else {
        // Starts on the first name of the middle copy with the last name above it: for five
        // entries the top row is 4 and the cursor 5.
        m->setTopRow(n - 1);
        m->selectItem(n);
    }
    if (!search_text_.empty())
        search();
}

void AddressBook::search()
{
    if (tap_char_ == 0 && search_text_.empty())
        return;
    SubMenu* m = currentSubMenu();
    HXL_ASSERT(m);  // "m"
    if (m == nullptr)
        return;
    const int n = count();
    const int start = n < 4 ? 0 : m->currentIndex();
    int found;
    if (tap_char_ == 0) {
        found = m->findItemEx(start, search_text_.c_str());
    } else {
        // A tapped letter replaces the pattern the list was opened with.
        search_text_ = String::format("%c", tap_char_);
        found = m->findItem(start, search_text_.c_str(), false);
    }
    int s = m->selectItem(found);
    // Moves the hit by one copy, to the same name, so that the top row set below stays where the
    // wrap tests for Up and Down can meet it. With five entries, 1 becomes 6 and 8 becomes 3.
    if (n >= 4) {
        if (s < 2)
            s += n;
        if (s > 2 * n - 3)
            s -= n;
    }
    Diag("AddressBook search: %s", search_text_.c_str());
    m->setTopRow(s - 1);
    m->selectItem(s);
    refresh(false);
    // Each search starts the multi-tap time anew.
    input_timer_.start(kTapMs);
}

bool AddressBook::handleEvent(KXEvent* event)
{
    if (input_timer_.is(event)) {
        Diag("AddressBook: input timeout");
        // The next letter key begins with its first letter again; the search text stays.
        tap_char_ = 0;
        return true;
    }
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return MenuWindow::handleEvent(event);
    SubMenu* m = currentSubMenu();
    HXL_ASSERT(m);  // "m"
    if (m == nullptr)
        return false;
    const int b = key->getButton();
    const int n = count();
    if (b == BN_ENTER) {
        // Must come before closeSubMenu(), because the cursor is read from the sub menu.
        choose();
        markHandled(true);
        closeSubMenu();
        return true;
    }
    if (n >= 4 && (b == BN_UP || b == BN_UP2)) {
        int top = m->topRow();
        int cur = m->currentIndex();
        // At the top edge, jump to the same names one copy lower, then step. With five entries,
        // top 0 and cursor 1 become 5 and 6, then 4 and 5.
        if (top == 0) {
            top += n;
            cur += n;
        }
        m->setTopRow(top - 1);
        m->selectItem(cur - 1);
        return true;
    }
    if (n >= 4 && (b == BN_DOWN || b == BN_DOWN2)) {
        int top = m->topRow();
        int cur = m->currentIndex();
        // The mirror of the Up case: with five entries, top 6 and cursor 7 become 1 and 2, then 2
        // and 3.
        if (top == 2 * n - 4) {
            top -= n;
            cur -= n;
        }
        m->setTopRow(top + 1);
        m->selectItem(cur + 1);
        return true;
    }
    input_timer_.stop();
    const bool letter = b >= BN_TWO && b <= BN_NINE;
    // Passing the previous letter lets repeated presses of one key step through its letters until
    // the timeout clears it.
    if (letter)
        tap_char_ = getMultiTapChar(b, tap_char_, false);
    else
        search_text_ = String("");
    search();
    // The list's own letter search would move on from the name just found.
    if (letter)
        return true;
    return MenuWindow::handleEvent(event);
}

namespace {
// MENU in a list opened from a menu chain: closes the list and goes on to the windows below.
bool leaveOnMenu(AddressBook* list, KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr || key->getButton() != BN_MENU)
        return false;
    list->setCloseKey(BN_MENU);
    list->closeSubMenu();
    // MENU is posted, not handled here, so that it is taken up after the list has closed.
    postEvent(new KeyEvent(kMenuKey, BN_MENU), true);
    return true;
}
}  // namespace

bool AddressBookFromMenu::handleEvent(KXEvent* event)
{
    return leaveOnMenu(this, event) || AddressBook::handleEvent(event);
}

void AddressBookDial::paint()
{
    UIManager* ui = UIManager::instance();
    // Keeps the translator that was in force, for onDestroy() to put back.
    saved_translator_ = ui->SetKeyTranslator(ui->GetDefaultKeyTranslator());
    AddressBook::paint();
}

void AddressBookDial::onDestroy()
{
    Window::onDestroy();
    // Null when the list was never painted, so there is nothing to restore.
    if (saved_translator_ != nullptr)
        UIManager::instance()->SetKeyTranslator(saved_translator_);
}

bool AddressBookDial::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        int b = key->getButton();
        // Enter and # are turned into the send key here, so the base class's Enter handling is not
        // used for them.
        if (b == BN_POUND || b == BN_ENTER)
            b = BN_SEND;
        if (isHookButton(b)) {
            choose();
            markHandled(true);
            UIManager::instance()->SetUIState(4);
            // The entry is copied before the list closes, and the event carries that copy.
            const PartyRecord entry = selected() != nullptr ? *selected() : PartyRecord();
            closeSubMenu();
            // The index is -1 when the list was empty, and then nothing is dialed.
            if (selectedIndex() > 0)
                postEvent(new DialLocationEvent(entry, b), false);
            return true;
        }
        // MENU is left unhandled here; the variant opened from a menu takes it before this method
        // is called.
        if (b == BN_MENU)
            return false;
    }
    return AddressBook::handleEvent(event);
}

bool AddressBookDialFromMenu::handleEvent(KXEvent* event)
{
    return leaveOnMenu(this, event) || AddressBookDial::handleEvent(event);
}

}  // namespace KX
