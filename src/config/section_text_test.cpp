// Tests of the section key lines and of writing a whole store.
#include "config/section_text.h"

#include <cstring>
#include <string>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

class SectionTextTest : public ConfigTest {
protected:
    template <class Section> std::string text_of(const Section& s)
    {
        cfg_writer w(buf_, sizeof buf_);
        write_section(w, s);
        return buf_;
    }
    std::string text_of(const number_list& l)
    {
        cfg_writer w(buf_, sizeof buf_);
        write_section(w, "DIALED_NUMBERS", l);
        return buf_;
    }
    char buf_[8192];
};

TEST_F(SectionTextTest, VlanSlotsInUseOnly)
{
    vlan_config v;
    v.set_defaults();
    v.vlan_id[7] = 4094;
    v.circuits[7] = "TTUEE";
    EXPECT_EQ(text_of(v),
        "\n[VLAN_CONFIG]\nMODE=off\nVLAN_ID_A=1\nCIRCUITS_A=UUUUU\nVLAN_ID_H=4094\nCIRCUITS_H=TTUEE\n"
        "COS_SETTING=5\n");
    v.mode = 3;
    EXPECT_NE(text_of(v).find("MODE=on\n"), std::string::npos);
}

TEST_F(SectionTextTest, MillisecondFieldsAreWrittenInSeconds)
{
    general_info g;
    struct {
        int ms;
        const char* line;
    } cases[] = {{999, "DISPLAY_EVENTS=0\n"}, {60000, "DISPLAY_EVENTS=60\n"}, {1500, "DISPLAY_EVENTS=1\n"}};
    for (const auto& c : cases) {
        g.display_events = c.ms;
        EXPECT_NE(text_of(g).find(c.line), std::string::npos) << c.ms;
    }
    g.digits_timeout = 30000;
    EXPECT_NE(text_of(g).find("DIGITS_TIMEOUT=30\n"), std::string::npos);
}

TEST_F(SectionTextTest, AddressBookWritesEntriesInUse)
{
    address_book book;
    book.entries[5].name_ = "Name only";
    book.entries[12].set_number(KX::String("*86"));
    EXPECT_EQ(text_of(book), "\n[ADDRESS_BOOK]\nNAME05=Name only\nNUMBER05=\nNAME12=\nNUMBER12=*86\n");
}

TEST_F(SectionTextTest, CallListsOldestFirst)
{
    number_list empty;
    EXPECT_EQ(text_of(empty), "");  // no section at all

    number_list l;
    struct timeval t1 = {100, 5}, t2 = {200, 0};
    l.add(PartyRecord(&t1, "sip:11@x", 0, "First"));
    l.add(PartyRecord(&t2, "22", 2, "Second"));
    EXPECT_EQ(text_of(l),
        "\n[DIALED_NUMBERS]\nCOUNT=2\nNUMBER01=sip:11@x\nNAME01=First\nCTYPE01=0\nCALL_TIME01=100\n"
        "NUMBER02=22\nNAME02=Second\nCTYPE02=2\nCALL_TIME02=200\n");
}

TEST_F(SectionTextTest, CallerNamesCannotInjectKeys)
{
    number_list l;
    l.add(PartyRecord(nullptr, "1", 1, "Eve\n[GENERAL_INFO]\nPASSWORD=0"));
    const std::string text = text_of(l);
    EXPECT_EQ(text.find("\n[", 1), std::string::npos);
    EXPECT_EQ(text.find("\nPASSWORD="), std::string::npos);
}

TEST_F(SectionTextTest, StoreTextsAndTrailers)
{
    MemoryStorage storage;
    KXConfigManager* m = KXConfigManager::instance();
    m->SetStorage(&storage);
    const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
    m->SetMacAddress(mac);
    {
        dsp_config_WA g;
        m->dsp_config().set("0.vol", "1");
    }

    EXPECT_TRUE(m->write_config_text(0));
    const std::string& main = storage.saved[0];
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(main.back(), '\0');  // text and its terminator
    EXPECT_EQ(main.find("\n[HW_CONFIG]\nLCD_VERSION="), 0u);
    const char* order[] = {"[HW_CONFIG]", "[VLAN_CONFIG]", "[NET_CONFIG]", "[SIP_CONFIG]", "[AUDIO_INFO]",
        "[GENERAL_INFO]", "[ADDRESS_BOOK]", "[KX7_CONFIG]"};
    size_t at = 0;
    for (const char* header : order) {
        size_t found = main.find(header);
        ASSERT_NE(found, std::string::npos) << header;
        EXPECT_GE(found, at) << header;
        at = found;
    }
    EXPECT_EQ(main.find("[DSP]"), std::string::npos);
    EXPECT_NE(main.find("[KX7_CONFIG]\nSERIAL_NO=010203040506\n"), std::string::npos);

    EXPECT_TRUE(m->write_config_text(1));
    std::string lists =
        "\n[MISC_CONFIG]\nPING_ADDRESS=\nPLL_FREQ=0\nPOWER_CYCLE=No\nSIM_ETH_FAIL=No\nSIM_DHCP_FAIL=No\n"
        "SIM_NETW_FAIL=No\nSIM_REG_FAIL=No\n\n[KX7_CONFIG2]\nSERIAL_NO=010203040506\n";
    lists += '\0';
    EXPECT_EQ(storage.saved[1], lists);
    EXPECT_FALSE(m->write_config_text(2));
}

TEST_F(SectionTextTest, StoreWithoutVlanSupport)
{
    struct Board : ConfigBoardPort {
        const char* name() override { return "QelLark"; }
        bool supports_vlan() override { return false; }
        int eth_ports() override { return 2; }
    } board;
    config_ports::install(&board);
    MemoryStorage storage;
    KXConfigManager::instance()->SetStorage(&storage);
    EXPECT_TRUE(KXConfigManager::instance()->write_config_text(0));
    EXPECT_EQ(storage.saved[0].find("[VLAN_CONFIG]"), std::string::npos);
}

TEST_F(SectionTextTest, OversizedStoreIsRefusedNotSavedCut)
{
    MemoryStorage storage;
    KXConfigManager* m = KXConfigManager::instance();
    m->SetStorage(&storage);
    {
        address_book_WA g;
        std::string big(700, 'n');
        for (int i = 0; i < address_book::max_entries(); ++i)
            m->address_book().entries[i].name_ = big.c_str();
    }
    EXPECT_FALSE(m->write_config_text(0));
    EXPECT_EQ(storage.saves[0], 0);
}

}  // namespace
