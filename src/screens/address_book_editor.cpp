// The address-book entry editor's states and save, the location list, the full-book notice and the
// saved-entry confirmation.
#include "screens/address_book_editor.h"

#include <form.h>

#include <cstdlib>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "screens/address_book.h"
#include "screens/call_screens.h"
#include "screens/entry_form.h"
#include "screens/redial_window.h"
#include "ui/key_translator.h"
#include "ui/menu_commands.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {
// Leads the user through entering or changing one book entry, and shows the windows that belong to
// it. The first paint queues a state event; from then on setState() either prompts in the single
// form field or pushes a child window, and activate() picks up the child's result when it closes.
// The record is gathered in the editor and reaches the book only in save(). No lock is held
// between the steps, so save() checks the chosen location again under the write lock. MENU is
// handed from each window to its opener, so a whole chain closes in turn.
constexpr int kEscKey = 27;
constexpr int kEnterKey = 13;
constexpr int kMenuKey = 274;
// The cast is needed because 0x8A is above 127, and braces refuse such a narrowing where char is
// signed.
constexpr char kMark[2] = {static_cast<char>(0x8A), 0};

// Asks only whether the class carries the tag; the tag's own flag is not read.
bool menuTagged(Window* w) { return dynamic_cast<MenuTag*>(w) != nullptr; }

void passMenuTo(Window* opener)
{
    // The event lives on the stack and is handled at once, so the opener has finished with MENU
    // when this returns.
    KeyEvent menu(kMenuKey, BN_MENU);
    opener->handleEvent(&menu);
}
}  // namespace

Window* newEntryEditor(Window* caller, bool add, const PartyRecord& record)
{
    // The editor copies the record, so the reference need not outlive the call. The window is not
    // pushed here; that is left to the caller.
    return new EditAddressBook(caller, add, &record);
}

void registerAddressBookCommands()
{
    setMenuCommandMaker("book_srch", [](Window* parent) -> Window* {
        Window* w = new SearchAddressBookFromMenu(parent);
        w->push();
        return w;
    });
    setMenuCommandMaker("book_add", [](Window* parent) -> Window* {
        Window* w = new EditAddressBook(parent, true, nullptr);
        w->push();
        return w;
    });
    setMenuCommandMaker("book_edit", [](Window* parent) -> Window* {
        Window* w = new EditAddressBook(parent, false, nullptr);
        w->push();
        return w;
    });
}

// ---- the state event ----

EditAddressBook::StateEvent::StateEvent(EditAddressBook* editor, int state)
    : editor_(editor)
    , state_(state)
{
    // The reference keeps the editor's memory valid for as long as the event waits in the queue.
    editor_->addRef();
}

EditAddressBook::StateEvent::~StateEvent() { editor_->release(); }

String EditAddressBook::StateEvent::print() const { return String::format("EditAddressBook::StateEvent: %d", state_); }

void EditAddressBook::StateEvent::handle()
{
    // A referenced editor may already have left the screen; without this test a late event could
    // push a search list over the opener.
    if (!editor_->gone())
        editor_->setState(state_);
}

// ---- the editor ----

EditAddressBook::EditAddressBook(Window* opener, bool newEntry, const PartyRecord* initial)
    : FormWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(menuTagged(opener))
    , opener_(opener)
    , new_entry_(newEntry)
{
    form_ = postEntryForm(this, fields_, 1, 15, O_BLANK | O_AUTOSKIP | O_STATIC);
    field_ = fields_[0];
    if (initial != nullptr)
        record_ = *initial;
    Diag("EditAddressBook created");
}

EditAddressBook::~EditAddressBook()
{
    // The base destructor runs after this body and then finds a null form_, not a freed one.
    freeEntryForm(form_, fields_);
    form_ = nullptr;
}

void EditAddressBook::onDestroy()
{
    // Set first, so that a state event still in the queue finds the editor gone.
    gone_ = true;
    FormWindow::onDestroy();
}

void EditAddressBook::paint()
{
    // Only a new entry needs a free location; an edited one can stay where it is, even in a full
    // book.
    if (new_entry_) {
        bool free = false;
        {
            address_book_RA guard;
            const auto& book = KXConfigManager::instance()->address_book();
            for (int i = 1; i < address_book::max_entries() && !free; ++i)
                free = book.entries[i].name_.empty();
        }
        if (!free) {
            (new AddressBookFull(opener_))->show();
            return;
        }
    }
    FormWindow::paint();
    setFuncState(true);
    // Queued, so that painting ends before a state draws its prompt or pushes a window. A new
    // entry skips the search and starts at the name.
    postEvent(new StateEvent(this, new_entry_ ? 1 : 0), false);
}

