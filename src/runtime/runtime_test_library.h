// Test fixture that runs the whole support library with a debug device that keeps what is printed.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/timer_event.h"

// Waits until done holds; false when it did not within ms. Bounded generously: on a loaded machine a
// worker may wait seconds for a processor.
inline bool wait_until_ms(const std::function<bool()>& done, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Debug output device that appends every line to one process-wide text.
class Capture_Debug_Device : public HXL_Debug_Device {
public:
    static std::string take()
    {
        std::lock_guard<std::mutex> lock(text_mutex());
        std::string s;
        s.swap(text());
        return s;
    }

    void lock(int) override { text_mutex().lock(); }
    void unlock() override { text_mutex().unlock(); }
    void vprintf(const char* format, va_list args) override
    {
        char buffer[1024];
        const unsigned n = hxl_vsnprintf(buffer, sizeof buffer, format, args);
        text().append(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
    }
    bool enabled() override { return true; }
    void enable(bool) override { }
    void shutdown() override { }

private:
    static std::string& text()
    {
        static std::string captured;
        return captured;
    }
    static std::mutex& text_mutex()
    {
        static std::mutex m;
        return m;
    }
};

// A timer clock that moves only when the test says so (waits run in short slices).
class ManualTimerClock : public KX::TimerClock {
public:
    ManualTimerClock() { now_.tv_sec = 1000; }
    timeval now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    uint32_t wait_slice(uint32_t ms) override { return ms < 2 ? ms : 2; }
    void advance(long ms)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_.tv_usec += ms * 1000;
        now_.tv_sec += now_.tv_usec / 1000000;
        now_.tv_usec %= 1000000;
    }

private:
    std::mutex mutex_;
    timeval now_ {};
};

// Starts the object manager (strings, threads, debug manager) before each test and stops it after.
class Runtime_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        HXL_Debug_Manager::set_device_factory(
            [](const char*) -> HXL_Debug_Device* { return new Capture_Debug_Device; });
        HXL_Object_Manager::start();
        Capture_Debug_Device::take();
    }
    void TearDown() override
    {
        HXL_Object_Manager::stop();
        HXL_Debug_Manager::set_device_factory(nullptr);
    }

    // Everything printed since the last call.
    static std::string output() { return Capture_Debug_Device::take(); }
};

// A fresh folder under /tmp for one test, removed with everything in it when the object goes.
class Test_Folder {
public:
    explicit Test_Folder(const char* prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (mkdtemp(&pattern[0]))
            path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "no temporary folder";
    }
    ~Test_Folder()
    {
        if (!path_.empty())
            nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    Test_Folder(const Test_Folder&) = delete;
    Test_Folder& operator=(const Test_Folder&) = delete;

    const std::string& path() const { return path_; }

private:
    static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
    {
        std::remove(path);
        return 0;
    }
    std::string path_;
};
