// What the saver's tests share: a call recorded as the call path records it, a wait for a state, the sleeps of
// the saver's thread, and a medium whose writes fail on demand, with a fixture that saves the number lists on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/save_cfg_thread.h"
#include "config/section_guards.h"

namespace {

// Records a received call as the call path does: under the list's write guard.
inline void record_call(int n)
{
    recved_numbers_WA guard;
    KXConfigManager::instance()->recved_numbers().add(
        PartyRecord(nullptr, std::to_string(1000 + n).c_str(), PartyRecord::CT_MISSED, nullptr));
}

// Waits (30 s at most) until the check passes.
inline bool eventually(const std::function<bool()>& check)
{
    for (int i = 0; i < 6000 && !check(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return check();
}

// The times the named thread of this process has slept so far (its voluntary switches); -1 when no
// thread has that name.
inline long sleeps_of(const std::string& name)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    long sleeps = -1;
    while (dirent* entry = ::readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
            continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps = std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    return sleeps;
}

// The sleeps of the named thread once it no longer runs (unchanged over 5 ms); -1 when no thread has
// that name.
inline long settled_sleeps_of(const std::string& name)
{
    long sleeps = -1;
    for (int i = 0; i < 3000; ++i) {
        sleeps = sleeps_of(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (sleeps >= 0 && sleeps_of(name) == sleeps)
            break;
    }
    return sleeps;
}

// A medium whose saves fail while `failing` is set; keeps each try's time (and its time on the clock given,
// when one is), the wait the saver had planned before it, and the last text saved.
class FaultyStorage : public ConfigStorage {
public:
    uint32_t Load(int, char*, uint32_t) override { return 0; }
    bool Save(int store, const char* buffer, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool fails = failing;
        if (store == 1) {
            tries.push_back(std::chrono::steady_clock::now());
            if (clock)
                at.push_back(clock->now_ms());
            planned.push_back(saver ? saver->retry_delay_ms() : 0);
            if (!fails)
                saved = buffer;
        }
        changed_.notify_all();
        return !fails;
    }
    // Waits (bounded) until store 1 holds a text with the part given.
    bool wait_saved(const std::string& part)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return saved.find(part) != std::string::npos; });
    }
    // Waits (bounded) until n saves of store 1 have been tried.
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return tries.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tries.size();
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return saved;
    }
    SaveCfgThread* saver = nullptr;
    SaveCfgThread::Clock* clock = nullptr;
    std::atomic<bool> failing {true};
    std::vector<std::chrono::steady_clock::time_point> tries;
    std::vector<unsigned> at;
    std::vector<unsigned> planned;
    std::string saved;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The manager's stores on a faulty medium (failing from the start); the number lists' saver is started by
// the test.
class FaultyMediumTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&faulty_);
        faulty_.saver = m_->saver(1);
        output();
    }
    void TearDown() override
    {
        faulty_.failing = false;
        m_->saver(1)->stop_and_join();
        ConfigNeighboursTest::TearDown();
    }
    KXConfigManager* m_ = nullptr;
    FaultyStorage faulty_;
};

}  // namespace
