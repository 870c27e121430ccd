// Exception thrown when an SRTP or SRTCP context cannot be built.
#pragma once

#include "hxl/hxl_exception.h"

namespace KX {

// Construction failure of a media-protection context, with a printf-style text.
class SRTP_Exception : public HXL_Exception {
public:
    SRTP_Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

}  // namespace KX
