// Trace output of the jitter-buffer core through its "jbuf" debug group.
#pragma once

// True when a line of this level would be printed.
bool jbuf_trace_enabled(int level);

// Prints one printf-style line at the level when the group lets it through.
void jbuf_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
