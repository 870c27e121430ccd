// Menu windows and their levels over the ncurses menu library.
#include "ui/menu_window.h"

#include <menu.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "hxl/hxl_assert.h"
#include "runtime/button_codes.h"
#include "runtime/reg_ex.h"
#include "ui/key_translator.h"

namespace KX {

namespace {

constexpr char kSeparator = '|';
constexpr int kLabelWidth = 15;
const char kMark[] = "\x8a";

bool isPrintable(const std::string& text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

}  // namespace

void addMenuItem(MenuItems& items, const char* path, const char* label, const char* key, const char* title)
{
    MenuItem item;
    item.parent = path;
    item.label = label;
    item.key = key;
    item.title = title;
    items.push_back(item);
}

SubMenu::SubMenu(MenuWindow* menu, const char* path)
    : UIWindow(menu->getScreen(), 0, 0, 16, 3)
    , name_(path)
    , owner_(menu)
{
    title_ = menu->titleOf(path);
    items_ = menu->buildItems(path);
    // Each item takes 15 columns: its text is the label cut or padded to that width.
    names_.reserve(items_.size());
    for (const MenuItem& item : items_) {
        std::string text(item.label.c_str());
        text.resize(kLabelWidth, ' ');
        names_.push_back(text);
    }
    for (const std::string& text : names_)
        itemArray_.push_back(new_item(text.c_str(), text.c_str()));
    itemArray_.push_back(nullptr);
    menu_ = new_menu(itemArray_.data());
    if (menu_ == nullptr)
        throw UIException("Cannot create menu.");
    menu_opts_off(menu_, O_SHOWDESC);
    menu_opts_on(menu_, O_ONEVALUE);
    set_menu_fore(menu_, 0);
    set_menu_back(menu_, 0);
    setMark(kMark);
    set_menu_format(menu_, rows(), 1);
    set_menu_win(menu_, cursesWindow());
    sub_ = new Window(this, 0, title_.empty() ? 0 : 1, 16, rows());
    set_menu_sub(menu_, sub_->cursesWindow());
    post_menu(menu_);
    drawMark();
    if (!title_.empty())
        print(0, 0, title_.c_str());
}

SubMenu::~SubMenu()
{
    if (menu_ != nullptr) {
        unpost_menu(menu_);
        free_menu(menu_);
    }
    for (ITEM* item : itemArray_) {
        if (item != nullptr)
            free_item(item);
    }
}

bool SubMenu::isActive() { return owner_->isActive() && owner_->openLevels() > 0 && owner_->currentSubMenu() == this; }

int SubMenu::setTopRow(int row)
{
    const int result = set_top_row(menu_, row);
    drawMark();
    return result;
}

int SubMenu::topRow() { return top_row(menu_); }
int SubMenu::itemCount() { return item_count(menu_); }

int SubMenu::driver(int request)
{
    const int result = menu_driver(menu_, request);
    drawMark();
    return result;
}

// The menu library takes a printable mark as it is; for any other (the display's arrow and padlock
// glyphs) it gets blanks of the same width, which keep the items' indent, and the mark is drawn over
// them after each change of the menu.
int SubMenu::setMark(const char* mark)
{
    mark_ = mark != nullptr ? mark : "";
    const std::string shown = isPrintable(mark_) ? mark_ : std::string(mark_.size(), ' ');
    const int result = set_menu_mark(menu_, shown.c_str());
    drawMark();
    return result;
}

void SubMenu::drawMark()
{
    if (sub_ == nullptr || mark_.empty() || isPrintable(mark_))
        return;
    ITEM* item = current_item(menu_);
    if (item == nullptr)
        return;
    const int row = item_index(item) - top_row(menu_);
    if (row >= 0 && row < rows())
        sub_->print(0, row, mark_.c_str());
}

int SubMenu::currentIndex()
{
    ITEM* item = current_item(menu_);
    return item == nullptr ? -1 : item_index(item);
}

const char* SubMenu::label(int index)
{
    if (index < 0 || index >= static_cast<int>(items_.size()))
        return nullptr;
    return items_[index].label.c_str();
}

const char* SubMenu::key(int index)
{
    if (index < 0 || index >= static_cast<int>(items_.size()))
        return nullptr;
    return items_[index].key;
}

int SubMenu::selectItem(int index)
{
    const int old = currentIndex();
    const int n = itemCount();
    if (index >= n)
        index = n - 1;
    if (index < 0)
        index = 0;
    if (n > 0) {
        const int r = rows();
        int top = topRow();
        if (index < top) {
            top = index;
        } else if (index >= top + r) {
            top = index <= n - r ? index : n - r;
        }
        if (top < 0)
            top = 0;
        set_top_row(menu_, top);
        set_current_item(menu_, itemArray_[index]);
        drawMark();
    }
    refresh(true);
    Diag("selectItem: new=%d cur=%d old=%d size=%d", index, currentIndex(), old, n);
    postEvent(new SelectMenuEvent(old, currentIndex()), false);
    return currentIndex();
}

void SubMenu::selectItemByLabel(const char* text) { selectItem(findItem(0, text, true)); }

int SubMenu::findItem(int start, const char* text, bool exact)
{
    const int n = static_cast<int>(items_.size());
    for (int from = start;; from = 0) {
        int nearest = -1;
        int nearestDiff = n;
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        const size_t len = std::strlen(text);
        for (int i = from < 0 ? 0 : from; i < n; ++i) {
            const char* l = items_[i].label.c_str();
            if (exact) {
                if (std::strcmp(l, text) == 0)
                    return i;
                continue;
            }
            if (std::strncmp(l, text, len) == 0 || std::strncmp(l, upper.c_str(), len) == 0)
                return i;
            const int diff = std::abs(static_cast<unsigned char>(l[0]) - static_cast<unsigned char>(text[0]));
            if (diff < nearestDiff) {
                nearestDiff = diff;
                nearest = i;
            }
        }
        if (nearest >= 0)
            return nearest;
        if (from <= 0)
            return currentIndex();
    }
}

int SubMenu::findItemEx(int start, const char* expression)
{
    RegEx re(expression, 3);
    for (int i = start < 0 ? 0 : start; i < static_cast<int>(items_.size()); ++i) {
        if (re.match_at(items_[i].label.c_str(), 0))
            return i;
    }
    return currentIndex();
}

void SubMenu::move(bool down)
{
    const int old = currentIndex();
    const int last = itemCount() - 1;
    if (down) {
        driver(old == last ? REQ_FIRST_ITEM : REQ_DOWN_ITEM);
    } else {
        driver(old == 0 ? REQ_LAST_ITEM : REQ_UP_ITEM);
    }
    if (currentIndex() != old)
        postEvent(new SelectMenuEvent(old, currentIndex()), true);
    refresh(false);
}

void SubMenu::letterSearch(int button)
{
    char c[4];
    char previous = 0;
    for (char& each : c)
        previous = each = getMultiTapChar(button, previous, false);
    auto up = [](char x) { return static_cast<char>(std::toupper(static_cast<unsigned char>(x))); };
    const String expression = String::format(
        "^[^[:alnum:]]*(%c|%c|%c|%c|%c|%c|%c|%c)+.*", c[0], c[1], c[2], c[3], up(c[0]), up(c[1]), up(c[2]), up(c[3]));
    const int cur = currentIndex();
    int res = findItemEx(cur, expression.c_str());
    Diag("findItemEx: cur=%d res=%d (%s)", cur, res, expression.c_str());
    if (res == cur) {
        res = findItemEx(cur + 1, expression.c_str());
        Diag("findItemEx: cur=%d res=%d", cur, res);
        if (res == cur) {
            res = findItemEx(0, expression.c_str());
            Diag("findItemEx: cur=%d res=%d", cur, res);
        }
    }
    selectItem(res);
}

bool SubMenu::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    const int button = key->getButton();
    switch (button) {
    case BN_DOWN:
    case BN_DOWN2:
        move(true);
        return true;
    case BN_UP:
    case BN_UP2:
        move(false);
        return true;
    case BN_STAR:
        selectItem(0);
        refresh(false);
        return true;
    case BN_POUND:
        if (itemCount() >= 2)
            selectItem(itemCount() - 1);
        refresh(false);
        return true;
    case BN_ENTER: {
        const int index = currentIndex();
        if (index < 0 || index >= static_cast<int>(items_.size()))
            return true;
        const MenuItem& item = items_[index];
        if (item.level) {
            String path(name_);
            path += kSeparator;
            path += item.label;
            owner_->openSubMenu(path.c_str());
        } else {
            postEvent(new CmdMenuEvent(owner_, item), true);
        }
        return true;
    }
    default:
        if (button >= BN_TWO && button <= BN_NINE) {
            letterSearch(button);
            return true;
        }
        return false;
    }
}

MenuWindow::MenuWindow(Screen* screen, const char* startList)
    : UIWindow(screen, 0, 0, 16, 3)
    , start_(startList)
{
}

// Levels still open (the window closed from outside, by a time-out or a screen that replaced it) go
// with the window.
MenuWindow::~MenuWindow()
{
    for (auto level = submenus_.rbegin(); level != submenus_.rend(); ++level)
        delete *level;
}

void MenuWindow::addItems(const MenuItems& items, const char* listName) { lists_.emplace(listName, items); }

MenuItems MenuWindow::buildItems(const char* path)
{
    MenuItems result;
    std::set<std::string> listed;
    const size_t len = std::strlen(path);
    for (const auto& [name, list] : lists_) {
        for (const MenuItem& item : list) {
            if (item.label.empty())
                continue;
            const char* p = item.parent.c_str();
            if (std::strcmp(p, path) == 0) {
                result.push_back(item);
                listed.insert(item.label.c_str());
            } else if (std::strlen(p) > len && std::strncmp(p, path, len) == 0 && p[len] == kSeparator) {
                const char* begin = p + len + 1;
                const char* end = std::strchr(begin, kSeparator);
                const std::string component(begin, end != nullptr ? end : begin + std::strlen(begin));
                if (listed.insert(component).second) {
                    MenuItem entry;
                    entry.parent = path;
                    entry.label = component.c_str();
                    entry.level = true;
                    result.push_back(entry);
                }
            }
        }
    }
    return result;
}

String MenuWindow::titleOf(const char* path)
{
    for (const auto& [name, list] : lists_) {
        for (const MenuItem& item : list) {
            if (item.parent == path && !item.title.empty())
                return item.title;
        }
    }
    return String("");
}

void MenuWindow::openSubMenu(const char* path)
{
    submenus_.push_back(new SubMenu(this, path));
    refresh(true);
}

SubMenu* MenuWindow::currentSubMenu()
{
    HXL_ASSERT(submenus_.size());
    return submenus_.back();
}

void MenuWindow::closeSubMenu()
{
    if (!submenus_.empty()) {
        SubMenu* level = submenus_.back();
        submenus_.pop_back();
        level->destroy();
    }
    if (submenus_.empty()) {
        close();
        closed_ = true;
    } else {
        refresh(true);
    }
}

void MenuWindow::refresh(bool full)
{
    if (!submenus_.empty())
        submenus_.back()->refresh(full);
}

void MenuWindow::activate(Window*)
{
    Diag("MenuWindow activated");
    hideCursor();
}

void MenuWindow::paint() { openSubMenu(start_.c_str()); }

void MenuWindow::onItem(const MenuItem& item) { onCommand(item.key); }

void MenuWindow::onCommand(const char* key) { Diag("Unhandled menu command: %s", key); }

bool MenuWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->getButton() == BN_MENU) {
            while (!submenus_.empty())
                closeSubMenu();
            return true;
        }
        if (key->getButton() == BN_ESC) {
            closeSubMenu();
            return true;
        }
    }
    if (submenus_.empty())
        return false;
    return submenus_.back()->handleEvent(event);
}

}  // namespace KX
