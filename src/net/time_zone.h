// Time zones of the phone: POSIX TZ texts, the table of selectable UTC offsets and their texts.
#pragma once

#include "hxl/kx_string.h"

// Who set the zone; only traced.
enum TzOrigin { TZ_UNDEFINED = 0, TZ_DHCP = 1, TZ_PROFILE = 2, TZ_LOCATION = 3, TZ_USER_INPUT = 4 };

// "UNDEFINED", "DHCP", "PROFILE", "LOCATION", "USER_INPUT", else "<Unknwn>".
const char* tz_origin_name(int origin);

// Sets TZ for the process and re-reads it; 0, or setenv's result.
int set_timezone(const char* text, int origin);
// Sets the zone "USR%c%d:%02d" of an offset in minutes east of UTC (POSIX sign: '+' west).
int set_timezone_offset(int minutes, int origin);
// The local offset from UTC in minutes now (time of the time service).
int get_utc_offset_minutes();
bool time_zone_menu_enabled();

// "%c%02d:%02d": '-' below 0, '+' otherwise, hours and minutes of the absolute offset.
KX::String tz_offset_text(int minutes);

// The 37 selectable offsets, minutes east of UTC, from +14:00 down to -12:00.
int tz_table_size();
int tz_offset_at(int idx);
KX::String tz_name_at(int idx);
// The first index holding the offset, or -1.
int tz_index_of(int minutes);
// The index of the table's offset nearest to the one given (of two as near, the one nearer UTC).
int tz_nearest_index(int minutes);

// Whether a UTC offset in seconds (DHCP option 2) is one a real zone has: within 14 hours either way.
bool utc_offset_usable(long long seconds);
