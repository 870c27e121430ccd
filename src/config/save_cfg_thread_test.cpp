// Tests of the background saver, the language event and the manager's debug group.
#include "config/save_cfg_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/i18n_event.h"
#include "config/kx_config_manager.h"
#include "config/saver_test_support.h"
#include "config/section_guards.h"

namespace {

using Outcome = SaveCfgThread::Outcome;

class CountingStorage : public ConfigStorage {
public:
    uint32_t Load(int, char*, uint32_t) override { return 0; }
    bool Save(int store, const char*, uint32_t) override
    {
        ++saves[store];
        return true;
    }
    // Waits (bounded) until the store has been saved n times.
    bool wait_for(int store, int n)
    {
        for (int i = 0; i < 3000 && saves[store] < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return saves[store] >= n;
    }
    std::atomic<int> saves[2] = {0, 0};
};

class SaveCfgThreadTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&storage_);
    }
    void start_savers()
    {
        m_->saver(0)->start();
        m_->saver(1)->start();
    }
    KXConfigManager* m_ = nullptr;
    CountingStorage storage_;
};

TEST_F(SaveCfgThreadTest, ClosingAChangedGuardSavesItsStoreOnly)
{
    start_savers();
    {
        misc_config_WA g;
        m_->misc_config().pll_freq = 5;
    }
    ASSERT_TRUE(storage_.wait_for(1, 1));
    EXPECT_FALSE(m_->IsChanged(1));
    EXPECT_EQ(storage_.saves[0], 0);

    {
        hw_config_WA g;  // no change: the saver runs but writes nothing
    }
    {
        sip_config_WA g;
        m_->sip_config().display_name = "Desk";
    }
    ASSERT_TRUE(storage_.wait_for(0, 1));
    m_->saver(0)->stop_and_join();
    m_->saver(1)->stop_and_join();
    EXPECT_EQ(storage_.saves[0], 1);
    EXPECT_EQ(storage_.saves[1], 1);
}

TEST_F(SaveCfgThreadTest, HoldsDeferTheSaveUntilTheLastRelease)
{
    start_savers();
    m_->LockSave(0);
    m_->LockSave(0);
    {
        hw_config_WA g;
        m_->hw_config().ring_volume = 1;
    }
    m_->UnlockSave(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(storage_.saves[0], 0);
    EXPECT_TRUE(m_->IsChanged(0));
    m_->UnlockSave(0);
    EXPECT_TRUE(storage_.wait_for(0, 1));
    m_->UnlockSave(0);  // no hold left: nothing happens
    m_->saver(0)->unlock_session();

    // Neither release too many counts against the holds that follow: the next hold keeps its change back,
    // and its release saves it.
    m_->LockSave(0);
    {
        hw_config_WA g;
        m_->hw_config().ring_volume = 2;
    }
    EXPECT_EQ(m_->saver(0)->flush(), Outcome::pending);
    m_->UnlockSave(0);
    EXPECT_TRUE(storage_.wait_for(0, 2));
}

TEST_F(SaveCfgThreadTest, StopMakesOneLastPass)
{
    start_savers();
    m_->LockSave(1);  // a hold still held at the stop
    {
        dialed_numbers_WA g;
        m_->dialed_numbers().add(PartyRecord(nullptr, "100", 2, nullptr));
    }
    m_->saver(1)->stop_and_join();
    EXPECT_EQ(storage_.saves[1], 1);
    m_->saver(0)->stop_and_join();
    EXPECT_EQ(storage_.saves[0], 0);  // store 0 was not marked
    m_->UnlockSave(1);
}

TEST_F(SaveCfgThreadTest, NothingIsSavedAfterAFactoryReset)
{
    start_savers();
    m_->SetSaveSuppressed(true);
    {
        misc_config_WA g;
        m_->misc_config().sim_eth_fail = true;
    }
    m_->saver(1)->stop_and_join();
    EXPECT_EQ(storage_.saves[1], 0);
    EXPECT_TRUE(m_->IsChanged(1));
}

class SaverPaceTest : public SaveCfgThreadTest {
protected:
    void SetUp() override
    {
        SaveCfgThreadTest::SetUp();
        m_->SetStorage(&gated_);
    }
    void TearDown() override
    {
        gated_.set_open(true);  // the manager goes with the fixture: its savers' last pass ends
        SaveCfgThreadTest::TearDown();
    }
    // Starts the saver with an hour's pause and lets it write one change; the sleeps it has made once it
    // sits in the pause after that write.
    void asleep_after_a_write(long* sleeps)
    {
        m_->saver(1)->set_min_interval_ms(3600 * 1000);
        m_->saver(1)->start();
        record_call(0);
        ASSERT_TRUE(gated_.wait_for(1, 1));
        *sleeps = settled_sleeps_of("SaveCfg1");
        ASSERT_GE(*sleeps, 0);
    }
    GatedStorage gated_;
};

TEST_F(SaverPaceTest, CallsAreRecordedWhileTheStoreIsBeingWritten)
{
    m_->saver(1)->start();
    gated_.set_open(false);
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, 1));  // the saver now sits in a write that does not end

    // The write guards of the list and the save holds never wait for the write in progress.
    auto calls = std::async(std::launch::async, [] {
        for (int i = 1; i <= 100; ++i)
            record_call(i);
    });
    ASSERT_EQ(calls.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(gated_.saves(1), 1u);
    EXPECT_TRUE(m_->IsChanged(1));

    // The hundred changes made during the write are written together by one more pass.
    gated_.set_open(true);
    ASSERT_TRUE(gated_.wait_for(1, 2));
    m_->saver(1)->stop_and_join();
    ASSERT_EQ(gated_.saves(1), 2u);
    EXPECT_EQ(gated_.texts[1][0].find("1001"), std::string::npos);
    EXPECT_NE(gated_.texts[1][1].find("1100"), std::string::npos);
    EXPECT_FALSE(m_->IsChanged(1));
}

