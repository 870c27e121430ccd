// POSIX time-zone texts, the UTC-offset table and the zone setters.
#include "net/time_zone.h"

#include <cstdlib>
#include <ctime>

#include "hxl/hxl_assert.h"
#include "net/net_trace.h"
#include "net/time_service.h"
#include "hxl/hxl_time_zone.h"

namespace {

// Turns offsets in minutes east of UTC into zone texts and menu entries, and sets the process's
// zone. Both setters end in set_timezone, which reports success or the error to its caller. The
// lookups share this table, whose order from east to west is the index order that callers see, so
// inserting a row shifts the later indices.
const int offsets[] = {840, 780, 720, 690, 660, 630, 600, 570, 540, 480, 420, 390, 360, 330, 300, 270, 240, 210, 180,
    120, 60, 0, -60, -120, -180, -210, -240, -300, -360, -420, -480, -510, -540, -570, -600, -660, -720};
const int size = int(sizeof(offsets) / sizeof(offsets[0]));

const char* const origin_names[] = {"UNDEFINED", "DHCP", "PROFILE", "LOCATION", "USER_INPUT"};

}  // namespace

const char* tz_origin_name(int origin)
{
    if (origin < 0 || origin > TZ_USER_INPUT)
        return "<Unknwn>";
    return origin_names[origin];
}

int set_timezone(const char* text, int origin)
{
    int result = hxl_set_time_zone(text ? text : "");
    if (result != 0) {
        TIME_TRACE(HXL_DL_ERROR, "Timezone not set: setenv failed, err %d\n", result);
        return result;
    }
    TIME_TRACE(HXL_DL_INFO, "Timezone set to %s from %s\n", text ? text : "", tz_origin_name(origin));
    return 0;
}

int set_timezone_offset(int minutes, int origin)
{
    int a = minutes < 0 ? -minutes : minutes;
    // POSIX counts offsets west of UTC as positive, so the sign is reversed here: 330 gives
    // USR-5:30 and -210 gives USR+3:30.
    KX::String text = KX::String::format("USR%c%d:%02d", minutes < 0 ? '+' : '-', a / 60, a % 60);
    return set_timezone(text.c_str(), origin);
}

int get_utc_offset_minutes()
{
    time_t now = TimeService::GetTime();
    struct tm local;
    hxl_localtime(now, &local);
    // tm_gmtoff is in seconds east of UTC and includes daylight saving time when that is in force.
    return int(local.tm_gmtoff / 60);
}

bool time_zone_menu_enabled() { return true; }

KX::String tz_offset_text(int minutes)
{
    int a = minutes < 0 ? -minutes : minutes;
    return KX::String::format("%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

int tz_table_size() { return size; }

int tz_offset_at(int idx)
{
    HXL_ASSERT(idx >= 0 && idx < size);
    return offsets[idx];
}

KX::String tz_name_at(int idx)
{
    HXL_ASSERT(idx >= 0 && idx < size);
    return tz_offset_text(offsets[idx]);
}

int tz_index_of(int minutes)
{
    for (int i = 0; i < size; ++i)
        if (offsets[i] == minutes)
            return i;
    return -1;
}

int tz_nearest_index(int minutes)
{
    // Widening to long long keeps the subtraction from overflowing for extreme int arguments.
    const auto distance = [minutes](int offset) { return std::llabs(static_cast<long long>(offset) - minutes); };
    int best = 0;
    for (int i = 1; i < size; ++i) {
        const long long d = distance(offsets[i]), b = distance(offsets[best]);
        // For 345, both 360 and 330 are 15 away; 330 wins because it lies nearer to 0.
        if (d < b || (d == b && std::abs(offsets[i]) < std::abs(offsets[best])))
            best = i;
    }
    return best;
}

bool utc_offset_usable(long long seconds)
{
    constexpr long long kLimit = 14 * 3600;
    return seconds >= -kLimit && seconds <= kLimit;
}
