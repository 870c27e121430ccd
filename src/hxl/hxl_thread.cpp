// Base class of every long-running activity of the system.
#include "hxl/hxl_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_thread_manager.h"

HXL_Thread::HXL_Thread(const char* name)
    : id_()
    , state_(ts_waiting)
    , wake_pipe_ {-1, -1}
    , auto_delete_(false)
    , wakers_(0)
    , started_(false)
    , joined_(false)
{
    name_[0] = '\0';
    if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        int error = errno;
        hxl_eprintf("HXL_Thread: pipe() failed, error %d\n", error);
        throw HXL_Exception("HXL_Thread: pipe() failed, error %d\n", error);
    }
    // The name is in place before the thread exists, so its body never sees it half written.
    hxl_strncpy(name_, name ? name : "", sizeof(name_));
    int error = ::pthread_create(&id_, nullptr, thread_entry, this);
    if (error != 0) {
        hxl_eprintf("Failed to create HXL_Thread, name = '%s', error = %d\n", name, error);
        ::close(wake_pipe_[0]);
        ::close(wake_pipe_[1]);
        throw HXL_Exception("Failed to create HXL_Thread, name = '%s', error = %d\n", name, error);
    }
    if (name_[0])
        set_os_name(name_);
}

void HXL_Thread::set_os_name(const char* name)
{
    char os_name[16];  // the kernel keeps 15 characters
    hxl_strncpy(os_name, name ? name : "", sizeof os_name);
    ::pthread_setname_np(id_, os_name);
}

HXL_Thread::~HXL_Thread()
{
    condition_.lock();
    if (state_ == ts_waiting) {
        HXL_ASSERT(!auto_delete_);
        state_ = ts_stopping;
        condition_.signal();
        while (state_ != ts_stopped)
            condition_.wait();
        join_thread();
    } else if (state_ == ts_stopped && !auto_delete_) {
        // The body has ended; reap the thread unless its owner already joined it.
        join_thread();
    }
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    HXL_ASSERT(state_ == ts_stopped);
    condition_.unlock();
}

void HXL_Thread::join_thread()
{
    if (!joined_) {
        joined_ = true;
        HXL_ASSERT(!::pthread_join(id_, 0));
    }
}

void* HXL_Thread::thread_entry(void* arg)
{
    static_cast<HXL_Thread*>(arg)->run();
    return nullptr;
}

void HXL_Thread::run()
{
    int old_state;
    HXL_ASSERT(!::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state));
    sigset_t signal_set;
    sigemptyset(&signal_set);
    sigaddset(&signal_set, SIGINT);
    sigaddset(&signal_set, SIGTERM);
    HXL_ASSERT(!::pthread_sigmask(SIG_BLOCK, &signal_set, 0));

    HXL_Thread_Manager::instance()->register_thread(this);

    condition_.lock();
    while (state_ == ts_waiting)
        condition_.wait();
    // A started thread runs its body even when a stop came before it woke; the body then sees the request.
    if (started_) {
        condition_.unlock();
        try {
            execute();
        } catch (const HXL_Exception& e) {
            hxl_eprintf("HXL_Thread.0x%x (%s), exception in execute() - '%s'\n", unsigned(id_), name_, e.what());
        } catch (...) {
            hxl_eprintf("HXL_Thread.0x%x (%s), unexpected exception in execute()\n", unsigned(id_), name_);
        }
        condition_.lock();
    }
    state_ = ts_stopped;
    // A stop still waking the body touches this object: a thread that frees itself waits for it.
    while (wakers_ > 0)
        condition_.wait();
    bool auto_delete = auto_delete_;
    condition_.unlock();

    HXL_Thread_Manager::instance()->unregister_thread(this);

    if (!auto_delete) {
        condition_.signal();
    } else {
        delete this;
        HXL_ASSERT(!::pthread_detach(::pthread_self()));
    }
}

void HXL_Thread::start()
{
    condition_.lock();
    HXL_ASSERT(state_ == ts_waiting);
    state_ = ts_running;
    started_ = true;
    condition_.unlock();
    condition_.signal();
}

void HXL_Thread::stop()
{
    condition_.lock();
    if (state_ == ts_running) {
        state_ = ts_stopping;
        wake_to_stop();
    } else if (state_ == ts_waiting) {
        state_ = ts_stopping;
        condition_.signal();
    }
    condition_.unlock();
}

void HXL_Thread::stop_and_join()
{
    condition_.lock();
    HXL_ASSERT(!auto_delete_ && (state_ != ts_waiting));
    condition_.unlock();
    stop();
    join_thread();
}

void HXL_Thread::join()
{
    condition_.lock();
    HXL_ASSERT(!auto_delete_ && (state_ != ts_waiting));
    condition_.unlock();
    join_thread();
}

bool HXL_Thread::stop_requested()
{
    HXL_Guard<HXL_Condition> guard(condition_);
    return state_ == ts_stopping;
}

bool HXL_Thread::is_stopped()
{
    HXL_Guard<HXL_Condition> guard(condition_);
    HXL_ASSERT(!auto_delete_);
    return state_ == ts_stopped;
}

void HXL_Thread::stop_and_delete()
{
    condition_.lock();
    HXL_ASSERT(state_ == ts_running || HXL_OS::current_thread_id() == id_);
    auto_delete_ = true;
    if (state_ == ts_running) {
        state_ = ts_stopping;
        wake_to_stop();
    }
    condition_.unlock();
}

void HXL_Thread::stop_join_and_delete(HXL_Thread* thread)
{
    thread->stop_and_join();
    delete thread;
}

void HXL_Thread::wake_to_stop()
{
    // The body is woken outside the lock (a body's own wake may take locks the body holds while it asks
    // whether to stop); the thread, should it end meanwhile, does not go before the wake is done.
    ++wakers_;
    condition_.unlock();
    wake();
    condition_.lock();
    if (--wakers_ == 0)
        condition_.broadcast();
}

void HXL_Thread::wake()
{
    const unsigned char byte = 0xEB;
    ssize_t ignored = ::write(wake_pipe_[1], &byte, 1);
    (void)ignored;
    ::pthread_kill(id_, SIGCONT);
}

void HXL_Thread::set_priority(int priority)
{
    // Uses only what the process was given (CAP_SYS_NICE or RLIMIT_RTPRIO); a refusal is printed.
    sched_param param = {};
    param.sched_priority = priority;
    int error = ::pthread_setschedparam(id_, SCHED_FIFO, &param);
    if (error != 0)
        hxl_eprintf("pthread_setschedparam(%d) failed, errno = %d\n", priority, error);
}

int HXL_Thread::get_priority()
{
    int policy;
    sched_param param;
    int error = ::pthread_getschedparam(id_, &policy, &param);
    if (error != 0) {
        hxl_eprintf("pthread_getschedparam() failed, errno = %d\n", error);
        return 0;
    }
    return policy == SCHED_FIFO ? param.sched_priority : 0;
}

namespace {

// A SCHED_FIFO priority bound; 0 and a printed message when the call fails.
int priority_bound(int (*query)(int), const char* name)
{
    int p = query(SCHED_FIFO);
    if (p == -1) {
        hxl_eprintf("%s(SCHED_FIFO) failed, errno = %d\n", name, errno);
        return 0;
    }
    return p;
}

}  // namespace

int HXL_Thread::min_priority() { return priority_bound(::sched_get_priority_min, "sched_get_priority_min"); }

int HXL_Thread::max_priority() { return priority_bound(::sched_get_priority_max, "sched_get_priority_max"); }
