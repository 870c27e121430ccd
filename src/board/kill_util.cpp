// The process kill utility: a signal to each thread of this program through tgkill.
#include "board/kill_util.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "runtime/errno_text.h"
#include "runtime/kx_time.h"
#include "runtime/signals.h"

// Sends a signal to the threads of this process one by one, taking their ids from the numeric
// entries of the task folder. One chosen thread can go first and gets a short time to report
// before the scan reaches the others. The name helpers read the first line of a proc status file.
const char* kill_task_folder = "/proc/self/task";

namespace {

int thread_kill(long tid, int sig) { return int(syscall(SYS_tgkill, getpid(), pid_t(tid), sig)); }

int numeric(const dirent* e) { return e->d_name[0] >= '0' && e->d_name[0] <= '9'; }

}  // namespace

HXL_String name_from_status_file(const char* path)
{
    FILE* f = fopen(path, "r");
    if (!f)
        return HXL_String();
    char line[4116];
    HXL_String name;
    // The label "Name:" and its tab take six characters, so "Name:\tabc" yields "abc"; a line with
    // nothing after them leaves the name empty.
    if (fgets(line, sizeof line, f) && strlen(line) > 6)
        name = line + 6;
    fclose(f);
    return name;
}

HXL_String name_of_pid(const char* pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/status", pid);
    return name_from_status_file(path);
}

void kill_by_name(int sig, long first)
{
    const HXL_String my_name = name_of_pid("self");
    HXL_ASSERT(!my_name.empty());
    if (first != 0) {
        // The flag is cleared before the signal goes out: a leftover true would end the wait at
        // once, and clearing it later could wipe out the new report.
        set_report_written(false);
        if (thread_kill(first, sig) == 0) {
            for (int i = 0; i < 10 && !report_written(); ++i)
                msleep(10);
        } else {
            fprintf(stderr, "kill(target=%ld, %d) failed with error %d\n", first, sig, errno);
        }
    }
    dirent** entries = nullptr;
    const int n = scandir(kill_task_folder, &entries, numeric, alphasort);
    if (n < 0) {
        fprintf(stderr, "unable to scan directory '%s' (%s)", kill_task_folder, errno_text(errno));
        return;
    }
    // A thread may end between the scan and its signal, so ESRCH is passed over silently.
    for (int i = 0; i < n; ++i) {
        // Each entry is a thread of this program, whatever name the thread was given.
        const long tid = strtol(entries[i]->d_name, nullptr, 10);
        if (tid == 0 || tid == first) {
            fprintf(stderr, "Invalid pid detected: %ld from name:'%s'\n", tid, entries[i]->d_name);
        } else if (thread_kill(tid, sig) != 0 && errno != ESRCH) {
            fprintf(stderr, "kill(%ld, %d) failed with error %d\n", tid, sig, errno);
        }
        free(entries[i]);
    }
    free(entries);
}
