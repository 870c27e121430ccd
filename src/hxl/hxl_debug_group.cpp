// Named debug groups, their settings as the settings file stores them, and the system's groups.
#include "hxl/hxl_debug_group.h"

#include <cstdlib>
#include <cstring>

#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_string_list.h"

bool HXL_Debug_Group_Settings::read(FILE* file, const char* section)
{
    HXL_String_List values;
    hxl_debug_read_section(file, section, values);
    // Returns before any field is assigned, so a missing or empty section leaves the earlier
    // settings as they were.
    if (!values.size())
        return false;
    enabled = hxl_debug_value_is_one(values, "enabled");
    HXL_String level = values.value_of("max_level");
    level.trim();
    // Text that does not start with a number gives 0, which lets only error lines through; "3"
    // admits levels 0 to 3.
    max_level = std::atoi(level.c_str());
    // Maps each settings key to its prefix bit. HXL_DF_CPU has no key here, so a successful read
    // always leaves that bit clear.
    static const struct {
        const char* key;
        unsigned flag;
    } keys[] = {
        {"print_tid", HXL_DF_TID},
        {"print_tname", HXL_DF_TNAME},
        {"print_gname", HXL_DF_GNAME},
        {"print_ms_time", HXL_DF_MS_TIME},
        {"print_time", HXL_DF_TIME},
        {"print_level", HXL_DF_LEVEL},
    };
    // The flags are rebuilt from zero and not merged with the defaults. A group that starts with
    // 0x23 and whose section sets only print_tid and print_ms_time to 1 ends with 0x03, so it
    // loses the group name prefix.
    flags = 0;
    for (const auto& k : keys) {
        if (hxl_debug_value_is_one(values, k.key))
            flags |= k.flag;
    }
    return true;
}

HXL_Debug_Group::HXL_Debug_Group(const char* name, bool enabled, int max_level, unsigned flags)
    : name_(name)
    , settings_(enabled, max_level, flags)
{
    // Registration comes last, when the name and settings are already initialised, because the
    // manager receives a pointer to this object and may replace the settings with ones read
    // earlier for that name.
    HXL_Debug_Manager::instance()->register_group(this);
}

// Takes the group out of the manager before its storage goes away, so that no pointer to a
// destroyed group stays registered.
HXL_Debug_Group::~HXL_Debug_Group() { HXL_Debug_Manager::instance()->unregister_group(this); }

// Does not test the level: a call with a level above max_level is still handed to the manager.
// Callers test enabled() first or use print_if_enabled.
void HXL_Debug_Group::print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint_direct(level, format, args);
    va_end(args);
}

void HXL_Debug_Group::print_if_enabled(int level, const char* format, ...)
{
    // The test comes before the argument list is opened, so a line that is switched off costs two
    // comparisons and no formatting.
    if (!enabled(level))
        return;
    va_list args;
    va_start(args, format);
    vprint_direct(level, format, args);
    va_end(args);
}

// The caller opened the argument list and must also end it. The list may have been consumed by the
// call, so using it a second time needs a copy made beforehand.
void HXL_Debug_Group::vprint(int level, const char* format, va_list args)
{
    if (enabled(level))
        vprint_direct(level, format, args);
}

// All the print forms end here. The group passes itself along so that the manager knows which
// channel the line belongs to.
void HXL_Debug_Group::vprint_direct(int level, const char* format, va_list args)
{
    HXL_Debug_Manager::instance()->print(this, level, format, args);
}

// Like print, this leaves the level test to the caller. The format and its arguments describe the
// dump, while data and size give the bytes.
void HXL_Debug_Group::dump(int level, const void* data, unsigned size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vdump_direct(level, data, size, format, args);
    va_end(args);
}

void HXL_Debug_Group::dump_if_enabled(int level, const void* data, unsigned size, const char* format, ...)
{
    // As in print_if_enabled, a dump that is switched off returns before its arguments or data are
    // touched.
    if (!enabled(level))
        return;
    va_list args;
    va_start(args, format);
    vdump_direct(level, data, size, format, args);
    va_end(args);
}

void HXL_Debug_Group::vdump(int level, const void* data, unsigned size, const char* format, va_list args)
{
    if (enabled(level))
        vdump_direct(level, data, size, format, args);
}

// The common end of the dump forms, as vprint_direct is for the print forms; it makes no level
// test of its own.
void HXL_Debug_Group::vdump_direct(int level, const void* data, unsigned size, const char* format, va_list args)
{
    HXL_Debug_Manager::instance()->dump(this, level, data, size, format, args);
}