TEST_F(SaverPaceTest, ABurstOfChangesCostsAFewWritesAtMostOnceAnInterval)
{
    m_->saver(1)->start();
    for (int i = 0; i < 200; ++i)
        record_call(i);
    ASSERT_TRUE(gated_.wait_for(1, 1));
    m_->saver(1)->stop_and_join();  // the stop writes what is still pending
    const size_t saves = gated_.saves(1);
    EXPECT_GE(saves, 1u);
    EXPECT_LE(saves, 3u);
    EXPECT_NE(gated_.texts[1].back().find("1199"), std::string::npos);
    for (size_t i = 1; i + 1 < saves; ++i)  // the stop's own pass comes at once
        EXPECT_GE(gated_.starts[1][i] - gated_.starts[1][i - 1], std::chrono::milliseconds(1490));
    EXPECT_FALSE(m_->IsChanged(1));
}

TEST_F(SaverPaceTest, TheLastChangeOfABurstIsWrittenAfterThePause)
{
    m_->saver(1)->set_min_interval_ms(200);
    m_->saver(1)->start();
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, 1));
    record_call(1);  // within the pause: waits for it, then is written without a further change
    ASSERT_TRUE(gated_.wait_for(1, 2));
    // The pause counts from the start of the pass, a little before its text reaches the medium.
    EXPECT_GE(gated_.starts[1][1] - gated_.starts[1][0], std::chrono::milliseconds(190));
    EXPECT_NE(gated_.texts[1][1].find("1001"), std::string::npos);
}

TEST_F(SaverPaceTest, ChangesDuringThePauseDoNotWakeTheSaver)
{
    long before = -1;
    ASSERT_NO_FATAL_FAILURE(asleep_after_a_write(&before));
    for (int i = 1; i <= 100; ++i)
        record_call(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The releases wake it at most once (and it may meet a hold on its mutex): the pause looks at them
    // when it ends (here: the flush).
    EXPECT_LE(sleeps_of("SaveCfg1") - before, 10);
    EXPECT_EQ(gated_.saves(1), 1u);
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);
    ASSERT_EQ(gated_.saves(1), 2u);
    EXPECT_NE(gated_.texts[1][1].find("1100"), std::string::npos);
}

// The first change after a write is the one that ends a quiet spell of the call lists: the saver, asleep
// until its pause ends, is not woken for it, and writes it when the pause is over.
TEST_F(SaverPaceTest, AChangeRightAfterAWriteDoesNotWakeTheSaver)
{
    long before = -1;
    ASSERT_NO_FATAL_FAILURE(asleep_after_a_write(&before));
    record_call(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sleeps_of("SaveCfg1"), before);
    EXPECT_EQ(gated_.saves(1), 1u);
    // The pause ends (its length is now over): the change is written without a waiter asking for it.
    m_->saver(1)->set_min_interval_ms(0);
    ASSERT_TRUE(gated_.wait_for(1, 2));
    EXPECT_NE(gated_.texts[1][1].find("1001"), std::string::npos);
}

