// The request and response interface of every page, and the small text functions of the web code.
#pragma once

#include "hxl/hxl_string.h"

// One HTTP request as a page or form handler sees it.
class HTTP {
public:
    virtual ~HTTP() { }
    // Appends the text to the response, byte for byte.
    virtual void write(const HXL_String& text) = 0;
    // The request variable, the default when absent, empty when present without a value. The value
    // is every byte that was sent: a NUL in it is a byte of the text (the rules refuse it).
    virtual HXL_String getVar(const HXL_String& name, const HXL_String& def) = 0;
    // atoi of the variable; the default when it is absent or empty.
    virtual int getIntVar(const HXL_String& name, int def) = 0;
    virtual HXL_String getQuery() = 0;
    // Completes the response with status 200; the object is not used after it.
    virtual void done() = 0;
    virtual HXL_String getWebDir() = 0;
    virtual int getSocket() = 0;
};

// Position of sought at or after from, -1 when none.
int findString(const HXL_String& text, const HXL_String& sought, int from);
// Characters from begin up to end (-1: to the end); positions outside the text are clamped.
HXL_String substring(const HXL_String& text, int begin, int end);
// Every non-overlapping occurrence of what replaced by with, left to right, never rescanned.
HXL_String replaceAll(const HXL_String& text, const HXL_String& what, const HXL_String& with);
HXL_String intToString(int n);
bool containsString(const HXL_String& text, const HXL_String& sought);
// True when the text holds a NUL byte before its end (a posted value may).
bool holdsNul(const HXL_String& text);
// getIntVar on top of getVar: an empty value gives the default, anything else atoi.
int httpIntVar(HTTP* http, const HXL_String& name, int def);
// The query with the values of secret variables (names holding "pass" or "pwd", any case) as "********",
// for logs and error texts.
HXL_String maskSecrets(const HXL_String& query);
