// Compiled POSIX regular expressions with the match operations the phone needs.
#pragma once

#include <regex.h>

#include <vector>

#include "hxl/kx_string.h"

namespace KX {

// One compiled expression; a pattern that does not compile gives an object that never matches.
class RegEx {
public:
    RegEx(const char* pattern, int flags);
    virtual ~RegEx();
    RegEx(const RegEx&) = delete;
    RegEx& operator=(const RegEx&) = delete;

    // Whether the expression matches text from offset on.
    bool match_at(const char* text, int offset = 0) const;
    // The text of the whole match; empty without a match.
    String match_text(const char* text) const;
    // Offset of the match, or -1; stores the match's length in *length when given.
    int find(const char* text, int* length = nullptr) const;
    // The whole match and then the sub-matches (at most max texts); returns their number.
    int match(const char* text, std::vector<String>& texts, int max) const;
    // Up to count passes replacing sub-match group by replacement; returns the passes begun.
    int replace(String& text, const char* replacement, int group, int count) const;

private:
    regex_t* re_ = nullptr;
};

// A RegEx that is extended and ignores case.
class RegExIgnoreCase : public RegEx {
public:
    explicit RegExIgnoreCase(const char* pattern);
    ~RegExIgnoreCase() override = default;
};

}  // namespace KX
