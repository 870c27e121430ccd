// Registry of the running HXL threads, owner of the per-thread record and of the adaptors' list lock.
#pragma once

#include <pthread.h>

#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_tss.h"
#include "hxl/hxl_types.h"

class HXL_Thread;

// The library's per-thread record: the HXL_Thread running on the thread, if any.
struct hxl_tss_data {
    HXL_Thread* thread = nullptr;
};

// One instance in static storage from the object manager's start to its stop; counts HXL threads.
class HXL_Thread_Manager {
public:
    static void start();
    static void stop();
    static HXL_Thread_Manager* instance();

    void register_thread(HXL_Thread* p);
    void unregister_thread(HXL_Thread* p);
    HXL_Mutex& mutex() { return mutex_; }
    // Number of HXL threads registered now.
    HXL_INT32 thread_count() const;

private:
    HXL_Thread_Manager();
    ~HXL_Thread_Manager();
    HXL_Thread_Manager(const HXL_Thread_Manager&) = delete;
    HXL_Thread_Manager& operator=(const HXL_Thread_Manager&) = delete;

    HXL_TSS_Adaptor<hxl_tss_data>* tss();

    HXL_Mutex mutex_;
    alignas(HXL_TSS_Adaptor<hxl_tss_data>) unsigned char tss_storage_[sizeof(HXL_TSS_Adaptor<hxl_tss_data>)];
    pthread_t main_tid_;
    HXL_INT32 thread_count_;

    static HXL_Thread_Manager* instance_;
};
