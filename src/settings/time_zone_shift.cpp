// The time-zone entry screen.
#include "settings/time_zone_shift.h"

#include <vector>

#include "config/section_guards.h"
#include "net/time_zone.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "ui/key_translator.h"

namespace KX {

SelectTimeZoneShift::SelectTimeZoneShift(Window* opener)
    : MenuTag(true)
    , UIWindow(opener->getScreen(), 0, 0, 16, 3)
{
    tzIndex_ = tz_index_of(get_utc_offset_minutes());
    if (tzIndex_ < 0)
        tzIndex_ = tz_index_of(0);
    draw();
}

void SelectTimeZoneShift::draw()
{
    clear();
    std::vector<String> rows;
    String::split(i18n("Enter difference\nin time from GMT").c_str(), rows, "\n", 2);
    for (size_t i = 0; i < rows.size() && i < 2; ++i)
        print(0, int(i), rows[i].c_str());
    printf(0, 2, "\x8aGMT%s", tz_name_at(tzIndex_).c_str());
    refresh(false);
}

bool SelectTimeZoneShift::handleEvent(KXEvent* event)
{
    if (dynamic_cast<TelephonyEvent*>(event) != nullptr)
        return false;
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return true;
    const int size = tz_table_size();
    switch (key->key()) {
    case 258:
    case 276:
        tzIndex_ = tzIndex_ + 1 >= size ? 0 : tzIndex_ + 1;
        draw();
        return true;
    case 259:
    case 275:
        tzIndex_ = tzIndex_ == 0 ? size - 1 : tzIndex_ - 1;
        draw();
        return true;
    case 13:
        markHandled(true);
        close();
        return true;
    case 27:
        close();
        return true;
    default:
        return !isHookButton(key->getButton()) && !isLineButton(key->getButton());
    }
}

void SelectTimeZoneShift::onDestroy()
{
    if (isHandled()) {
        const int offset = tz_offset_at(tzIndex_);
        set_timezone_offset(offset, TZ_USER_INPUT);
        general_info_WA guard;
        KXConfigManager::instance()->general_info().timezone = String::format("%d", offset);
    }
    UIWindow::onDestroy();
}

}  // namespace KX
