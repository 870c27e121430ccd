// Background saver of one configuration store.
#pragma once

#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"

// Writes its store when the last hold on it is released and the store is marked changed; one
// last pass follows a stop request. A pass runs with the hold condition's mutex held, so taking
// a hold waits for a pass in progress.
class SaveCfgThread : public HXL_Thread {
public:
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

protected:
    void execute() override;
    void wake() override;

private:
    // One hold less, under the hold mutex; true when it was the last and the loop was woken.
    bool release_hold();
    // Releases one hold and waits for the pass that follows: always, or only when it was the last.
    bool release_and_wait(bool always);

    HXL_Condition writers_;
    int writer_count_;
    bool released_;  // the last hold went since the loop last looked
    const int store_;
    HXL_Condition done_;
    unsigned passes_;  // guarded by done_
    bool failed_;  // the last pass could not write the store; guarded by done_
};
