// The key thread, its ring of codes and the key code names.
#include "board/keyboard.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>

#include "board/board_wait.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_time.h"

namespace {

#define kbd_trace(...) board_trace(HXL_Singleton<KbdDebugGroup>::instance(), __VA_ARGS__)

const char* const key_names[] = {
    "HKEY_NONE    ",
    "HKEY_CALL1",
    "HKEY_CALL2",
    "HKEY_MSG  ",
    "HKEY_DND ",
    "HKEY_REDIAL",
    "HKEY_CONF  ",
    "HKEY_TRANS  ",
    "HKEY_HOLD   ",
    "HKEY_SPEAKER",
    "HKEY_POUND",
    "HKEY_NINE",
    "HKEY_SIX  ",
    "HKEY_THREE",
    "HKEY_UP",
    "HKEY_ZERO",
    "HKEY_EIGHT",
    "HKEY_FIVE",
    "HKEY_TWO",
    "HKEY_STAR",
    "HKEY_SEVEN",
    "HKEY_FOUR",
    "HKEY_ONE",
    "HKEY_DOWN ",
    "HKEY_FUNC ",
};

}  // namespace

const char* hkey_name(int code)
{
    if (code >= 0 && code < int(sizeof key_names / sizeof key_names[0]))
        return key_names[code];
    if (code == HKEY_HOOK_OFF)
        return "HKEY_HOOK_OFF";
    if (code == HKEY_HOOK_ON)
        return "HKEY_HOOK_ON ";
    return "UNKNOWN_HKEY";
}

KX::Keyboard* KX::GetKeyboard() { return HXL_Singleton<TKBD>::instance(); }

TKBD::TKBD()
    : TKBD(TAbstractHardware::instance(), now_ms, true)
{
}

TKBD::TKBD(TAbstractHardware* hardware, Clock clock, bool run_thread)
    : HXL_Thread("")
    , last_key_(0)
    , ring_()
    , tail_(0)
    , head_(0)
    , empty_(true)
    , full_(false)
    , hook_state_(0)
    , first_key_(0)
    , pending_hook_(0)
    , repeat_()
    , last_push_(0)
    , last_change_(0)
    , debouncing_(false)
    , debounce_start_(0)
    , hardware_(hardware)
    , clock_(clock)
    , running_(run_thread)
    , stopping_(false)
{
    repeat_[HKEY_UP] = true;
    repeat_[HKEY_DOWN] = true;
    if (running_) {
        // The thread's first pass is made here, before anyone can ask for the key held at power-on:
        // start-up reads FirstKey once, and a key thread not yet scheduled would make it miss the key.
        try {
            Scan();
        } catch (const HXL_Exception& e) {
            kbd_trace(HXL_DL_ERROR, "TKBD: %s\n", e.what());
        }
        start();
    }
}

TKBD::~TKBD()
{
    stopping_ = true;
    {
        KX::MonitorLock lock(*this);
        lock.notify_all();
    }
    if (running_)
        stop_and_join();
}

bool TKBD::PushLocked(unsigned char code)
{
    kbd_trace(HXL_DL_INFO, "Kbd:Push %s\n", hkey_name(code));
    if (full_) {
        kbd_trace(HXL_DL_WARNING, "TKBD: Buffer overfrow!\n");
        return false;
    }
    ring_[tail_] = code;
    tail_ = (tail_ + 1) % RING_SIZE;
    if (tail_ == head_)
        full_ = true;
    empty_ = false;
    return true;
}

bool TKBD::Push(unsigned char code)
{
    bool queued;
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        queued = PushLocked(code);
    }
    if (queued) {
        KX::MonitorLock lock(*this);
        lock.notify_all();
    }
    return queued;
}

void TKBD::PushHook(unsigned char code)
{
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        if (!full_) {
            PushLocked(code);
        } else if (pending_hook_ != 0 && pending_hook_ != code) {
            pending_hook_ = 0;
        } else {
            pending_hook_ = code;
            kbd_trace(HXL_DL_WARNING, "TKBD: Buffer overfrow!\n");
            return;
        }
    }
    KX::MonitorLock lock(*this);
    lock.notify_all();
}

int TKBD::GetKey(int timeout_ms) { return GetKeyUnless(timeout_ms, nullptr); }

void TKBD::Wake()
{
    KX::MonitorLock lock(*this);
    lock.notify_all();
}

