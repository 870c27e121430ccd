// The RPC framework's operating-system layer over POSIX threads and the C library.
#include "diag/srpc_os.h"

#include <errno.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace VF_Srpc {

namespace {

// Repeated growth of the second buffer stops here; a longer expansion gives an empty text.
constexpr size_t kFormatLimit = 1u << 20;

// The start hooks, oldest first, under their own process-wide mutex.
struct StartHook {
    Thread::Handler hook;
    void* arg;
    StartHook* next;
};
Mutex& hook_mutex()
{
    static Mutex* m = new Mutex(false, true);
    return *m;
}
StartHook* start_hooks = nullptr;

TlsKey current_thread_key = kTlsInvalid;

}  // namespace

void FormatString(std::string& text, const char* format, va_list args)
{
    char first[1024];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(first, sizeof first, format, copy);
    va_end(copy);
    if (n >= 0 && n < 1024) {
        text.assign(first, static_cast<size_t>(n));
        return;
    }
    for (size_t size = 8192; size <= kFormatLimit; size *= 8) {
        std::vector<char> buffer(size + 1);
        va_copy(copy, args);
        n = vsnprintf(buffer.data(), size, format, copy);
        va_end(copy);
        if (n > 0) {
            text.assign(buffer.data(), std::min<size_t>(static_cast<size_t>(n), size - 1));
            return;
        }
    }
    text.clear();
}

void FormatString(std::string& text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatString(text, format, args);
    va_end(args);
}

std::string FormatStringV(const char* format, va_list args)
{
    std::string text;
    FormatString(text, format, args);
    return text;
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    return text;
}

Exception::Exception(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatString(text_, format, args);
    va_end(args);
}

int32_t GetTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

Mutex::Mutex(bool recursive, bool strict)
    : magic_(kMagic)
    , owner_(0)
    , recursive_(recursive)
    , strict_(strict)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
    int r = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (r != 0)
        throw Exception("Creating mutex failed");
}

Mutex::~Mutex()
{
    if (magic_ != kMagic) {
        // A destructor does not throw: the corruption is reported and the mutex left as it is.
        std::fprintf(stderr, "Srpc(2): Mutex::Lock: corrupted\n");
        return;
    }
    magic_ = 0;
    pthread_mutex_destroy(&mutex_);
}

void Mutex::Lock()
{
    int32_t tid = GetTid();
    if (strict_ && owner_ == tid && !recursive_)
        throw Exception("Mutex::Lock: recursion");
    if (magic_ != kMagic)
        throw Exception("Mutex::Lock: corrupted (magic)");
    if (pthread_mutex_lock(&mutex_) != 0)
        throw Exception("Mutex lock error");
    if (strict_ && !recursive_ && owner_ != 0)
        throw Exception("Mutex::Lock: corrupted (owner)");
    owner_ = tid;
}

void Mutex::Unlock()
{
    if (magic_ != kMagic)
        throw Exception("Mutex::Unlock: corrupted");
    if (strict_ && owner_ != GetTid())
        throw Exception("Mutex::Unlock: not owner");
    if (!recursive_)
        owner_ = 0;
    if (pthread_mutex_unlock(&mutex_) != 0)
        throw Exception("Mutex unlock error");
}

MutexGuard::MutexGuard(Mutex* mutex, bool lock)
    : mutex_(mutex)
{
    if (lock && mutex_)
        mutex_->Lock();
}

MutexGuard::~MutexGuard() noexcept(false)
{
    if (mutex_)
        mutex_->Unlock();
    if (owns)
        delete mutex_;
}

Event::Event(uint8_t flags)
    : mutex_(false, false)
    , flags_(flags)
    , state_((flags & 2) ? 1 : 0)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int r = pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
    if (r != 0)
        throw Exception("Creating event failed");
}

Event::~Event() { pthread_cond_destroy(&cond_); }

void Event::Set(uint8_t value)
{
    MutexGuard guard(&mutex_);
    state_ = value;
    if (flags_ & 1)
        pthread_cond_signal(&cond_);
    else
        pthread_cond_broadcast(&cond_);
}

void Event::Reset()
{
    MutexGuard guard(&mutex_);
    state_ = 0;
}

uint8_t Event::Wait(uint32_t milliseconds)
{
    MutexGuard guard(&mutex_);
    for (;;) {
        if (state_ != 0) {
            uint8_t value = state_;
            if (flags_ & 1)
                state_ = 0;
            return value;
        }
        if (milliseconds == kInfinite) {
            pthread_cond_wait(&cond_, &mutex_.mutex_);
            continue;
        }
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
        if (pthread_cond_timedwait(&cond_, &mutex_.mutex_, &deadline) == ETIMEDOUT)
            return 0;
    }
}

void Sleep(uint32_t milliseconds)
{
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

TlsKey TlsAlloc()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return kTlsInvalid;
    return key;
}

bool TlsFree(TlsKey key) { return pthread_key_delete(static_cast<pthread_key_t>(key)) != 0; }

void* TlsGet(TlsKey key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }

bool TlsSet(TlsKey key, void* value) { return pthread_setspecific(static_cast<pthread_key_t>(key), value) != 0; }

