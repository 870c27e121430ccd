// Named logs: time-stamped writers on one process-wide stream, with level masks per name.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hxl/kx_string.h"
#include "runtime/log.h"
#include "runtime/kx_monitor.h"

namespace KX {

// Level mask bits of named logs.
enum LogMask : uint32_t { LOG_ERR = 1, LOG_WARN = 2, LOG_INFO = 4, LOG_DIAG = 8, LOG_DEBG = 16, LOG_ALL = 31 };

// Abstract named writer with a level mask (all five levels when new).
class Log {
public:
    KX_LOG_FORMAT(2, 0) virtual void Err(const char* fmt, va_list args) = 0;
    KX_LOG_FORMAT(2, 0) virtual void Warn(const char* fmt, va_list args) = 0;
    KX_LOG_FORMAT(2, 0) virtual void Info(const char* fmt, va_list args) = 0;
    KX_LOG_FORMAT(2, 0) virtual void Diag(const char* fmt, va_list args) = 0;
    KX_LOG_FORMAT(2, 0) virtual void Debg(const char* fmt, va_list args) = 0;
    virtual bool ErrEnabled() = 0;
    virtual bool WarnEnabled() = 0;
    virtual bool InfoEnabled() = 0;
    virtual bool DiagEnabled() = 0;
    virtual bool DebgEnabled() = 0;

    void set_mask(uint32_t mask) { mask_ = mask; }
    uint32_t mask() const { return mask_; }
    String name() const { return name_; }

protected:
    explicit Log(const char* name)
        : name_(name)
    {
    }
    ~Log() = default;

    uint32_t mask_ = LOG_ALL;
    String name_;
};

// The default writer: "LVL |MM.DD|hh:mm:ss.mmm|name|message" lines on the process-wide stream.
class DefLog : public Log, public Monitor {
public:
    explicit DefLog(const char* name);
    ~DefLog() override;

    KX_LOG_FORMAT(2, 0) void Err(const char* fmt, va_list args) override;
    KX_LOG_FORMAT(2, 0) void Warn(const char* fmt, va_list args) override;
    KX_LOG_FORMAT(2, 0) void Info(const char* fmt, va_list args) override;
    KX_LOG_FORMAT(2, 0) void Diag(const char* fmt, va_list args) override;
    KX_LOG_FORMAT(2, 0) void Debg(const char* fmt, va_list args) override;
    bool ErrEnabled() override { return (mask_ & LOG_ERR) != 0; }
    bool WarnEnabled() override { return (mask_ & LOG_WARN) != 0; }
    bool InfoEnabled() override { return (mask_ & LOG_INFO) != 0; }
    bool DiagEnabled() override { return (mask_ & LOG_DIAG) != 0; }
    bool DebgEnabled() override { return (mask_ & LOG_DEBG) != 0; }

    // Formats and writes one line with the level word.
    KX_LOG_FORMAT(3, 0) virtual void write(const char* level, const char* fmt, va_list args);
};

// Hands out one writer per name.
class LogFactory {
public:
    virtual Log* get_log(const char* name) = 0;

protected:
    ~LogFactory() = default;
};

// The default factory: masks from the settings "DefaultLevel" and "DebugGroups".
class DefLogFactory : public LogFactory, public Monitor {
public:
    DefLogFactory();
    virtual ~DefLogFactory();

    Log* get_log(const char* name) override;
    // The mask a writer of this name gets.
    uint32_t get_mask(const char* name) const;

    // The setting of a key: the source's value (default: environment "KX_Log_" + key).
    static String read_setting(const char* key);
    // The mask of a level word ("ERROR" .. "DEBUG", any case) in key's setting, else def.
    static uint32_t read_level(const char* key, uint32_t def);

private:
    void configure();

    // Writers of this factory by name (not owned: writers outlive their factory).
    struct LogTable : public Monitor {
        std::map<std::string, Log*> logs;
    };

    uint32_t default_mask_ = 0;
    bool all_ = false;
    std::vector<Log*> logs_;
    std::map<std::string, uint32_t> mask_table_;
    std::unique_ptr<LogTable> log_table_;
};

// A log channel that forwards to the named writer of the process-wide factory.
class IDLog : public ILog {
public:
    explicit IDLog(const char* name);
    ~IDLog() override = default;

    KX_LOG_FORMAT(2, 3) void Err(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Warn(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Info(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Diag(const char* fmt, ...) override;
    KX_LOG_FORMAT(2, 3) void Debg(const char* fmt, ...) override;

private:
    Log* log_;
};

// Where named-log settings come from; by default the environment variable "KX_Log_" + key.
using LogSettingSource = String (*)(const char* key);
LogSettingSource set_log_setting_source(LogSettingSource source);

}  // namespace KX

// The writer of a name from the process-wide factory (created on first use).
KX::Log* get_log(const char* name);
// Installs another factory; returns the previous one (null when none was made yet).
KX::LogFactory* set_log_factory(KX::LogFactory* factory);
// Sets the process-wide stream when none is set; returns the stream in force.
FILE* set_log_output(FILE* stream);
// Clears the process-wide stream; returns the previous one.
FILE* clear_log_output();
