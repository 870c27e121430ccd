// Texts and translation state of the UI events.
#include "ui/ui_event.h"

#include "runtime/button_codes.h"

namespace KX {

bool KeyEvent::translated() const { return button_ != BN_NONE; }

String KeyEvent::print() const { return String::format("KeyEvent: tkey=%ld", static_cast<long>(tkey_)); }

String TimeEvent::print() const
{
    String text("TimeEvent: ");
    text += date_;
    text += ' ';
    text += time_;
    return text;
}

}  // namespace KX
