// The address book search forms: the typed beginning of a name, the list opened on it, and what the
// form does when the list comes back.
#include "screens/address_book.h"

#include <form.h>

#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "screens/entry_form.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {
constexpr int kEscKey = 27;
constexpr int kEnterKey = 13;
constexpr int kMenuKey = 274;
constexpr char kMark = static_cast<char>(0x8A);
}  // namespace

SearchAddressBook::SearchAddressBook(Window* opener, const String& title)
    : FormWindow(opener->getScreen(), 0, 0, 16, 3)
    , title_(title.empty() ? i18n("Search") : title)
    , opener_(opener)
{
    form_ = postEntryForm(this, fields_, 1, 15, O_AUTOSKIP | O_STATIC);
    field_ = fields_[0];
    showInputMode();
    Diag("SearchAddressBook created");
}

SearchAddressBook::~SearchAddressBook()
{
    freeEntryForm(form_, fields_);
    form_ = nullptr;
}

void SearchAddressBook::showInputMode()
{
    print(0, 0, title_.c_str());
    const char mark[2] = {kMark, 0};
    print(0, 1, mark);
    FormWindow::showInputMode();
}

void SearchAddressBook::paint()
{
    FormWindow::paint();
    setFuncState(true);
}

void SearchAddressBook::onDestroy() { FormWindow::onDestroy(); }

void SearchAddressBook::deactivate()
{
    FormWindow::deactivate();
    Diag("SearchAddressBook deactivated");
}

String SearchAddressBook::pattern()
{
    String p("(^");
    p += getFieldText(0).c_str();
    p += ")";
    return p;
}

void SearchAddressBook::openList(AddressBook* list)
{
    list_ = list;
    list->push();
}

void SearchAddressBook::passMenu()
{
    KeyEvent menu(kMenuKey, BN_MENU);
    opener_->handleEvent(&menu);
}

bool SearchAddressBook::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        switch (key->key()) {
        case kEscKey:
            close();
            return true;
        case kEnterKey:
            openList(new AddressBookFromMenu(this, pattern()));
            return true;
        case kMenuKey:
            setCloseKey(BN_MENU);
            close();
            passMenu();
            return true;
        default:
            break;
        }
    }
    return FormWindow::handleEvent(event);
}

void SearchAddressBook::activate(Window* previous)
{
    Diag("SearchAddressBook activated");
    AddressBook* list = list_;
    list_ = nullptr;
    if (list == nullptr) {
        FormWindow::activate(previous);
        return;
    }
    if (list->closeKey() == BN_MENU)
        return;
    if (list->isHandled() && list->selected() != nullptr) {
        selected_ = *list->selected();
        selected_index_ = list->selectedIndex();
        markHandled(true);
    }
    close();
}

bool SearchAddressBookFromMenu::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        const int k = key->key();
        const bool arrow = k == 258 || k == 259 || k == 275 || k == 276;
        if (k == 13 || (arrow && getFieldText(0).empty())) {
            openList(new AddressBookDialFromMenu(this, pattern()));
            return true;
        }
    }
    return SearchAddressBook::handleEvent(event);
}

void SearchAddressBookFromMenu::activate(Window* previous)
{
    Diag("SearchAddressBook activated");
    list_ = nullptr;
    if (UIManager::instance()->GetUIState() == 4) {
        markHandled(true);
        close();
        passMenu();
        return;
    }
    FormWindow::activate(previous);
}

}  // namespace KX