void EditAddressBook::prompt(const char* label, const char* key, const String& text, bool textMode)
{
    setFuncState(textMode);
    print(0, 0, i18n(label).c_str());
    print(0, 1, kMark);
    // The setting's rule is applied to the field before the text is put in.
    holdSettingText(field_, "ADDRESS_BOOK", key);
    putFieldText(field_, String::trim(text.c_str()).c_str());
    // Puts the cursor behind the existing text, so typing adds to it.
    formRequest(form_, REQ_END_FIELD);
    // Drops a letter still pending from the previous step, so the first key here starts a new one.
    cancelMultiTap();
    showInputMode();
}

void EditAddressBook::setState(int state)
{
    clear();
    state_ = state;
    switch (state) {
    case 0: {
        auto* search = new SearchAddressBook(this, i18n("Edit"));
        // Noted before the push, since activate() recognises the return from a child by this
        // pointer.
        child_ = search;
        search->push();
        break;
    }
    case 1:
        prompt("Name:", "NAME01", record_.name_, true);
        break;
    case 2:
        prompt("Address:", "NUMBER01", record_.number(), false);
        break;
    case 3: {
        // Remembers where the entry was before the list changes loc_; it is -1 for a new entry.
        old_index_ = loc_;
        auto* list = new SelectLocation(this, loc_);
        child_ = list;
        list->push();
        break;
    }
    case 4:
        HXL_ASSERT(loc_ > 0);  // "loc_ > 0"
        setFuncState(false);
        // An empty name marks a free location, so an entry saved without one would be lost; the
        // number takes its place.
        if (record_.name_.empty())
            record_.name_ = record_.number();
        if (!save()) {
            Diag("EditAddressBook: location %d was taken meanwhile", loc_);
            // Goes back to the earlier location and asks again. If a new entry chose 1 and 1 was
            // filled meanwhile, loc_ returns to -1 and the fresh list no longer offers 01.
            loc_ = old_index_;
            postEvent(new StateEvent(this, 3), false);
            return;
        }
        markHandled(true);
        (new SavedWindow(opener_, loc_))->show();
        break;
    default:
        break;
    }
    refresh(false);
}

bool EditAddressBook::save()
{
    // Entries are numbered from 1 up to below max_entries(); slot 0 is not used.
    if (loc_ <= 0 || loc_ >= address_book::max_entries())
        return false;
    // Held from the check to the last write, so no other writer can come between them.
    address_book_WA guard;
    auto& book = KXConfigManager::instance()->address_book();
    // Another writer (the web pages) may have filled the chosen location since the list was shown.
    if (!book.entries[loc_].name_.empty() && loc_ != old_index_)
        return false;
    book.entries[loc_] = record_;
    // A move from 7 to 12 writes 12 and then empties 7. Nothing is emptied for a new entry or one
    // that stays in place.
    if (old_index_ >= 1 && old_index_ != loc_) {
        book.entries[old_index_].name_ = "";
        book.entries[old_index_].set_number("");
    }
    return true;
}

void EditAddressBook::onEnter()
{
    if (state_ == 1) {
        // An empty name is accepted here; it is replaced by the number just before saving.
        record_.name_ = String::trim(getFieldText(-1).c_str());
        setState(2);
    } else if (state_ == 2) {
        const String number = String::trim(getFieldText(-1).c_str());
        // Without an address the step does not advance, and the prompt stays.
        if (number.empty())
            return;
        record_.set_number(number);
        setState(3);
    }
}

void EditAddressBook::passMenu() { passMenuTo(opener_); }

bool EditAddressBook::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        switch (key->key()) {
        case kEscKey:
            close();
            return true;
        case kEnterKey:
            onEnter();
            return true;
        case kMenuKey:
            // The editor closes first, so the opener acts on MENU with the editor already out of
            // the way.
            close();
            passMenu();
            return true;
        default:
            break;
        }
    }
    return FormWindow::handleEvent(event);
}

void EditAddressBook::activate(Window* previous)
{
    Diag("EditAddressBook activated");
    FormWindow::activate(previous);
    Window* child = child_;
    // Cleared at once, so a child's result is used a single time; a null child means an activation
    // that follows no child.
    child_ = nullptr;
    if (child == nullptr)
        return;
    auto* closed = dynamic_cast<UIWindow*>(child);
    // After MENU the child passes the key on to this editor, whose own handler closes it.
    if (closed == nullptr || closed->exitKey() == BN_MENU)
        return;
    // A child left without a choice, as by Escape, ends the edit with nothing written.
    if (!closed->isHandled()) {
        close();
        return;
    }
    // The state tells which class the child has, which is what makes the static casts valid.
    if (state_ == 3) {
        loc_ = static_cast<SelectLocation*>(child)->selected();
        setState(4);
    } else if (state_ == 0) {
        auto* search = static_cast<SearchAddressBook*>(child);
        if (search->selected() == nullptr) {
            close();
            return;
        }
        loc_ = search->selectedIndex();
        record_ = *search->selected();
        setState(1);
    }
}