int TKBD::GetKeyUnless(int timeout_ms, const std::function<bool()>& woken)
{
    const unsigned start = clock_();
    KX::MonitorLock lock(*this);
    for (;;) {
        if (stopping_ || (running_ && stop_requested()) || (woken && woken()))
            return -1;
        const bool mine = !reserved_ || pthread_equal(reserved_by_, pthread_self());
        if (mine) {
            HXL_Guard<HXL_Mutex> guard(mutex_);
            if (!empty_) {
                const unsigned char code = ring_[head_];
                head_ = (head_ + 1) % RING_SIZE;
                if (head_ == tail_)
                    empty_ = true;
                full_ = false;
                if (pending_hook_) {
                    PushLocked(pending_hook_);
                    pending_hook_ = 0;
                }
                kbd_trace(HXL_DL_INFO, "Kbd:GetKey %d\n", code);
                // A held repeat key waits for the ring to empty.
                if (empty_ && running_)
                    wake();
                return code;
            }
        }
        if (timeout_ms == 0)
            return -1;
        unsigned wait_ms = 0;
        if (timeout_ms > 0) {
            const unsigned now = clock_();
            if (int(start - now) > 0) {
                kbd_trace(HXL_DL_WARNING, "Kbd: time wrapped\n");
                return -1;
            }
            if (int(now - (start + unsigned(timeout_ms))) >= 0) {
                kbd_trace(HXL_DL_DUMP, "Kbd:tmout %d\n", timeout_ms);
                return -1;
            }
            wait_ms = start + unsigned(timeout_ms) - now;
        }
        lock.wait(wait_ms);
    }
}

void TKBD::Reserve(bool on)
{
    KX::MonitorLock lock(*this);
    reserved_ = on;
    reserved_by_ = pthread_self();
    lock.notify_all();
}

int TKBD::Scan()
{
    const unsigned char code = hardware_->GetKey();
    const unsigned now = clock_();
    if (code != 0 && first_key_ == 0) {
        first_key_ = code;
        kbd_trace(HXL_DL_INFO, "First key received %d\n", code);
    }
    if (code != 0) {
        const unsigned delay = last_push_ == last_change_ ? REPEAT_DELAY_MS : REPEAT_INTERVAL_MS;
        if (last_key_ == 0 || (repeat_[code] && !HasKey() && now - last_push_ >= delay)) {
            kbd_trace(HXL_DL_VERBOSE, "KEYPAD: Key generated %d\n", code);
            Push(code);
            last_push_ = now;
        }
    }
    if (code != last_key_) {
        kbd_trace(HXL_DL_VERBOSE, "KEYPAD: Status changed %d->%d\n", last_key_, code);
        last_change_ = now;
        last_key_ = code;
    }

    const unsigned char h = hardware_->GetHookState() ? 1 : 0;
    const bool expired = debouncing_ && now - debounce_start_ >= HOOK_DEBOUNCE_MS;
    if (h != hook_state_) {
        if (!debouncing_) {
            debouncing_ = true;
            debounce_start_ = now;
        } else if (expired) {
            PushHook(h ? HKEY_HOOK_OFF : HKEY_HOOK_ON);
            hook_state_ = h;
            debouncing_ = false;
        }
    } else if (expired) {
        debouncing_ = false;
    }

    int next = -1;
    if (debouncing_)
        next = ms_until(debounce_start_ + HOOK_DEBOUNCE_MS, now);
    if (last_key_ != 0 && repeat_[last_key_] && !HasKey()) {
        const unsigned delay = last_push_ == last_change_ ? REPEAT_DELAY_MS : REPEAT_INTERVAL_MS;
        next = sooner_wait(next, ms_until(last_push_ + delay, now));
    }
    if (hardware_->InputFd() < 0)
        next = sooner_wait(next, POLL_MS);
    return next;
}

void TKBD::execute()
{
    pthread_setname_np(pthread_self(), "kx_kbd");
    kbd_trace(HXL_DL_INFO, "TKBD started\n");
    while (!stop_requested()) {
        int wait_ms = POLL_MS;
        try {
            wait_ms = Scan();
        } catch (const HXL_Exception& e) {
            kbd_trace(HXL_DL_ERROR, "TKBD: %s\n", e.what());
        }
        pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {hardware_->InputFd(), POLLIN | POLLPRI, 0}};
        poll(fds, fds[1].fd >= 0 ? 2 : 1, wait_ms);
        unsigned char drain[64];
        while (read(wake_fd(), drain, sizeof drain) > 0) { }
    }
}
