// The address-book entry editor: name, address and location, saved with a confirmation from which the
// entry can be dialed; the location list, the full-book notice and the confirmation.
#pragma once

#include <string>
#include <vector>

#include "config/party_record.h"
#include "screens/window_tags.h"
#include "ui/form_window.h"
#include "ui/menu_window.h"
#include "ui/ui_event.h"

namespace KX {

// Creates (new entry) or changes one entry of the book in four steps: the entry to change (search
// list), its name, its address, its location; nothing is written before the last step.
class EditAddressBook : public FormWindow, public MenuTag {
public:
    // Moves an editor to a state on the UI thread; holds a use of the editor, and does nothing once
    // the editor has left the screen.
    class StateEvent : public NonDispatchEvent {
    public:
        StateEvent(EditAddressBook* editor, int state);
        ~StateEvent() override;
        String print() const override;
        void handle() override;

    private:
        EditAddressBook* editor_;
        int32_t state_;
    };

    EditAddressBook(Window* opener, bool newEntry, const PartyRecord* initial);
    ~EditAddressBook() override;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;

    void setState(int state);
    void onEnter();

    int state() const { return state_; }
    int location() const { return loc_; }
    const PartyRecord& record() const { return record_; }
    bool gone() const { return gone_; }

private:
    void passMenu();
    // The field holds the whole of the entry's key (name or number), by its setting's rule.
    void prompt(const char* label, const char* key, const String& text, bool textMode);
    // Writes the record at the chosen location unless another writer filled it meanwhile; true when written.
    bool save();

    fieldnode* field_ = nullptr;
    fieldnode* fields_[2] = {nullptr, nullptr};
    Window* opener_;
    PartyRecord record_;
    int state_ = -1;
    Window* child_ = nullptr;
    bool new_entry_;
    int loc_ = -1;
    int old_index_ = -1;
    bool gone_ = false;
};

// The free locations (and the edited entry's own, marked " *"); choosing one leaves it in selected.
class SelectLocation : public MenuWindow, public MenuTag {
public:
    SelectLocation(Window* opener, int current);
    ~SelectLocation() override = default;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onCommand(const char* key) override;
    int selected() const { return selected_; }

private:
    Window* opener_;
    int selected_;
    int position_ = 0;
    std::vector<std::string> texts_;
};

// Shown instead of the editor when the book has no free location.
class AddressBookFull : public UIWindow, public MenuTag {
public:
    explicit AddressBookFull(Window* opener);
    ~AddressBookFull() override = default;
    bool handleEvent(KXEvent* event) override;
    void paint() override;

private:
    Window* opener_;
};

// "Saved" with the entry; a hook key dials it and leaves the menus.
class SavedWindow : public UIWindow, public MenuTag {
public:
    SavedWindow(Window* opener, int index);
    ~SavedWindow() override = default;
    bool handleEvent(KXEvent* event) override;
    void paint() override;

private:
    Window* opener_;
    int index_;
};

}  // namespace KX
