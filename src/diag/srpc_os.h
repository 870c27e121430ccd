// The RPC framework's own operating-system layer: exception, text formatting, mutex, event, thread.
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

namespace VF_Srpc {

// printf-style text into a string: up to 1023 characters from a first buffer, longer texts cut at
// 8191 characters. A format that cannot be expanded at all gives an empty text.
void FormatString(std::string& text, const char* format, va_list args);
void FormatString(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

// The framework's exception: a formatted message and a second text (empty in copies).
class Exception : public std::exception {
public:
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Exception(const Exception& other)
        : text_(other.text_)
    {
    }
    Exception& operator=(const Exception& other)
    {
        text_ = other.text_;
        detail_.clear();
        return *this;
    }
    const char* Text() const { return text_.c_str(); }
    const char* what() const noexcept override { return text_.c_str(); }
    const char* Detail() const { return detail_.c_str(); }

private:
    std::string text_;
    std::string detail_;
};

// Kernel thread id of the caller; -1 when the call fails.
int32_t GetTid();

// Mutex that checks its owner (strict), its recursion and the integrity of its magic word.
class Mutex {
public:
    static constexpr uint32_t kMagic = 0x12348765;
    Mutex(bool recursive, bool strict);
    // Never throws: a corrupted mutex is reported on the error output and left alone.
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();

    // For tests of the integrity check.
    void CorruptForTest() { magic_ = 0; }
    bool IntactForTest() const { return magic_ == kMagic; }

private:
    friend class Event;
    volatile uint32_t magic_;
    volatile int32_t owner_;
    bool recursive_;
    bool strict_;
    pthread_mutex_t mutex_;
};

// Scoped lock of a mutex; when owns is set the guard also deletes the mutex.
class MutexGuard {
public:
    explicit MutexGuard(Mutex* mutex, bool lock = true);
    ~MutexGuard() noexcept(false);
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    bool owns = false;

private:
    Mutex* mutex_;
};

// Event carrying a small value; flags bit 0 auto-reset, bit 1 initially set.
class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    explicit Event(uint8_t flags);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set(uint8_t value);
    void Reset();
    // The state that ended the wait, 0 when the time ran out (monotonic clock).
    uint8_t Wait(uint32_t milliseconds);
    uint8_t IsSet() { return Wait(0); }

private:
    Mutex mutex_;
    uint8_t flags_;
    uint8_t state_;
    pthread_cond_t cond_;
};

// One millisecond sleep; a signal ends it early.
void Sleep(uint32_t milliseconds);

// Thread-local slots: all ones is the invalid key.
using TlsKey = unsigned long;
constexpr TlsKey kTlsInvalid = ~0ul;
TlsKey TlsAlloc();
bool TlsFree(TlsKey key);
void* TlsGet(TlsKey key);
bool TlsSet(TlsKey key, void* value);

// Bytes waiting on standard input; the first call switches it to non-canonical mode.
int KeyboardHit();

// Thread with a name of at most 16 characters, a priority level 0..6 and a cooperative stop flag.
class Thread {
public:
    using Handler = void (*)(Thread* thread, void* arg);

    Thread(const char* name, bool autoDelete);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Start(bool wait);
    // Asks the body to stop; with wait, joins the thread. Returns whether it still runs.
    bool Stop(bool wait);
    bool Wait();
    bool IsRunning();
    bool IsStopRequested() const { return stop_requested_; }
    void SetPriority(int level);
    const char* Name() const { return name_; }
    static Thread* Current();

    void AddExitHandler(Handler handler, void* arg);
    void RunExitHandlers();
    static void AddStartHook(Handler hook, void* arg);

protected:
    virtual void Run() = 0;
    virtual void AfterRun() { }

private:
    struct HandlerRecord {
        Handler handler;
        void* arg;
        HandlerRecord* next;
    };
    static void* Entry(void* self);

    Mutex lock_;
    HandlerRecord* exit_handlers_ = nullptr;
    char name_[17];
    volatile bool stop_requested_ = true;
    uint32_t stack_size_ = 0;
    bool auto_delete_;
    bool running_ = false;
    bool started_ = false;
    bool joined_ = false;
    pthread_t thread_ {};
    pthread_attr_t attr_;
};

}  // namespace VF_Srpc
