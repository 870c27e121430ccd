// The profiler: runs, analysis into statistics, listings, histogram and its debug command.
#include "board/profiler.h"

#include <sys/time.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec));
}

// Milliseconds with three decimals from microseconds.
const char* time_text(char* out, size_t size, unsigned long v)
{
    if (v < 1000)
        snprintf(out, size, "0.%03lu", v);
    else
        snprintf(out, size, "%lu.%03lu", v / 1000, v % 1000);
    return out;
}

const char* location_text(char* out, size_t size, const char* file, int line)
{
    const char* slash = file ? strrchr(file, '/') : nullptr;
    snprintf(out, size, "%16.16s,%-5d", slash ? slash + 1 : file ? file : "", line);
    return out;
}

}  // namespace

uint32_t (*Profile::tick)() = &monotonic_ns;
bool Profile::running_ = false;
int Profile::recorded_ = 0;
int Profile::capacity_ = 0;
ProfilePoint* Profile::write_ = nullptr;
uint32_t Profile::last_end_ = 0;

// A monotonic nanosecond clock needs no calibration: 1000 ticks per microsecond.
Profile::Profile()
    : Profile(1000)
{
}

Profile::Profile(unsigned ticks_per_us)
    : points_(new ProfilePoint[MAX_POINTS]())
    , statistics_(new ProfileStatistic[MAX_STATISTICS]())
    , statistic_count_(0)
    , point_count_(0)
    , start_seconds_(0)
    , start_microseconds_(0)
    , level_(0)
    , ticks_per_us_(ticks_per_us)
{
    running_ = false;
    recorded_ = 0;
    capacity_ = 0;
    write_ = points_;
}

Profile::~Profile()
{
    running_ = false;
    capacity_ = 0;
    delete[] points_;
    delete[] statistics_;
}

