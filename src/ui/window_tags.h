// Marker bases by which the key translation and the LED manager recognise input and menu windows.
#pragma once

#include "ui/key_translator.h"

namespace KX {

// A window of the menu system: an input window for the key translation, and a menu for the LEDs.
class MenuTag : public InputTag {
public:
    explicit MenuTag(bool flag)
        : flag_(flag)
    {
    }
    ~MenuTag() override = default;
    // Every menu-system window counts as a menu, whatever its flag.
    virtual bool isMenu() { return true; }
    bool flag() const { return flag_; }

private:
    bool flag_;
};

}  // namespace KX
