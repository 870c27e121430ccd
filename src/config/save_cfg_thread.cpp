// Background saver: hold counting, the save loop and its stop wake-up.
#include "config/save_cfg_thread.h"

#include "config/kx_config_manager.h"

SaveCfgThread::SaveCfgThread(int store)
    : HXL_Thread("")
    , writer_count_(0)
    , released_(false)
    , store_(store)
    , passes_(0)
    , failed_(false)
{
    // The saver's thread has no name of its own; the system's tools show it by its store.
    set_os_name(store == 1 ? "SaveCfg1" : "SaveCfg0");
}

SaveCfgThread::~SaveCfgThread()
{
    // The loop uses the conditions below, so it ends here, before they are destroyed.
    if (!is_stopped()) {
        stop();
        join();
    }
}

void SaveCfgThread::lock()
{
    HXL_Guard<HXL_Condition> guard(writers_);
    ++writer_count_;
}

void SaveCfgThread::unlock()
{
    HXL_Guard<HXL_Condition> guard(writers_);
    release_hold();
}

bool SaveCfgThread::release_hold()
{
    if (writer_count_ > 0 && --writer_count_ == 0) {
        released_ = true;
        writers_.signal();
        return true;
    }
    return false;
}

bool SaveCfgThread::unlock_and_wait() { return release_and_wait(true); }

bool SaveCfgThread::unlock_and_wait_if_last() { return release_and_wait(false); }

bool SaveCfgThread::release_and_wait(bool always)
{
    // The completion lock is taken before the hold goes, so the end of the pass that the
    // release starts cannot be missed; the count tells it from a spurious wake-up.
    HXL_Guard<HXL_Condition> pass(done_);
    const unsigned seen = passes_;
    bool last;
    {
        HXL_Guard<HXL_Condition> guard(writers_);
        last = release_hold();
    }
    if (!last && !always)
        return true;
    while (passes_ == seen)
        done_.wait();
    return !failed_;
}

void SaveCfgThread::wake()
{
    // Taking the mutex first means the loop is either before its stop check or inside its wait,
    // so the signal cannot fall between the two.
    HXL_Guard<HXL_Condition> guard(writers_);
    writers_.signal();
}

void SaveCfgThread::execute()
{
    KXConfigManager* manager = KXConfigManager::instance();
    HXL_Guard<HXL_Condition> hold(writers_);
    for (;;) {
        manager->Diag("SaveCfgThread[%d] waiting...", store_);
        // A release is remembered, so one that comes before the loop waits is not lost.
        while (!stop_requested() && !(released_ && writer_count_ == 0))
            writers_.wait();
        released_ = false;
        // A stop that comes while a pass runs gets a pass of its own after it: the last pass always
        // follows the stop, so a change left by a failed write is tried once more.
        const bool stopping = stop_requested();

        {
            HXL_Guard<HXL_Condition> pass(done_);
            manager->Diag("SaveCfgThread[%d] activated", store_);
            failed_ = false;
            if (manager->IsChanged(store_) && !manager->IsResetPending()) {
                // Cleared before the text is built, so a change made while it is written marks the
                // store again; set back when the write fails, so the next pass tries again.
                manager->SetChanged(false, store_);
                if (!manager->write_config_text(store_)) {
                    manager->SetChanged(true, store_);
                    failed_ = true;
                }
            }
            ++passes_;
            done_.broadcast();
        }
        if (stopping)
            break;
    }
    manager->Info("SaveCfgThread %d stopped", store_);
}
