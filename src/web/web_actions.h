// The names of the interface's own pages: the only targets a redirect may name.
#pragma once

// True when the text names one of the interface's pages (exact, case-sensitive).
bool isWebAction(const char* name);
