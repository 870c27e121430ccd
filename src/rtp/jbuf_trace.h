// Trace output of the jitter-buffer core through its "jbuf" debug group.
#pragma once

#include "hxl/hxl_debug_group.h"

// The core's trace channel: enabled, maximum level 1.
class JBufDebugGroup : public HXL_Debug_Group {
public:
    JBufDebugGroup();
};

// True when a line of this level would be printed.
bool jbuf_trace_enabled(int level);

// Prints one printf-style line at the level when the group lets it through.
void jbuf_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
