// Tests of the manager: identity, restart decision, start and stop, menu protocol and coalesced saves.
#include "config/kx_config_manager.h"

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/section_guards.h"

namespace {

// Memory stores whose saves can be counted while the savers run.
class CountedStorage : public MemoryStorage {
public:
    bool Save(int store, const char* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failing || store == failing_store)
            return false;
        MemoryStorage::Save(store, buffer, length);
        ++count[store];
        return true;
    }
    int saved_count(int store)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count[store];
    }
    // Waits (bounded generously: a loaded machine may stall the saver) until store has been
    // saved n times.
    bool wait_for(int store, int n)
    {
        for (int i = 0; i < 15000 && saved_count(store) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return saved_count(store) >= n;
    }

    // Waits (bounded) until the store's last save holds the part given.
    bool wait_saved(int store, const std::string& part)
    {
        for (int i = 0; i < 15000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (saved[store].find(part) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::atomic<bool> failing {false};
    std::atomic<int> failing_store {-1};  // the one store whose saves fail, -1 for none

private:
    std::mutex mutex_;
    int count[2] = {0, 0};
};

class KXConfigManagerTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&storage_);
        HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 3;
        output();
    }
    void TearDown() override
    {
        m_->Stop();
        ConfigNeighboursTest::TearDown();
    }
    void write_cpuinfo(const std::string& text)
    {
        const std::string name = folder_.path() + "/cpuinfo";
        FILE* f = fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
        m_->SetCpuInfoPath(name.c_str());
    }

    CountedStorage storage_;
    KXConfigManager* m_ = nullptr;
    Test_Folder folder_ {"kx7_cpuinfo"};
};

TEST_F(KXConfigManagerTest, IdentityFromTheCpuInformation)
{
    write_cpuinfo("system type\t\t: INCA-IP\n"
                  "Boot Version\t: 1.2\n"
                  "boot build host : builder\n"
                  "boot build : 7\n"
                  "hw revision : B3\n"
                  "manufactured : 05jan2004 extra\n"
                  "sw revision : 2.10.4\n"
                  "no colon on this line\n"
                  "empty value :\n"
                  "cpu model : " +
        std::string(120, 'x') + "\n");
    EXPECT_TRUE(m_->read_hw_identity());
    EXPECT_STREQ(m_->GetBootVersion().c_str(), "1.2.7");
    EXPECT_STREQ(m_->GetHardwareVersion().c_str(), "B3");
    EXPECT_STREQ(m_->GetManufDate().c_str(), "05 Jan 2004");
    EXPECT_STREQ(m_->GetSoftwareVersion().c_str(), "2.10.4");
    EXPECT_STREQ(m_->GetBoardName().c_str(), "QelWren");
    EXPECT_STREQ(m_->GetMacAddress().c_str(), "000E3A12ABCD");
    EXPECT_NE(output().find("[INFO] *** Meet QelWren 000E3A12ABCD ***"), std::string::npos);
    ASSERT_FALSE(hardware_.asked.empty());
    EXPECT_EQ(hardware_.asked[0], "eth0");
}

TEST_F(KXConfigManagerTest, IdentityEdgeCases)
{
    struct {
        const char* line;
        const char* date;
        const char* software;
    } cases[] = {
        {"manufactured : 05ja\nsw revision : beta\n", "05 Ja", "X.X.X"},
        {"MANUFACTURED : 31DEC1999\nsw revision : 9\n", "31 Dec 1999", "9"},
        {"manufactured : 0\n", "0", ""},
    };
    for (const auto& c : cases) {
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        write_cpuinfo(c.line);
        EXPECT_TRUE(m_->read_hw_identity());
        EXPECT_STREQ(m_->GetManufDate().c_str(), c.date) << c.line;
        EXPECT_STREQ(m_->GetSoftwareVersion().c_str(), c.software) << c.line;
    }

    // Without the CPU information the address is still read, and nobody is met.
    m_->SetCpuInfoPath("/nonexistent/cpuinfo");
    output();
    EXPECT_FALSE(m_->read_hw_identity());
    EXPECT_STREQ(m_->GetMacAddress().c_str(), "000E3A12ABCD");
    EXPECT_EQ(output().find("Meet"), std::string::npos);
}

