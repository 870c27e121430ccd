// Text functions of the web code.
#include "web/http.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "webserver/webs_vars.h"

namespace {
// Searches, cuts and replacements on strings work by byte position, with findString beneath
// replaceAll and containsString. Searches go by the stored length and so look past a NUL, while
// substring ends its copy at one.
std::string_view view(const HXL_String& s) { return std::string_view(s.c_str(), s.length()); }
}  // namespace

int findString(const HXL_String& text, const HXL_String& sought, int from)
{
    std::string_view t = view(text);
    // A start equal to the length is allowed: replaceAll searches from there after a match at the
    // very end.
    if (from < 0 || static_cast<size_t>(from) > t.size())
        return -1;
    size_t p = t.find(view(sought), static_cast<size_t>(from));
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

HXL_String substring(const HXL_String& text, int begin, int end)
{
    int length = static_cast<int>(text.length());
    // A negative end means the rest of the text: 2 and -1 on "abcdef" give "cdef".
    if (end < 0 || end > length)
        end = length;
    if (begin < 0)
        begin = 0;
    if (begin >= end)
        return HXL_String();
    // The copy stops at a NUL character.
    const char* start = text.c_str() + begin;
    size_t n = strnlen(start, static_cast<size_t>(end - begin));
    HXL_String out;
    out.assign(start, static_cast<unsigned>(n));
    return out;
}

HXL_String replaceAll(const HXL_String& text, const HXL_String& what, const HXL_String& with)
{
    int at = findString(text, what, 0);
    // An empty what would match at every position without advancing pos, and the loop would never
    // end.
    if (at < 0 || what.length() == 0)
        return text;
    HXL_String out;
    int pos = 0;
    while (at >= 0) {
        out.append(substring(text, pos, at));
        out.append(with);
        // The search goes on behind the match in the source text, so inserted text is not searched
        // again: "5%" with '%' doubled gives "5%%" and stops.
        pos = at + static_cast<int>(what.length());
        at = findString(text, what, pos);
    }
    out.append(substring(text, pos, -1));
    return out;
}

HXL_String intToString(int n)
{
    HXL_String s;
    s.format("%d", n);
    return s;
}

bool containsString(const HXL_String& text, const HXL_String& sought) { return findString(text, sought, 0) != -1; }

bool holdsNul(const HXL_String& text) { return std::memchr(text.c_str(), 0, text.length()) != nullptr; }

int httpIntVar(HTTP* http, const HXL_String& name, int def)
{
    HXL_String v = http->getVar(name, HXL_String());
    // Absent and empty both give def, but text without leading digits gives 0 and "12ab" gives 12.
    if (v.empty())
        return def;
    return std::atoi(v.c_str());
}

HXL_String maskSecrets(const HXL_String& query)
{
    std::string in = query.c_str(), out;
    size_t pos = 0;
    while (pos <= in.size()) {
        size_t end = in.find('&', pos);
        if (end == std::string::npos)
            end = in.size();
        std::string pair = in.substr(pos, end - pos);
        size_t eq = pair.find('=');
        // Decoded and lowercased for the comparison only; the output keeps the name as it was
        // sent.
        std::string name = websDecode(pair.substr(0, eq));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "user=bob&Password=abc" becomes "user=bob&Password=********"; the fixed width hides the
        // value's length.
        if (eq != std::string::npos &&
            (name.find("pass") != std::string::npos || name.find("pwd") != std::string::npos))
            pair = pair.substr(0, eq + 1) + "********";
        out += pair;
        if (end < in.size())
            out += '&';
        pos = end + 1;
    }
    return out.c_str();
}
