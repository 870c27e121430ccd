// Test fixture for the configuration sections: the support library and neighbour stand-ins.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_ports.h"
#include "config/config_storage.h"
#include "config/kx_config_manager.h"
#include "config/save_cfg_thread.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"
#include "runtime/runtime_test_library.h"
#include "runtime/upper_ports.h"

// Audio manager stand-in that refuses the listed values and records what it was given.
class FakeAudio : public ConfigAudioPort {
public:
    bool SetRingType(int ring, int type, const unsigned char*, int) override
    {
        calls.push_back(ring * 100 + type);
        return type != refused;
    }
    bool SetSecondCallTone(int type, const unsigned char*, int) override { return type != refused; }
    bool SetClick(int type) override { return type != refused; }
    bool SetHoldTone(int type) override { return type != refused; }
    void SetCountry(int tone_index) override { countries.push_back(tone_index); }

    int refused = -1000;
    std::vector<int> calls;
    std::vector<int> countries;
};

// Keeps the stores in memory: what is saved is what the next load returns.
class MemoryStorage : public ConfigStorage {
public:
    uint32_t Load(int store, char* buffer, uint32_t capacity) override
    {
        const std::string& s = saved[store];
        const uint32_t n = s.size() < capacity ? static_cast<uint32_t>(s.size()) : capacity;
        s.copy(buffer, n);
        return n;
    }
    bool Save(int store, const char* buffer, uint32_t length) override
    {
        if (refuse)
            return false;
        saved[store].assign(buffer, length);
        ++saves[store];
        return true;
    }
    std::string saved[2];
    int saves[2] = {0, 0};
    std::atomic<bool> refuse {false};  // every save fails, as on a medium that cannot be written
};

// A medium whose writes can be held back: a save waits while the gate is closed. Keeps each
// save's text and start time.
class GatedStorage : public ConfigStorage {
public:
    uint32_t Load(int, char*, uint32_t) override { return 0; }
    bool Save(int store, const char* buffer, uint32_t length) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        texts[store].emplace_back(buffer, length);
        starts[store].push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return true;
    }
    void set_open(bool open)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    // Waits (bounded) until n saves of the store have begun.
    bool wait_for(int store, size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return texts[store].size() >= n; });
    }
    size_t saves(int store)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts[store].size();
    }
    std::vector<std::string> texts[2];
    std::vector<std::chrono::steady_clock::time_point> starts[2];

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

// The medium given, whose saves of the main store can be held at their start and the medium broken under
// them: the save numbered hold_at (from 1) waits until let_go, and the one numbered break_at first runs
// break_medium. Keeps the text each save of the main store was handed, and whether one began while another
// was under way; on_start is run as each begins.
class LatchedStorage : public ConfigStorage {
public:
    explicit LatchedStorage(ConfigStorage& medium)
        : medium_(medium)
    {
    }
    uint32_t Load(int store, char* buffer, uint32_t capacity) override { return medium_.Load(store, buffer, capacity); }
    bool Save(int store, const char* buffer, uint32_t length) override
    {
        if (store != 0)
            return medium_.Save(store, buffer, length);
        std::function<void()> hook;
        size_t n;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.emplace_back(buffer, strnlen(buffer, length));
            n = texts_.size();
            overlapped_ = overlapped_ || saving_ > 0;
            ++saving_;
            changed_.notify_all();
            hook = on_start;
        }
        if (hook)
            hook();
        hook = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return n != hold_at || let_go_; });
            if (n == break_at)
                hook = break_medium;
        }
        if (hook)
            hook();
        const bool saved = medium_.Save(store, buffer, length);
        std::lock_guard<std::mutex> lock(mutex_);
        --saving_;
        return saved;
    }
    // Holds the save that follows the ones begun so far; the number it will have.
    size_t hold_next()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        let_go_ = false;
        hold_at = texts_.size() + 1;
        return hold_at;
    }
    void let_go()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }
    // Waits (30 s at most) until n saves of the main store have begun.
    bool wait_started(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= n; });
    }
    size_t started()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_.size();
    }
    // The text the save numbered n was handed.
    std::string text(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return n >= 1 && n <= texts_.size() ? texts_[n - 1] : std::string();
    }
    bool overlapped()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return overlapped_;
    }
    size_t hold_at = 0;
    size_t break_at = 0;
    std::function<void()> break_medium;
    std::function<void()> on_start;

