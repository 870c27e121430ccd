// Texts of the screen status events.
#include "screens/screen_events.h"

namespace KX {

String SysWindowEvent::print() const
{
    String text("SysWindowEvent: active=");
    text += active_ ? "Y" : "N";
    return text;
}

}  // namespace KX
