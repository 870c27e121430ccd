// Tests of the background saver, the language event and the manager's debug group.
#include "config/save_cfg_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/i18n_event.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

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
