// Signals every thread of this program, for example to make each print its stack trace (SIGUSR1).
#pragma once

#include "hxl/hxl_string.h"

// Sends sig to the thread first (when not 0, and only when it is a thread of this program), waits
// up to 100 ms for its report, then to every other thread of this program, the caller included.
// Only this program's own threads are ever signalled (tgkill).
void kill_by_name(int sig, long first);
// The name of "/proc/<pid>/status" ("self" for this program), up to and including its line end.
HXL_String name_of_pid(const char* pid);
// The name read from a status file: its first line from the seventh character on; empty when the
// file cannot be read.
HXL_String name_from_status_file(const char* path);
// The folder whose numeric entries are the threads signalled.
extern const char* kill_task_folder;
