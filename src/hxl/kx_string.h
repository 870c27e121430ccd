// The application's name for the support library's string type.
#pragma once

#include "hxl/hxl_string.h"

namespace KX {

// HXL_String under the application's name; it adds no data.
class String : public HXL_String {
public:
    String() = default;
    String(const char* s, HXL_UINT32 capacity = 0) : HXL_String(s, capacity) {}
    String(const String& other) = default;
    String(const HXL_String& other) : HXL_String(other) {}
    ~String() = default;

    String& operator=(const String& other) = default;

    String& operator+=(const char* s)
    {
        append(s);
        return *this;
    }
    String& operator+=(char c)
    {
        HXL_String::operator+=(c);
        return *this;
    }
};

}  // namespace KX
