// The RTP exception: text formatted into a bounded buffer and handed to the base exception.
#include "rtp/rtp_exception.h"

#include <cstdarg>

#include "hxl/hxl_format.h"

RTP_Exception::RTP_Exception(const char* format, ...)
{
    message_.clear();
    va_list args;
    va_start(args, format);
    hxl_vsnprintf(text_, kFormatLimit, format, args);
    va_end(args);
    message_.assign(text_);
}
