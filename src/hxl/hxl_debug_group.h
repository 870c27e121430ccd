// Named debug groups: each module's trace channel with its enabled flag, maximum level and prefix flags.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "hxl/hxl_string.h"

// Levels of a trace line; a line is printed when its level is at most the group's max_level.
enum HXL_Debug_Level {
    HXL_DL_ERROR = 0,
    HXL_DL_WARNING = 1,
    HXL_DL_INFO = 2,
    HXL_DL_VERBOSE = 3,
    HXL_DL_VERBOSE2 = 4,
    HXL_DL_DUMP = 5,
};

// Prefix flags of a group's lines.
enum HXL_Debug_Flag : unsigned {
    HXL_DF_TID = 0x01,
    HXL_DF_MS_TIME = 0x02,
    HXL_DF_CPU = 0x04,
    HXL_DF_LEVEL = 0x08,
    HXL_DF_TNAME = 0x10,
    HXL_DF_GNAME = 0x20,
    HXL_DF_TIME = 0x40,
};

// Settings of one group as the debug manager stores, reads and writes them.
struct HXL_Debug_Group_Settings {
    bool enabled;
    int max_level;
    unsigned flags;

    HXL_Debug_Group_Settings(bool e = true, int level = HXL_DL_WARNING, unsigned f = 0x23)
        : enabled(e)
        , max_level(level)
        , flags(f)
    {
    }
    // Reads the section of that name from the current position of the settings file; false when the
    // section has no key=value lines. Missing keys count as 0.
    bool read(FILE* file, const char* section);
};

// A module's trace channel; it registers with the debug manager for its lifetime and picks up settings
// read for its name before it existed. Modules derive a class with their name and defaults.
class HXL_Debug_Group {
public:
    // The name is not copied: it must outlive the group.
    HXL_Debug_Group(const char* name, bool enabled, int max_level, unsigned flags);
    ~HXL_Debug_Group();
    HXL_Debug_Group(const HXL_Debug_Group&) = delete;
    HXL_Debug_Group& operator=(const HXL_Debug_Group&) = delete;

    const char* name() const { return name_; }
    HXL_Debug_Group_Settings& settings() { return settings_; }
    const HXL_Debug_Group_Settings& settings() const { return settings_; }

    // Test made by callers before they format anything; takes no lock.
    bool enabled(int level) const { return settings_.enabled && level <= settings_.max_level; }

    // The forms without _if_enabled or v..._direct leave the level test to the caller.
    void print(int level, const char* format, ...);
    void print_if_enabled(int level, const char* format, ...);
    void vprint(int level, const char* format, va_list args);
    void vprint_direct(int level, const char* format, va_list args);
    void dump(int level, const void* data, unsigned size, const char* format, ...);
    void dump_if_enabled(int level, const void* data, unsigned size, const char* format, ...);
    void vdump(int level, const void* data, unsigned size, const char* format, va_list args);
    void vdump_direct(int level, const void* data, unsigned size, const char* format, va_list args);

private:
    const char* name_;
    HXL_Debug_Group_Settings settings_;
};

// Settings read or set for a name that no registered group carries (yet).
struct HXL_Debug_Settings_Entry {
    HXL_String name;
    HXL_Debug_Group_Settings settings;
    bool valid = true;
};

// Name and built-in settings of one of the system's debug groups.
struct HXL_System_Debug_Group {
    const char* name;
    HXL_Debug_Group_Settings settings;
};

// The system's debug groups with their built-in settings, and their number.
extern const HXL_System_Debug_Group hxl_system_debug_groups[];
extern const unsigned hxl_system_debug_group_count;
// The built-in settings of a system group of that name, or null.
const HXL_System_Debug_Group* hxl_find_system_debug_group(const char* name);
