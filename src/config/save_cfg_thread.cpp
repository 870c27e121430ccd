// Background saver: hold counting, the save loop with its pause between writes, the retries of a
// failed write, and its stop wake-up.
#include "config/save_cfg_thread.h"

#include <algorithm>
#include <cstdint>

#include "config/kx_config_manager.h"
#include "hxl/hxl_os.h"

SaveCfgThread::SaveCfgThread(int store)
    : HXL_Thread("")
    , writer_count_(0)
    , released_(false)
    , urgent_(false)
    , started_(0)
    , min_interval_ms_(DEFAULT_MIN_INTERVAL_MS)
    , wrote_once_(false)
    , last_write_ms_(0)
    , store_(store)
    , passes_(0)
    , writes_(0)
    , failed_(false)
    , waiting_(false)
    , cache_held_(false)
    , retry_backoff_(RETRY_FLOOR_MS, RETRY_CAP_MS)
    , retry_delay_ms_(0)
    , retry_at_ms_(0)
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
        // Only a loop waiting for a release needs the wake: in its pause it looks at the release when
        // the pause ends, so a burst of changes does not wake it once each.
        if (waiting_)
            writers_.signal();
        return true;
    }
    return false;
}

bool SaveCfgThread::unlock_and_wait() { return release_and_wait(true); }

bool SaveCfgThread::unlock_and_wait_if_last() { return release_and_wait(false); }

bool SaveCfgThread::release_and_wait(bool always)
{
    // The pass that starts after this release is the one to wait for: a pass already writing
    // may have built its text before the change this hold made.
    unsigned pass;
    {
        HXL_Guard<HXL_Condition> guard(writers_);
        pass = started_ + 1;
        const bool last = release_hold();
        if (!last && !always)
            return true;
        urgent_ = true;
        writers_.signal();
    }
    return wait_for_pass(pass);
}

bool SaveCfgThread::flush()
{
    KXConfigManager* manager = KXConfigManager::instance();
    unsigned pass;
    {
        HXL_Guard<HXL_Condition> guard(writers_);
        // A holder's release saves what it changed.
        if (writer_count_ > 0)
            return true;
        // With nothing to write, the pass in progress (if any) is the one to wait for.
        pass = started_;
        if (manager->IsChanged(store_)) {
            ++pass;
            released_ = true;
            urgent_ = true;
            writers_.signal();
        }
    }
    return wait_for_pass(pass);
}

bool SaveCfgThread::wait_for_pass(unsigned pass)
{
    HXL_Guard<HXL_Condition> guard(done_);
    while (static_cast<int>(passes_ - pass) < 0)
        done_.wait();
    return !failed_;
}

void SaveCfgThread::set_min_interval_ms(unsigned ms)
{
    HXL_Guard<HXL_Condition> guard(writers_);
    min_interval_ms_ = ms;
    writers_.signal();
}

void SaveCfgThread::set_retry_pace(unsigned floor_ms, unsigned cap_ms)
{
    HXL_Guard<HXL_Condition> guard(writers_);
    retry_backoff_ = RetryBackoff(std::max(floor_ms, 1u), cap_ms);
    writers_.signal();
}

unsigned SaveCfgThread::retry_delay_ms() const
{
    HXL_Guard<HXL_Condition> guard(writers_);
    return retry_delay_ms_;
}

unsigned SaveCfgThread::writes() const
{
    HXL_Guard<HXL_Condition> guard(done_);
    return writes_;
}

void SaveCfgThread::wake()
{
    // Taking the mutex first means the loop is either before its stop check or inside its wait,
    // so the signal cannot fall between the two.
    HXL_Guard<HXL_Condition> guard(writers_);
    writers_.signal();
}

void SaveCfgThread::pause_after_write()
{
    // A retry keeps the pace of its back-off instead.
    while (wrote_once_ && !urgent_ && retry_delay_ms_ == 0 && !stop_requested()) {
        const unsigned elapsed = HXL_OS::current_time_ms() - last_write_ms_;
        if (elapsed >= min_interval_ms_)
            break;
        writers_.timed_wait(HXL_OS::deadline_after_ms(min_interval_ms_ - elapsed));
    }
}

bool SaveCfgThread::pass_due() const
{
    if (writer_count_ > 0)
        return false;
    if (retry_delay_ms_ == 0)
        return released_;
    return urgent_ || static_cast<int>(HXL_OS::current_time_ms() - retry_at_ms_) >= 0;
}

