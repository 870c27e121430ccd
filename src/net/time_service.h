// The system's clock: wall offset and phase-lock skew over the system clock, NTP status, the phone's
// moments (power on, connected, registered), talk time and uptime texts.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "hxl/kx_string.h"
#include "net/seq_lock.h"

class Phaselock;

namespace KX {

enum NtpStatus {
    NTP_UNDEFINED = 0,
    NTP_NOT_SPECIFIED = 1,
    NTP_BAD_ADDRESS = 2,
    NTP_ERRNOSYNC = 3,
    NTP_OK = 4,
    NTP_ERROR = 5,
};

// HOST: the system clock as it stands, which the host of a PC keeps set.
enum TimeSource { TIME_SOURCE_NONE = 0, TIME_SOURCE_NTP = 1, TIME_SOURCE_USER = 2, TIME_SOURCE_HOST = 3 };

// "UNDEFINED" ... "ERROR", else "<Unknwn>".
const char* ntp_status_name(int status);

// The time service's operations; every module asks it for the time.
class TimeService {
public:
    virtual void Initialize(const char* server) = 0;
    virtual void Shutdown() = 0;
    virtual int SetTime(const timeval& tv, TimeSource source) = 0;
    virtual int GetTimeOfDay(timeval* tv) = 0;
    virtual time_t GetTime(time_t* t) = 0;
    virtual time_t ToServiceTime(time_t t) = 0;
    virtual time_t NormalizeLocalTime(time_t t) = 0;
    virtual KX::String GetUptimeText(long seconds, bool with_seconds) = 0;
    virtual bool IsTimeSet() = 0;
    virtual bool NtpFailed() = 0;
    virtual NtpStatus GetNtpStatus() = 0;
    virtual time_t MarkConnected() = 0;
    virtual time_t MarkRegistered() = 0;
    virtual time_t PowerOnTime(bool elapsed) = 0;
    virtual time_t ConnectedTime(bool elapsed) = 0;
    virtual time_t RegisteredTime(bool elapsed) = 0;
    virtual int AddTalkTime(int seconds) = 0;
    virtual int GetTalkTime() = 0;
    virtual int GetTimeOfDayNoSkew(timeval* tv) = 0;
    virtual void PllReport(bool ok, double skew, int frequency) = 0;

    // The one time service of the process.
    static TimeService* instance();

protected:
    ~TimeService() = default;
};

// The time service. It never sets the system clock: a wall offset (set by SNTP at start-up or by
// the user) and the skew the phase-locked clock measures are added to every reading. Readers on
// any thread see both offsets whole, without taking a lock.
class TimeServiceImpl : public TimeService {
public:
    TimeServiceImpl();
    virtual ~TimeServiceImpl();
    TimeServiceImpl(const TimeServiceImpl&) = delete;
    TimeServiceImpl& operator=(const TimeServiceImpl&) = delete;

    void Initialize(const char* server) override;
    void Shutdown() override;
    int SetTime(const timeval& tv, TimeSource source) override;
    int GetTimeOfDay(timeval* tv) override;
    time_t GetTime(time_t* t) override;
    time_t ToServiceTime(time_t t) override;
    time_t NormalizeLocalTime(time_t t) override;
    KX::String GetUptimeText(long seconds, bool with_seconds) override;
    bool IsTimeSet() override;
    bool NtpFailed() override;
    NtpStatus GetNtpStatus() override;
    time_t MarkConnected() override;
    time_t MarkRegistered() override;
    time_t PowerOnTime(bool elapsed) override;
    time_t ConnectedTime(bool elapsed) override;
    time_t RegisteredTime(bool elapsed) override;
    int AddTalkTime(int seconds) override;
    int GetTalkTime() override;
    int GetTimeOfDayNoSkew(timeval* tv) override;
    void PllReport(bool ok, double skew, int frequency) override;

    // Where no time server sets the clock: whether the system clock counts as set (a PC's host keeps
    // it), and the file that keeps a time the user set as its offset from the system clock (empty:
    // none), which the next start takes up again. Set before Initialize.
    void SetHostClockValid(bool valid) { host_clock_valid_ = valid; }
    void SetUserTimeFile(const std::string& path) { user_time_file_ = path; }
    TimeSource Source() const { return TimeSource(source_.load()); }

    // Reads for tests and the information screens.
    int64_t WallOffsetUs() const { return wall_us_.load(); }
    int64_t PllSkewUs() const { return skew_us_.load(); }
    int PllFrequency() const { return pll_frequency_.load(); }
    unsigned ReportCount() const { return report_count_.load(); }
    bool PhaselockRunning() const { return phaselock_ != nullptr; }

protected:
    void set_status(NtpStatus status);

private:
    // The system clock plus the offsets (skew included or not).
    int read_clock(timeval* tv, bool with_skew);
    time_t moment(time_t recorded, bool elapsed);
    void start_phaselock(const char* address_text);
    // Without a time from the server: the user's kept time, else the host's clock when it counts.
    void adopt_time_without_server();
    void keep_user_offset(int64_t offset_us, bool keep);

    std::atomic<int> status_ {NTP_UNDEFINED};
    std::atomic<int> source_ {TIME_SOURCE_NONE};
    Seq_Lock offsets_lock_;
    std::atomic<int64_t> wall_us_ {0};
    std::atomic<int64_t> skew_us_ {0};
    std::atomic<int> pll_frequency_ {0};
    std::atomic<unsigned> report_count_ {0};
    time_t power_on_time_;
    std::atomic<time_t> connected_time_ {0};
    std::atomic<time_t> registered_time_ {0};
    std::atomic<int> talk_time_ {0};
    KX::String* server_ = nullptr;
    Phaselock* phaselock_ = nullptr;
    bool host_clock_valid_ = false;
    std::string user_time_file_;
};

}  // namespace KX

// Class-wide forwarders to the process's time service.
class TimeService {
public:
    static int GetTimeOfDay(timeval& tv) { return KX::TimeService::instance()->GetTimeOfDay(&tv); }
    static time_t GetTime(time_t* t = nullptr) { return KX::TimeService::instance()->GetTime(t); }
};

// Adds an offset given as seconds and microseconds; the result has microseconds 0..999999.
timeval timeval_add(const timeval& time, const timeval& offset);
