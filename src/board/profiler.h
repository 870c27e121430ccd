// The profiler: cheap recording points while a run is active, pairing and statistics when printed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/debug_command.h"

// One recorded point: location, tick, the tick after the previous point, level, and the analysis'
// statistic id and interval in microseconds.
struct ProfilePoint {
    const char* label;
    const char* file;
    int line;
    uint32_t tick;
    uint32_t previous_end;
    int level;
    int statistic;
    uint32_t value;
};

// The intervals between one pair of locations.
struct ProfileStatistic {
    const char* from_file;
    int from_line;
    const char* to_file;
    int to_line;
    uint32_t count;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t sum;
};

// Holds the point and statistics tables (allocated once, with the object); reached through
// HXL_Singleton<Profile>::instance(). The tick is the monotonic clock in nanoseconds (32 bits).
class Profile {
public:
    static constexpr int MAX_POINTS = 100000;
    static constexpr int MAX_STATISTICS = 1000;

    Profile();
    // A profiler on another tick rate (ticks per microsecond), for a replaced tick source.
    explicit Profile(unsigned ticks_per_us);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    void Start(const char* file, int line);
    void Stop();
    void Print();
    void PrintTo(FILE* out, unsigned flags);
    void PrintFile(const char* path, unsigned flags);
    void Histogram(int id);
    void SetLevel(int level) { level_ = level; }
    // "start", "stop", "print [all]", "save <file> [all]", "hist <id>"; anything else prints the help.
    int Command(int argc, char* argv[], KX::Command_Output& shell);
    // One point as a line "%-3d %-10s %-22.22s %s\n" (index, level, location, label).
    static void FormatPoint(FILE* out, int index, const ProfilePoint& point);

    // Records a point of the current run: no allocation, no lock.
    static void Record(const char* file, int line, const char* label = nullptr)
    {
        const uint32_t t = tick();
        if (running_ && recorded_ < capacity_) {
            ProfilePoint* p = write_++;
            *p = ProfilePoint {label, file, line, t, last_end_, 0, 0, 0};
            ++recorded_;
            last_end_ = tick();
        }
    }
    // The tick source.
    static uint32_t (*tick)();

    int point_count() const { return point_count_; }
    int statistic_count() const { return statistic_count_; }
    const ProfilePoint& point(int i) const { return points_[i]; }
    const ProfileStatistic& statistic(int i) const { return statistics_[i]; }

private:
    void analyse();
    uint32_t interval(const ProfilePoint& p) const;

    ProfilePoint* points_;
    ProfileStatistic* statistics_;
    int statistic_count_;
    int point_count_;
    long start_seconds_;
    long start_microseconds_;
    int level_;
    unsigned ticks_per_us_;

    static bool running_;
    static int recorded_;
    static int capacity_;
    static ProfilePoint* write_;
    static uint32_t last_end_;
};

// A profiling point at this place of the source.
#define KX_PROFILE_POINT() Profile::Record(__FILE__, __LINE__)