TEST_F(SaverPaceTest, WaitersAndTheStopDoNotWaitOutThePause)
{
    // A pause far longer than the test may take: each step below would have to wait it out.
    m_->saver(1)->set_min_interval_ms(3600 * 1000);
    m_->saver(1)->start();
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, 1));

    record_call(1);
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);
    ASSERT_EQ(gated_.saves(1), 2u);
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);  // nothing changed: nothing written
    EXPECT_EQ(gated_.saves(1), 2u);

    m_->saver(1)->lock();
    record_call(2);
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::pending);  // held: the holder's release saves it
    EXPECT_EQ(gated_.saves(1), 2u);
    EXPECT_EQ(m_->saver(1)->unlock_and_wait(), Outcome::saved);
    ASSERT_EQ(gated_.saves(1), 3u);
    EXPECT_NE(gated_.texts[1][2].find("1002"), std::string::npos);

    record_call(3);
    m_->saver(1)->stop_and_join();
    ASSERT_EQ(gated_.saves(1), 4u);
    EXPECT_NE(gated_.texts[1][3].find("1003"), std::string::npos);
}

TEST_F(SaverPaceTest, AWaiterWaitsForTheWriteThatHoldsItsChange)
{
    m_->saver(1)->set_min_interval_ms(0);
    m_->saver(1)->start();
    gated_.set_open(false);
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, 1));
    // The write in progress began before this change: the waiter waits for the one after it.
    m_->saver(1)->lock();
    record_call(1);
    auto waiter = std::async(std::launch::async, [this] { return m_->saver(1)->unlock_and_wait(); });
    ASSERT_TRUE(gated_.wait_for(1, 1));
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gated_.set_open(true);
    EXPECT_EQ(waiter.get(), Outcome::saved);
    ASSERT_EQ(gated_.saves(1), 2u);
    EXPECT_NE(gated_.texts[1][1].find("1001"), std::string::npos);
}

// A hold taken while the saver sits in its pause keeps the pass from writing when the pause ends: the
// holder's release writes, with the change it made.
TEST_F(SaverPaceTest, AHoldTakenDuringThePauseHoldsOffTheWrite)
{
    long sleeps = -1;
    ASSERT_NO_FATAL_FAILURE(asleep_after_a_write(&sleeps));
    record_call(1);
    m_->saver(1)->set_min_interval_ms(3600 * 1000);  // the wake lets it see the release: into the pause
    settled_sleeps_of("SaveCfg1");
    m_->saver(1)->lock();
    m_->saver(1)->set_min_interval_ms(0);  // the pause ends with the hold taken
    settled_sleeps_of("SaveCfg1");
    EXPECT_EQ(gated_.saves(1), 1u);
    record_call(2);
    EXPECT_EQ(m_->saver(1)->unlock_and_wait(), Outcome::saved);
    ASSERT_EQ(gated_.saves(1), 2u);
    EXPECT_NE(gated_.texts[1][1].find("1001"), std::string::npos);
    EXPECT_NE(gated_.texts[1][1].find("1002"), std::string::npos);
}

// The pause counts from the last write, also when the saver has since let the write's blocks go and
// waits with no deadline of its own: a lengthened pause holds a change back until it ends.
TEST_F(SaverPaceTest, TheFirstChangeAfterTheBlocksWentStillWaitsForThePause)
{
    m_->saver(1)->set_min_interval_ms(0);
    m_->saver(1)->start();
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, 1));
    settled_sleeps_of("SaveCfg1");
    m_->saver(1)->set_min_interval_ms(3600 * 1000);
    record_call(1);
    settled_sleeps_of("SaveCfg1");
    EXPECT_EQ(gated_.saves(1), 1u);
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);
    ASSERT_EQ(gated_.saves(1), 2u);
    EXPECT_NE(gated_.texts[1][1].find("1001"), std::string::npos);
}

// The end of a pass is told under the waiters' lock, so that a waiter between its look at the passes and its
// wait cannot miss it: while the lock is held, the pass that has written is not yet counted.
TEST_F(SaverPaceTest, TheEndOfAPassIsToldUnderTheWaitersLock)
{
    m_->saver(1)->set_min_interval_ms(0);
    m_->saver(1)->start();
    HXL_Condition& lock = SaveCfgThreadProbe::waiters_lock(*m_->saver(1));
    lock.lock();
    record_call(0);
    ASSERT_TRUE(gated_.wait_for(1, 1));
    settled_sleeps_of("SaveCfg1");
    EXPECT_EQ(m_->saver(1)->writes(), 0u);  // the lock is this thread's own
    lock.unlock();
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);
    EXPECT_EQ(m_->saver(1)->writes(), 1u);
}

using SaverRetryTest = FaultyMediumTest;

