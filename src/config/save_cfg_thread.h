// Background saver of one configuration store.
#pragma once

#include "hxl/hxl_retry_backoff.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"

// Writes its store when the last hold on it is released and the store is marked changed; one
// last pass follows a stop request. The hold mutex is only held to count holds and to decide on
// a pass, never while the store is written: taking or releasing a hold never waits for storage.
//
// Two kinds of hold: a change under way (lock: a write guard, a provisioning merge, a window that
// changes a setting for as long as it is open) keeps every pass off, so that no write carries a change
// half made; a session (lock_session: the keypad's settings menu) only gathers its changes into one
// write at its end. The sections a session has changed are whole between its changes, so a waiter's
// pass and a failed write's retry go ahead of a session's release, never of a change under way.
//
// Passes that write begin at least min_interval_ms apart (1.5 s: a write costs two syncs, of the
// file and of its folder), so a burst of changes is written in a few passes; the first change after
// a quiet time is written at once, and a waiter (unlock_and_wait, flush) and a stop skip the pause.
// A write that fails (a full or read-only medium) is tried again without a further change, after a
// wait that starts at 250 ms and doubles up to 1 s, until a write succeeds: a medium that recovers holds
// the change about a second later. The first failure of such a run and its end are logged once each.
class SaveCfgThread : public HXL_Thread {
public:
    enum { DEFAULT_MIN_INTERVAL_MS = 1500, RETRY_FLOOR_MS = 250, RETRY_CAP_MS = 1000 };
    // A waiter's wait without an end of its own.
    static constexpr unsigned WAIT_FOREVER = ~0u;

    // What a waiter learns of the write that carries its change.
    enum class Outcome {
        saved,  // on the medium (or nothing was left to write)
        failed,  // the write was tried and failed: it is tried again until it succeeds
        pending,  // not written within the waiter's time: it follows as soon as no change is under way
    };

    // The time the saver keeps its pace by, and its timed waits (tests give one of their own).
    class Clock {
    public:
        virtual ~Clock() = default;
        // Milliseconds of a monotonic clock (they wrap).
        virtual unsigned now_ms() = 0;
        // Waits on the condition, whose mutex the caller holds once, until it is signalled or the clock
        // reaches deadline_ms; may return early.
        virtual void wait_until(HXL_Condition& condition, unsigned deadline_ms) = 0;
    };
    // The system's monotonic clock.
    static Clock& system_clock();

    explicit SaveCfgThread(int store);
    ~SaveCfgThread() override;

    // A hold of a change under way, and its release.
    void lock();
    void unlock();
    // A session's hold, and its release.
    void lock_session();
    void unlock_session();
    int store() const { return store_; }
    // Releases a hold of a change under way and returns once the pass that follows has ended (saved or
    // failed), or, when limit_ms pass before that, pending. A session's holds do not keep that pass.
    Outcome unlock_and_wait(unsigned limit_ms = WAIT_FOREVER);
    // The same for a session's hold, with no limit.
    Outcome unlock_session_and_wait();
    // Takes a hold of a change under way and returns once a pass already under way has ended: until the hold
    // goes, no pass but the last one that follows a stop begins, so the holder may write the store itself.
    // Waits on storage; never on the call path.
    void lock_when_idle();
    // Returns once a pass in progress has ended and, when the store is marked changed, once it has been
    // written (failed when that write failed); pending at once while a change is under way, whose release
    // saves it. The saver must run.
    Outcome flush();
    // The least time between the starts of two passes that write (tests shorten or lengthen it).
    void set_min_interval_ms(unsigned ms);
    // The first wait after a failed write and the longest (tests shorten them); at least 1 ms. The
    // next failure starts a new run.
    void set_retry_pace(unsigned floor_ms, unsigned cap_ms);
    // The clock of the pace, the retries and the waiters' limits; before the saver starts.
    void set_clock(Clock& clock) { clock_ = &clock; }
    // The wait before the next try of a write that failed; 0 once a write succeeded.
    unsigned retry_delay_ms() const;
    // Passes that wrote the store, and the first of them, since the start.
    unsigned writes() const;

protected:
    friend class SaveCfgThreadProbe;  // the tests reach the waiters' lock
    void execute() override;
    void wake() override;

private:
    // One hold less, under the hold mutex (a session's, or one of a change under way); wakes the loop when
    // that lets a pass start.
    void release_hold(bool session);
    // Releases one hold and waits for the pass that follows.
    Outcome release_and_wait(bool session, unsigned limit_ms);
    // Waits until the pass numbered pass has ended, or for limit_ms at most (pending); the result of the
    // last pass.
    Outcome wait_for_pass(unsigned pass, unsigned limit_ms);
    // Under the hold mutex: waits out the pause after the last write, unless a stop or a waiter
    // ends it first.
    void pause_after_write();
    // Under the hold mutex: waits until the last hold is released or a stop is asked, handing the
    // blocks of the last write back to the heap once the store stays unchanged for a pause's length.
    void wait_for_release();
    // Under the hold mutex: whether the next pass may start (no change is under way, and the last hold
    // went, a waiter wants the pass or a failed write's retry is due).
    bool pass_due() const;
    // After a write: a failure schedules the next try and a success ends a run of them; logs the
    // run's start and end.
    void note_result(bool failed);

    mutable HXL_Condition writers_;
    int writer_count_;  // holds of changes under way
    int session_count_;  // holds of sessions; guarded by writers_
    bool released_;  // the last hold went since the loop last looked
    bool urgent_;  // a waiter wants the next pass without the pause
    unsigned started_;  // passes begun; guarded by writers_
    unsigned min_interval_ms_;  // guarded by writers_
    bool wrote_once_;  // guarded by writers_
    unsigned last_write_ms_;  // start of the last pass that wrote, monotonic; guarded by writers_
    const int store_;
    mutable HXL_Condition done_;
    unsigned passes_;  // passes ended; guarded by done_
    unsigned waiters_;  // threads waiting for a pass to end (the tests look); guarded by done_
    unsigned writes_;  // passes that wrote; guarded by done_
    bool failed_;  // the last pass could not write the store; guarded by done_
    bool waiting_;  // the loop waits for a release with no deadline of its own; guarded by writers_
    bool cache_held_;  // a write's blocks are still cached by this thread; guarded by writers_
    RetryBackoff retry_backoff_;  // its failures: failed writes since the last success; guarded by writers_
    unsigned retry_delay_ms_;  // the wait after the last failed write, 0 after a success; guarded by writers_
    unsigned retry_at_ms_;  // when the next try is due, monotonic; guarded by writers_
    Clock* clock_;
};
