// One lock between the TZ variable's writers and the local-time conversions that read it.
#include "hxl/hxl_time_zone.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

std::shared_mutex& zone_lock()
{
    static auto* lock = new std::shared_mutex();  // used by log lines until the very end
    return *lock;
}

int apply_zone(const char* text)
{
    const int result = text ? ::setenv("TZ", text, 1) : ::unsetenv("TZ");
    ::tzset();
    return result;
}

}  // namespace

bool hxl_localtime(time_t t, struct tm* out)
{
    std::shared_lock<std::shared_mutex> guard(zone_lock());
    return ::localtime_r(&t, out) != nullptr;
}

time_t hxl_mktime(struct tm* local)
{
    std::shared_lock<std::shared_mutex> guard(zone_lock());
    return ::mktime(local);
}

void hxl_reserve_time_zone()
{
    std::unique_lock<std::shared_mutex> guard(zone_lock());
    if (::getenv("TZ") == nullptr)
        apply_zone(":/etc/localtime");
}

int hxl_set_time_zone(const char* text)
{
    std::unique_lock<std::shared_mutex> guard(zone_lock());
    return apply_zone(text);
}

long hxl_zone_offset(const char* text, time_t t)
{
    std::unique_lock<std::shared_mutex> guard(zone_lock());
    const char* current = ::getenv("TZ");
    const bool had = current != nullptr;
    const std::string saved = had ? current : "";
    apply_zone(text);
    struct tm local { };
    ::localtime_r(&t, &local);
    apply_zone(had ? saved.c_str() : nullptr);
    return local.tm_gmtoff;
}
