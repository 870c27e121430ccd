// The address book lists: names in order, scrolled in a circle, letter search, choosing or dialing an
// entry; and the search forms that open them.
#pragma once

#include <string>
#include <vector>

#include "config/party_record.h"
#include "screens/window_tags.h"
#include "ui/form_window.h"
#include "ui/menu_window.h"
#include "ui/window_timer.h"

namespace KX {

// The named entries 1 to 99 sorted by name (byte order, stable); four or more are listed three times
// so the cursor can go round. Enter chooses the entry under the cursor (its index and a copy).
class AddressBook : public MenuWindow, public InputTag {
public:
    static constexpr int kTapMs = 1000;

    AddressBook(Screen* screen, const String& searchText);
    AddressBook(Window* parent, const String& searchText)
        : AddressBook(parent->getScreen(), searchText)
    {
    }
    ~AddressBook() override = default;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void paint() override;

    // The chosen entry (null until one was chosen), and its index in the book (-1 then).
    const PartyRecord* selected() const { return selected_index_ > 0 ? &selected_ : nullptr; }
    int selectedIndex() const { return selected_index_; }
    // The entry under the cursor and its index in the book (-1 for none).
    PartyRecord currentEntry();
    int currentIndex();
    int count() const { return static_cast<int>(entries_.size()); }
    const String& searchText() const { return search_text_; }
    char tapChar() const { return tap_char_; }

protected:
    // Notes the entry under the cursor as chosen.
    void choose();
    void search();

private:
    std::vector<PartyRecord> entries_;
    std::vector<int> indexes_;
    std::vector<std::string> keys_;
    WindowTimer input_timer_;
    String search_text_;
    char tap_char_ = 0;
    PartyRecord selected_;
    int selected_index_ = -1;
};

// The list opened from a menu chain: MENU closes it and goes on to the windows below.
class AddressBookFromMenu : public AddressBook {
public:
    AddressBookFromMenu(Window* opener, const String& searchText)
        : AddressBook(opener->getScreen(), searchText)
    {
    }
    ~AddressBookFromMenu() override = default;
    bool handleEvent(KXEvent* event) override;
};

// The dialing list: a hook, line, speaker or send key (and Enter or #) dials the entry.
class AddressBookDial : public AddressBook {
public:
    AddressBookDial(Screen* screen, const String& searchText)
        : AddressBook(screen, searchText)
    {
    }
    AddressBookDial(Window* parent, const String& searchText)
        : AddressBook(parent->getScreen(), searchText)
    {
    }
    ~AddressBookDial() override = default;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;

private:
    KeyTranslator* saved_translator_ = nullptr;
};

// The dialing list opened from the main menu's search: MENU closes it and goes on.
class AddressBookDialFromMenu : public AddressBookDial {
public:
    AddressBookDialFromMenu(Window* opener, const String& searchText)
        : AddressBookDial(opener->getScreen(), searchText)
    {
    }
    ~AddressBookDialFromMenu() override = default;
    bool handleEvent(KXEvent* event) override;
};

// The name search: the typed beginning of a name opens the list on the first name that begins with
// it; the chosen entry is left for the opener (index and copy).
class SearchAddressBook : public FormWindow {
public:
    SearchAddressBook(Window* opener, const String& title);
    ~SearchAddressBook() override;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    void showInputMode() override;

    const PartyRecord* selected() const { return selected_index_ > 0 ? &selected_ : nullptr; }
    int selectedIndex() const { return selected_index_; }
    // The list's pattern for the typed text: the names beginning with it.
    String pattern();

protected:
    void openList(AddressBook* list);
    void passMenu();

    String title_;
    Window* opener_;
    AddressBook* list_ = nullptr;
    PartyRecord selected_;
    int selected_index_ = -1;
    fieldnode* field_ = nullptr;
    fieldnode* fields_[2] = {nullptr, nullptr};
};

// The main menu's phone book search: the entry chosen in the list is dialed, and the menu is left.
class SearchAddressBookFromMenu : public SearchAddressBook, public MenuTag {
public:
    explicit SearchAddressBookFromMenu(Window* opener)
        : SearchAddressBook(opener, String(""))
        , MenuTag(true)
    {
    }
    ~SearchAddressBookFromMenu() override = default;
    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
};

// The menu commands "book_srch", "book_add" and "book_edit" of the main menu.
void registerAddressBookCommands();

}  // namespace KX