void EditAddressBook::deactivate()
{
    FormWindow::deactivate();
    Diag("EditAddressBook deactivated");
}

// ---- the location list ----

SelectLocation::SelectLocation(Window* opener, int current)
    : MenuWindow(opener->getScreen(), "Menu")
    , MenuTag(menuTagged(opener))
    , opener_(opener)
    , selected_(current)
{
    {
        address_book_RA guard;
        const auto& book = KXConfigManager::instance()->address_book();
        for (int i = 1; i < address_book::max_entries(); ++i) {
            const bool free = book.entries[i].name_.empty();
            if (!free && i != current)
                continue;
            // Taken before the text is added, so it is that text's place in the list. With 1 to 6
            // free and 7 being edited, it is 6. With no current location it stays 0, the lowest
            // free one.
            if (i == current)
                position_ = static_cast<int>(texts_.size());
            // The mark appears only on an occupied location, which here can only be the current
            // one.
            texts_.push_back(String::format(free ? "%02d" : "%02d *", i).c_str());
        }
    }
    const String title = i18n("Select location");
    MenuItems items;
    // The texts are complete and owned by the window before their pointers go to the menu.
    for (const std::string& text : texts_)
        addMenuItem(items, "Menu", text.c_str(), text.c_str(), title.c_str());
    addItems(items, "$_");
}

void SelectLocation::paint()
{
    MenuWindow::paint();
    if (SubMenu* m = currentSubMenu())
        m->selectItem(position_);
}

void SelectLocation::onCommand(const char* key)
{
    markHandled(true);
    // The key is the item's text, and atoi stops at the blank: "07 *" gives 7.
    selected_ = std::atoi(key);
    // Closing the last open level closes the list.
    while (openLevels() > 0)
        closeSubMenu();
}

bool SelectLocation::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kMenuKey) {
            // Set before the base class closes the list, so that the editor sees MENU as the exit
            // key and does not treat the close as a cancel.
            setExitKey(BN_MENU);
            MenuWindow::handleEvent(event);
            passMenuTo(opener_);
            return true;
        }
    }
    return MenuWindow::handleEvent(event);
}

// ---- the notice and the confirmation ----

AddressBookFull::AddressBookFull(Window* opener)
    : UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(menuTagged(opener))
    , opener_(opener)
{
}

void AddressBookFull::paint()
{
    print(0, 0, i18n("Address book is\nfull").c_str());
    // Marked when painted, so either way of closing counts as handled.
    markHandled(true);
    hideCursor();
}

bool AddressBookFull::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    switch (key->getButton()) {
    case BN_ESC:
    case BN_ENTER:
        close();
        return true;
    case BN_MENU:
        setExitKey(BN_MENU);
        close();
        opener_->handleEvent(event);
        return true;
    default:
        return false;
    }
}

SavedWindow::SavedWindow(Window* opener, int index)
    : UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(menuTagged(opener))
    , opener_(opener)
    , index_(index)
{
}

void SavedWindow::paint()
{
    PartyRecord entry;
    {
        address_book_RA guard;
        // Read back from the book, so the window shows what is stored there and not the editor's
        // copy.
        KXConfigManager::instance()->address_book().get_entry(entry, index_);
    }
    const String word = i18n("Saved");
    const int width = 16 - static_cast<int>(word.length());
    const String index = String::format("%02d", index_);
    String line = word;
    // Fills the row to 16 characters: "Saved" and "02" leave nine blanks. A long translation gets
    // none.
    for (int pad = width - static_cast<int>(index.length()); pad > 0; --pad)
        line += ' ';
    line += index.c_str();
    print(0, 0, line.c_str());
    print(0, 1, entry.name_.c_str());
    print(0, 2, kMark);
    print(1, 2, entry.number().c_str());
    markHandled(true);
    hideCursor();
}

bool SavedWindow::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    const int b = key->getButton();
    if (b == BN_ESC || b == BN_ENTER) {
        close();
        return true;
    }
    if (b == BN_MENU) {
        setExitKey(BN_MENU);
        close();
        opener_->handleEvent(event);
        return true;
    }
    if (isHookButton(b)) {
        UIManager::instance()->SetUIState(4);
        // Read before closing, so that the number is at hand for the hook event.
        PartyRecord entry;
        {
            address_book_RA guard;
            KXConfigManager::instance()->address_book().get_entry(entry, index_);
        }
        markHandled(true);
        close();
        // The opener handles MENU, leaving the menus, before the hook event is posted.
        passMenuTo(opener_);
        GetScreenSessionPort()->postToCallControl(new HookEvent(b, entry.number().c_str(), -1));
    }
    // Other keys are swallowed, so they do not reach the windows below.
    return true;
}

}  // namespace KX
