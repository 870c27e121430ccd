// The request interface over the embedded web server's request handle.
#include "web/goahead_http.h"

#include "web/webs_glue.h"

// Page calls are passed on to the web server through the borrowed handle, which every method here
// uses and none checks. Output is cut before its percent signs are doubled, so a pair is never
// split between two calls and one piece can grow from 500 to 1000 characters.
void GoAheadHTTP::write(const HXL_String& text)
{
    const int length = static_cast<int>(text.length());
    for (int pos = 0; pos < length; pos += 500) {
        HXL_String chunk = substring(text, pos, pos + 500 < length ? pos + 500 : length);
        webWrite(handle_, replaceAll(chunk, "%", "%%").c_str());
    }
}

HXL_String GoAheadHTTP::getVar(const HXL_String& name, const HXL_String& def)
{
    // The length is taken along with the pointer, so a value holding a NUL keeps its full size.
    // Only a null pointer yields def; a variable present but empty comes back empty.
    size_t length = 0;
    const char* value = webGetVarBytes(handle_, name.c_str(), nullptr, &length);
    return value ? HXL_String(value, static_cast<HXL_UINT32>(length), 0) : def;
}

int GoAheadHTTP::getIntVar(const HXL_String& name, int def) { return httpIntVar(this, name, def); }

HXL_String GoAheadHTTP::getQuery() { return webGetQuery(handle_); }

void GoAheadHTTP::done() { webDone(handle_, 200); }

HXL_String GoAheadHTTP::getWebDir() { return webGetDir(handle_); }

int GoAheadHTTP::getSocket() { return webGetSocket(handle_); }

HXL_String GoAheadHTTP::getMethod() { return webGetMethod(handle_); }

HXL_String GoAheadHTTP::getCookie(const char* name)
{
    const char* value = webGetCookie(handle_, name);
    return value ? value : "";
}

void GoAheadHTTP::addHeader(const char* name, const char* value) { webAddHeader(handle_, name, value); }