private:
    ConfigStorage& medium_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    int saving_ = 0;
    bool overlapped_ = false;
    bool let_go_ = false;
};

// Reaches into a saver: the lock its waiters wait under, and how many wait.
class SaveCfgThreadProbe {
public:
    static HXL_Condition& waiters_lock(SaveCfgThread& saver) { return saver.done_; }
    // Waits (30 s at most) until the check passes, given the number of threads that wait for a pass of the
    // saver to end; it is looked at again when one begins to wait, when a pass ends and on wake.
    static bool wait_for_waiters(SaveCfgThread& saver, const std::function<bool(unsigned waiters)>& check)
    {
        const timespec deadline = HXL_OS::deadline_after_ms(30000);
        HXL_Guard<HXL_Condition> guard(saver.done_);
        while (!check(saver.waiters_))
            if (saver.done_.timed_wait(deadline) == ETIMEDOUT)
                return check(saver.waiters_);
        return true;
    }
    // Has the check of a wait above looked again.
    static void wake(SaveCfgThread& saver)
    {
        HXL_Guard<HXL_Condition> guard(saver.done_);
        saver.done_.broadcast();
    }
};

// A saver's clock that moves only when the test moves it. Every timed wait is noted with its deadline, so
// that a test can wait until a saver (or a waiter) sleeps until a given time: the state it checks is then
// settled, whatever the machine's load.
class ManualClock : public SaveCfgThread::Clock {
public:
    unsigned now_ms() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void wait_until(HXL_Condition& condition, unsigned deadline_ms) override
    {
        unsigned seq;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (static_cast<int>(deadline_ms - now_) <= 0)
                return;
            seq = ++begun_;
            waits_.push_back({&condition, deadline_ms, seq});
            changed_.notify_all();
        }
        // The condition's mutex stays held until the wait begins: a move of the time cannot fall between.
        condition.wait();
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.erase(std::find_if(waits_.begin(), waits_.end(), [&](const Wait& w) { return w.seq == seq; }));
        changed_.notify_all();
    }
    // Moves the time on by ms and wakes every timed wait.
    void advance(unsigned ms)
    {
        std::vector<HXL_Condition*> conditions;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            now_ += ms;
            moved_at_ = begun_;
            for (const Wait& w : waits_)
                if (std::find(conditions.begin(), conditions.end(), w.condition) == conditions.end())
                    conditions.push_back(w.condition);
        }
        for (HXL_Condition* c : conditions) {
            c->lock();
            c->broadcast();
            c->unlock();
        }
    }
    // Waits (30 s at most) until timed waits (as many as given) that began after the last move sleep until the
    // time given.
    bool sleeps_until(unsigned deadline_ms, long sleepers = 1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::count_if(waits_.begin(), waits_.end(),
                       [&](const Wait& w) { return w.seq > moved_at_ && w.deadline == deadline_ms; }) >= sleepers;
        });
    }
    // The deadlines of the timed waits in progress, for the failure messages.
    std::string waits()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text = "now ";
        text += std::to_string(now_) + ", waits until:";
        for (const Wait& w : waits_) {
            text += ' ';
            text += std::to_string(w.deadline) + (w.seq > moved_at_ ? "" : " (before the last move)");
        }
        return text;
    }

private:
    struct Wait {
        HXL_Condition* condition;
        unsigned deadline;
        unsigned seq;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned now_ = 100000;
    unsigned begun_ = 0;
    unsigned moved_at_ = 0;
    std::vector<Wait> waits_;
};

