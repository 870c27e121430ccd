// Sequence lock: readers take no lock and retry when a writer changed the values under them.
#pragma once

#include <atomic>

#include "hxl/hxl_sync_objects.h"

// Values guarded by it are std::atomic and read and written relaxed between the calls below.
// Writers are serialised by a static mutex, so the lock may live in objects built before the
// support library starts.
class Seq_Lock {
public:
    unsigned read_begin() const
    {
        unsigned s;
        while ((s = seq_.load(std::memory_order_acquire)) & 1u) { }
        return s;
    }
    bool read_retry(unsigned s) const
    {
        std::atomic_thread_fence(std::memory_order_acquire);
        return seq_.load(std::memory_order_relaxed) != s;
    }
    void write_begin()
    {
        mutex_.lock();
        seq_.store(seq_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void write_end()
    {
        seq_.store(seq_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        mutex_.unlock();
    }

private:
    std::atomic<unsigned> seq_ {0};
    HXL_Static_Mutex mutex_;
};

// Writer scope of a Seq_Lock.
class Seq_Write_Guard {
public:
    explicit Seq_Write_Guard(Seq_Lock& lock)
        : lock_(lock)
    {
        lock_.write_begin();
    }
    ~Seq_Write_Guard() { lock_.write_end(); }
    Seq_Write_Guard(const Seq_Write_Guard&) = delete;
    Seq_Write_Guard& operator=(const Seq_Write_Guard&) = delete;

private:
    Seq_Lock& lock_;
};
