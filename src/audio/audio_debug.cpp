// The audio code's debug groups, each created on first use.
#include "audio/audio_debug.h"

#include <cstdarg>

#include "hxl/hxl_object_manager.h"

// Sets up two trace groups and the printf-style functions that write to them. Both functions hand
// their arguments to one template, which fetches the group's singleton and prints only if the
// level is enabled.
AmDebugGroup::AmDebugGroup()
    : HXL_Debug_Group("am", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

TtoneDebugGroup::TtoneDebugGroup()
    : HXL_Debug_Group("ttone", true, HXL_DL_WARNING, HXL_DF_MS_TIME)
{
}

namespace {

// The level is tested before any formatting, so a suppressed line costs little. The argument list
// is consumed at most once; a second use would need va_copy.
template <class Group> void print_through(int level, const char* format, va_list args)
{
    Group* group = HXL_Singleton<Group>::instance();
    if (group->enabled(level))
        group->vprint_direct(level, format, args);
}

}  // namespace

void am_print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_through<AmDebugGroup>(level, format, args);
    va_end(args);
}

void ttone_print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_through<TtoneDebugGroup>(level, format, args);
    va_end(args);
}
