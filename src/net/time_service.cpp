// The time service: offsets over the system clock, NTP start-up sync and phase-lock reports, moments and texts.
#include "net/time_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/config_ports.h"
#include "hxl/hxl_private_files.h"
#include "hxl/hxl_exception.h"
#include "net/net_trace.h"
#include "net/ntp_packet.h"
#include "net/phaselock.h"
#include "net/sntp_client.h"
#include "net/system_clock.h"
#include "net/time_config.h"
#include "hxl/hxl_time_zone.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int64_t US = 1000000;

// Indexed directly by the status value, so the order must follow NtpStatus from 0 to 5; a new
// status needs its text at the same position.
const char* const status_names[] = {"UNDEFINED", "NOT_SPECIFIED", "BAD_ADDRESS", "ERRNOSYNC", "OK", "ERROR"};

int64_t to_us(const timeval& tv) { return int64_t(tv.tv_sec) * US + tv.tv_usec; }

timeval from_us(int64_t us)
{
    // Rounds the seconds down, not toward zero, so the microseconds left over are 0..999999 for
    // negative times too: -1500000 gives -2 s and 500000 µs, where plain division would leave
    // -500000 µs.
    int64_t seconds = us >= 0 ? us / US : -((-us + US - 1) / US);
    return timeval {time_t(seconds), suseconds_t(us - seconds * US)};
}

// Defined ahead of config_clock, which forwards to it: objects in one source file are constructed
// in order of definition and destroyed in reverse, so the service outlives its forwarder.
KX::TimeServiceImpl the_time_service;

// Gives the configuration sections the corrected time of day (call times of the call lists).
class Config_Clock : public ConfigClockPort {
public:
    Config_Clock() { config_ports::install(this); }
    int GetTimeOfDay(timeval* tv) override { return the_time_service.GetTimeOfDay(tv); }
};
Config_Clock config_clock;

}  // namespace

timeval timeval_add(const timeval& time, const timeval& offset)
{
    timeval r {time.tv_sec + offset.tv_sec, time.tv_usec + offset.tv_usec};
    if (r.tv_usec < 0) {
        // For an exact multiple of a second k is one too many: -1000000 gives k = 2 and leaves
        // 1000000 µs. The overflow step below then carries that second back, so it has to come
        // after this one.
        long k = long(-r.tv_usec) / US + 1;
        r.tv_sec -= k;
        r.tv_usec += suseconds_t(k * US);
    }
    if (r.tv_usec > 999999) {
        r.tv_sec += r.tv_usec / US;
        r.tv_usec %= US;
    }
    return r;
}