void Profile::Start(const char*, int)
{
    if (running_) {
        printf("Profile Already running\n");
        return;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    start_seconds_ = now.tv_sec;
    start_microseconds_ = now.tv_usec;
    recorded_ = 0;
    capacity_ = MAX_POINTS;
    write_ = points_;
    last_end_ = tick();
    running_ = true;
}

void Profile::Stop()
{
    if (!running_) {
        printf("Profile not running\n");
        return;
    }
    running_ = false;
    point_count_ = recorded_;
}

uint32_t Profile::interval(const ProfilePoint& p) const
{
    if (ticks_per_us_ == 0)
        return 0;
    return (p.tick - p.previous_end + ticks_per_us_ / 2) / ticks_per_us_;
}

void Profile::analyse()
{
    statistic_count_ = 0;
    int previous = 0;
    for (int i = 1; i < point_count_; ++i) {
        ProfilePoint& p = points_[i];
        if (p.level < level_)
            continue;
        const ProfilePoint& from = points_[previous];
        int id = -1;
        for (int s = 0; s < statistic_count_; ++s) {
            const ProfileStatistic& st = statistics_[s];
            if (st.from_file == from.file && st.from_line == from.line && st.to_file == p.file &&
                st.to_line == p.line) {
                id = s;
                break;
            }
        }
        if (id < 0 && statistic_count_ < MAX_STATISTICS - 1) {
            id = statistic_count_++;
            statistics_[id] = ProfileStatistic {from.file, from.line, p.file, p.line, 0, ~0u, 0, 0};
        } else if (id < 0) {
            id = MAX_STATISTICS - 1;
        }
        p.statistic = id;
        p.value = interval(p);
        previous = i;
    }
    for (int i = 1; i < point_count_; ++i) {
        const ProfilePoint& p = points_[i];
        if (p.level < level_)
            continue;
        ProfileStatistic& st = statistics_[p.statistic];
        if (p.value < st.minimum)
            st.minimum = p.value;
        if (p.value > st.maximum)
            st.maximum = p.value;
        st.sum += p.value;
        ++st.count;
    }
}

void Profile::PrintTo(FILE* out, unsigned flags)
{
    analyse();
    char t1[32], t2[32], l1[40], l2[40];
    const unsigned long last = point_count_ > 0 ? points_[point_count_ - 1].value : 0;
    if (flags & 2) {
        fprintf(out, "======== Profile Print Start at %ld:%ld,  %d points =========\n", start_seconds_,
            start_microseconds_ / 1000, point_count_);
        if (point_count_ != 0) {
            for (int i = 1; i < point_count_; ++i) {
                const ProfilePoint& p = points_[i];
                if (p.level < level_)
                    continue;
                fprintf(out, "%-5d %2d", i, p.level);
                fprintf(out, "%10s ", time_text(t1, sizeof t1, p.value));
                fprintf(out, "%10s ", time_text(t1, sizeof t1, p.value));
                fprintf(out, "%s ", location_text(l1, sizeof l1, p.file, p.line));
                if (p.label)
                    fprintf(out, "%-16.16s", p.label);
                fprintf(out, "\n");
            }
            fprintf(out, "======== Profile Print End; Total = %s, %d points =========\n",
                time_text(t1, sizeof t1, last), point_count_);
        }
    }
    if (flags & 1) {
        for (int s = 0; s < statistic_count_; ++s) {
            const ProfileStatistic& st = statistics_[s];
            fprintf(out, "%-3d %-5ld %8s ", s, long(st.count), time_text(t2, sizeof t2, st.sum));
            fprintf(out, "%s %s ", location_text(l1, sizeof l1, st.from_file, st.from_line),
                location_text(l2, sizeof l2, st.to_file, st.to_line));
            fprintf(out, "%6ld %6ld %6ld", long(st.minimum), long(st.maximum), st.count ? long(st.sum / st.count) : 0L);
            fprintf(out, "\n");
        }
        fprintf(out, "======== Statistics, Total = %s =========\n", time_text(t1, sizeof t1, last));
    }
    fflush(out);
}

void Profile::Print() { PrintTo(stdout, 65535); }

void Profile::PrintFile(const char* path, unsigned flags)
{
    FILE* f = fopen(path, "wt");
    if (!f) {
        printf("Profile: CAN NOT open file %s\n", path);
        return;
    }
    PrintTo(f, flags);
    fclose(f);
}

void Profile::Histogram(int id)
{
    if (id < 0 || id >= statistic_count_) {
        printf("Invalid statistics Id %d, Total is %d\n", id, statistic_count_);
        return;
    }
    const uint32_t maximum = statistics_[id].maximum;
    // One bucket per microsecond, at most ten seconds' worth.
    constexpr uint32_t LIMIT = 10000000;
    const uint32_t buckets = maximum < LIMIT ? maximum + 1 : LIMIT;
    std::vector<unsigned long> counts(buckets, 0);
    for (int i = 1; i < point_count_; ++i) {
        const ProfilePoint& p = points_[i];
        if (p.level < level_ || p.statistic != id)
            continue;
        if (p.value >= buckets)
            printf("Point %d out of range (%ld >%ld)\n", i, long(p.value), long(buckets - 1));
        else
            ++counts[p.value];
    }
    for (uint32_t b = 0; b < buckets; ++b)
        if (counts[b])
            printf("%5d %8ld\n", int(b), long(counts[b]));
    fflush(stdout);
}

void Profile::FormatPoint(FILE* out, int index, const ProfilePoint& point)
{
    char level[16], location[40];
    snprintf(level, sizeof level, "%d", point.level);
    fprintf(out, "%-3d %-10s %-22.22s %s\n", index, level,
        location_text(location, sizeof location, point.file, point.line), point.label ? point.label : "");
}

int Profile::Command(int argc, char* argv[], KX::Command_Output& shell)
{
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "start") == 0) {
        Start(__FILE__, __LINE__);
    } else if (strcmp(what, "stop") == 0) {
        Stop();
    } else if (strcmp(what, "print") == 0) {
        PrintTo(stdout, argc > 2 && strcmp(argv[2], "all") == 0 ? 65535 : 1);
    } else if (strcmp(what, "save") == 0 && argc > 2) {
        PrintFile(argv[2], argc > 3 && strcmp(argv[3], "all") == 0 ? 65535 : 1);
    } else if (strcmp(what, "hist") == 0 && argc > 2) {
        Histogram(atoi(argv[2]));
    } else {
        shell.printf("usage: %s start|stop|print [all]|save <file> [all]|hist <id>\n", argc > 0 ? argv[0] : "pit");
        return -1;
    }
    return 0;
}
