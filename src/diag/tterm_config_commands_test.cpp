// The configuration commands: clearing the stored features and lists, parameters, the save hold,
// repeated writes, encryption mode and debug sockets.
#include <gtest/gtest.h>

#include "config/config_test_env.h"
#include "config/parameter_access.h"
#include "config/section_guards.h"
#include "diag/shell_test_support.h"
#include "diag/tterm_commands.h"

namespace {

class Button_App : public TTerm_App_Port {
public:
    bool run(const char*, int, char*[], KX::Command_Output&) override { return false; }
    KX::String last_terminal_lines(int) override { return ""; }
    void quit() override { }
    void reboot() override { }
    void dhcp_status(int) override { }
    void post_button_event(int button, int state) override
    {
        posted += std::to_string(button) + "/" + std::to_string(state) + ";";
    }
    std::string posted;
};

class TTerm_Config : public Shell_Fixture {
protected:
    void SetUp() override
    {
        Shell_Fixture::SetUp();
        term_->shell()->add_commands(tterm_commands);
        TTerm_Ports p;
        p.app = &app_;
        tterm_set_ports(p);
        KXConfigManager::instance()->SetStorage(&storage_);
    }
    void TearDown() override
    {
        KXConfigManager::instance()->SetStorage(nullptr);
        tterm_set_ports(TTerm_Ports());
        Shell_Fixture::TearDown();
    }
    Button_App app_;
    MemoryStorage storage_;
};

std::string address_book_counter()
{
    std::string text;
    for (int i = 1; i <= 99; ++i)
        text.append(i < 10 ? " " : "").append(std::to_string(i)).append("\b\b");
    return text;
}

TEST_F(TTerm_Config, ClearSetsTurnsEverythingOffOnce)
{
    KXConfigManager* m = KXConfigManager::instance();
    timeval t {};
    {
        sip_config_WA guard;
        m->sip_config().fwd_condition = 2;
        m->sip_config().fwd_address = "100";
        m->sip_config().dnd_status = true;
        m->sip_config().redial_btn_normal = false;
        m->sip_config().redial_special_ext = "200";
    }
    {
        address_book_WA guard;
        m->address_book().set_entry(0, PartyRecord(&t, "300", 0, "keep"));
        m->address_book().set_entry(7, PartyRecord(&t, "400", 0, "gone"));
    }
    {
        dialed_numbers_WA guard;
        m->dialed_numbers().add(PartyRecord(&t, "500", 0, nullptr));
    }
    const std::string tail = std::string("Clearing address book... ")
                                 .append(address_book_counter())
                                 .append("done\nClearing call logs: dialed... received... done.\n");
    EXPECT_EQ(run("clear_sets"), "Turning off FWD\nTurning off DND\nTurning off Redial special state\n" + tail);
    EXPECT_EQ(app_.posted, "45/-1;34/-1;");
    EXPECT_EQ(m->sip_config().fwd_condition, 0);
    EXPECT_EQ(m->sip_config().fwd_address, "");
    EXPECT_FALSE(m->sip_config().dnd_status);
    EXPECT_TRUE(m->sip_config().redial_btn_normal);
    EXPECT_EQ(m->sip_config().redial_special_ext, "");
    EXPECT_FALSE(m->address_book().is_free(0));
    EXPECT_TRUE(m->address_book().is_free(7));
    EXPECT_TRUE(m->dialed_numbers().calls.empty());
    EXPECT_EQ(run("clear_sets"), tail);
}

TEST_F(TTerm_Config, ParametersAndFlags)
{
    EXPECT_EQ(run("set_cfg nosuch key 1"), "CFG:[nosuch] key -- Unknown key\n");
    // A value out of its setting's range is refused with the rule, never wrapped.
    EXPECT_EQ(run("set_cfg sip_config proxy_port 70000"),
        "CFG:[sip_config] proxy_port -- PROXY_PORT is not a number from 1 to 65535\n");
    EXPECT_EQ(run("set_cfg general_info password @"),
        "CFG:[general_info] password -- PASSWORD must be at least 4 digits long\n");
    EXPECT_EQ(run("set_cfg net_config use_DHCP no"), "");
    EXPECT_EQ(get_parameter("net_config", "use_DHCP"), "no");
    EXPECT_EQ(run("get_cfg net_config use_DHCP"), "");
    {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().debug_sockets = false;
    }
    EXPECT_EQ(run("ds"), "debug sockets: 0\n");
    EXPECT_EQ(run("ds 5"), "debug sockets: 5\n");
    EXPECT_EQ(run("ds"), "debug sockets: 1\n");
    EXPECT_EQ(run("ds 0 extra"), "debug sockets: 1\n");
    run("emode 3");
    EXPECT_EQ(KXConfigManager::instance()->sip_config().encryption, 3);
}

TEST_F(TTerm_Config, FlashWriteWritesBothStores)
{
    EXPECT_EQ(run("flash_write 3"), "Saving configuration 3 times.\n...\nDone saving configuration.");
    EXPECT_EQ(storage_.saves[0], 3);
    EXPECT_EQ(storage_.saves[1], 3);
    for (const char* line : {"flash_write 0", "flash_write x", "flash_write", "get_cfg a", "set_cfg a b"})
        EXPECT_EQ(run(line).rfind(" ", 0), 0u) << line;  // the help line
}

}  // namespace