namespace KX {

const char* ntp_status_name(int status)
{
    if (status < NTP_UNDEFINED || status > NTP_ERROR)
        return "<Unknwn>";
    return status_names[status];
}

TimeService* TimeService::instance() { return &the_time_service; }

TimeServiceImpl::TimeServiceImpl()
    // The process start stands for power-on: the clock of a PC is set at boot, not at 2000-01-01.
    : power_on_time_(::time(nullptr))
{
}

TimeServiceImpl::~TimeServiceImpl() = default;

void TimeServiceImpl::set_status(NtpStatus status)
{
    // The exchange yields the previous status in the same atomic step, so only a real change is
    // traced and repeated reports of one status stay quiet.
    if (status_.exchange(status) != status)
        TIME_TRACE(HXL_DL_INFO, "NTP status: %s\n", ntp_status_name(status));
}

void TimeServiceImpl::Initialize(const char* server)
{
    // The status doubles as the "initialized" flag: each path below leaves a value other than
    // NTP_UNDEFINED, and only Shutdown() puts that value back.
    if (status_.load() != NTP_UNDEFINED) {
        TIME_TRACE(HXL_DL_ERROR, "TimeService: already initialized\n");
        return;
    }
    const char* name = server ? server : "";
    TIME_TRACE(HXL_DL_INFO, "Initializing TimeService (%s)...\n", name);
    server_ = new KX::String(name);
    // Loaded before start_phaselock(), which hands this value to the loop as its starting
    // frequency.
    pll_frequency_.store(pll_load_frequency());
    if (!*name) {
        set_status(NTP_NOT_SPECIFIED);
        adopt_time_without_server();
        return;
    }
    uint32_t address = 0;
    // Without a usable address no phase lock is started, so nothing retries the lookup; the
    // service runs on the kept or host time until SetTime() or a new Shutdown() and Initialize().
    if (ntp_lookup_ipv4(name, &address) != 0) {
        set_status(NTP_BAD_ADDRESS);
        adopt_time_without_server();
        return;
    }
    KX::String text = KX::String::format("%pa", address);
    TIME_TRACE(HXL_DL_INFO, "Trying to sync to NTP server at %s\n", text.c_str());
    timeval now;
    bool synced = false;
    try {
        synced = sntp_get_time(address, &now);
    } catch (const HXL_Exception& e) {
        // A socket that cannot be bound is a failed sync; the phase lock still tries later.
        TIME_TRACE(HXL_DL_WARNING, "SNTP: %s\n", e.what());
    }
    if (synced) {
        SetTime(now, TIME_SOURCE_NTP);
        set_status(NTP_OK);
    } else {
        // Must be set before the phase lock starts: PllReport() looks for this status to recognise
        // the first good answer after a failed sync and moves that skew into the wall offset.
        set_status(NTP_ERRNOSYNC);
        adopt_time_without_server();
    }
    start_phaselock(text.c_str());
}

void TimeServiceImpl::adopt_time_without_server()
{
    // A time that is already set wins. Shutdown() leaves the source and the offsets alone, so a
    // second Initialize() also stops here if the first run had a time.
    if (source_.load() != TIME_SOURCE_NONE)
        return;
    if (!user_time_file_.empty()) {
        const int fd = hxl_open_own_file(user_time_file_.c_str());
        if (fd >= 0) {
            char text[32] = {};
            // One byte less than the buffer is read, so the zero-filled last byte ends the text
            // for strtoll.
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            char* end = nullptr;
            errno = 0;
            const long long offset = n > 0 ? std::strtoll(text, &end, 10) : 0;
            // Within a century of the system clock, and nothing but the number and its line end.
            if (n > 0 && errno == 0 && end != text && (*end == '\n' || *end == '\0') &&
                std::llabs(offset) < 100LL * 366 * 86400 * US) {
                // Reached only with a whole, plausible number: "12x" stops at the x, "abc" leaves
                // end at the start, and 99999999999999999999 sets errno. The limit of 3162240000 s
                // is itself excluded, in both directions.
                Seq_Write_Guard guard(offsets_lock_);
                wall_us_.store(offset, relaxed);
                source_.store(TIME_SOURCE_USER);
                TIME_TRACE(HXL_DL_INFO, "Time set from USER (kept)\n");
                return;
            }
            TIME_TRACE(
                HXL_DL_WARNING, "The kept user time in %s is not a time offset: ignored\n", user_time_file_.c_str());
        }
    }
    if (host_clock_valid_) {
        Seq_Write_Guard guard(offsets_lock_);
        wall_us_.store(0, relaxed);
        source_.store(TIME_SOURCE_HOST);
        TIME_TRACE(HXL_DL_INFO, "Time taken from the host's clock\n");
    }
}

void TimeServiceImpl::keep_user_offset(int64_t offset_us, bool keep)
{
    if (user_time_file_.empty())
        return;
    if (!keep) {
        ::unlink(user_time_file_.c_str());
        return;
    }
    // The decimal microseconds and line end that adopt_time_without_server() parses; at most 21
    // characters, which fits its 31-byte read.
    const std::string text = std::to_string(offset_us) + "\n";
    const char* step = nullptr;
    if (int error = hxl_replace_file(
            user_time_file_.c_str(), (user_time_file_ + ".new").c_str(), text.data(), uint32_t(text.size()), &step))
        TIME_TRACE(HXL_DL_ERROR, "The user time cannot be kept in %s: %s failed (%d)\n", user_time_file_.c_str(),
            step ? step : "?", error);
}

void TimeServiceImpl::start_phaselock(const char* address_text)
{
    TIME_TRACE(HXL_DL_INFO, "Starting Phaselock loop...\n");
    try {
        phaselock_ = new Phaselock(this);
        phaselock_->start(address_text, PLL_MODE_STEER, 600, pll_frequency_.load());
    } catch (const HXL_Exception& e) {
        TIME_TRACE(HXL_DL_ERROR, "PLL Exception: %s\n", e.what());
        // If the constructor threw, the pointer is still null and the delete does nothing; if
        // start() threw, this frees the object. Clearing the pointer keeps Shutdown() from
        // stopping it again.
        delete phaselock_;
        phaselock_ = nullptr;
        set_status(NTP_ERROR);
    }
}

void TimeServiceImpl::Shutdown()
{
    if (status_.load() == NTP_UNDEFINED) {
        TIME_TRACE(HXL_DL_ERROR, "TimeService: not initialized\n");
        return;
    }
    if (phaselock_) {
        TIME_TRACE(HXL_DL_INFO, "Stopping Phaselock loop...\n");
        phaselock_->stop();
        delete phaselock_;
        phaselock_ = nullptr;
        // PllReport() saves only every tenth frequency, so this keeps what up to nine later
        // reports learned. It runs only if a phase lock existed.
        pll_store_frequency(pll_frequency_.load());
    }
    delete server_;
    server_ = nullptr;
    set_status(NTP_UNDEFINED);
}

int TimeServiceImpl::SetTime(const timeval& tv, TimeSource source)
{
    timeval system;
    // A failed clock read returns before anything is changed: offset, source and kept file stay as
    // they were.
    if (int result = SystemClock::instance()->gettimeofday(&system))
        return result;
    const int64_t offset = to_us(tv) - to_us(system);
    {
        // The braces end the guard before the trace and the file work in keep_user_offset(), so
        // readers do not have to retry for as long as those take.
        Seq_Write_Guard guard(offsets_lock_);
        wall_us_.store(offset, relaxed);
    }
    source_.store(source);
    TIME_TRACE(HXL_DL_INFO, "Time set from %s\n",
        source == TIME_SOURCE_NTP        ? "NTP"
            : source == TIME_SOURCE_USER ? "USER"
                                         : "HOST");
    // A time the user set holds over restarts until a time server sets the clock.
    if (source == TIME_SOURCE_USER || source == TIME_SOURCE_NTP)
        keep_user_offset(offset, source == TIME_SOURCE_USER);
    return 0;
}

int TimeServiceImpl::read_clock(timeval* tv, bool with_skew)
{
    if (!tv)
        return -1;
    timeval system;
    if (int result = SystemClock::instance()->gettimeofday(&system))
        return result;
    int64_t offset;
    // Repeats until both offsets come from the same update. Otherwise a read during the fold in
    // PllReport() could count the skew twice or miss it.
    for (;;) {
        unsigned s = offsets_lock_.read_begin();
        offset = wall_us_.load(relaxed) + (with_skew ? skew_us_.load(relaxed) : 0);
        if (!offsets_lock_.read_retry(s))
            break;
    }
    *tv = from_us(to_us(system) + offset);
    return 0;
}

int TimeServiceImpl::GetTimeOfDay(timeval* tv) { return read_clock(tv, true); }

int TimeServiceImpl::GetTimeOfDayNoSkew(timeval* tv) { return read_clock(tv, false); }

time_t TimeServiceImpl::GetTime(time_t* t)
{
    timeval tv {};
    GetTimeOfDay(&tv);
    if (t)
        *t = tv.tv_sec;
    return tv.tv_sec;
}

time_t TimeServiceImpl::ToServiceTime(time_t t)
{
    int64_t offset;
    for (;;) {
        unsigned s = offsets_lock_.read_begin();
        offset = wall_us_.load(relaxed) + skew_us_.load(relaxed);
        if (!offsets_lock_.read_retry(s))
            break;
    }
    return from_us(int64_t(t) * US + offset).tv_sec;
}

time_t TimeServiceImpl::NormalizeLocalTime(time_t t)
{
    struct tm local;
    hxl_localtime(t, &local);
    return hxl_mktime(&local);
}

KX::String TimeServiceImpl::GetUptimeText(long s, bool with_seconds)
{
    // Each unit is taken from the remainder of the next larger one: 90061 s gives 1 day, 3661 s
    // left for 1 hour, then 1 minute and 1 second.
    int days = int(s / 86400);
    int hours = int((s % 86400) / 3600);
    int minutes = int((s % 3600) / 60);
    if (with_seconds)
        return KX::String::format("%d d %02d h %02d m %02d s", days, hours, minutes, int(s % 60));
    return KX::String::format("%d d %02d h %02d m", days, hours, minutes);
}

bool TimeServiceImpl::IsTimeSet() { return source_.load() != TIME_SOURCE_NONE; }

bool TimeServiceImpl::NtpFailed()
{
    int s = status_.load();
    // NTP_ERROR does not count as failed here: PllReport() sets it when a server that had answered
    // goes silent, and the offsets measured until then stay in use.
    return s == NTP_NOT_SPECIFIED || s == NTP_BAD_ADDRESS || s == NTP_ERRNOSYNC;
}

NtpStatus TimeServiceImpl::GetNtpStatus() { return NtpStatus(status_.load()); }

time_t TimeServiceImpl::MarkConnected()
{
    // Records the raw system time, not service time. ToServiceTime() adds the offsets when the
    // moment is asked for, so a connection made before the first sync is still shown in corrected
    // time afterwards.
    time_t now = ::time(nullptr);
    connected_time_.store(now);
    return now;
}

time_t TimeServiceImpl::MarkRegistered()
{
    time_t now = ::time(nullptr);
    registered_time_.store(now);
    return now;
}

time_t TimeServiceImpl::moment(time_t recorded, bool elapsed)
{
    return elapsed ? GetTime(nullptr) - recorded : ToServiceTime(recorded);
}

time_t TimeServiceImpl::PowerOnTime(bool elapsed) { return moment(power_on_time_, elapsed); }

time_t TimeServiceImpl::ConnectedTime(bool elapsed) { return moment(connected_time_.load(), elapsed); }

time_t TimeServiceImpl::RegisteredTime(bool elapsed) { return moment(registered_time_.load(), elapsed); }

// fetch_add returns the total before the addition, so the seconds are added once more for the
// result: 30 and then 45 return 30 and 75.
int TimeServiceImpl::AddTalkTime(int seconds) { return talk_time_.fetch_add(seconds) + seconds; }

int TimeServiceImpl::GetTalkTime() { return talk_time_.load(); }

void TimeServiceImpl::PllReport(bool ok, double skew, int frequency)
{
    if (!ok) {
        // Only NTP_OK turns into NTP_ERROR. NTP_ERRNOSYNC has to survive failed reports, or the
        // first good one would no longer be folded into the wall offset.
        if (status_.load() == NTP_OK) {
            TIME_TRACE(HXL_DL_WARNING, "PLL says: NTP server not responding\n");
            set_status(NTP_ERROR);
        }
        return;
    }
    // Seconds and microseconds each truncated toward zero, both with the skew's sign.
    const long seconds = long(skew / 1000000.0);
    // A skew of -1500000.5 splits into -1 s and -500000 µs, which add up to -1500000; the fraction
    // of a microsecond is dropped.
    const long micros = long(skew - double(seconds) * 1000000.0);
    const int64_t skew_us = int64_t(seconds) * US + micros;
    if (status_.load() == NTP_ERRNOSYNC) {
        TIME_TRACE(HXL_DL_WARNING, "PLL says: NTP is up -- adjusting wall time\n");
        {
            Seq_Write_Guard guard(offsets_lock_);
            // The skew moves into the wall offset and is cleared under one guard, so the sum
            // readers see does not count it twice: with both offsets at 0, a report of 2500000
            // leaves wall 2500000 and skew 0.
            wall_us_.store(wall_us_.load(relaxed) + skew_us, relaxed);
            skew_us_.store(0, relaxed);
        }
        // The server's time replaces one the user kept.
        if (source_.exchange(TIME_SOURCE_NTP) == TIME_SOURCE_USER)
            keep_user_offset(0, false);
    } else {
        TIME_TRACE(HXL_DL_VERBOSE, "PLL_REPORT: skew=%d:%06d freq=%d\n", int(seconds), int(micros), frequency);
        Seq_Write_Guard guard(offsets_lock_);
        skew_us_.store(skew_us, relaxed);
    }
    pll_frequency_.store(frequency);
    if (report_count_.fetch_add(1) % 10 == 9)
        pll_store_frequency(frequency);
    // Comes after the test for NTP_ERRNOSYNC above, which needs the old status. From here on
    // reports replace the skew and no longer touch the wall offset; it also ends an NTP_ERROR.
    if (status_.load() != NTP_OK)
        set_status(NTP_OK);
}

}  // namespace KX
