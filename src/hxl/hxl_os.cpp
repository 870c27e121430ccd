// Operating-system functions of the support library.
#include "hxl/hxl_os.h"

#include <libgen.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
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
    size_t n = 0;
    for (size_t size = 0; size < kSizes; ++size)
        for (size_t i = 0; i < kEach; ++i)
            blocks[n++] = std::malloc(24 + 16 * size);
    // Taken out of this thread's cache, they are freed by a thread that ends at once: what its own cache
    // keeps goes back to the heap when it ends. Should no thread start, they go back here.
    try {
        std::thread([&blocks] {
            ::pthread_setname_np(::pthread_self(), "heap_return");
            for (void* block : blocks)
                std::free(block);
            blocks.fill(nullptr);
        }).join();
    } catch (const std::system_error&) {
    }
    for (void* block : blocks)
        std::free(block);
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
