// Time-zone texts and tone file names from outside: what is accepted, and the tone's URL.
#include "app/text_checks.h"

#include <cctype>
#include <cstring>

namespace app {

// The two checks walk a text byte by byte and refuse it at the first byte that breaks a rule; null
// and empty texts are refused up front. tone_url does not call them: it joins a base and a file
// name and escapes the name.
bool valid_zone_text(const char* text)
{
    if (!text || !*text || text[0] == '/' || text[0] == ':' || std::strstr(text, ".."))
        return false;
    size_t n = 0;
    for (const char* c = text; *c; ++c, ++n) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        // n counts the characters already accepted, so 64 pass and the 65th is refused.
        if (n >= 64 || ch >= 0x80)
            return false;
        if (!std::isalnum(ch) && !std::strchr("/_-+,.:<>", ch))
            return false;
    }
    return true;
}

// Bytes from 0x80 up are accepted here, unlike in a zone text, so UTF-8 names pass.
bool valid_tone_name(const char* name)
{
    if (!name || !*name || std::strstr(name, ".."))
        return false;
    size_t n = 0;
    for (const char* c = name; *c; ++c, ++n) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (n >= 128 || ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\')
            return false;
    }
    return true;
}

// A null base counts as empty and yields "/"; a null file adds nothing after the slash.
KX::String tone_url(const char* base, const char* file)
{
    std::string url(base ? base : "");
    if (url.empty() || url.back() != '/')
        url += '/';
    static const char hex[] = "0123456789ABCDEF";
    for (const char* c = file ? file : ""; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (std::isalnum(ch) || std::strchr("-._~", ch)) {
            url += static_cast<char>(ch);
        } else {
            // A space (0x20) becomes "%20", and a "%" in the name becomes "%25", so it cannot be
            // taken for an escape.
            url += '%';
            url += hex[ch >> 4];
            url += hex[ch & 15];
        }
    }
    return KX::String(url.c_str());
}

}  // namespace app
