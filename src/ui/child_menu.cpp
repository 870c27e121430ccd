// The child menu base and the sorted entry insert.
#include "ui/child_menu.h"

#include <algorithm>
#include <cstring>

#include "runtime/button_codes.h"

namespace KX {

// Passes the Menu button on from a submenu to its owner, and inserts entries into a list sorted by
// label.
ChildMenu::ChildMenu(Window* owner, const char* startList)
    : MenuWindow(owner->getScreen(), startList)
    , MenuTag(true)
    , owner_(owner)
{
}

ChildMenu::~ChildMenu() = default;

bool ChildMenu::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key != nullptr && key->getButton() == BN_MENU) {
        // The child handles the press before the owner does, and the result is true whatever
        // either of them returns.
        MenuWindow::handleEvent(event);
        owner_->handleEvent(event);
        return true;
    }
    return MenuWindow::handleEvent(event);
}

void addMenuItemSorted(MenuItems& items, const char* path, const char* label, const char* key, const char* title)
{
    MenuItems one;
    addMenuItem(one, path, label, key, title);
    // Strictly greater, so a second "alpha" goes after the first; with no greater label, end()
    // makes the insert an append.
    auto at = std::find_if(
        items.begin(), items.end(), [&](const MenuItem& each) { return std::strcmp(each.label.c_str(), label) > 0; });
    items.insert(at, one.front());
}

}  // namespace KX
