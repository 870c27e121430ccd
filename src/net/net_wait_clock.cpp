// The default clock of the network clients: the monotonic clock and poll.
#include "net/net_wait_clock.h"

#include <poll.h>

#include <atomic>

#include "net/socket_error.h"
#include "runtime/kx_time.h"

namespace {

// Reads monotonic time, waits on descriptors with poll, and lets callers swap in another clock
// through one atomic pointer, where null stands for default_clock.
NetWaitClock default_clock;
std::atomic<NetWaitClock*> installed {nullptr};

}  // namespace

long long NetWaitClock::now_ms() { return monotonic_ms(); }

int NetWaitClock::wait_fd(int fd, short events, int ms)
{
    pollfd p {fd, events, 0};
    // poll takes a negative time-out as "wait forever", so a deadline already past is turned into
    // 0, a check that does not block.
    const int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
    if (r < 0)
        return -1;
    return r > 0 ? 1 : 0;
}

int NetWaitClock::wait_fd_or_wake(int fd, short events, int wake_fd, int ms)
{
    if (this != &default_clock || wake_fd < 0)
        return wait_fd(fd, events, ms);
    pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(p, 2, ms < 0 ? 0 : ms);
    if (r < 0)
        return -1;
    // The wake descriptor is tested first, so 2 wins when both are ready.
    if (p[1].revents != 0)
        return 2;
    return r > 0 ? 1 : 0;
}

void NetWaitClock::pause(int ms)
{
    if (ms > 0)
        msleep(static_cast<unsigned>(ms));
}

NetWaitClock* NetWaitClock::get()
{
    NetWaitClock* c = installed.load();
    return c ? c : &default_clock;
}

NetWaitClock* NetWaitClock::install(NetWaitClock* clock) { return installed.exchange(clock); }
