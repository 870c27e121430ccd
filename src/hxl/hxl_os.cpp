// Operating-system functions of the support library.
#include "hxl/hxl_os.h"

#include <libgen.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace HXL_OS {

pthread_t current_thread_id() { return ::pthread_self(); }

const char* current_thread_name() { return ""; }

int create_tss_key()
{
    pthread_key_t key;
    if (::pthread_key_create(&key, nullptr) != 0)
        return -1;
    return int(key);
}

void* get_tss_value(int key) { return ::pthread_getspecific(pthread_key_t(key)); }

bool set_tss_value(int key, void* value) { return ::pthread_setspecific(pthread_key_t(key), value) == 0; }

bool destroy_tss_key(int key) { return ::pthread_key_delete(pthread_key_t(key)) == 0; }

timespec current_time()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

unsigned current_time_ms()
{
    timespec now = current_time();
    return unsigned(HXL_UINT64(now.tv_sec) * 1000u + HXL_UINT64(now.tv_nsec) / 1000000u);
}

timespec deadline_after_ms(unsigned ms)
{
    timespec t = current_time();
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void release_thread_cache()
{
    // The cache's sizes: blocks of 32 to 1040 bytes in steps of 16 (requests of 24 to 1032), seven of each.
    constexpr size_t kSizes = 64;
    constexpr size_t kEach = 7;
    std::array<void*, kSizes * kEach> blocks {};
    // Taken out of this thread's cache, they are freed by a thread that ends at once: what its own cache
    // keeps goes back to the heap when it ends. That thread starts first: what starting it takes from this
    // thread's heap (its thread-local records among them, kept with its stack for the next thread) comes
    // from blocks cached here, not from above the blocks taken out, where it would hold the heap's free end
    // in place. Should no thread start, they go back here.
    std::mutex lock;
    std::condition_variable taken_out;
    bool ready = false;
    std::thread returner;
    try {
        returner = std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "heap_return");
            std::unique_lock<std::mutex> guard(lock);
            taken_out.wait(guard, [&ready] { return ready; });
            for (void* block : blocks)
                std::free(block);
            blocks.fill(nullptr);
        });
    } catch (const std::system_error&) {
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (size_t size = 0; size < kSizes; ++size)
            for (size_t i = 0; i < kEach; ++i)
                blocks[n++] = std::malloc(24 + 16 * size);
        ready = true;
    }
    taken_out.notify_one();
    if (returner.joinable())
        returner.join();
    for (void* block : blocks)
        std::free(block);
    release_heap_end();
}

void release_heap_end()
{
    // The C library gives the free end of a thread's heap back when a block of 64 kB or more is freed there
    // and that end has grown past the trimming threshold, keeping the padding below it; malloc_trim does
    // this for the main heap only. With threshold and padding at zero for the moment, freeing one block of
    // 64 kB taken here gives back all of this thread's free end. The two settings are the process's, so one
    // thread at a time changes them; they go back to the library's defaults (its adaptive threshold for
    // large blocks keeps the value it has reached, without adapting further).
    constexpr size_t kTrimmingFree = 64 * 1024;
    constexpr int kDefaultThreshold = 128 * 1024;
    constexpr int kDefaultPadding = 128 * 1024;
    static std::mutex settings;
    std::lock_guard<std::mutex> lock(settings);
    ::mallopt(M_TOP_PAD, 0);
    ::mallopt(M_TRIM_THRESHOLD, 0);
    void* volatile block = std::malloc(kTrimmingFree);
    std::free(block);
    ::mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
    ::mallopt(M_TOP_PAD, kDefaultPadding);
}

HXL_String exe_path()
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (n < 1)
        return HXL_String();
    return HXL_String(buffer, HXL_UINT32(n), 0);
}

HXL_String dir_name(const char* path)
{
    char buffer[4096];
    hxl_strncpy(buffer, path ? path : "", sizeof(buffer));
    HXL_String dir(::dirname(buffer));
    dir += '/';
    return dir;
}

}  // namespace HXL_OS
