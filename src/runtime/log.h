// The log mixin of application classes and the program-wide log on the debug group "KX7".
#pragma once

#include <cstddef>
#include <string>

#include "hxl/hxl_debug_group.h"

// Lets the compiler check a log call's arguments against its format (the formatter's %p
// conversions aside, the formats are those of printf).
#define KX_LOG_FORMAT(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))

namespace KX {

// Named-log interface: five printf-style level operations.
class ILog {
public:
    virtual ~ILog() = default;
    KX_LOG_FORMAT(2, 3) virtual void Err(const char* fmt, ...) = 0;
    KX_LOG_FORMAT(2, 3) virtual void Warn(const char* fmt, ...) = 0;
    KX_LOG_FORMAT(2, 3) virtual void Info(const char* fmt, ...) = 0;
    KX_LOG_FORMAT(2, 3) virtual void Diag(const char* fmt, ...) = 0;
    KX_LOG_FORMAT(2, 3) virtual void Debg(const char* fmt, ...) = 0;
};

// Base of a class that logs through its module's debug group (levels 0 error .. 5 dump).
class KLog : public ILog {
public:
    explicit KLog(HXL_Debug_Group* group)
        : group_(group)
    {
    }
    ~KLog() override = default;

    KX_LOG_FORMAT(2, 3) void Err(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Warn(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Info(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Diag(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Debg(const char* fmt, ...) override;
    // A hex dump of block (len bytes) under a formatted header line.
    KX_LOG_FORMAT(4, 5) virtual void Dump(const void* block, unsigned len, const char* fmt, ...);

    // Whether the group takes lines of that level (0 error .. 5 dump); takes no lock.
    bool LogOn(int level) const { return group_ != nullptr && group_->enabled(level); }

protected:
    HXL_Debug_Group* group_;
};

// The program-wide log; reached through HXL_Singleton<KX::GlobalLog>::instance().
class GlobalLog : public KLog {
public:
    GlobalLog();
    ~GlobalLog() override = default;
};

// Levels of the level operations, by name (for the macros below).
constexpr int log_level_Err = 0;
constexpr int log_level_Warn = 1;
constexpr int log_level_Info = 2;
constexpr int log_level_Diag = 3;
constexpr int log_level_Debg = 4;
constexpr int log_level_Dump = 5;

// The level test of a writer before a line is made: a KLog asks its group; any other writer tests
// the level itself inside the call.
inline bool log_on(const KLog* log, int level) { return log->LogOn(level); }
inline bool log_on(const ILog*, int) { return true; }

}  // namespace KX

// A level operation of a log with its level tested first: when the level is off, the call is not made
// and its arguments are not evaluated (nothing is formatted or built for a line nobody reads).
#define KX_LOG_AT(log, method, ...)                                                                                    \
    do {                                                                                                               \
        auto* const kx_log_ = (log);                                                                                   \
        if (KX::log_on(kx_log_, KX::log_level_##method))                                                               \
            kx_log_->method(__VA_ARGS__);                                                                              \
    } while (0)
// The same on the calling object's own log.
#define KX_INFO(...) KX_LOG_AT(this, Info, __VA_ARGS__)
#define KX_DIAG(...) KX_LOG_AT(this, Diag, __VA_ARGS__)
#define KX_DEBG(...) KX_LOG_AT(this, Debg, __VA_ARGS__)
#define KX_DUMP(...) KX_LOG_AT(this, Dump, __VA_ARGS__)

// The debug group "KX7": enabled, level 2 (information), thread id, ms time and group name.
class KX7DebugGroup : public HXL_Debug_Group {
public:
    KX7DebugGroup();
};

namespace KX {

// A text from outside as one log line may show it: control characters, DEL and the backslash
// become \xNN, so a peer's text can neither end the line nor forge another one. The first form
// reads up to the NUL (a null text is empty), the second length bytes.
std::string log_escape(const char* text);
std::string log_escape(const void* data, size_t length);

}  // namespace KX

// Logs one text as an error line of the program-wide log.
void global_log_error(const char* text);
