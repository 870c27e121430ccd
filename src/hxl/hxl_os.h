// Operating-system functions of the support library: threads, thread-specific keys, clock, executable path.
#pragma once

#include <pthread.h>
#include <time.h>

#include "hxl/hxl_string.h"

namespace HXL_OS {

pthread_t current_thread_id();
// Name of the calling thread as the debug prefix shows it; always empty.
const char* current_thread_name();

// A new key without a destructor function, or -1.
int create_tss_key();
void* get_tss_value(int key);
bool set_tss_value(int key, void* value);
bool destroy_tss_key(int key);

// The monotonic clock as seconds and nanoseconds: the deadline base of HXL_Condition::timed_wait.
timespec current_time();
// The same clock in milliseconds, truncated to 32 bits (it wraps; use differences).
unsigned current_time_ms();
// current_time plus ms milliseconds, nanoseconds carried into the seconds.
timespec deadline_after_ms(unsigned ms);

// Hands the calling thread's cache of freed small blocks back to the heap. The C library keeps up to seven
// freed blocks of each small size per thread for its next allocations; malloc_trim does not reach them, so
// after a burst they hold the pages around them wherever they lie. A thread calls this when it goes quiet
// after work; its next allocations fill the cache again. Then it does release_heap_end.
void release_thread_cache();
// Hands the free end of the calling thread's heap back to the system. After a burst the C library keeps up
// to 128 kB of a thread's free end in memory, and malloc_trim gives back the main heap's end only.
void release_heap_end();

// Path of the running executable from /proc/self/exe; empty when it cannot be read.
HXL_String exe_path();
// Directory part of a path followed by "/" ("./" for a bare name, "//" for a file in the root).
HXL_String dir_name(const char* path);

}  // namespace HXL_OS
