// Process-wide recursive mutex attribute and the constructors of the lock wrappers.
#include "hxl/hxl_sync_objects.h"

pthread_mutexattr_t __hxl_mutex_attr;
bool __init_hxl_sync_objects_called = false;

void hxl_init_sync_objects()
{
    HXL_ASSERT(!::pthread_mutexattr_init(&__hxl_mutex_attr));
    HXL_ASSERT(!::pthread_mutexattr_settype(&__hxl_mutex_attr, PTHREAD_MUTEX_RECURSIVE));
    __init_hxl_sync_objects_called = true;
}

void hxl_fini_sync_objects()
{
    HXL_ASSERT(__init_hxl_sync_objects_called);
    HXL_ASSERT(!::pthread_mutexattr_destroy(&__hxl_mutex_attr));
}

HXL_Mutex::HXL_Mutex()
{
    HXL_ASSERT(__init_hxl_sync_objects_called);
    HXL_ASSERT(!::pthread_mutex_init(&mutex_, &__hxl_mutex_attr));
}

HXL_Condition::HXL_Condition()
{
    HXL_ASSERT(__init_hxl_sync_objects_called);
    // Deadlines are measured on the monotonic clock, so changes of the time of day do not move them.
    pthread_condattr_t attr;
    HXL_ASSERT(!::pthread_condattr_init(&attr));
    HXL_ASSERT(!::pthread_condattr_setclock(&attr, CLOCK_MONOTONIC));
    HXL_ASSERT(!::pthread_cond_init(&cond_, &attr));
    HXL_ASSERT(!::pthread_condattr_destroy(&attr));
    HXL_ASSERT(!::pthread_mutex_init(&mutex_, &__hxl_mutex_attr));
}