// The times what occurs in text.
inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Time service stand-in that always tells the same time.
class FixedClock : public ConfigClockPort {
public:
    FixedClock(long seconds, long microseconds)
        : seconds_(seconds)
        , microseconds_(microseconds)
    {
    }
    int GetTimeOfDay(struct timeval* tv) override
    {
        tv->tv_sec = seconds_;
        tv->tv_usec = microseconds_;
        return 0;
    }

private:
    long seconds_;
    long microseconds_;
};

// Board description with a chosen name and VLAN support.
class FakeBoard : public ConfigBoardPort {
public:
    explicit FakeBoard(const char* board_name = "QelWren", bool vlan = true)
        : name_(board_name)
        , vlan_(vlan)
    {
    }
    const char* name() override { return name_; }
    bool supports_vlan() override { return vlan_; }
    int eth_ports() override { return 2; }

private:
    const char* name_;
    bool vlan_;
};

// Hardware with a fixed MAC address (or none) and reset kind.
class FakeHardware : public ConfigHardwarePort {
public:
    bool IsPowerOnReset() override { return power_on; }
    bool get_mac_address(const char* interface_name, unsigned char out[6]) override
    {
        asked.push_back(interface_name);
        for (int i = 0; i < 6; ++i)
            out[i] = readable ? mac[i] : 0xFF;
        return readable;
    }
    bool power_on = false;
    bool readable = true;
    unsigned char mac[6] = {0x00, 0x0E, 0x3A, 0x12, 0xAB, 0xCD};
    std::vector<std::string> asked;
};

// Application object stand-in that records what it was asked.
class FakeApp : public ConfigAppPort {
public:
    int GetState() override { return state; }
    bool IsStopping() override { return stopping; }
    void SetTftpServerChanged(bool changed) override { tftp_changed = changed; }
    void Reboot(bool wait_for_idle) override { reboots.push_back(wait_for_idle); }
    bool IsUnitTestMode() override { return unit_test; }
    int InstanceNumber() override { return instance; }
    bool HasTestTftpServer() override { return test_tftp; }
    int state = 0;
    bool stopping = false;
    bool tftp_changed = false;
    std::vector<bool> reboots;
    bool unit_test = false;
    int instance = 0;
    bool test_tftp = false;
};

// Runs the support library for each test, with debug output captured (output()); the
// configuration manager singleton is created on first use and destroyed at the stop.
class ConfigTest : public Runtime_Test {
protected:
    void TearDown() override
    {
        config_ports::install(static_cast<ConfigAudioPort*>(nullptr));
        KX::SetUIPort(nullptr);
        config_ports::install(static_cast<ConfigLocalePort*>(nullptr));
        config_ports::install(static_cast<ConfigClockPort*>(nullptr));
        config_ports::install(static_cast<ConfigBoardPort*>(nullptr));
        config_ports::install(static_cast<ConfigHardwarePort*>(nullptr));
        config_ports::install(static_cast<ConfigAppPort*>(nullptr));
        config_ports::install(static_cast<ConfigFlashPort*>(nullptr));
        Runtime_Test::TearDown();
    }
};

// The fixture with a board, hardware and application object installed.
class ConfigNeighboursTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        config_ports::install(&board_);
        config_ports::install(&hardware_);
        config_ports::install(&app_);
    }

    // A new configuration manager that reads both stores from the storage, its debug output from
    // then on captured at level 2 (the output before is dropped).
    static KXConfigManager* start_manager(MemoryStorage& storage);

    FakeBoard board_;
    FakeHardware hardware_;
    FakeApp app_;
};

inline KXConfigManager* ConfigNeighboursTest::start_manager(MemoryStorage& storage)
{
    HXL_Singleton<KXConfigManager>::destroy_instance();
    KXConfigManager* m = KXConfigManager::instance();
    m->SetStorage(&storage);
    HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 2;
    output();
    m->read_hw_identity();
    m->read_config_text();
    return m;
}
