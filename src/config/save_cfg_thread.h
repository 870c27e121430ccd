// Background saver of one configuration store.
#pragma once

#include "hxl/hxl_retry_backoff.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"

// Writes its store when the last hold on it is released and the store is marked changed; one
// last pass follows a stop request. The hold mutex is only held to count holds and to decide on
// a pass, never while the store is written: taking or releasing a hold never waits for storage.
// Passes that write begin at least min_interval_ms apart (1.5 s: a write costs two syncs, of the
// file and of its folder), so a burst of changes is written in a few passes; the first change after
// a quiet time is written at once, and a waiter (unlock_and_wait, flush) and a stop skip the pause.
// A write that fails (a full or read-only medium) is tried again without a further change, after a
// wait that starts at 250 ms and doubles up to 1 s, until a write succeeds: a medium that recovers holds
// the change about a second later. The first failure of such a run and its end are logged once each.
class SaveCfgThread : public HXL_Thread {
public:
    enum { DEFAULT_MIN_INTERVAL_MS = 1500, RETRY_FLOOR_MS = 250, RETRY_CAP_MS = 1000 };

    explicit SaveCfgThread(int store);
    ~SaveCfgThread() override;

    void lock();
    void unlock();
    int store() const { return store_; }
    // Releases one hold and returns when the pass that follows has ended, written or not: false
    // when that pass tried to write the store and could not.
    bool unlock_and_wait();
    // As unlock_and_wait when this hold is the last one; with other holds left it returns at once
    // (true): the save follows their release.
    bool unlock_and_wait_if_last();
    // Returns once a pass in progress has ended and, when the store is marked changed and
    // nobody holds it, once it has been written; false when that write failed. The saver must run.
    bool flush();
    // The least time between the starts of two passes that write (tests shorten or lengthen it).
    void set_min_interval_ms(unsigned ms);
    // The first wait after a failed write and the longest (tests shorten them); at least 1 ms. The
    // next failure starts a new run.
    void set_retry_pace(unsigned floor_ms, unsigned cap_ms);
    // The wait before the next try of a write that failed; 0 once a write succeeded.
    unsigned retry_delay_ms() const;
    // Passes that wrote the store, and the first of them, since the start.
    unsigned writes() const;

protected:
    friend class SaveCfgThreadProbe;  // the tests reach the waiters' lock
    void execute() override;
    void wake() override;

private:
    // One hold less, under the hold mutex; true when it was the last and the loop was woken.
    bool release_hold();
    // Releases one hold and waits for the pass that follows: always, or only when it was the last.
    bool release_and_wait(bool always);
    // Waits until the pass numbered pass has ended; the result of the last pass.
    bool wait_for_pass(unsigned pass);
    // Under the hold mutex: waits out the pause after the last write, unless a stop or a waiter
    // ends it first.
    void pause_after_write();
    // Under the hold mutex: waits until the last hold is released or a stop is asked, handing the
    // blocks of the last write back to the heap once the store stays unchanged for a pause's length.
    void wait_for_release();
    // Under the hold mutex: whether the next pass may start (the last hold went, or a failed write's
    // retry is due or wanted by a waiter).
    bool pass_due() const;
    // After a write: a failure schedules the next try and a success ends a run of them; logs the
    // run's start and end.
    void note_result(bool failed);

    mutable HXL_Condition writers_;
    int writer_count_;
    bool released_;  // the last hold went since the loop last looked
    bool urgent_;  // a waiter wants the next pass without the pause
    unsigned started_;  // passes begun; guarded by writers_
    unsigned min_interval_ms_;  // guarded by writers_
    bool wrote_once_;  // guarded by writers_
    unsigned last_write_ms_;  // start of the last pass that wrote, monotonic; guarded by writers_
    const int store_;
    mutable HXL_Condition done_;
    unsigned passes_;  // passes ended; guarded by done_
    unsigned writes_;  // passes that wrote; guarded by done_
    bool failed_;  // the last pass could not write the store; guarded by done_
    bool waiting_;  // the loop waits for a release with no deadline of its own; guarded by writers_
    bool cache_held_;  // a write's blocks are still cached by this thread; guarded by writers_
    RetryBackoff retry_backoff_;  // its failures: failed writes since the last success; guarded by writers_
    unsigned retry_delay_ms_;  // the wait after the last failed write, 0 after a success; guarded by writers_
    unsigned retry_at_ms_;  // when the next try is due, monotonic; guarded by writers_
};
