// Secret keys of the configuration text and the masked form of a stored text.
#include "config/config_secrets.h"

#include <strings.h>

#include <cstring>

#include "config/config_text.h"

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
    // The lines as the reader cuts them: a key after a lone carriage return is a line of its own.
    ini_buffer buffer {text, text + length};
    config_text_stream in(buffer);
    const char* line = text;
    size_t n = 0;
    while (in.next_line(line, n)) {
        const char* line_end = line + n;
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
        } else {
            shown.append(line, static_cast<HXL_UINT32>(n));
        }
        // The line's end as the text has it.
        shown.append(line_end, static_cast<HXL_UINT32>(in.position() - line_end));
    }
    return KX::String(shown);
}
