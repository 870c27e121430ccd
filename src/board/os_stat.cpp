// Process and CPU statistics from the kernel's /proc counters.
#include "board/os_stat.h"

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_object_manager.h"
#include "runtime/signals.h"

namespace {

HXL_Debug_Group* trace() { return HXL_Singleton<OsStatDebugGroup>::instance(); }

}  // namespace

int ThreadTable::find_or_insert(int pid, uint32_t utime, uint32_t stime)
{
    int at = head;
    int before = -1;
    if (hint >= 0 && records[unsigned(hint)].pid < pid) {
        before = hint;
        at = records[unsigned(hint)].next;
    }
    while (at >= 0 && records[unsigned(at)].pid <= pid) {
        ThreadStat& r = records[unsigned(at)];
        if (r.pid == pid) {
            r.utime.add(utime);
            r.stime.add(stime);
            r.seen = true;
            return hint = at;
        }
        before = at;
        at = r.next;
    }
    ThreadStat r;
    r.pid = pid;
    r.utime.add(utime);
    r.stime.add(stime);
    r.next = at;
    records.push_back(r);
    const int index = int(records.size()) - 1;
    if (before >= 0)
        records[unsigned(before)].next = index;
    else
        head = index;
    return hint = index;
}

void ThreadTable::compact_from(const ThreadTable& src)
{
    records.resize(0, ThreadStat());
    head = -1;
    hint = -1;
    for (int at = src.head; at >= 0; at = src.records[unsigned(at)].next) {
        if (!src.records[unsigned(at)].seen)
            continue;
        ThreadStat copy = src.records[unsigned(at)];
        copy.seen = false;
        copy.next = int(records.size()) + 1;
        records.push_back(copy);
    }
    if (records.size() > 0) {
        records[records.size() - 1].next = -1;
        head = 0;
    }
}

OsStat::OsStat(const char* stat_path, const char* task_folder)
    : stat_path_(stat_path)
    , task_folder_(task_folder)
    , current_(&tables_[0])
    , previous_(&tables_[1])
{
    process_name_.format("(%s)", current_app_name());
    if (FILE* f = fopen("/proc/self/stat", "r")) {
        char line[1025];
        if (fgets(line, sizeof line, f)) {
            const char* open = strchr(line, '(');
            const char* close = open ? strchr(open, ')') : nullptr;
            process_name_ =
                open ? HXL_String(open, HXL_UINT32(close ? close - open + 1 : strlen(open)), 0) : HXL_String();
        }
        fclose(f);
    } else {
        trace()->print_if_enabled(HXL_DL_INFO, "Can't read file %s\n", "/proc/self/stat");
    }
    trace()->print_if_enabled(HXL_DL_INFO, "The process name %s\n", process_name_.c_str());
    read_cpu_counters();
    scan_threads();
}

bool OsStat::read_cpu_line(uint32_t v[4])
{
    FILE* f = fopen(stat_path_.c_str(), "r");
    if (!f)
        return false;
    const bool ok = fscanf(f, "cpu %u %u %u %u", &v[0], &v[1], &v[2], &v[3]) == 4;
    fclose(f);
    return ok;
}

void OsStat::read_cpu_counters()
{
    uint32_t v[4];
    if (!read_cpu_line(v))
        return;
    total_.add(v[0] + v[1] + v[2] + v[3]);
    user_jiffies_.add(v[0]);
    nice_jiffies_.add(v[1]);
    system_jiffies_.add(v[2]);
}

void OsStat::read_cpu_stat()
{
    const uint64_t total = total_.value(), user = user_jiffies_.value(), nice = nice_jiffies_.value(),
                   system = system_jiffies_.value();
    read_cpu_counters();
    if (total_.value() <= total || user_jiffies_.value() < user || nice_jiffies_.value() < nice ||
        system_jiffies_.value() < system)
        return;
    const uint64_t dt = total_.value() - total;
    user_ = int((user_jiffies_.value() - user) * 1000 / dt);
    nice_ = int((nice_jiffies_.value() - nice) * 1000 / dt);
    system_ = int((system_jiffies_.value() - system) * 1000 / dt);
    busy_ = user_ + nice_ + system_;
    idle_ = 1000 - busy_;
}

void OsStat::scan_threads()
{
    DIR* d = opendir(task_folder_.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        if (n == 0 || n >= 255 || strspn(e->d_name, "0123456789") != n)
            continue;
        sample(int(strtol(e->d_name, nullptr, 10)));
    }
    closedir(d);
}

// Every entry of the task folder is a thread of this program, whatever name it was given.
void OsStat::sample(int pid)
{
    HXL_String path;
    path.format("%s/%d/stat", task_folder_.c_str(), pid);
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        trace()->print_if_enabled(HXL_DL_INFO, "Can not open file %s\n", path.c_str());
        return;
    }
    char line[1025];
    if (!fgets(line, sizeof line, f)) {
        trace()->print_if_enabled(HXL_DL_INFO, "Can't read file %s\n", path.c_str());
        fclose(f);
        return;
    }
    fclose(f);
    // The name field may hold blanks: the fields after it start behind its closing parenthesis,
    // field 14 (utime) being the 12th after it.
    const char* p = strrchr(line, ')');
    unsigned utime = 0, stime = 0;
    if (!p || sscanf(p + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %u %u", &utime, &stime) != 2)
        return;
    trace()->print_if_enabled(HXL_DL_VERBOSE, "Found file %s for app %s\n", path.c_str(), current_app_name());
    const int i = current_->find_or_insert(pid, utime, stime);
    uint32_t v[4];
    if (read_cpu_line(v))
        current_->records[unsigned(i)].total.add(v[0] + v[1] + v[2] + v[3]);
}

void OsStat::update_app_load()
{
    previous_->compact_from(*current_);
    ThreadTable* t = current_;
    current_ = previous_;
    previous_ = t;
    scan_threads();
    uint64_t sum = 0;
    int old_at = previous_->head;
    for (int at = current_->head; at >= 0; at = current_->records[unsigned(at)].next) {
        const ThreadStat& now = current_->records[unsigned(at)];
        while (old_at >= 0 && previous_->records[unsigned(old_at)].pid < now.pid)
            old_at = previous_->records[unsigned(old_at)].next;
        if (old_at < 0 || previous_->records[unsigned(old_at)].pid != now.pid || !now.seen ||
            !previous_->records[unsigned(old_at)].seen)
            continue;
        const ThreadStat& before = previous_->records[unsigned(old_at)];
        const int64_t dt = int64_t(now.total.value() - before.total.value());
        if (dt > 0)
            sum += (now.utime.value() - before.utime.value() + now.stime.value() - before.stime.value()) * 1000000 /
                uint64_t(dt);
        trace()->print_if_enabled(HXL_DL_VERBOSE,
            "pid = %d; Jiffies: Old: user=%u, system=%u, total=%u; New: user=%u, system=%u, "
            "total=%u\n",
            now.pid, before.utime.last, before.stime.last, before.total.last, now.utime.last, now.stime.last,
            now.total.last);
    }
    app_load_ = int(sum / 1000);
}
