// Process-wide counters of entries into and exits from monitored sections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KX {

// The table of counter slots, one per monitored object (an HXL singleton).
class LockMonitorTable {
public:
    static constexpr int kSlots = 64;

    struct Slot {
        std::atomic<uint32_t> entries {0};
        std::atomic<uint32_t> exits {0};
        std::atomic<uint32_t> seen_exits {0};  // for a watchdog; not written here
        std::atomic<uint32_t> stuck {0};  // for a watchdog; not written here
    };

    LockMonitorTable() = default;
    virtual ~LockMonitorTable() = default;
    LockMonitorTable(const LockMonitorTable&) = delete;
    LockMonitorTable& operator=(const LockMonitorTable&) = delete;

    // Hands out the next id (0, 1, 2, ...); ids from kSlots on have no slot.
    int take_id() { return ++last_id_; }
    // The last id handed out, -1 before the first.
    int last_id() const { return last_id_.load(); }
    // The slot of an id, or null for an id without one.
    Slot* slot(int id) { return (id >= 0 && id < kSlots) ? &slots_[id] : nullptr; }

    // The watchdog runs while this is set; true from construction.
    bool running() const { return running_.load(); }
    // Clears the running flag and wakes a watchdog waiting for its next pass.
    void stop();
    // Waits until the deadline or a stop; true while still running.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

private:
    Slot slots_[kSlots];
    std::atomic<int> last_id_ {-1};
    std::atomic<bool> running_ {true};
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
};

// Base of an object whose monitored section is counted; never blocks.
class LockMonitor {
public:
    LockMonitor();
    LockMonitor(const LockMonitor&) = delete;
    LockMonitor& operator=(const LockMonitor&) = delete;

    void lock();  // one entry
    void unlock();  // one exit
    int lock_monitor_id() const { return id_; }

protected:
    ~LockMonitor() = default;

private:
    int id_;
    LockMonitorTable::Slot* slot_;
};

}  // namespace KX
