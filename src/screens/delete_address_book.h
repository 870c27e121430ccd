// The address-book delete confirmation: find an entry with the search, then "Delete?" No / Yes.
#pragma once

#include "config/party_record.h"
#include "screens/window_tags.h"
#include "ui/ui_window.h"

namespace KX {

// Opens the search titled "Delete" over itself; the chosen entry's name and a No/Yes choice (No first)
// follow. Yes empties the entry, unless it changed since it was shown (the web pages may edit it).
class DeleteAddressBook : public UIWindow, public MenuTag {
public:
    explicit DeleteAddressBook(Window* opener);
    ~DeleteAddressBook() override;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void draw();
    // The chosen entry's index (-1 none) and whether Yes is selected.
    int entryIndex() const { return index_; }
    bool answer() const { return answer_; }

private:
    void forgetChild();

    Window* child_ = nullptr;
    int32_t index_ = -1;
    PartyRecord entry_;
    bool answer_ = false;
};

}  // namespace KX
