// Tests of a restored main store written beside the saver's passes, on the file store and the flash store.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_storage.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"

namespace {

// Partitions cfg_1 and cfg_2 in memory, of two slots each: erased bytes read 0xFF and a write can only
// clear bits. Each operation is whole on its own, so two saves at once mix as on a real chip. Writes fail
// while failing is set.
class MemoryFlash : public ConfigFlashPort {
public:
    enum { ERASE_SIZE = 4096, SIZE = 2 * 17 * ERASE_SIZE };

    MemoryFlash()
        : parts_ {std::string(SIZE, '\xFF'), std::string(SIZE, '\xFF')}
    {
    }
    std::unique_ptr<ConfigPartition> Open(const char* name, bool) override
    {
        if (std::strcmp(name, "cfg_1") != 0 && std::strcmp(name, "cfg_2") != 0)
            throw HXL_Exception("Cannot find MTD device '%s'", name);
        return std::make_unique<Partition>(*this, parts_[name[4] == '1' ? 0 : 1]);
    }
    std::atomic<bool> failing {false};

private:
    class Partition : public ConfigPartition {
    public:
        Partition(MemoryFlash& flash, std::string& bytes)
            : flash_(flash)
            , bytes_(bytes)
        {
        }
        uint32_t size() const override { return SIZE; }
        uint32_t erase_size() const override { return ERASE_SIZE; }
        void Erase(uint32_t offset, uint32_t length) override
        {
            std::lock_guard<std::mutex> lock(flash_.mutex_);
            check(offset, length);
            std::fill_n(bytes_.begin() + offset, length, '\xFF');
        }
        void Read(uint32_t offset, void* buffer, uint32_t length) override
        {
            std::lock_guard<std::mutex> lock(flash_.mutex_);
            check(offset, length);
            std::memcpy(buffer, bytes_.data() + offset, length);
        }
        void Write(uint32_t offset, const void* buffer, uint32_t length) override
        {
            std::lock_guard<std::mutex> lock(flash_.mutex_);
            check(offset, length);
            if (flash_.failing)
                throw HXL_Exception("write(%u) failed", length);
            const char* in = static_cast<const char*>(buffer);
            for (uint32_t i = 0; i < length; ++i)
                bytes_[offset + i] = static_cast<char>(bytes_[offset + i] & in[i]);
        }

    private:
        static void check(uint32_t offset, uint32_t length)
        {
            if (offset > SIZE || length > SIZE - offset)
                throw HXL_Exception("%u bytes at %u beyond the end", length, offset);
        }
        MemoryFlash& flash_;
        std::string& bytes_;
    };

    std::mutex mutex_;
    std::string parts_[2];
};

// The manager on a store of each kind (the parameter: the flash store), held by a latch, with the main
// store's saver running at no pace.
class RestoreBesideSaves : public ConfigNeighboursTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        folder_ = std::make_unique<Test_Folder>("kx7_restore");
        set_config_base_name((folder_->path() + "/QelWren").c_str());
        config_ports::install(&flash_);
        if (GetParam())
            medium_ = std::make_unique<FlashConfigStorage>();
        else
            medium_ = std::make_unique<FileConfigStorage>();
        latch_ = std::make_unique<LatchedStorage>(*medium_);
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        m_->SetStorage(latch_.get());
        m_->read_hw_identity();
        m_->read_config_text();
        HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 2;
        m_->saver(0)->set_min_interval_ms(0);
        m_->saver(0)->start();
        output();
    }
    void TearDown() override
    {
        latch_->let_go();
        m_->saver(0)->stop_and_join();
        m_->SetStorage(nullptr);
        HXL_Singleton<KXConfigManager>::destroy_instance();
        set_config_base_name(nullptr);
        folder_.reset();
        ConfigNeighboursTest::TearDown();
    }
    // A main store's text as a backup restored on this phone holds it.
    std::string backup(const std::string& device_id) const
    {
        return "\n[SIP_CONFIG]\nDEVICE_ID=" + device_id + "\n\n[KX7_CONFIG]\nSERIAL_NO=" + m_->GetMacAddress().c_str() +
            "\n";
    }
    bool restore(const std::string& text) { return m_->RestoreMainStore(text.c_str(), static_cast<int>(text.size())); }
    // The main store as a start reads it.
    std::string stored()
    {
        std::vector<char> buffer(KXConfigManager::TEXT_BUFFER_SIZE);
        return std::string(buffer.data(), m_->LoadConfig(buffer.data(), static_cast<uint32_t>(buffer.size()), 0));
    }
    std::string device_id()
    {
        sip_config_RA guard;
        return m_->sip_config().device_id.c_str();
    }
    // The medium fails its writes (a read-only or full medium), or takes them again.
    void break_medium(bool broken)
    {
        const std::string temp = folder_->path() + "/QelWren.cfg.tmp";
        if (GetParam())
            flash_.failing = broken;
        else if (broken)
            EXPECT_EQ(mkdir(temp.c_str(), 0700), 0);  // the new file cannot be made
        else
            EXPECT_EQ(rmdir(temp.c_str()), 0);
    }

    std::unique_ptr<Test_Folder> folder_;
    MemoryFlash flash_;
    std::unique_ptr<ConfigStorage> medium_;
    std::unique_ptr<LatchedStorage> latch_;
    KXConfigManager* m_ = nullptr;
};

