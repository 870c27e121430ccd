// Text helpers of KX::String (formatting, trimming, substrings, splitting, replacing) and getEnvString.
#include "hxl/kx_string.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_exception.h"
#include "runtime/utils.h"

namespace KX {

namespace {

// Whether c is to be trimmed: a member of set, or white space when there is no set.
bool trimmed(char c, const char* set)
{
    // The cast is required: isspace() is undefined for negative values, which characters above
    // 0x7F have where char is signed.
    if (set == nullptr)
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    // strchr() also finds the terminator of set, so '\0' is excluded first. An empty set trims
    // nothing.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

}  // namespace

String String::format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    String s;
    s.HXL_String::vformat(fmt, args);
    va_end(args);
    return s;
}

String String::trim_right(const char* text, const char* set)
{
    if (text == nullptr)
        return String();
    size_t n = std::strlen(text);
    while (n > 0 && trimmed(text[n - 1], set))
        --n;
    return String(HXL_String(text, static_cast<unsigned>(n), 0));
}

String String::trim_left(const char* text, const char* set)
{
    if (text == nullptr)
        return String();
    while (*text != '\0' && trimmed(*text, set))
        ++text;
    return String(text);
}

String String::trim(const char* text, const char* set)
{
    // The right end goes first, and the named copy keeps the text alive while trim_left() reads
    // it: "  ab  " becomes "  ab", then "ab".
    String right = trim_right(text, set);
    return trim_left(right.c_str(), set);
}

String String::substr(const char* text, int pos, int len)
{
    if (text == nullptr)
        return String();
    const int n = static_cast<int>(std::strlen(text));
    // A negative start moves to 0 without shortening len: position -2 with length 3 in "abcdef"
    // gives "abc".
    if (pos < 0)
        pos = 0;
    if (pos >= n)
        return String();
    // Comparing with n - pos avoids the sum pos + len, which could overflow. Position 4 with
    // length 10 in "abcdef" gives "ef"; a negative len takes the rest.
    if (len < 0 || len > n - pos)
        len = n - pos;
    return String(HXL_String(text + pos, static_cast<unsigned>(len), 0));
}

int String::split(const char* text, std::vector<String>& pieces, const char* separator, int max)
{
    // Destroys the old pieces before text is read, so text must not point into one of them.
    pieces.clear();
    if (text == nullptr)
        text = "";
    const size_t sep_len = separator ? std::strlen(separator) : 0;
    int cuts = 0;
    const char* pos = text;
    if (sep_len > 0) {
        // max limits the cuts, not the pieces: "a,b,c" cut at "," with max 1 gives "a" and "b,c"
        // and returns 2. Zero or less means no limit.
        while (max <= 0 || cuts < max) {
            const char* hit = std::strstr(pos, separator);
            if (hit == nullptr)
                break;
            pieces.emplace_back(HXL_String(pos, static_cast<unsigned>(hit - pos), 0));
            pos = hit + sep_len;
            ++cuts;
        }
    }
    // The rest is added even when empty, so there is at least one piece, and "a," gives "a" and
    // "".
    pieces.emplace_back(pos);
    return cuts + 1;
}

String& String::replace(const char* from, const char* to, int count)
{
    // An empty from would match at every position without moving on, and the loop below would not
    // end for a negative count.
    if (from == nullptr || *from == '\0')
        return *this;
    if (to == nullptr)
        to = "";
    const size_t from_len = std::strlen(from);
    const size_t to_len = std::strlen(to);
    try {
        // Work on a shared copy: the result is built aside and assigned at the end.
        const HXL_String source(*this);
        const char* text = source.c_str();
        String result(nullptr, static_cast<unsigned>(length()));
        int done = 0;
        const char* pos = text;
        while (count < 0 || done < count) {
            const char* hit = std::strstr(pos, from);
            if (hit == nullptr)
                break;
            result.append(pos, static_cast<unsigned>(hit - pos));
            result.append(to, static_cast<unsigned>(to_len));
            // The search goes on in the source behind the match, so inserted text is not searched
            // again and replacing "a" by "aa" ends.
            pos = hit + from_len;
            ++done;
        }
        result.append(pos);
        // Reached only once the result is complete; if memory runs out while it is being built,
        // this string keeps its old text.
        HXL_String::operator=(result);
    } catch (const HXL_Out_Of_Memory&) {
        std::fprintf(stderr, "Failure in String::replace(%s, %s, %d)\n", from, to, count);
    }
    return *this;
}

}  // namespace KX

KX::String getEnvString(const char* name, const char* def)
{
    // A variable that is set but empty counts as set, so def is not used for it.
    const char* value = name ? std::getenv(name) : nullptr;
    if (value != nullptr)
        return KX::String(value);
    if (def != nullptr)
        return KX::String(def);
    return KX::String();
}

bool string_list_contains(const std::vector<KX::String>& list, const char* text)
{
    for (const KX::String& s : list)
        if (s == text)
            return true;
    return false;
}

std::vector<KX::String>& string_list_remove(std::vector<KX::String>& list, const char* text, bool all)
{
    for (auto it = list.begin(); it != list.end();) {
        if (*it == text) {
            // erase() returns the position of the next element, so the loop must not advance here
            // as well, or adjacent matches would be skipped.
            it = list.erase(it);
            if (!all)
                break;
        } else {
            ++it;
        }
    }
    return list;
}
