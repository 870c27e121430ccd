// The C library's message text of an errno value.
#include "runtime/errno_text.h"

#include <cstring>

const char* errno_text(int err)
{
    if (err < 0)
        return "unknown";
    // The untranslated message list of the C library; null past its end or for a gap in it.
    const char* text = ::strerrordesc_np(err);
    return text ? text : "unknown";
}