// Every group is enabled; WARNING and the TID, MS_TIME and GNAME prefix unless listed otherwise.
#define HXL_GROUP(name)                                                                                                \
    {                                                                                                                  \
        name, HXL_Debug_Group_Settings(true, HXL_DL_WARNING, 0x23)                                                     \
    }
// Same prefix as HXL_GROUP but one level more: enabled(2) is true and enabled(3) is false.
#define HXL_GROUP_INFO(name)                                                                                           \
    {                                                                                                                  \
        name, HXL_Debug_Group_Settings(true, HXL_DL_INFO, 0x23)                                                        \
    }
// For groups whose lines carry just the millisecond time as prefix; the entry chooses the level
// itself.
#define HXL_GROUP_MS_ONLY(name, level)                                                                                 \
    {                                                                                                                  \
        name, HXL_Debug_Group_Settings(true, level, HXL_DF_MS_TIME)                                                    \
    }

// The names are lookup keys compared exactly, so changing the spelling or case of one detaches it
// from the code that asks for it.
const HXL_System_Debug_Group hxl_system_debug_groups[] = {
    HXL_GROUP_INFO("KX7"),
    HXL_GROUP("CfgMgr"),
    HXL_GROUP("KX7phone"),
    HXL_GROUP("am"),
    HXL_GROUP_MS_ONLY("aec", HXL_DL_WARNING),
    HXL_GROUP("manut"),
    HXL_GROUP_INFO("inca_cmd"),
    HXL_GROUP_INFO("inca_codec"),
    HXL_GROUP_INFO("inca_equ"),
    HXL_GROUP("lcd"),
    HXL_GROUP_MS_ONLY("kbd", HXL_DL_WARNING),
    HXL_GROUP_MS_ONLY("audio", HXL_DL_INFO),
    HXL_GROUP("Hardware"),
    HXL_GROUP_INFO("inca_mgr"),
    HXL_GROUP_INFO("sw"),
    HXL_GROUP("SIP"),
    HXL_GROUP("SS"),
    HXL_GROUP("page"),
    HXL_GROUP("DnRes"),
    HXL_GROUP("kx_rtp"),
    HXL_GROUP("rtp"),
    HXL_GROUP("rtcp"),
    HXL_GROUP("KoRTP"),
    HXL_GROUP("srtp"),
    HXL_GROUP("mikey"),
    HXL_GROUP("rtp_mon"),
    HXL_GROUP("rtp_sock_pool"),
    HXL_GROUP("UI"),
    HXL_GROUP("term"),
    HXL_GROUP("ansi_drv"),
    HXL_GROUP("GC"),
    HXL_GROUP("leds"),
    HXL_GROUP("RTERM"),
    HXL_GROUP("Timer"),
    HXL_GROUP_INFO("locale"),
    HXL_GROUP("signal"),
    HXL_GROUP("hwd"),
    HXL_GROUP_MS_ONLY("ttone", HXL_DL_WARNING),
    HXL_GROUP("dhcp"),
    HXL_GROUP("os"),
    HXL_GROUP("dns"),
    HXL_GROUP("tftp"),
    HXL_GROUP("http_cli"),
    HXL_GROUP("sntp"),
    HXL_GROUP("TIME"),
    HXL_GROUP("stun"),
    HXL_GROUP("shell"),
    HXL_GROUP("i2c"),
    HXL_GROUP("sock"),
    HXL_GROUP("mtd"),
    HXL_GROUP("kmem"),
    HXL_GROUP("epb"),
    HXL_GROUP("rt_sleep"),
    HXL_GROUP("os_stat"),
    HXL_GROUP("webs"),
    HXL_GROUP_INFO("UTM"),
    HXL_GROUP("jbuf"),
};

#undef HXL_GROUP
#undef HXL_GROUP_INFO
#undef HXL_GROUP_MS_ONLY

// Computed here because the header declares the array without a size, so other files cannot apply
// sizeof to it. Adding an entry updates the count by itself.
const unsigned hxl_system_debug_group_count = sizeof(hxl_system_debug_groups) / sizeof(hxl_system_debug_groups[0]);

// Linear search with case-sensitive comparison: "rtp" finds its entry, "RTP" gives null. The name
// must not be null. The result points into the static table, so callers must not free it.
const HXL_System_Debug_Group* hxl_find_system_debug_group(const char* name)
{
    for (const HXL_System_Debug_Group& g : hxl_system_debug_groups) {
        if (std::strcmp(g.name, name) == 0)
            return &g;
    }
    return nullptr;
}
