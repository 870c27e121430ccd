// Trace output of the jitter-buffer core: the "jbuf" debug group, created on first use.
#include "rtp/jbuf_trace.h"

#include <cstdarg>

#include "hxl/hxl_object_manager.h"

JBufDebugGroup::JBufDebugGroup()
    : HXL_Debug_Group("jbuf", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

bool jbuf_trace_enabled(int level) { return HXL_Singleton<JBufDebugGroup>::instance()->enabled(level); }

void jbuf_print(int level, const char* format, ...)
{
    JBufDebugGroup* group = HXL_Singleton<JBufDebugGroup>::instance();
    if (!group->enabled(level))
        return;
    std::va_list args;
    va_start(args, format);
    group->vprint(level, format, args);
    va_end(args);
}
