// Trace channels of the audio code: "am" (audio manager and tone generator) and "ttone" (tone buffers).
#pragma once

#include "hxl/hxl_debug_group.h"

// "am": enabled, maximum level 1, format flags 35; shared by the audio manager, its ports and the tone generator.
class AmDebugGroup : public HXL_Debug_Group {
public:
    AmDebugGroup();
};

// "ttone": enabled, maximum level 1, format flags 2.
class TtoneDebugGroup : public HXL_Debug_Group {
public:
    TtoneDebugGroup();
};

// Print one printf-style line at the level when the group lets it through.
void am_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ttone_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
