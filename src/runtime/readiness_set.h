// The descriptors a thread waits on, kept by the kernel from one wait to the next (epoll).
#pragma once

#include <cstdint>

namespace KX {

// A thread's wait over a few numbered places, each watching one descriptor for reading. The kernel keeps
// the registrations between waits, so a wait costs the same however many descriptors are watched and
// nothing is set up again for it; a place changes only when its descriptor changes. A descriptor must stay
// open while a place watches it (a closed one drops out of the kernel's set unseen): its owner stops the
// watch first, or calls Forget when it has closed it. Without the kernel's set (no descriptor for it, or a
// descriptor it does not take) the wait falls back to poll over the same places, so a wait always comes.
// One thread uses a set; it is no lock.
class ReadinessSet {
public:
    static constexpr unsigned kPlaces = 32;

    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // The place watches fd from now on, in place of what it watched; -1 watches nothing there. The same
    // descriptor given again costs nothing.
    void Watch(unsigned place, int fd);
    // The descriptor the place watches, -1 for none.
    int Watched(unsigned place) const { return place < kPlaces ? fds_[place] : -1; }
    // The place's descriptor was closed (or may have been): it watches nothing, without asking the kernel.
    void Forget(unsigned place);

    // Waits until a watched descriptor is readable (or has an error or hang-up to report), at most
    // timeout_ms (negative: no limit). The places ready as a mask (bit n: place n); 0 when the time passed
    // or the wait was interrupted; -1 when the wait failed (errno set).
    int64_t Wait(int timeout_ms);

    // Whether the kernel's set serves the waits (false: poll does).
    bool Kept() const { return epoll_ >= 0 && unregistered_ == 0; }

private:
    int64_t PollWait(int timeout_ms);

    int epoll_ = -1;
    int fds_[kPlaces];
    uint32_t registered_ = 0;  // places whose descriptor the kernel's set holds
    uint32_t unregistered_ = 0;  // places watching a descriptor the kernel's set refused
};

}  // namespace KX
