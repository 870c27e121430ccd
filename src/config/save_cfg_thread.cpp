// Background saver: hold counting, the save loop with its pause between writes, the retries of a
// failed write, and its stop wake-up.
#include "config/save_cfg_thread.h"

#include <algorithm>
#include <cstdint>

#include "config/kx_config_manager.h"
#include "hxl/hxl_os.h"

namespace {

class SystemClock : public SaveCfgThread::Clock {
public:
    unsigned now_ms() override { return HXL_OS::current_time_ms(); }
    void wait_until(HXL_Condition& condition, unsigned deadline_ms) override
    {
        const int left = static_cast<int>(deadline_ms - HXL_OS::current_time_ms());
        if (left > 0)
            condition.timed_wait(HXL_OS::deadline_after_ms(static_cast<unsigned>(left)));
    }
};

}  // namespace

SaveCfgThread::Clock& SaveCfgThread::system_clock()
{
    static SystemClock clock;
    return clock;
}

SaveCfgThread::SaveCfgThread(int store)
    : HXL_Thread("")
    , writer_count_(0)
    , session_count_(0)
    , released_(false)
    , urgent_(false)
    , started_(0)
    , min_interval_ms_(DEFAULT_MIN_INTERVAL_MS)
    , wrote_once_(false)
    , last_write_ms_(0)
    , store_(store)
    , passes_(0)
    , waiters_(0)
    , writes_(0)
    , failed_(false)
    , waiting_(false)
    , cache_held_(false)
    , retry_backoff_(RETRY_FLOOR_MS, RETRY_CAP_MS)
    , retry_delay_ms_(0)
    , retry_at_ms_(0)
    , clock_(&system_clock())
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
    release_hold(false);
}

void SaveCfgThread::lock_session()
{
    HXL_Guard<HXL_Condition> guard(writers_);
    ++session_count_;
}

void SaveCfgThread::unlock_session()
{
    HXL_Guard<HXL_Condition> guard(writers_);
    release_hold(true);
}

void SaveCfgThread::release_hold(bool session)
{
    int& count = session ? session_count_ : writer_count_;
    if (count <= 0)
        return;
    --count;
    const bool released = writer_count_ + session_count_ == 0;
    if (released)
        released_ = true;
    // A loop waiting for a release with no deadline of its own needs the wake; in its pause it looks at
    // the release when the pause ends, so a burst of changes does not wake it once each. A waiter's pass or
    // a retry due that this hold kept off goes on at once, whatever the loop waits for.
    const bool held_off = writer_count_ == 0 &&
        (urgent_ || (retry_delay_ms_ > 0 && static_cast<int>(clock_->now_ms() - retry_at_ms_) >= 0));
    if ((released && waiting_) || held_off)
        writers_.signal();
}

SaveCfgThread::Outcome SaveCfgThread::unlock_and_wait(unsigned limit_ms) { return release_and_wait(false, limit_ms); }

SaveCfgThread::Outcome SaveCfgThread::unlock_session_and_wait() { return release_and_wait(true, WAIT_FOREVER); }

SaveCfgThread::Outcome SaveCfgThread::release_and_wait(bool session, unsigned limit_ms)
{
    // The pass that starts after this release is the one to wait for: a pass already writing
    // may have built its text before the change this hold made.
    unsigned pass;
    {
        HXL_Guard<HXL_Condition> guard(writers_);
        pass = started_ + 1;
        release_hold(session);
        // Wanted until a pass starts, also when this wait ends first.
        urgent_ = true;
        writers_.signal();
    }
    return wait_for_pass(pass, limit_ms);
}

void SaveCfgThread::lock_when_idle()
{
    unsigned pass;
    {
        HXL_Guard<HXL_Condition> guard(writers_);
        ++writer_count_;
        // Taken with the hold: while it is held no pass is counted after this one.
        pass = started_;
    }
    wait_for_pass(pass, WAIT_FOREVER);
}

SaveCfgThread::Outcome SaveCfgThread::flush()
{
    KXConfigManager* manager = KXConfigManager::instance();
    unsigned pass;
    {
        HXL_Guard<HXL_Condition> guard(writers_);
        // A change under way is saved by its own release.
        if (writer_count_ > 0)
            return Outcome::pending;
        // With nothing to write, the pass in progress (if any) is the one to wait for.
        pass = started_;
        if (manager->IsChanged(store_)) {
            ++pass;
            urgent_ = true;
            writers_.signal();
        }
    }
    return wait_for_pass(pass, WAIT_FOREVER);
}

SaveCfgThread::Outcome SaveCfgThread::wait_for_pass(unsigned pass, unsigned limit_ms)
{
    HXL_Guard<HXL_Condition> guard(done_);
    const unsigned deadline = clock_->now_ms() + limit_ms;
    bool timed_out = false;
    // The arrival is told as well: a test waits for it before it lets a pass go.
    ++waiters_;
    done_.broadcast();
    while (static_cast<int>(passes_ - pass) < 0) {
        if (limit_ms == WAIT_FOREVER) {
            done_.wait();
            continue;
        }
        if (static_cast<int>(clock_->now_ms() - deadline) >= 0) {
            timed_out = true;
            break;
        }
        clock_->wait_until(done_, deadline);
    }
    --waiters_;
    if (timed_out)
        return Outcome::pending;
    return failed_ ? Outcome::failed : Outcome::saved;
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
        if (clock_->now_ms() - last_write_ms_ >= min_interval_ms_)
            break;
        clock_->wait_until(writers_, last_write_ms_ + min_interval_ms_);
    }
}

bool SaveCfgThread::pass_due() const
{
    // A change under way is never written half made.
    if (writer_count_ > 0)
        return false;
    if (urgent_)
        return true;
    if (retry_delay_ms_ > 0)
        return static_cast<int>(clock_->now_ms() - retry_at_ms_) >= 0;
    // A session gathers its changes into the write at its end.
    return released_ && session_count_ == 0;
}

void SaveCfgThread::wait_for_release()
{
    while (!stop_requested() && !pass_due()) {
        if (retry_delay_ms_ > 0 && writer_count_ == 0) {
            // A failed write is tried again at its deadline; changes meanwhile wait for it without a wake
            // of their own, a waiter does not.
            waiting_ = false;
            clock_->wait_until(writers_, retry_at_ms_);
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
        if (clock_->now_ms() - last_write_ms_ < min_interval_ms_) {
            // The pause after the write ends at this same deadline: a release meanwhile is taken up
            // then, without a wake of its own.
            waiting_ = false;
            clock_->wait_until(writers_, last_write_ms_ + min_interval_ms_);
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
            retry_at_ms_ = clock_->now_ms() + retry_delay_ms_;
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
                if (stop_requested() || pass_due())
                    break;
                released_ = false;
            }
            released_ = false;
            urgent_ = false;
            // A stop that comes while a pass runs gets a pass of its own after it: the last pass
            // always follows the stop, so a change left by a failed write is tried once more.
            stopping = stop_requested();
            pass = ++started_;
            // Decided while no change is under way: a pass never writes a change whose hold came after it
            // began (that hold's release starts a pass of its own). The flag is cleared
            // before the text is built, so a change made while it is written marks the store again.
            write = manager->IsChanged(store_) && !manager->IsResetPending();
            if (write) {
                manager->SetChanged(false, store_);
                wrote_once_ = true;
                last_write_ms_ = clock_->now_ms();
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
