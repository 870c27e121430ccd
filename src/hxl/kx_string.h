// The application's name for the support library's string type.
#pragma once

#include <vector>

#include "hxl/hxl_string.h"

namespace KX {

// HXL_String under the application's name; it adds no data.
class String : public HXL_String {
public:
    String() = default;
    String(const char* s, HXL_UINT32 capacity = 0)
        : HXL_String(s, capacity)
    {
    }
    String(const String& other) = default;
    String(const HXL_String& other)
        : HXL_String(other)
    {
    }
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

    // Static text helpers; they are the runtime's (runtime/kx_string.cpp, library kx_runtime).
    using HXL_String::trim;

    // printf-style text through the library's format engine (extensions included).
    [[nodiscard]] static String format(const char* fmt, ...);
    // Text without trailing / leading characters of set, or white space when set is null.
    [[nodiscard]] static String trim_right(const char* text, const char* set = nullptr);
    [[nodiscard]] static String trim_left(const char* text, const char* set = nullptr);
    [[nodiscard]] static String trim(const char* text, const char* set = nullptr);
    // len characters from pos (len < 0: to the end), clipped; empty when pos is past the end.
    [[nodiscard]] static String substr(const char* text, int pos, int len = -1);
    // Cuts text at each separator (at most max cuts when max > 0); returns the number of pieces.
    static int split(const char* text, std::vector<String>& pieces, const char* separator, int max = -1);
    // Replaces the first count occurrences of from (all when count < 0) in this string.
    String& replace(const char* from, const char* to, int count = -1);
};

}  // namespace KX
