// CPU shares from the kernel's jiffy counters and the CPU load of this program's own threads.
#pragma once

#include <cstdint>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_value_vector.h"

// Trace channel "os_stat": enabled, level WARNING, flags 0x23.
class OsStatDebugGroup : public HXL_Debug_Group {
public:
    OsStatDebugGroup()
        : HXL_Debug_Group("os_stat", true, HXL_DL_WARNING, 0x23)
    {
    }
};

// A 64-bit counter fed with 32-bit samples: a sample below the last one counts a wrap.
struct JiffyCounter {
    uint32_t wraps = 0;
    uint32_t last = 0;
    void add(uint32_t v)
    {
        if (v < last)
            ++wraps;
        last = v;
    }
    uint64_t value() const { return uint64_t(wraps) << 32 | last; }
};

// One thread of the program: its user and kernel jiffies and the system total read beside them.
struct ThreadStat {
    int pid = 0;
    JiffyCounter utime;
    JiffyCounter stime;
    JiffyCounter total;
    int next = -1;
    bool seen = true;
};

// Thread records linked in ascending pid order; hint is the record found or inserted last.
struct ThreadTable {
    HXL_Value_Vector<ThreadStat> records;
    int head = -1;
    int hint = -1;
    int find_or_insert(int pid, uint32_t utime, uint32_t stime);
    // Makes this table the seen records of src, in pid order, with seen cleared.
    void compact_from(const ThreadTable& src);
};

// CPU shares (permille) over the interval between two readings of the "cpu" line, and the share of
// this program's threads (from its task folder) between two scans.
class OsStat {
public:
    // The kernel's files: the CPU counters and the folder that lists this program's threads.
    explicit OsStat(const char* stat_path = "/proc/stat", const char* task_folder = "/proc/self/task");
    void read_cpu_stat();
    unsigned user_permille() const { return unsigned(user_); }
    unsigned nice_permille() const { return unsigned(nice_); }
    unsigned system_permille() const { return unsigned(system_); }
    unsigned idle_permille() const { return unsigned(idle_); }
    void update_app_load();
    int app_load() const { return app_load_; }
    // This program's name as its stat line shows it, with the parentheses.
    const HXL_String& process_name() const { return process_name_; }

private:
    bool read_cpu_line(uint32_t v[4]);
    void read_cpu_counters();
    void scan_threads();
    void sample(int pid);

    HXL_String stat_path_;
    HXL_String task_folder_;
    HXL_String process_name_;
    JiffyCounter total_, user_jiffies_, nice_jiffies_, system_jiffies_;
    ThreadTable tables_[2];
    ThreadTable* current_;
    ThreadTable* previous_;
    int user_ = 0, nice_ = 0, system_ = 0, idle_ = 0, busy_ = 0;
    int app_load_ = 0;
};
