// The protected choice menu, the administrator login form and the menu shown after a login.
#pragma once

#include "ui/child_menu.h"
#include "ui/form_window.h"
#include "ui/window_tags.h"

namespace KX {

// A choice menu whose highlight cannot move while nobody is logged in: every key that would move it
// (up, down, '*', '#', the letter keys) is swallowed, so Enter re-applies the stored choice only.
class PChildMenu : public ChildMenu {
public:
    PChildMenu(Window* opener, const char* startList);
    ~PChildMenu() override;
    bool handleEvent(KXEvent* event) override;
};

// The login form ("PSettings | Pswd"), also used to change the password (new, then repeat). The field is
// never echoed: one '*' stands for each character typed.
class PSettingsPassword : public FormWindow, public MenuTag {
public:
    PSettingsPassword(Window* opener, bool changeMode);
    ~PSettingsPassword() override;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void showInputMode() override;
    bool isFuncMode() override { return false; }
    // Enter: checks the password (login) or takes the new one (change).
    void ProcessEntry();
    bool repeatStage() const { return repeat_; }

private:
    void clearField();

    Window* opener_;
    bool change_;
    bool repeat_ = false;
    String first_;
    fieldnode* field_ = nullptr;
    fieldnode* fields_[2] = {nullptr, nullptr};
};

// Compares two secrets in time that depends on their lengths only, never on where they differ.
bool secretsEqual(const char* a, const char* b);

}  // namespace KX

// "Log out" and "Change", shown after a successful login.
class PasswordMenu : public KX::ChildMenu {
public:
    explicit PasswordMenu(KX::Window* opener);
    ~PasswordMenu() override;
    void onCommand(const char* key) override;
};
