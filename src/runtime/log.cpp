// Log mixin: level test, "[LVL] " prefix and newline around the caller's format, then the group.
#include "runtime/log.h"

#include <cstdarg>

#include "hxl/hxl_object_manager.h"
#include "hxl/kx_string.h"

namespace KX {

namespace {

// Formats in two passes: the prefix is put round the caller's format first, and the result is then
// used as the format for args. "code %d" becomes "[ERR] code %d\n", and the group fills in the 5.
void emit(HXL_Debug_Group* group, int level, const char* prefix, const char* fmt, va_list args)
{
    // Tested before the wrapping, so a line that is off costs no string.
    if (group == nullptr || !group->enabled(level))
        return;
    const String wrapped = String::format(prefix, fmt);
    group->vprint(level, wrapped.c_str(), args);
}

}  // namespace

// Each prefix needs exactly one %s, which takes the caller's format unchanged, percent signs
// included. The va_list is used up by the single emit call, so it can't be passed on a second
// time.
#define KX_KLOG_LEVEL(method, level, prefix)                                                                           \
    void KLog::method(const char* fmt, ...)                                                                            \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, fmt);                                                                                           \
        emit(group_, level, prefix, fmt, args);                                                                        \
        va_end(args);                                                                                                  \
    }

KX_KLOG_LEVEL(Err, 0, "[ERR] %s\n")
KX_KLOG_LEVEL(Warn, 1, "[WARN] %s\n")
KX_KLOG_LEVEL(Info, 2, "[INFO] %s\n")
KX_KLOG_LEVEL(Diag, 3, "[DIAG] %s\n")
KX_KLOG_LEVEL(Debg, 4, "[DEBG] %s\n")

#undef KX_KLOG_LEVEL

void KLog::Dump(const void* block, unsigned len, const char* fmt, ...)
{
    if (group_ == nullptr || !group_->enabled(5))
        return;
    const String wrapped = String::format("[DUMP] %s\n", fmt);
    va_list args;
    va_start(args, fmt);
    group_->vdump(4, block, len, wrapped.c_str(), args);
    va_end(args);
}

// The base keeps a bare pointer to the group singleton and doesn't own it.
GlobalLog::GlobalLog()
    : KLog(HXL_Singleton<KX7DebugGroup>::instance())
{
}

}  // namespace KX

KX7DebugGroup::KX7DebugGroup()
    : HXL_Debug_Group("KX7", true, 2, 0x23)
{
}

namespace KX {

std::string log_escape(const void* data, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = p[i];
        // The backslash is escaped too, so that a literal "\x0a" in the input can't be confused
        // with an escaped newline. Bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            // High half first, then low: 0x1F gives '1' and 'f'.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Stops at the first NUL; data with NULs inside needs the form with a length.
std::string log_escape(const char* text)
{
    return text ? log_escape(text, std::char_traits<char>::length(text)) : std::string();
}

}  // namespace KX

void global_log_error(const char* text)
{
    // The text is data, never a format: a '%' in it is printed as it stands.
    HXL_Singleton<KX::GlobalLog>::instance()->Err("%s", text ? text : "");
}
