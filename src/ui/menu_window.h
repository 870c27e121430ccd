// Menu windows: a tree of menu items shown one level at a time, each level an ncurses menu.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/ui_window.h"

struct tagITEM;
struct tagMENU;

namespace KX {

// One entry of a menu: the level it belongs to (path), its text, its command key and a level title.
struct MenuItem {
    String parent;
    String label;
    const char* key = "";  // not copied: lives as long as the menu
    String title;
    bool level = false;  // an entry that opens a deeper level
};
using MenuItems = std::vector<MenuItem>;

// Appends one item; path, label and title are copied, the key pointer is kept.
void addMenuItem(MenuItems& items, const char* path, const char* label, const char* key, const char* title);

class MenuWindow;

// What a level of a menu offers.
class Menu {
public:
    virtual ~Menu() = default;
    virtual const char* menuName() = 0;
    virtual int selectItem(int index) = 0;
    virtual void selectItemByLabel(const char* label) = 0;
    virtual int findItem(int start, const char* text, bool exact) = 0;
    virtual int findItemEx(int start, const char* expression) = 0;
    virtual int setTopRow(int row) = 0;
    virtual int topRow() = 0;
    virtual const char* label(int index) = 0;
    virtual const char* key(int index) = 0;
    virtual int itemCount() = 0;
    virtual int currentIndex() = 0;
    virtual int driver(int request) = 0;
    virtual UIWindow* window() = 0;
    virtual int setMark(const char* mark) = 0;
};

// One level of a menu on screen: an ncurses menu over the level's entries.
class SubMenu : public Menu, public UIWindow {
public:
    SubMenu(MenuWindow* menu, const char* path);
    ~SubMenu() override;

    const char* menuName() override { return name_.c_str(); }
    int selectItem(int index) override;
    void selectItemByLabel(const char* label) override;
    int findItem(int start, const char* text, bool exact) override;
    int findItemEx(int start, const char* expression) override;
    int setTopRow(int row) override;
    int topRow() override;
    const char* label(int index) override;
    const char* key(int index) override;
    int itemCount() override;
    int currentIndex() override;
    int driver(int request) override;
    UIWindow* window() override { return this; }
    int setMark(const char* mark) override;

    bool handleEvent(KXEvent* event) override;
    // True while the menu window is active and this is its current level.
    bool isActive() override;
    const String& title() const { return title_; }

private:
    int rows() const { return title_.empty() ? 3 : 2; }
    void move(bool down);
    void letterSearch(int button);
    // Draws the mark in front of the current item when the menu library could not (it draws only
    // printable marks and leaves the others out, indent and all).
    void drawMark();

    String name_;
    std::string mark_;
    Window* sub_ = nullptr;
    String title_;
    std::vector<tagITEM*> itemArray_;
    std::vector<std::string> names_;
    tagMENU* menu_ = nullptr;
    MenuItems items_;
    MenuWindow* owner_;
};

// A full-screen menu over item lists, with a stack of open levels.
class MenuWindow : public UIWindow {
public:
    MenuWindow(Screen* screen, const char* startList);
    ~MenuWindow() override;

    void refresh(bool full) override;
    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;

    virtual MenuItems buildItems(const char* path);
    virtual void openSubMenu(const char* path);
    virtual String titleOf(const char* path);
    virtual void onItem(const MenuItem& item);
    virtual void onCommand(const char* key);
    virtual bool isClosed() { return closed_; }

    // Keeps a copy under the name; a list already stored under it stays.
    void addItems(const MenuItems& items, const char* listName);
    SubMenu* currentSubMenu();
    void closeSubMenu();
    size_t openLevels() const { return submenus_.size(); }

private:
    std::vector<SubMenu*> submenus_;
    String start_;
    bool closed_ = false;
    std::map<std::string, MenuItems> lists_;
};

// Posted when the current item of a level changed.
class SelectMenuEvent : public UIEvent {
public:
    SelectMenuEvent(int oldIndex, int newIndex)
        : old_index_(oldIndex)
        , new_index_(newIndex)
    {
    }
    int oldIndex() const { return old_index_; }
    int newIndex() const { return new_index_; }

private:
    int32_t old_index_;
    int32_t new_index_;
};

}  // namespace KX

// Runs the chosen entry's command on the UI thread.
class CmdMenuEvent : public KX::NonDispatchEvent {
public:
    CmdMenuEvent(KX::MenuWindow* menu, const KX::MenuItem& item)
        : menu_(menu)
        , item_(item)
    {
    }
    void handle() override { menu_->onItem(item_); }

private:
    KX::MenuWindow* menu_;
    KX::MenuItem item_;
};
