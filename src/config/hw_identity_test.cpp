// Tests of the data folder's identity: taken once and kept whatever network card the host has, a store
// written without an identity adopted, and a store of another phone still refused with the reason.
#include <fstream>
#include <sstream>
#include <string>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FolderIdentityTest : public ConfigNeighboursTest {
protected:
    // A fresh manager started as far as reading goes, on a host whose card has the given last byte
    // (readable or not).
    KXConfigManager* start(unsigned char last_byte, bool readable = true)
    {
        HXL_Singleton<KXConfigManager>::destroy_instance();
        hardware_.mac[5] = last_byte;
        hardware_.readable = readable;
        KXConfigManager* m = KXConfigManager::instance();
        m->SetStorage(&storage_);
        m->SetIdentityFile(id_file_.c_str());
        HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 3;
        output();
        m->read_hw_identity();
        m->adopt_folder_identity();
        m->read_config_text();
        return m;
    }
    // A change of the greeting, saved.
    void save_greeting(KXConfigManager* m, const char* greeting)
    {
        {
            general_info_WA g;
            m->general_info().greeting_message = greeting;
        }
        ASSERT_TRUE(m->write_config_text(0));
    }
    std::string greeting(KXConfigManager* m)
    {
        general_info_RA g;
        return m->general_info().greeting_message.c_str();
    }

    Test_Folder folder_ {"kx_identity"};
    std::string id_file_ = folder_.path() + "/QelWren.id";
    MemoryStorage storage_;
};

TEST_F(FolderIdentityTest, TakenOnceAndKeptOnAnotherCard)
{
    KXConfigManager* m = start(0xCD);
    EXPECT_STREQ(m->GetMacAddress().c_str(), "000E3A12ABCD");
    EXPECT_EQ(read_file(id_file_), "000E3A12ABCD\n");
    save_greeting(m, "kept");

    // The folder moves to a host with another card: the settings stay, and the log says what differs.
    m = start(0x01);
    const std::string log = output();
    EXPECT_STREQ(m->GetMacAddress().c_str(), "000E3A12ABCD");
    EXPECT_EQ(greeting(m), "kept");
    EXPECT_NE(log.find("identity 000E3A12ABCD kept from the data folder; this host's eth0 has 000E3A12AB01"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("Main config corrupted"), std::string::npos) << log;
    EXPECT_EQ(read_file(id_file_), "000E3A12ABCD\n");
}

TEST_F(FolderIdentityTest, AFolderLaidDownWithoutANetworkCardKeepsItsSettings)
{
    // No card readable: a made-up, locally administered address is the folder's identity.
    KXConfigManager* m = start(0xCD, false);
    const std::string made = m->GetMacAddress().c_str();
    ASSERT_EQ(made.size(), 12u);
    EXPECT_NE(made, "FFFFFFFFFFFF");
    EXPECT_EQ(std::stoi(made.substr(0, 2), nullptr, 16) & 0x03, 0x02) << made;
    save_greeting(m, "first");
    m = start(0xCD);
    EXPECT_STREQ(m->GetMacAddress().c_str(), made.c_str());
    EXPECT_EQ(greeting(m), "first");
}

TEST_F(FolderIdentityTest, AStoreWrittenWithoutIdentityIsTheFoldersOwn)
{
    storage_.saved[0] = "\n[GENERAL_INFO]\nGREETING_MESSAGE=old\n\n[KX7_CONFIG]\nSERIAL_NO=FFFFFFFFFFFF\n";
    KXConfigManager* m = start(0xCD);
    EXPECT_EQ(greeting(m), "old");
    EXPECT_STREQ(m->GetMacAddress().c_str(), "000E3A12ABCD");
    // Saved again, it carries the folder's identity.
    save_greeting(m, "old");
    EXPECT_NE(storage_.saved[0].find("SERIAL_NO=000E3A12ABCD\n"), std::string::npos);
    m = start(0x02);
    EXPECT_EQ(greeting(m), "old");
}

TEST_F(FolderIdentityTest, AStoreOfAnotherPhoneIsRefusedWithTheReason)
{
    std::ofstream(id_file_) << "000E3A12ABCD\n";
    storage_.saved[0] = "\n[GENERAL_INFO]\nGREETING_MESSAGE=foreign\n\n[KX7_CONFIG]\nSERIAL_NO=0011223344EE\n";
    KXConfigManager* m = start(0xCD);
    const std::string log = output();
    EXPECT_NE(greeting(m), "foreign");
    EXPECT_NE(log.find("store 0: its SERIAL_NO 0011223344EE is not this phone's 000E3A12ABCD"), std::string::npos)
        << log;
    EXPECT_NE(log.find("*** Main config corrupted!"), std::string::npos) << log;
}

}  // namespace
