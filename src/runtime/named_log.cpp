// Named logs: the default writer's line format, the factory's masks and the process-wide state.
#include "runtime/named_log.h"

#include <strings.h>
#include <sys/time.h>

#include <atomic>
#include <ctime>
#include <mutex>

#include "runtime/utils.h"
#include "hxl/hxl_time_zone.h"

namespace KX {

namespace {

// Null means output is off. Writers load this pointer afresh for each line, so a stream set or
// cleared later affects writers that already exist.
std::atomic<FILE*> g_output {nullptr};
std::atomic<LogFactory*> g_factory {nullptr};
std::mutex g_factory_mutex;
// A factory reads its settings while it is being constructed, so a source has to be installed
// before the factory it should affect.
std::atomic<LogSettingSource> g_setting_source {nullptr};

// Every writer ever made; writers outlive their factories (channels may still hold them).
std::vector<Log*>& all_writers()
{
    // Allocated on the heap and never deleted, so the list stays valid for code that still logs
    // while static objects are being destroyed.
    static auto* writers = new std::vector<Log*>;
    return *writers;
}

String environment_setting(const char* key) { return getEnvString(String::format("KX_Log_%s", key).c_str()); }

}  // namespace

DefLog::DefLog(const char* name)
    : Log(name)
{
}

DefLog::~DefLog() = default;

// The mask is tested here too, so callers that use a writer directly, without an IDLog channel,
// are filtered in the same way.
#define KX_DEFLOG_LEVEL(method, word)                                                                                  \
    void DefLog::method(const char* fmt, va_list args)                                                                 \
    {                                                                                                                  \
        if (method##Enabled())                                                                                         \
            write(word, fmt, args);                                                                                    \
    }

// Each word is padded to four characters, which keeps the fields that follow aligned.
KX_DEFLOG_LEVEL(Err, "ERR ")
KX_DEFLOG_LEVEL(Warn, "WARN")
KX_DEFLOG_LEVEL(Info, "INFO")
KX_DEFLOG_LEVEL(Diag, "DIAG")
KX_DEFLOG_LEVEL(Debg, "DEBG")

#undef KX_DEFLOG_LEVEL

void DefLog::write(const char* level, const char* fmt, va_list args)
{
    // A cheap early exit that spares the formatting when output is off; it does not replace the
    // second test under the lock.
    if (g_output.load() == nullptr)
        return;
    timeval now {};
    gettimeofday(&now, nullptr);
    tm local {};
    hxl_localtime(now.tv_sec, &local);
    // Microseconds are cut to whole milliseconds, so 123456 gives 123. The name field below is
    // padded to four characters but never shortened.
    const int ms = static_cast<int>(now.tv_usec / 1000);
    String line = String::format("%s|%2.2d.%2.2d|%2.2d:%2.2d:%2.2d.%3.3d|%-4s|", level, local.tm_mon + 1, local.tm_mday,
        local.tm_hour, local.tm_min, local.tm_sec + ms / 1000, ms % 1000, name_.c_str());
    // The message is formatted on its own and appended, so its length is not tied to the prefix
    // format. A null format gives an empty message.
    HXL_String message;
    message.vformat(fmt ? fmt : "", args);
    line += message;
    line += "\n";

    MonitorLock guard(*this);
    // The stream is loaded again because it may have been cleared while the line was being
    // formatted.
    FILE* out = g_output.load();
    if (out == nullptr)
        return;
    // The monitor belongs to this one writer, while the stream is shared by all of them; the
    // stream's own lock keeps lines of different writers from mixing.
    flockfile(out);
    fwrite(line.c_str(), 1, line.length(), out);
    fflush(out);
    funlockfile(out);
}

DefLogFactory::DefLogFactory()
    : log_table_(new LogTable)
{
    configure();
}

// Drops only the pointers; the writers stay reachable through all_writers().
DefLogFactory::~DefLogFactory() { logs_.clear(); }

String DefLogFactory::read_setting(const char* key)
{
    // Loaded once, so the null test and the call use the same function even if another thread
    // swaps the source in between.
    LogSettingSource source = g_setting_source.load();
    return source != nullptr ? source(key) : environment_setting(key);
}

uint32_t DefLogFactory::read_level(const char* key, uint32_t def)
{
    // Each level includes the more severe ones: WARNING is 3, that is LOG_ERR | LOG_WARN. An empty
    // or unknown word matches no row and yields def.
    static const struct {
        const char* word;
        uint32_t mask;
    } kLevels[] = {{"ERROR", 1}, {"WARNING", 3}, {"INFO", 7}, {"DIAG", 15}, {"DEBUG", 31}};
    const String value = read_setting(key);
    for (const auto& level : kLevels) {
        if (strcasecmp(value.c_str(), level.word) == 0)
            return level.mask;
    }
    return def;
}

void DefLogFactory::configure()
{
    MonitorLock guard(*this);
    default_mask_ = read_level("DefaultLevel", 7);
    mask_table_.clear();
    std::vector<String> pieces;
    String::split(read_setting("DebugGroups").c_str(), pieces, ",");
    // Pieces are compared untrimmed, so " SIP" does not select the writer "SIP".
    for (const String& piece : pieces) {
        if (strcasecmp(piece.c_str(), "All") == 0) {
            all_ = true;
        } else {
            // A listed group logs everything unless its own setting names a level: "UI,SIP" with
            // "diag" for SIP gives SIP 15. With duplicates the first entry stays.
            mask_table_.emplace(piece.c_str(), read_level(piece.c_str(), LOG_ALL));
        }
    }
    for (Log* log : logs_)
        log->set_mask(get_mask(log->name().c_str()));
}

uint32_t DefLogFactory::get_mask(const char* name) const
{
    // "All" overrides both the group masks and the default level.
    if (all_)
        return LOG_ALL;
    const auto it = mask_table_.find(name ? name : "");
    return it != mask_table_.end() ? it->second : default_mask_;
}

Log* DefLogFactory::get_log(const char* name)
{
    const std::string key = name ? name : "";
    // Lookup and insertion share one lock, so two threads asking for the same new name get the
    // same writer.
    MonitorLock guard(*log_table_);
    const auto it = log_table_->logs.find(key);
    if (it != log_table_->logs.end())
        return it->second;
    auto* log = new DefLog(key.c_str());
    all_writers().push_back(log);
    log_table_->logs.emplace(key, log);
    log->set_mask(get_mask(key.c_str()));
    logs_.push_back(log);
    return log;
}

// The level is tested before the argument list is opened, so a disabled message costs no
// formatting. A channel without a writer drops everything.
#define KX_IDLOG_LEVEL(method)                                                                                         \
    void IDLog::method(const char* fmt, ...)                                                                           \
    {                                                                                                                  \
        if (log_ == nullptr || !log_->method##Enabled())                                                               \
            return;                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, fmt);                                                                                           \
        log_->method(fmt, args);                                                                                       \
        va_end(args);                                                                                                  \
    }

// The writer is looked up once, here; a factory installed later does not change where this channel
// writes.
IDLog::IDLog(const char* name)
    : log_(::get_log(name))
{
}

KX_IDLOG_LEVEL(Err)
KX_IDLOG_LEVEL(Warn)
KX_IDLOG_LEVEL(Info)
KX_IDLOG_LEVEL(Diag)
KX_IDLOG_LEVEL(Debg)

#undef KX_IDLOG_LEVEL

LogSettingSource set_log_setting_source(LogSettingSource source) { return g_setting_source.exchange(source); }

}  // namespace KX

KX::Log* get_log(const char* name)
{
    KX::LogFactory* factory = KX::g_factory.load();
    if (factory == nullptr) {
        std::lock_guard<std::mutex> lock(KX::g_factory_mutex);
        // Checked again under the mutex, since another thread may have created the factory between
        // the first load and the lock.
        factory = KX::g_factory.load();
        if (factory == nullptr) {
            factory = new KX::DefLogFactory;
            KX::g_factory.store(factory);
        }
    }
    return factory->get_log(name);
}

KX::LogFactory* set_log_factory(KX::LogFactory* factory)
{
    // Without the mutex, a first get_log() could overwrite the factory installed here with its own
    // default one. The previous factory is not deleted, only returned.
    std::lock_guard<std::mutex> lock(KX::g_factory_mutex);
    return KX::g_factory.exchange(factory);
}

FILE* set_log_output(FILE* stream)
{
    // The strong exchange cannot fail spuriously, so on failure expected holds the stream already
    // in force, which is returned.
    FILE* expected = nullptr;
    if (KX::g_output.compare_exchange_strong(expected, stream))
        return stream;
    return expected;
}

FILE* clear_log_output() { return KX::g_output.exchange(nullptr); }
