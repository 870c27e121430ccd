// Construction of exceptions from a printf-style text.
#include "hxl/hxl_exception.h"

HXL_Exception::HXL_Exception(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        message_.vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}