TEST_F(KXConfigManagerTest, AddressOfAConfiguredInterface)
{
    config_ports::install(static_cast<ConfigHardwarePort*>(nullptr));
    m_->SetInterfaceName("lo");
    m_->SetCpuInfoPath("/nonexistent/cpuinfo");
    m_->read_hw_identity();
    EXPECT_STREQ(m_->GetMacAddress().c_str(), "000000000000");
    EXPECT_EQ(output().find("unreadable"), std::string::npos);
}

TEST_F(KXConfigManagerTest, CheckRebootReportsOnce)
{
    {
        net_config_WA g;
        m_->net_config().ip_addr = "10.0.0.2";
    }
    {
        general_info_WA g;
        m_->general_info().debug_audio = true;
    }
    output();
    EXPECT_TRUE(m_->CheckReboot());
    const std::string log = output();
    EXPECT_NE(log.find("[INFO] CheckReboot: net_config ***"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] CheckReboot: general_info ***"), std::string::npos) << log;
    EXPECT_EQ(log.find("CheckReboot: hw_config"), std::string::npos) << log;
    EXPECT_FALSE(m_->CheckReboot());

    // VLAN changes never ask for a restart.
    {
        vlan_config_WA g;
        m_->vlan_config().mode = 1;
    }
    EXPECT_FALSE(m_->CheckReboot());
}

TEST_F(KXConfigManagerTest, SipChangesCountOnceRegistrationBegan)
{
    app_.state = 7;  // custom tones download
    {
        sip_config_WA g;
        m_->sip_config().proxy_addr = "pbx";
    }
    output();
    EXPECT_FALSE(m_->CheckReboot());
    EXPECT_EQ(output().find("CheckReboot: sip_config"), std::string::npos);
    EXPECT_FALSE(m_->sip_config().need_reboot());  // cleared all the same

    app_.state = 8;  // SIP registration
    {
        sip_config_WA g;
        m_->sip_config().proxy_addr = "pbx2";
    }
    EXPECT_TRUE(m_->CheckReboot());
    EXPECT_NE(output().find("CheckReboot: sip_config ***"), std::string::npos);
}

TEST_F(KXConfigManagerTest, StartLoadsAndChangesAreSavedToTheirStore)
{
    m_->Start();
    EXPECT_EQ(storage_.saved_count(0) + storage_.saved_count(1), 0);  // loading saves nothing
    {
        misc_config_WA g;
        m_->misc_config().pll_freq = 12;
    }
    ASSERT_TRUE(storage_.wait_for(1, 1));
    EXPECT_NE(storage_.saved[1].find("PLL_FREQ=12\n"), std::string::npos);
    {
        locations_WA g;  // never stored: no save follows
        m_->locations().default_location = "Berlin";
    }
    {
        hw_config_WA g;
        m_->hw_config().ring_volume = 4;
    }
    ASSERT_TRUE(storage_.wait_for(0, 1));
    m_->Stop();
    EXPECT_EQ(storage_.saved_count(0), 1);
    EXPECT_EQ(storage_.saved_count(1), 1);
    EXPECT_NE(output().find("SaveCfgThread 1 stopped"), std::string::npos);
}

TEST_F(KXConfigManagerTest, OverlappingChangesAreOneWrite)
{
    m_->Start();
    std::optional<hw_config_WA> first;
    std::optional<net_config_WA> second;
    first.emplace();
    second.emplace();
    m_->hw_config().ring_volume = 1;
    m_->net_config().domain = "example.org";
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(storage_.saved_count(0), 0);  // the second guard still holds the store
    second.reset();
    ASSERT_TRUE(storage_.wait_for(0, 1));
    m_->Stop();
    EXPECT_EQ(storage_.saved_count(0), 1);
    EXPECT_NE(storage_.saved[0].find("RING_VOLUME=1\n"), std::string::npos);
    EXPECT_NE(storage_.saved[0].find("DOMAIN=example.org\n"), std::string::npos);
}

TEST_F(KXConfigManagerTest, StopSavesWhatIsPending)
{
    m_->Start();
    m_->LockSave(0);
    {
        sip_config_WA g;
        m_->sip_config().display_name = "Lobby";
    }
    m_->Stop();
    EXPECT_EQ(storage_.saved_count(0), 1);
    EXPECT_NE(storage_.saved[0].find("DISPLAY_NAME=Lobby\n"), std::string::npos);
    EXPECT_EQ(m_->UnsavedAtStop(), 0u);
    m_->UnlockSave(0);
}

TEST_F(KXConfigManagerTest, MenuHoldsSavesAndWaitsForThem)
{
    m_->Start();
    m_->MenuEnter();
    m_->MenuExit();  // nothing changed: one pass each, no write
    EXPECT_EQ(storage_.saved_count(0) + storage_.saved_count(1), 0);
    EXPECT_TRUE(app_.reboots.empty());

    m_->MenuEnter();
    for (int volume = 1; volume <= 5; ++volume) {
        hw_config_WA g;
        m_->hw_config().ring_volume = volume;
    }
    {
        dialed_numbers_WA g;
        m_->dialed_numbers().add(PartyRecord(nullptr, "100", 2, "Ann"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(storage_.saved_count(0), 0);
    m_->MenuExit();
    // Returned only after both stores were written, once each.
    EXPECT_EQ(storage_.saved_count(0), 1);
    EXPECT_EQ(storage_.saved_count(1), 1);
    EXPECT_NE(storage_.saved[0].find("RING_VOLUME=5\n"), std::string::npos);
    EXPECT_TRUE(app_.reboots.empty());
    const std::string log = output();
    EXPECT_NE(log.find("[DIAG] MenuEnter() called"), std::string::npos);
    EXPECT_NE(log.find("[DIAG] MenuExit(): waiting for save complete"), std::string::npos);
    EXPECT_NE(log.find("[DIAG] MenuExit(): returned"), std::string::npos);
}

// A write that fails is reported to whoever waits for the save, for each store on its own; the next
// pass that writes reports success again.
TEST_F(KXConfigManagerTest, WaitedSavesReportAFailedWrite)
{
    m_->Start();
    storage_.failing = true;
    m_->MenuEnter();
    {
        hw_config_WA g;
        m_->hw_config().ring_volume = 3;
    }
    EXPECT_FALSE(m_->MenuExit());
    EXPECT_NE(output().find("[ERR] MenuExit(): the configuration could not be saved"), std::string::npos);

    // Store 1 alone.
    m_->LockSave(1);
    {
        dialed_numbers_WA g;
        m_->dialed_numbers().add(PartyRecord(nullptr, "100", 2, "Ann"));
    }
    EXPECT_EQ(m_->UnlockSaveAndWait(1), SaveCfgThread::Outcome::failed);

    // Nothing new, but the change the failed write kept is tried again, and fails again.
    m_->LockSave(1);
    EXPECT_EQ(m_->UnlockSaveAndWait(1), SaveCfgThread::Outcome::failed);

    // The menu open: the waited write goes ahead of the menu's release, and its failure is told as well.
    m_->MenuEnter();
    m_->LockSave(0);
    {
        hw_config_WA g;
        m_->hw_config().ring_volume = 4;
    }
    EXPECT_EQ(m_->UnlockSaveAndWait(0), SaveCfgThread::Outcome::failed);

    storage_.failing = false;
    EXPECT_TRUE(m_->MenuExit());  // both stores kept their marks and are written by now
    EXPECT_EQ(storage_.saved_count(0), 1);
    EXPECT_EQ(storage_.saved_count(1), 1);
    EXPECT_NE(storage_.saved[0].find("RING_VOLUME=4\n"), std::string::npos);

    // Unchanged: nothing to write, nothing waited for.
    m_->LockSave(1);
    EXPECT_EQ(m_->UnlockSaveAndWait(1), SaveCfgThread::Outcome::saved);
    EXPECT_EQ(storage_.saved_count(1), 1);
}

// Leaving the menu waits for the writes of both stores whichever of them fails, says when either could not
// be written, and lets both go: a change made after the menu is written without anyone waiting for it.
TEST_F(KXConfigManagerTest, MenuExitWaitsForBothStoresAndLetsBothGo)
{
    const struct {
        int failing;  // the store whose writes fail, -1 for none
        bool saved;
    } rows[] = {{-1, true}, {0, false}, {1, false}};
    int volume = 0;
    for (const auto& row : rows) {
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&storage_);
        m_->Start();
        storage_.failing_store = row.failing;
        const int before[2] = {storage_.saved_count(0), storage_.saved_count(1)};
        m_->MenuEnter();
        {
            hw_config_WA g;
            m_->hw_config().ring_volume = ++volume;
        }
        {
            dialed_numbers_WA g;
            m_->dialed_numbers().add(PartyRecord(nullptr, ("51" + std::to_string(volume)).c_str(), 2, "Ann"));
        }
        EXPECT_EQ(m_->MenuExit(), row.saved) << row.failing;
        for (int store = 0; store < 2; ++store)
            EXPECT_EQ(storage_.saved_count(store) - before[store], store == row.failing ? 0 : 1)
                << row.failing << " " << store;

        storage_.failing_store = -1;
        {
            hw_config_WA g;
            m_->hw_config().ring_volume = ++volume;
        }
        {
            dialed_numbers_WA g;
            m_->dialed_numbers().add(PartyRecord(nullptr, ("52" + std::to_string(volume)).c_str(), 2, "Bob"));
        }
        EXPECT_TRUE(storage_.wait_saved(0, "RING_VOLUME=" + std::to_string(volume) + "\n")) << row.failing;
        EXPECT_TRUE(storage_.wait_saved(1, "52" + std::to_string(volume))) << row.failing;
        m_->Stop();
    }
}

TEST_F(KXConfigManagerTest, MenuExitAsksForRestartAndTellsOfANewTftpServer)
{
    m_->Start();
    m_->MenuEnter();
    {
        net_config_WA g;
        m_->net_config().set_use_DHCP(false);
        m_->net_config().tftp_server_addr = "10.0.0.9";
    }
    m_->MenuExit();
    ASSERT_EQ(app_.reboots.size(), 1u);
    EXPECT_FALSE(app_.reboots[0]);  // without waiting for idle
    EXPECT_TRUE(app_.tftp_changed);
    EXPECT_NE(output().find("[INFO] Rebooting phone"), std::string::npos);

    // Not while the application is shutting down.
    app_.stopping = true;
    m_->MenuEnter();
    {
        hw_config_WA g;
        m_->hw_config().lcd_version = 0;
    }
    m_->MenuExit();
    EXPECT_EQ(app_.reboots.size(), 1u);
}

TEST_F(KXConfigManagerTest, NothingIsSavedOnceAFactoryResetIsPending)
{
    m_->Start();
    m_->MenuEnter();
    {
        hw_config_WA g;
        m_->hw_config().ring_volume = 2;
    }
    m_->SetChanged(false, 0);
    m_->SetResetPending(true);
    m_->MenuExit();  // returns at once, holds stay
    EXPECT_NE(output().find("[INFO] MenuExit() ignored: reset to factory defaults is required."), std::string::npos);
    {
        misc_config_WA g;
        m_->misc_config().pll_freq = 3;
    }
    m_->Stop();
    EXPECT_EQ(storage_.saved_count(0) + storage_.saved_count(1), 0);
    EXPECT_EQ(m_->UnsavedAtStop(), 0u);  // a factory reset keeps nothing on purpose
}

// A stop whose last pass cannot write a changed store says which, in the log and to its caller: the changes
// since the last save are lost with the program. A store unchanged, or written by that pass, is not named.
TEST_F(KXConfigManagerTest, AStopThatCannotSaveNamesTheStoresLost)
{
    const struct {
        bool settings, lists, failing;
        unsigned lost;
    } rows[] = {{false, true, true, 2u}, {true, false, true, 1u}, {true, true, true, 3u}, {true, true, false, 0u}};
    for (const auto& row : rows) {
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&storage_);
        m_->Start();
        output();
        storage_.failing = row.failing;
        if (row.settings) {
            hw_config_WA g;
            m_->hw_config().ring_volume = 7;
        }
        if (row.lists) {
            dialed_numbers_WA g;
            m_->dialed_numbers().add(PartyRecord(nullptr, "100", 2, "Ann"));
        }
        m_->Stop();
        EXPECT_EQ(m_->UnsavedAtStop(), row.lost) << row.lost;
        const std::string log = output();
        EXPECT_EQ(log.find("[ERR] Stop: store 0 (the settings) could not be saved: its changes since the last save "
                           "are lost") != std::string::npos,
            (row.lost & 1) != 0)
            << log;
        EXPECT_EQ(log.find("[ERR] Stop: store 1 (the call lists) could not be saved: its changes since the last "
                           "save are lost") != std::string::npos,
            (row.lost & 2) != 0)
            << log;
    }
}

TEST_F(KXConfigManagerTest, WriteAllStoresWritesBothUnchanged)
{
    m_->WriteAllStores();
    EXPECT_EQ(storage_.saved_count(0), 1);
    EXPECT_EQ(storage_.saved_count(1), 1);
    EXPECT_NE(storage_.saved[1].find("[KX7_CONFIG2]"), std::string::npos);
}

// The medium refuses the write: the store stays marked changed, and the next pass saves it.
TEST_F(KXConfigManagerTest, AFailedSaveKeepsTheChangeForTheNextPass)
{
    m_->Start();
    storage_.failing = true;
    m_->LockSave(1);
    {
        misc_config_WA g;
        m_->misc_config().pll_freq = 12;
    }
    m_->saver(1)->unlock_and_wait();
    EXPECT_TRUE(m_->IsChanged(1));
    EXPECT_EQ(storage_.saved_count(1), 0);
    storage_.failing = false;
    m_->Stop();
    EXPECT_FALSE(m_->IsChanged(1));
    ASSERT_EQ(storage_.saved_count(1), 1);
    EXPECT_NE(storage_.saved[1].find("PLL_FREQ=12\n"), std::string::npos);
}

// 99 entries with long names and SIP URIs make a section far larger than one line buffer; every
// entry comes back from the store.
TEST_F(KXConfigManagerTest, AFullAddressBookOfLongEntriesComesBackWhole)
{
    m_->Start();
    auto name = [](int i) { return "Name " + std::to_string(i) + " " + std::string(90, 'n'); };
    auto uri = [](int i) { return "sip:" + std::to_string(1000 + i) + std::string(200, 'u') + "@example.com"; };
    {
        address_book_WA g;
        for (int i = 1; i < address_book::MAX_ENTRIES; ++i) {
            PartyRecord r;
            r.name_ = name(i).c_str();
            r.set_number(uri(i).c_str());
            ASSERT_TRUE(m_->address_book().set_entry(i, r));
        }
    }
    m_->Stop();
    ASSERT_GT(storage_.saved[0].size(), 30000u);
    {
        address_book_WA g;
        for (int i = 1; i < address_book::MAX_ENTRIES; ++i)
            m_->address_book().clear_entry(i);
    }
    ASSERT_TRUE(m_->read_config_text());
    for (int i = 1; i < address_book::MAX_ENTRIES; ++i) {
        PartyRecord r;
        ASSERT_TRUE(m_->address_book().get_entry(r, i));
        EXPECT_EQ(std::string(r.name_.c_str()), name(i)) << i;
        EXPECT_EQ(std::string(r.number().c_str()), uri(i)) << i;
    }
}

}  // namespace

TEST_F(KXConfigManagerTest, ReadStoredConfigShowsTheMainStoreWithPasswordsMasked)
{
    storage_.saved[0] = std::string("\n[GENERAL_INFO]\nPASSWORD=s3cr=t\nGREETING_MESSAGE=PASSWORD=x\n"
                                    "[SIP_CONFIG]\n  auth_password =hunter2\r\nAUTH_PASSWORDS=kept\nUSER=PASSWORD\n",
                            133) +
        std::string("\0tail after NUL", 15);
    storage_.saved[1] = "\n[MISC_CONFIG]\nPLL_FREQ=7\n";
    const KX::String shown = m_->ReadStoredConfig();
    EXPECT_STREQ("\n[GENERAL_INFO]\nPASSWORD=********\nGREETING_MESSAGE=PASSWORD=x\n"
                 "[SIP_CONFIG]\n  auth_password =********\r\nAUTH_PASSWORDS=kept\nUSER=PASSWORD\n",
        shown.c_str());
}

// The lines are those the reader reads: a lone carriage return ends one, and a byte 0xFF ends none.
TEST_F(KXConfigManagerTest, ReadStoredConfigMasksEveryLineTheReaderReads)
{
    storage_.saved[0] = "[SIP_CONFIG]\nDEVICE_ID=\xFF\rAUTH_PASSWORD=hunter2\r[GENERAL_INFO]\rPASSWORD=2468\xFF\r\n";
    EXPECT_STREQ("[SIP_CONFIG]\nDEVICE_ID=\xFF\rAUTH_PASSWORD=********\r[GENERAL_INFO]\rPASSWORD=********\r\n",
        m_->ReadStoredConfig().c_str());
}

TEST_F(KXConfigManagerTest, ReadStoredConfigOfAnEmptyStoreIsEmpty)
{
    EXPECT_STREQ("", m_->ReadStoredConfig().c_str());
    storage_.saved[0] = "PASSWORD=";
    EXPECT_STREQ("PASSWORD=********", m_->ReadStoredConfig().c_str());
}
