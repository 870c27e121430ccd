// Atomic word operations and checked wrappers over the POSIX mutex, condition and read-write lock.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <type_traits>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_types.h"

// Reads a word (an integer or a pointer) that other threads store with hxl_atomic_store.
template <class T> inline T hxl_atomic_load(T* p)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return std::atomic_ref<T>(*p).load();
}

// Stores a word with a full barrier, so that everything written before is seen before it.
template <class T> inline void hxl_atomic_store(T* p, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::atomic_ref<T>(*p).store(value);
}

// Adds 1 to a 4-byte aligned word and returns the new value.
inline HXL_INT32 hxl_atomic_increment(HXL_INT32* p)
{
    hxl_assert_aligned(p);
    return std::atomic_ref<HXL_INT32>(*p).fetch_add(1) + 1;
}

// Subtracts 1 from a 4-byte aligned word and returns the new value.
inline HXL_INT32 hxl_atomic_decrement(HXL_INT32* p)
{
    hxl_assert_aligned(p);
    return std::atomic_ref<HXL_INT32>(*p).fetch_sub(1) - 1;
}

// Prepares the process-wide recursive mutex attribute; before it no HXL_Mutex can be made.
void hxl_init_sync_objects();
// Destroys the attribute.
void hxl_fini_sync_objects();

// Recursive mutex; every call is asserted.
class HXL_Mutex {
public:
    HXL_Mutex();
    ~HXL_Mutex() { HXL_ASSERT(!::pthread_mutex_destroy(&mutex_)); }
    HXL_Mutex(const HXL_Mutex&) = delete;
    HXL_Mutex& operator=(const HXL_Mutex&) = delete;

    void lock() { HXL_ASSERT(!::pthread_mutex_lock(&mutex_)); }
    void unlock() { HXL_ASSERT(!::pthread_mutex_unlock(&mutex_)); }

private:
    pthread_mutex_t mutex_;
};

// Condition variable with the recursive mutex it waits with; deadlines are on CLOCK_MONOTONIC.
class HXL_Condition {
public:
    HXL_Condition();
    ~HXL_Condition()
    {
        HXL_ASSERT(!::pthread_mutex_destroy(&mutex_));
        HXL_ASSERT(!::pthread_cond_destroy(&cond_));
    }
    HXL_Condition(const HXL_Condition&) = delete;
    HXL_Condition& operator=(const HXL_Condition&) = delete;

    void lock() { HXL_ASSERT(!::pthread_mutex_lock(&mutex_)); }
    void unlock() { HXL_ASSERT(!::pthread_mutex_unlock(&mutex_)); }

    // The caller holds the mutex exactly once.
    void wait() { HXL_ASSERT(!::pthread_cond_wait(&cond_, &mutex_)); }
    // Waits until the absolute CLOCK_MONOTONIC deadline; returns 0, ETIMEDOUT or EINTR, unchecked.
    int timed_wait(const timespec& deadline) { return ::pthread_cond_timedwait(&cond_, &mutex_, &deadline); }
    void signal() { HXL_ASSERT(!::pthread_cond_signal(&cond_)); }
    void broadcast() { HXL_ASSERT(!::pthread_cond_broadcast(&cond_)); }

private:
    pthread_cond_t cond_;
    pthread_mutex_t mutex_;
};

// Read-write lock with the platform's default attributes (not recursive for writers).
class HXL_RW_Lock {
public:
    HXL_RW_Lock() { HXL_ASSERT(!::pthread_rwlock_init(&rwlock_, 0)); }
    ~HXL_RW_Lock() { HXL_ASSERT(!::pthread_rwlock_destroy(&rwlock_)); }
    HXL_RW_Lock(const HXL_RW_Lock&) = delete;
    HXL_RW_Lock& operator=(const HXL_RW_Lock&) = delete;

    void unlock() { HXL_ASSERT(!::pthread_rwlock_unlock(&rwlock_)); }
    void rdlock() { HXL_ASSERT(!::pthread_rwlock_rdlock(&rwlock_)); }
    void wrlock() { HXL_ASSERT(!::pthread_rwlock_wrlock(&rwlock_)); }

private:
    pthread_rwlock_t rwlock_;
};

// Statically initialised, non-recursive, unchecked mutex, usable before the library starts.
class HXL_Static_Mutex {
public:
    constexpr HXL_Static_Mutex() = default;
    ~HXL_Static_Mutex() { ::pthread_mutex_destroy(&mutex_); }
    HXL_Static_Mutex(const HXL_Static_Mutex&) = delete;
    HXL_Static_Mutex& operator=(const HXL_Static_Mutex&) = delete;

    void lock() { ::pthread_mutex_lock(&mutex_); }
    void unlock() { ::pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a lock (anything with lock and unlock) for its own lifetime.
template <class L> class HXL_Guard {
public:
    explicit HXL_Guard(L& lock)
        : lock_(&lock)
    {
        lock_->lock();
    }
    explicit HXL_Guard(L* lock)
        : lock_(lock)
    {
        lock_->lock();
    }
    ~HXL_Guard() { lock_->unlock(); }
    HXL_Guard(const HXL_Guard&) = delete;
    HXL_Guard& operator=(const HXL_Guard&) = delete;

private:
    L* lock_;
};

// Holds an HXL_Static_Mutex for its own lifetime.
class HXL_Static_Guard {
public:
    explicit HXL_Static_Guard(HXL_Static_Mutex& mutex)
        : mutex_(&mutex)
    {
        mutex_->lock();
    }
    explicit HXL_Static_Guard(HXL_Static_Mutex* mutex)
        : mutex_(mutex)
    {
        mutex_->lock();
    }
    ~HXL_Static_Guard() { mutex_->unlock(); }
    HXL_Static_Guard(const HXL_Static_Guard&) = delete;
    HXL_Static_Guard& operator=(const HXL_Static_Guard&) = delete;

private:
    HXL_Static_Mutex* mutex_;
};