// A failed write is tried again with no further change: the wait starts at the floor, doubles up to the
// cap and stays there; the run is logged once at its start and once at its end, and a success puts the
// next run back at the floor.
TEST_F(SaverRetryTest, AFailedWriteIsTriedAgainFromTheFloorUpToTheCapUntilItSucceeds)
{
    m_->saver(1)->set_retry_pace(20, 80);
    m_->saver(1)->set_min_interval_ms(0);
    m_->saver(1)->start();
    record_call(0);
    ASSERT_TRUE(faulty_.wait_for(7));
    // The wait planned before each try: none before the first, then the back-off.
    const unsigned expected[] = {0, 20, 40, 80, 80, 80, 80};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(faulty_.planned[i], expected[i]) << i;
        if (i > 0) {  // never sooner than planned (the clock counts whole milliseconds)
            EXPECT_GE(faulty_.tries[i] - faulty_.tries[i - 1], std::chrono::milliseconds(expected[i] - 1)) << i;
        }
    }
    // The seventh try may still be under way: once it has failed, the change is marked again for the next.
    EXPECT_TRUE(eventually([this] { return m_->IsChanged(1); }));
    std::string log = output();
    EXPECT_EQ(count_of(log, "SaveCfgThread[1]: the store could not be saved"), 1u) << log;
    EXPECT_NE(log.find("first in 20 ms, then at most every 80 ms"), std::string::npos) << log;

    // The medium recovers: the next try writes the change, nobody having asked again.
    faulty_.failing = false;
    ASSERT_TRUE(faulty_.wait_saved("1000"));

    // A new failure starts a new run, at the floor again, told again.
    faulty_.failing = true;
    const size_t second = faulty_.count();
    record_call(1);
    ASSERT_TRUE(faulty_.wait_for(second + 2));
    EXPECT_EQ(faulty_.planned[second], 0u);
    EXPECT_EQ(faulty_.planned[second + 1], 20u);
    log = output();
    EXPECT_EQ(count_of(log, "SaveCfgThread[1]: the store is saved again after"), 1u) << log;
    EXPECT_EQ(count_of(log, "SaveCfgThread[1]: the store could not be saved"), 1u) << log;
    EXPECT_LT(log.find("saved again"), log.find("could not be saved")) << log;

    // A try already under way when the medium recovers still fails: the next one writes the change.
    faulty_.failing = false;
    ASSERT_TRUE(faulty_.wait_saved("1001"));
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);
    EXPECT_FALSE(m_->IsChanged(1));
    EXPECT_EQ(m_->saver(1)->retry_delay_ms(), 0u);
}

// While a failed write waits for its retry, changes do not make tries of their own; a waiter does not wait
// for the back-off, and learns that the write failed; the stop tries once more.
TEST_F(SaverRetryTest, ChangesWaitForTheRetryAndAWaiterIsAnsweredAtOnce)
{
    m_->saver(1)->set_retry_pace(3600 * 1000, 3600 * 1000);
    m_->saver(1)->set_min_interval_ms(0);
    m_->saver(1)->start();
    record_call(0);
    ASSERT_TRUE(faulty_.wait_for(1));
    for (int i = 1; i <= 50; ++i)
        record_call(i);
    settled_sleeps_of("SaveCfg1");
    EXPECT_EQ(faulty_.count(), 1u);
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::failed);
    EXPECT_EQ(faulty_.count(), 2u);
    faulty_.failing = false;
    EXPECT_EQ(m_->saver(1)->flush(), Outcome::saved);
    EXPECT_NE(faulty_.saved.find("1050"), std::string::npos);
    faulty_.failing = true;
    record_call(51);
    ASSERT_TRUE(faulty_.wait_for(4));
    faulty_.failing = false;
    m_->saver(1)->stop_and_join();
    EXPECT_EQ(faulty_.count(), 5u);
    EXPECT_NE(faulty_.saved.find("1051"), std::string::npos);
    EXPECT_FALSE(m_->IsChanged(1));
}

TEST_F(SaveCfgThreadTest, SaversThatWereNeverStartedEndWithTheManager)
{
    EXPECT_EQ(m_->saver(0)->store(), 0);
    EXPECT_EQ(m_->saver(1)->store(), 1);
    EXPECT_EQ(m_->saver(-1), nullptr);
}

TEST_F(SaveCfgThreadTest, LanguageEventAndDebugGroup)
{
    I18nEvent* e = new I18nEvent;
    EXPECT_STREQ(e->print().c_str(), "I18nEvent");
    EXPECT_EQ(e->GetType(), 11);
    EXPECT_STREQ(event_type_name(e).c_str(), "Unknown");
    e->release();

    // A copy of a counted event starts with a count of its own: releasing it deletes it.
    I18nEvent* held = new I18nEvent;
    held->incRef();
    I18nEvent* copy = new I18nEvent(*held);
    copy->release();
    held->decRef();
    held->release();

    CfgMgrDebugGroup* g = HXL_Singleton<CfgMgrDebugGroup>::instance();
    EXPECT_EQ(g, HXL_Singleton<CfgMgrDebugGroup>::instance());
    EXPECT_STREQ(g->name(), "CfgMgr");
    EXPECT_TRUE(g->enabled(1));
    EXPECT_FALSE(g->enabled(2));
}

}  // namespace
