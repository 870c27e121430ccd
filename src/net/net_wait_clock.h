// The clock and readiness waits of the HTTP and STUN clients; tests install a faster one.
#pragma once

// Monotonic milliseconds, waits for a descriptor and pauses. The default uses the monotonic clock and
// poll; a test clock may run virtual time so that long time-outs pass at once.
class NetWaitClock {
public:
    virtual ~NetWaitClock() = default;

    virtual long long now_ms();
    // Waits up to ms for the events (POLLIN, POLLOUT) on fd: 1 ready, 0 time passed, -1 failed (errno set).
    virtual int wait_fd(int fd, short events, int ms);
    // The same, ended early when wake_fd becomes readable: 2 then. Only the default clock watches wake_fd;
    // a test clock waits as wait_fd does.
    virtual int wait_fd_or_wake(int fd, short events, int wake_fd, int ms);
    virtual void pause(int ms);

    // The installed clock, else the default one.
    static NetWaitClock* get();
    // Installs a clock (null: the default again); returns the previous one, null for the default.
    static NetWaitClock* install(NetWaitClock* clock);
};
