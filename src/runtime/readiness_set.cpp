// The descriptors a thread waits on, kept by the kernel from one wait to the next (epoll).
#include "runtime/readiness_set.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace KX {

namespace {
uint32_t bit(unsigned place) { return 1u << place; }
}  // namespace

ReadinessSet::ReadinessSet()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC))
{
    for (int& fd : fds_)
        fd = -1;
}

ReadinessSet::~ReadinessSet()
{
    if (epoll_ >= 0)
        ::close(epoll_);
}

void ReadinessSet::Watch(unsigned place, int fd)
{
    if (place >= kPlaces || fds_[place] == fd)
        return;
    if (registered_ & bit(place))
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[place], nullptr);
    registered_ &= ~bit(place);
    unregistered_ &= ~bit(place);
    fds_[place] = fd;
    if (fd < 0)
        return;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u32 = place;
    // Refused (a plain file, or a descriptor another place watches already), it is polled.
    if (epoll_ >= 0 && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0)
        registered_ |= bit(place);
    else
        unregistered_ |= bit(place);
}

void ReadinessSet::Forget(unsigned place)
{
    if (place >= kPlaces || fds_[place] < 0)
        return;
    const int fd = fds_[place];
    fds_[place] = -1;
    const bool was_registered = (registered_ & bit(place)) != 0;
    registered_ &= ~bit(place);
    unregistered_ &= ~bit(place);
    // Still open, the descriptor would go on waking the waits: it leaves the set, unless another place
    // watches a descriptor of that number now (the number was given again after a close).
    for (int other : fds_)
        if (other == fd)
            return;
    if (was_registered)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

int64_t ReadinessSet::Wait(int timeout_ms)
{
    if (!Kept())
        return PollWait(timeout_ms);
    epoll_event events[kPlaces];
    const int n = ::epoll_wait(epoll_, events, int(kPlaces), timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    uint32_t ready = 0;
    for (int i = 0; i < n; ++i)
        if (events[i].data.u32 < kPlaces)
            ready |= bit(events[i].data.u32);
    return ready & registered_;
}

int64_t ReadinessSet::PollWait(int timeout_ms)
{
    pollfd fds[kPlaces];
    unsigned places[kPlaces];
    nfds_t n = 0;
    for (unsigned place = 0; place < kPlaces; ++place)
        if (fds_[place] >= 0) {
            fds[n] = pollfd {fds_[place], POLLIN, 0};
            places[n++] = place;
        }
    const int r = ::poll(fds, n, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    uint32_t ready = 0;
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].revents)
            ready |= bit(places[i]);
    return ready;
}

}  // namespace KX
