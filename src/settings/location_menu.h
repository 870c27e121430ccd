// The location menu: the provisioned locations, one of which must be chosen.
#pragma once

#include <map>

#include "ui/key_translator.h"
#include "ui/menu_window.h"

namespace KX {

// "Select location": the provisioned locations in byte order of their names, the default one
// highlighted. A stored choice, or a single location, is applied at once without a key; otherwise
// Enter, Esc and Menu all choose the highlighted location. A choice sets the phone's location (and
// with it the time zone) and tells the PBX.
class LocationMenu : public MenuWindow, public InputTag {
public:
    explicit LocationMenu(Screen* screen);
    explicit LocationMenu(Window* parent)
        : LocationMenu(parent->getScreen())
    {
    }

    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onCommand(const char* key) override;

private:
    // Location name -> time-zone text, copied at construction; the entries' keys point into it.
    std::map<String, String> locations_;
    String defaultLocation_;
    // The stored choice applied at the first paint (its text must outlive the command).
    String selected_;
};

}  // namespace KX
