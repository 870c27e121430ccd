// POSIX regular expression wrapper: compile once, match, extract and substitute.
#include "runtime/reg_ex.h"

#include <cstring>
#include <new>

namespace KX {

// Wraps the POSIX regcomp, regexec and regfree calls around one heap-allocated regex_t. The
// constructor sets re_ only after a successful compile, so a null re_ means there is no usable
// expression, and the matching methods test it first. match_text builds on find, while match and
// replace ask regexec for a slot per sub-match. The const methods leave the compiled expression as
// it is.
RegEx::RegEx(const char* pattern, int flags)
{
    if (pattern == nullptr)
        return;
    auto* re = new (std::nothrow) regex_t;
    if (re == nullptr)
        return;
    // A failed regcomp leaves nothing for regfree, so only the memory is released.
    if (regcomp(re, pattern, flags) != 0) {
        delete re;
        return;
    }
    re_ = re;
}

RegEx::~RegEx()
{
    if (re_ != nullptr) {
        regfree(re_);
        delete re_;
    }
}

bool RegEx::match_at(const char* text, int offset) const
{
    if (re_ == nullptr || text == nullptr || offset < 0)
        return false;
    // An offset equal to the length is allowed and searches the empty rest; beyond it the pointer
    // would leave the string.
    if (static_cast<size_t>(offset) > std::strlen(text))
        return false;
    regmatch_t m;
    // With no flags given, ^ also matches at the offset itself.
    return regexec(re_, text + offset, 1, &m, 0) == 0;
}

String RegEx::match_text(const char* text) const
{
    int length = 0;
    const int at = find(text, &length);
    if (at < 0)
        return String();
    return String(HXL_String(text + at, static_cast<unsigned>(length), 0));
}

int RegEx::find(const char* text, int* length) const
{
    if (re_ == nullptr || text == nullptr)
        return -1;
    regmatch_t m;
    if (regexec(re_, text, 1, &m, 0) != 0)
        return -1;
    if (length != nullptr)
        *length = static_cast<int>(m.rm_eo - m.rm_so);
    return static_cast<int>(m.rm_so);
}

int RegEx::match(const char* text, std::vector<String>& texts, int max) const
{
    if (re_ == nullptr)
        return 0;
    texts.clear();
    if (text == nullptr || max <= 0)
        return 0;
    std::vector<regmatch_t> slots;
    try {
        slots.resize(static_cast<size_t>(max));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const String copy(text);
    if (regexec(re_, copy.c_str(), slots.size(), slots.data(), 0) != 0)
        return 0;
    for (const regmatch_t& m : slots) {
        // Slots without a sub-match hold -1. The first one ends the list, even if a later group
        // matched.
        if (m.rm_so < 0)
            break;
        texts.emplace_back(HXL_String(copy.c_str() + m.rm_so, static_cast<unsigned>(m.rm_eo - m.rm_so), 0));
    }
    return static_cast<int>(texts.size());
}

int RegEx::replace(String& text, const char* replacement, int group, int count) const
{
    if (re_ == nullptr || group < 0)
        return 0;
    std::vector<regmatch_t> slots;
    try {
        slots.resize(static_cast<size_t>(group) + 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (replacement == nullptr)
        replacement = "";
    String current(text);
    int passes = 0;
    while (passes < count) {
        if (regexec(re_, current.c_str(), slots.size(), slots.data(), 0) != 0)
            break;
        ++passes;
        const regmatch_t& m = slots[static_cast<size_t>(group)];
        // The pass still counts although the text stays the same, so the loop runs on until count
        // is reached.
        if (m.rm_so < 0)
            continue;
        // Joins the text before the group, the replacement and the text after the group. With
        // "abc", group 1 at 1 to 2 and "Z", that is "a" + "Z" + "c".
        String next(HXL_String(current.c_str(), static_cast<unsigned>(m.rm_so), 0));
        next += replacement;
        next += current.c_str() + m.rm_eo;
        current = next;
    }
    text = current;
    return passes;
}

RegExIgnoreCase::RegExIgnoreCase(const char* pattern)
    : RegEx(pattern, REG_EXTENDED | REG_ICASE)
{
}

}  // namespace KX
