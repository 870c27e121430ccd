// The base of every settings submenu: a one-list menu over its owner that leaves the whole menu stack on Menu.
#pragma once

#include "ui/menu_window.h"
#include "ui/window_tags.h"

namespace KX {

// A child menu: one list "Menu" registered under "$_", drawn over the owner's screen; the Menu button
// closes it and is then handed to the owner so that every menu below closes in turn.
class ChildMenu : public MenuWindow, public MenuTag {
public:
    ChildMenu(Window* owner, const char* startList);
    ~ChildMenu() override;

    bool handleEvent(KXEvent* event) override;
    Window* owner() const { return owner_; }

protected:
    Window* owner_;
};

// Inserts the entry before the first one whose label compares greater (byte-wise), so the list stays in
// ascending label order and equal labels keep the order in which they came.
void addMenuItemSorted(MenuItems& items, const char* path, const char* label, const char* key, const char* title);

}  // namespace KX
