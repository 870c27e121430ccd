// The keypad driver: key presses, auto-repeat and the debounced hook switch as one stream of key codes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

#include "board/hardware.h"
#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_thread.h"
#include "runtime/kx_monitor.h"

// Trace channel "kbd": enabled, level WARNING, flag MS_TIME.
class KbdDebugGroup : public HXL_Debug_Group {
public:
    KbdDebugGroup()
        : HXL_Debug_Group("kbd", true, HXL_DL_WARNING, HXL_DF_MS_TIME)
    {
    }
};

// Hardware key codes: keypad index + 1 for the keypad's keys, and the two hook codes.
enum {
    HKEY_NONE = 0,
    HKEY_UP = 14,
    HKEY_DOWN = 23,
    HKEY_HOOK_OFF = 37,
    HKEY_HOOK_ON = 38,
};

// The trace name of a code; "UNKNOWN_HKEY" for codes without one.
const char* hkey_name(int code);

namespace KX {

// Where key codes are read.
class Keyboard {
public:
    // The oldest queued code (0..255), or -1 when none came within the time-out (0 = no wait,
    // -1 = no limit) or the keyboard is stopping.
    virtual int GetKey(int timeout_ms) = 0;
    // GetKey that also ends with -1 as soon as woken() answers true, looked at on each Wake and each
    // code. A keyboard that cannot be woken waits in slices of at most 200 ms between looks.
    virtual int GetKeyUnless(int timeout_ms, const std::function<bool()>& woken)
    {
        const int slice = timeout_ms < 0 || timeout_ms > 200 ? 200 : timeout_ms;
        return woken() ? -1 : GetKey(slice);
    }
    // Wakes the GetKeyUnless waits to look at their condition again.
    virtual void Wake() { }
    // While the calling thread holds the reservation, only it takes codes (other readers wait, as on
    // an empty ring); a test that reads the keypad directly keeps the UI's reader from its keys.
    virtual void Reserve(bool /*on*/) { }

protected:
    ~Keyboard() = default;
};

// The keyboard of the TKBD singleton.
Keyboard* GetKeyboard();

}  // namespace KX

// The key thread over the hardware object and its 16-entry ring of codes. A new press is queued at
// once; a held up or down key repeats after 500 ms and then every 500 ms while the ring is empty; a
// hook change is queued once it has held 101 ms. The thread waits on the keypad device, on the next
// repeat or debounce deadline, or on a consumer that emptied the ring; it does not wake while idle.
class TKBD : public HXL_Thread, public KX::Monitor, public KX::Keyboard {
public:
    using Clock = unsigned (*)();

    // Over the process's hardware object and the monotonic millisecond clock, thread started.
    TKBD();
    // Over the given hardware and clock; without run_thread the owner calls Scan itself. With it, the
    // thread's first pass is made before the constructor returns: FirstKey then holds a key held at
    // power-on.
    TKBD(TAbstractHardware* hardware, Clock clock, bool run_thread);
    ~TKBD() override;

    int GetKey(int timeout_ms) override;
    int GetKeyUnless(int timeout_ms, const std::function<bool()>& woken) override;
    void Wake() override;
    void Reserve(bool on) override;
    // Queues a code; false (the code is lost) when the ring is full.
    bool Push(unsigned char code);
    // The first key read after start, 0 when none yet.
    unsigned char FirstKey() const { return first_key_.load(); }
    bool HasKey() const { return !empty_.load(); }

    // One pass of the key thread at the clock's time: reads the key and the hook and queues what is
    // due. The milliseconds until the next pass is needed, or -1 until the device or a consumer wakes it.
    int Scan();

    static constexpr int RING_SIZE = 16;
    static constexpr unsigned HOOK_DEBOUNCE_MS = 101;
    static constexpr unsigned REPEAT_DELAY_MS = 500;
    static constexpr unsigned REPEAT_INTERVAL_MS = 500;
    // Pass period when the hardware offers no descriptor to wait on.
    static constexpr int POLL_MS = 10;

protected:
    void execute() override;

private:
    // A hook code that finds the ring full waits here and enters the ring at the first free slot; an
    // opposite change before that cancels it, so the consumer never sees a state out of order.
    void PushHook(unsigned char code);
    bool PushLocked(unsigned char code);

    HXL_Mutex mutex_;
    unsigned char last_key_;
    unsigned char ring_[RING_SIZE];
    int tail_;
    int head_;
    std::atomic<bool> empty_;
    bool full_;
    unsigned char hook_state_;
    std::atomic<unsigned char> first_key_;
    unsigned char pending_hook_;

    bool repeat_[256];
    unsigned last_push_;
    unsigned last_change_;
    bool debouncing_;
    unsigned debounce_start_;

    TAbstractHardware* hardware_;
    Clock clock_;
    bool running_;
    std::atomic<bool> stopping_;
    bool reserved_ = false;  // under the monitor
    pthread_t reserved_by_ {};
};
