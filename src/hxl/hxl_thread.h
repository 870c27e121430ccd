// Base class of every long-running activity: a POSIX thread that waits until started and stops cooperatively.
#pragma once

#include <pthread.h>

#include "hxl/hxl_sync_objects.h"

// The thread is created with the object and runs execute() once after start(); a stop request sets
// stop_requested() and calls wake(). An exception escaping execute() is printed and ends the thread.
class HXL_Thread {
public:
    enum State { ts_waiting = 0, ts_running = 1, ts_stopping = 2, ts_stopped = 3 };

    explicit HXL_Thread(const char* name);
    virtual ~HXL_Thread();
    HXL_Thread(const HXL_Thread&) = delete;
    HXL_Thread& operator=(const HXL_Thread&) = delete;

    void start();
    void stop();
    void stop_and_join();
    void join();
    bool stop_requested();
    bool is_stopped();
    // The object deletes itself when its body ends.
    void stop_and_delete();
    static void stop_join_and_delete(HXL_Thread* thread);

    // Writes a byte to the wake-up pipe and sends SIGCONT to the thread.
    virtual void wake();

    // SCHED_FIFO priority; a refusal is printed and the thread keeps its policy.
    void set_priority(int priority);
    int get_priority();
    static int min_priority();
    static int max_priority();

    const char* name() const { return name_; }
    // The name the system's tools show (top -H, profilers): the thread's own name, cut to the 15
    // characters the kernel keeps; a thread created without a name is given one here.
    void set_os_name(const char* name);
    pthread_t id() const { return id_; }
    // Read end of the wake-up pipe, for bodies that wait in select or poll.
    int wake_fd() const { return wake_pipe_[0]; }

protected:
    virtual void execute() = 0;

private:
    static void* thread_entry(void* arg);
    void run();
    void join_thread();
    // With the lock held and the state just set to stopping: wakes the body.
    void wake_to_stop();

    HXL_Condition condition_;
    pthread_t id_;
    char name_[20];
    int state_;
    int wake_pipe_[2];
    bool auto_delete_;
    int wakers_;  // stops waking the body just now
    bool started_;
    bool joined_;
};
