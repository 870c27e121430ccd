// The time-zone entry: the difference from GMT chosen from the table of 37 offsets.
#pragma once

#include "ui/ui_window.h"
#include "ui/window_tags.h"

namespace KX {

// Up and Down step through the offsets in a ring; Enter makes the shown one the process's zone and
// stores it in TIMEZONE; Esc changes nothing. Hook and line buttons and telephony events pass on.
class SelectTimeZoneShift : public MenuTag, public UIWindow {
public:
    explicit SelectTimeZoneShift(Window* opener);

    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;
    int index() const { return tzIndex_; }

private:
    void draw();

    int tzIndex_;
};

}  // namespace KX
