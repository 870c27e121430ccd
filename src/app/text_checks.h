// Checks of texts from outside that become a time zone or part of a download URL.
#pragma once

#include "hxl/kx_string.h"

namespace app {

// A time-zone text the C library may be given as TZ: a POSIX rule ("EST5EDT,M3.2.0,M11.1.0",
// "<+03>-3") or a zone name ("Europe/Berlin") of at most 64 characters from letters, digits and
// "/_-+,.:<>", never beginning with "/" or ":" and never holding "..". Anything else could make the
// C library read a file of the host's choosing.
bool valid_zone_text(const char* text);

// A custom tone's file name: a plain name of at most 128 bytes, without "/", "\", "..", control
// characters or DEL.
bool valid_tone_name(const char* name);

// The sound server's URL with "/" added unless it ends with one, then the file name percent-encoded
// (letters, digits and "-._~" stay as they are).
KX::String tone_url(const char* base, const char* file);

}  // namespace app