void SaveCfgThread::wait_for_release()
{
    while (!stop_requested() && !pass_due()) {
        if (retry_delay_ms_ > 0 && writer_count_ == 0) {
            // A failed write is tried again at its deadline; changes meanwhile wait for it without a wake
            // of their own, a waiter does not.
            waiting_ = false;
            writers_.timed_wait(HXL_OS::deadline_after_ms(retry_at_ms_ - HXL_OS::current_time_ms()));
            continue;
        }
        if (!cache_held_) {
            waiting_ = true;
            writers_.wait();
            continue;
        }
        // Building the text took and freed blocks of this thread's heap: they go back once no change
        // has come for a pause's length after the last write, so that a burst of changes leaves no
        // memory behind and its writes do not each take the blocks anew.
        const unsigned elapsed = HXL_OS::current_time_ms() - last_write_ms_;
        if (elapsed < min_interval_ms_) {
            // The pause after the write ends at this same deadline: a release meanwhile is taken up
            // then, without a wake of its own.
            waiting_ = false;
            writers_.timed_wait(HXL_OS::deadline_after_ms(min_interval_ms_ - elapsed));
            continue;
        }
        cache_held_ = false;
        writers_.unlock();
        HXL_OS::release_thread_cache();
        writers_.lock();
    }
    waiting_ = false;
}

void SaveCfgThread::note_result(bool failed)
{
    KXConfigManager* manager = KXConfigManager::instance();
    unsigned delay;
    unsigned tries;
    unsigned cap;
    {
        HXL_Guard<HXL_Condition> hold(writers_);
        tries = retry_backoff_.failures();
        cap = retry_backoff_.cap_ms();
        if (!failed) {
            retry_backoff_.Succeeded();
            retry_delay_ms_ = 0;
        } else {
            // The wait doubles from the floor up to the cap: a medium that comes back is written within a
            // cap's time, and one that stays full costs one try per cap.
            retry_delay_ms_ = retry_backoff_.Failed(-1);
            retry_at_ms_ = HXL_OS::current_time_ms() + retry_delay_ms_;
        }
        delay = retry_delay_ms_;
    }
    // One line when a run of failed writes begins and one when it ends, whatever the tries between.
    if (failed && tries == 0)
        manager->Err("SaveCfgThread[%d]: the store could not be saved; it is tried again (first in %u ms, then at "
                     "most every %u ms) until it is",
            store_, delay, cap);
    else if (!failed && tries > 0)
        manager->Warn("SaveCfgThread[%d]: the store is saved again after %u failed tries", store_, tries);
}

void SaveCfgThread::execute()
{
    KXConfigManager* manager = KXConfigManager::instance();
    for (;;) {
        unsigned pass;
        bool stopping;
        bool write;
        {
            HXL_Guard<HXL_Condition> hold(writers_);
            manager->Diag("SaveCfgThread[%d] waiting...", store_);
            for (;;) {
                // A release is remembered, so one that comes before the loop waits is not lost.
                wait_for_release();
                // Changes that follow a write closely are gathered for the next one.
                if (manager->IsChanged(store_))
                    pause_after_write();
                // A hold taken during the pause starts the pass when it goes.
                if (stop_requested() || writer_count_ == 0)
                    break;
                released_ = false;
            }
            released_ = false;
            urgent_ = false;
            // A stop that comes while a pass runs gets a pass of its own after it: the last pass
            // always follows the stop, so a change left by a failed write is tried once more.
            stopping = stop_requested();
            pass = ++started_;
            // Decided while no hold is taken: a pass that began with the store unheld never writes a change
            // whose hold came after it (that hold's release starts a pass of its own). The flag is cleared
            // before the text is built, so a change made while it is written marks the store again.
            write = manager->IsChanged(store_) && !manager->IsResetPending();
            if (write) {
                manager->SetChanged(false, store_);
                wrote_once_ = true;
                last_write_ms_ = HXL_OS::current_time_ms();
            }
        }

        // The store is written without the hold mutex: holds come and go meanwhile, and the
        // changes they make are written by the next pass.
        manager->Diag("SaveCfgThread[%d] activated", store_);
        bool failed = false;
        if (write) {
            // Set back when the write fails, so the next pass tries again.
            if (!manager->write_config_text(store_)) {
                manager->SetChanged(true, store_);
                failed = true;
            }
            note_result(failed);
        }
        {
            HXL_Guard<HXL_Condition> done(done_);
            passes_ = pass;
            failed_ = failed;
            if (write)
                ++writes_;
            done_.broadcast();
        }
        if (stopping)
            break;
        HXL_Guard<HXL_Condition> hold(writers_);
        if (write) {
            cache_held_ = true;
        } else if (retry_delay_ms_ > 0) {
            // Nothing left to write (or the writes are suppressed): no retry.
            retry_delay_ms_ = 0;
            retry_backoff_.Succeeded();
        }
    }
    manager->Info("SaveCfgThread %d stopped", store_);
}
