// Secret keys of the configuration text and the masked form of a stored text.
#include "config/config_secrets.h"

#include <strings.h>

#include <cstring>

bool config_secret_key(const char* key, size_t length)
{
    static const char* const secret_keys[] = {"PASSWORD", "AUTH_PASSWORD"};
    for (const char* secret : secret_keys)
        if (length == std::strlen(secret) && strncasecmp(key, secret, length) == 0)
            return true;
    return false;
}

KX::String config_text_masked(const char* text, size_t length)
{
    HXL_String shown(static_cast<HXL_UINT32>(length));
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const char* eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* line_end = eol ? eol : end;
        const char* key = line;
        while (key < line_end && (*key == ' ' || *key == '\t'))
            ++key;
        const char* eq = static_cast<const char*>(std::memchr(key, '=', static_cast<size_t>(line_end - key)));
        const char* key_end = eq;
        while (key_end && key_end > key && (key_end[-1] == ' ' || key_end[-1] == '\t'))
            --key_end;
        if (eq && config_secret_key(key, static_cast<size_t>(key_end - key))) {
            shown.append(line, static_cast<HXL_UINT32>(eq + 1 - line));
            shown.append("********");
            if (line_end > eq + 1 && line_end[-1] == '\r')
                shown.append("\r");
        } else {
            shown.append(line, static_cast<HXL_UINT32>(line_end - line));
        }
        if (eol)
            shown.append("\n");
        line = eol ? eol + 1 : end;
    }
    return KX::String(shown);
}
