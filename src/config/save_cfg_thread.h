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
    // Broadcast after every pass, written or not; a waiter locks it before releasing its hold.
    HXL_Condition& completion() { return done_; }

protected:
    void execute() override;
    void wake() override;

private:
    HXL_Condition writers_;
    int writer_count_;
    bool released_;  // the last hold went since the loop last looked
    const int store_;
    HXL_Condition done_;
};