// A restore that comes while a save of the store is under way waits for it, then writes: its text is the
// store's, never the one of the save before it, and what it reports is what the medium did. A failed
// restore leaves the store and the settings as they were.
TEST_P(RestoreBesideSaves, ARestoreWaitsForASaveUnderWayAndIsTheOneThatStands)
{
    for (const bool fails : {false, true, false}) {
        const std::string under_way = fails ? "under-way-2" : "under-way";
        const std::string restored = fails ? "restored-2" : "restored";
        SCOPED_TRACE(fails ? "the restore's write fails" : "the restore's write succeeds");
        const size_t pass = latch_->hold_next();
        latch_->on_start = [this] { SaveCfgThreadProbe::wake(*m_->saver(0)); };
        {
            sip_config_WA g;
            m_->sip_config().device_id = under_way.c_str();
        }
        ASSERT_TRUE(latch_->wait_started(pass));
        if (fails) {
            latch_->break_at = pass + 1;
            latch_->break_medium = [this] { break_medium(true); };
        }
        // The page's request holds the store while it runs: nothing is saved after the restore until it ends.
        m_->LockSave(0);
        std::future<bool> restoring = std::async(std::launch::async, [&] { return restore(backup(restored)); });
        // Until the restore waits, or writes beside the save under way.
        ASSERT_TRUE(SaveCfgThreadProbe::wait_for_waiters(
            *m_->saver(0), [&](unsigned waiters) { return waiters > 0 || latch_->started() > pass; }));
        EXPECT_EQ(latch_->started(), pass) << "the restore wrote beside the save under way";
        latch_->let_go();
        const bool saved = restoring.get();
        EXPECT_FALSE(latch_->overlapped());
        EXPECT_NE(latch_->text(pass).find("\nDEVICE_ID=" + under_way + "\n"), std::string::npos);
        EXPECT_EQ(latch_->text(pass + 1), backup(restored));
        if (fails) {
            EXPECT_FALSE(saved);
            EXPECT_NE(stored().find("\nDEVICE_ID=" + under_way + "\n"), std::string::npos) << stored();
            EXPECT_EQ(device_id(), under_way);
            break_medium(false);
            latch_->break_at = 0;
        } else {
            EXPECT_TRUE(saved);
            EXPECT_EQ(stored(), backup(restored));
            EXPECT_EQ(device_id(), restored);
        }
        // The request's end saves the settings: the restored values stand, the restore refused left the others.
        EXPECT_EQ(m_->saver(0)->unlock_and_wait(), SaveCfgThread::Outcome::saved);
        EXPECT_NE(stored().find("\nDEVICE_ID=" + (fails ? under_way : restored) + "\n"), std::string::npos);
    }
}

// Restores one after the other beside saves of the store back to back (a keypad menu left again and
// again): each restore reported saved is the store's text, and on a sound medium none fails.
TEST_P(RestoreBesideSaves, RestoresBesideBackToBackSavesAreEachStoredWhole)
{
    latch_->let_go();
    std::atomic<bool> stop {false};
    std::thread menu([&] {
        SaveCfgThread* saver = m_->saver(0);
        for (int n = 0; !stop; ++n) {
            saver->lock_session();
            {
                hw_config_WA g;
                m_->hw_config().ring_volume = n % 2;
            }
            saver->unlock_session_and_wait();
        }
    });
    int not_saved = 0;
    int not_stored = 0;
    for (int i = 0; i < 50; ++i) {
        // Each restore comes while a save of the menu's has begun.
        ASSERT_TRUE(latch_->wait_started(latch_->started() + 1));
        const std::string text = backup("restore-" + std::to_string(i));
        m_->LockSave(0);
        if (!restore(text))
            ++not_saved;
        else if (stored() != text)
            ++not_stored;
        m_->UnlockSave(0);
    }
    stop = true;
    menu.join();
    EXPECT_EQ(not_saved, 0) << "restores told they could not be saved";
    EXPECT_EQ(not_stored, 0) << "restores reported saved that are not on the medium";
    EXPECT_FALSE(latch_->overlapped());
    EXPECT_EQ(m_->saver(0)->flush(), SaveCfgThread::Outcome::saved);
    EXPECT_NE(stored().find("\nDEVICE_ID=restore-49\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stores, RestoreBesideSaves, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "FlashStore" : "FileStore"; });

}  // namespace
