// The exception of the RTP code for network and packet errors.
#pragma once

#include "hxl/hxl_exception.h"

// An HXL_Exception whose formatted text (cut to 253 characters) is also kept in a fixed buffer.
class RTP_Exception : public HXL_Exception {
public:
    // printf-style text, formatted by the support library's engine.
    explicit RTP_Exception(const char* format, ...);

    const char* GetText() const { return text_; }

private:
    static constexpr unsigned kTextSize = 256;
    static constexpr unsigned kFormatLimit = 254;  // bytes written, terminating zero included
    char text_[kTextSize];
};