int KeyboardHit()
{
    static bool initialised = false;
    if (!initialised) {
        struct termios t;
        if (tcgetattr(0, &t) == 0) {
            t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
            tcsetattr(0, TCSANOW, &t);
        }
        setbuf(stdin, nullptr);
        initialised = true;
    }
    int waiting = 0;
    ioctl(0, FIONREAD, &waiting);
    return waiting;
}

Thread::Thread(const char* name, bool autoDelete)
    : lock_(false, true)
    , auto_delete_(autoDelete)
{
    std::strncpy(name_, name ? name : "", 16);
    name_[16] = 0;
    {
        MutexGuard guard(&lock_);
        if (current_thread_key == kTlsInvalid)
            current_thread_key = TlsAlloc();
    }
    pthread_attr_init(&attr_);
}

Thread::~Thread()
{
    // A thread that was started and never joined is joined here, so its body never outlives the object.
    if (started_ && !joined_ && !pthread_equal(pthread_self(), thread_)) {
        stop_requested_ = true;
        pthread_join(thread_, nullptr);
    } else if (started_ && !joined_) {
        pthread_detach(thread_);
    }
    pthread_attr_destroy(&attr_);
}

void Thread::Start(bool wait)
{
    stop_requested_ = false;
    bool auto_delete = auto_delete_;
    if (wait)
        auto_delete_ = false;
    {
        MutexGuard guard(&lock_);
        pthread_attr_setstacksize(&attr_, stack_size_ ? stack_size_ : 65536);
        // The framework's bodies format texts and take locks: a sanitizer build needs more room.
        size_t stack = 0;
        pthread_attr_getstacksize(&attr_, &stack);
        if (stack < 256 * 1024)
            pthread_attr_setstacksize(&attr_, 256 * 1024);
        if (pthread_create(&thread_, &attr_, &Thread::Entry, this) != 0)
            throw Exception("Class Thread: unable to start thread");
        started_ = true;
        joined_ = false;
        running_ = true;
    }
    if (wait) {
        Wait();
        auto_delete_ = auto_delete;
        if (auto_delete_)
            delete this;
    }
}

bool Thread::Stop(bool wait)
{
    stop_requested_ = true;
    if (wait)
        return Wait();
    return IsRunning();
}

bool Thread::Wait()
{
    if (started_ && !joined_ && !pthread_equal(pthread_self(), thread_)) {
        pthread_join(thread_, nullptr);
        joined_ = true;
    }
    return IsRunning();
}

bool Thread::IsRunning()
{
    MutexGuard guard(&lock_);
    return running_;
}

void Thread::SetPriority(int level)
{
    static const struct {
        int policy;
        int priority;
    } table[] = {{SCHED_OTHER, 0}, {SCHED_OTHER, 0}, {SCHED_OTHER, 0}, {SCHED_OTHER, 0}, {SCHED_RR, 10}, {SCHED_RR, 50},
        {SCHED_RR, 95}};
    if (static_cast<unsigned>(level) > 6)
        throw Exception("Invalid parameter: %d", level);
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    param.sched_priority = table[level].priority;
    // The effective user never changes: a priority the process may not take fails here.
    int r = pthread_setschedparam(started_ ? thread_ : pthread_self(), table[level].policy, &param);
    if (r != 0)
        throw Exception("Failed to set thread scheduler parameters %d (%s)", r, std::strerror(r));
}

Thread* Thread::Current()
{
    if (current_thread_key == kTlsInvalid)
        return nullptr;
    return static_cast<Thread*>(TlsGet(current_thread_key));
}

void Thread::AddExitHandler(Handler handler, void* arg)
{
    MutexGuard guard(&lock_);
    exit_handlers_ = new HandlerRecord {handler, arg, exit_handlers_};
}

void Thread::RunExitHandlers()
{
    MutexGuard guard(&lock_);
    if (!running_)
        return;
    while (exit_handlers_) {
        HandlerRecord* r = exit_handlers_;
        r->handler(this, r->arg);
        exit_handlers_ = r->next;
        delete r;
    }
}

void Thread::AddStartHook(Handler hook, void* arg)
{
    MutexGuard guard(&hook_mutex());
    StartHook** tail = &start_hooks;
    while (*tail)
        tail = &(*tail)->next;
    *tail = new StartHook {hook, arg, nullptr};
}

void* Thread::Entry(void* self)
{
    Thread* t = static_cast<Thread*>(self);
    {
        MutexGuard guard(&t->lock_);
    }
    pthread_setname_np(pthread_self(), std::string(t->name_, strnlen(t->name_, 15)).c_str());
    TlsSet(current_thread_key, t);
    {
        MutexGuard guard(&hook_mutex());
        for (StartHook* h = start_hooks; h; h = h->next)
            h->hook(t, h->arg);
    }
    t->Run();
    t->AfterRun();
    {
        MutexGuard guard(&t->lock_);
        t->running_ = false;
    }
    while (t->exit_handlers_) {
        HandlerRecord* r = t->exit_handlers_;
        r->handler(t, r->arg);
        t->exit_handlers_ = r->next;
        delete r;
    }
    TlsSet(current_thread_key, nullptr);
    if (t->auto_delete_) {
        t->joined_ = true;
        pthread_detach(pthread_self());
        delete t;
    }
    return nullptr;
}

}  // namespace VF_Srpc
